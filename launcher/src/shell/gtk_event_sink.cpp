#include "launcher/src/shell/gtk_event_sink.hpp"

#include <webkit2/webkit2.h>

#include "launcher/src/shell/page_reply.hpp"

namespace kavro::shell {

namespace {

// One script per turn stays below this size; the rest follows on the next turn, still in order.
constexpr std::size_t kBatchBytes = 1 << 20;

}  // namespace

GtkEventSink::~GtkEventSink() {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void GtkEventSink::attach(WebKitWebView* view) {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = view;
  if (view_) g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void GtkEventSink::emit(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  queue_.emplace_back(std::string(name), std::move(payload_json));
  if (scheduled_) return;
  scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkEventSink::drain, this, nullptr);
}

std::string GtkEventSink::delivery_script(const std::deque<std::pair<std::string, std::string>>& batch) {
  // Each event in its own try: a failing listener must not swallow the events behind it.
  std::string script = "(function(f){if(typeof f!==\"function\")return;";
  for (const auto& [name, payload] : batch) {
    script += "try{f(";
    script += json_string(name);
    script += ",";
    script += payload.empty() ? "null" : payload;
    script += ")}catch(e){}";
  }
  script += "})(window.__kavroEvent)";
  return script;
}

int GtkEventSink::drain(void* data) {
  auto* self = static_cast<GtkEventSink*>(data);
  std::deque<std::pair<std::string, std::string>> batch;
  bool more = false;
  {
    std::lock_guard lock(self->mutex_);
    std::size_t bytes = 0;
    while (!self->queue_.empty() && (batch.empty() || bytes < kBatchBytes)) {
      bytes += self->queue_.front().first.size() + self->queue_.front().second.size();
      batch.push_back(std::move(self->queue_.front()));
      self->queue_.pop_front();
    }
    more = self->scheduled_ = !self->queue_.empty();
  }
  if (self->view_ && !batch.empty()) {
    const std::string script = delivery_script(batch);
    webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace kavro::shell
