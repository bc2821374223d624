/*
 * Carries events from the emitting threads to the page. Both emit calls push onto one
 * mutex-guarded queue and see to it that an idle source is scheduled; drain then runs on the main
 * loop, takes a batch, turns it into one script and evaluates it in the attached view. Receipts
 * travel with their batch and are called when the script has finished, or at once if there is no
 * view. The view pointer is not covered by the mutex, so it belongs to the main thread.
 */
#include "launcher/src/shell/gtk_event_sink.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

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
  // The weak pointer on the old view must go first, or the end of that view would later null view_
  // while it points at the new one.
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = view;
  if (view_) g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void GtkEventSink::emit(std::string_view name, std::string payload_json) {
  queue(Queued{std::string(name), std::move(payload_json), {}});
}

void GtkEventSink::emit_with_receipt(std::string_view name, std::string payload_json, std::function<void()> taken) {
  queue(Queued{std::string(name), std::move(payload_json), std::move(taken)});
}

void GtkEventSink::queue(Queued event) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(event));
  if (scheduled_) return;
  scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkEventSink::drain, this, nullptr);
}

std::string GtkEventSink::delivery_script(const std::deque<Queued>& batch) {
  // Each event in its own try: a failing listener must not swallow the events behind it.
  std::string script = "(function(f){if(typeof f!==\"function\")return;";
  for (const auto& event : batch) {
    script += "try{f(";
    script += json_string(event.name);
    script += ",";
    // The payload is pasted in as source text, not quoted, so it must already be valid JSON.
    script += event.payload.empty() ? "null" : event.payload;
    script += ")}catch(e){}";
  }
  script += "})(window.__kavroEvent)";
  return script;
}

namespace {

using Receipts = std::vector<std::function<void()>>;

void hand_receipts(Receipts& receipts) {
  for (auto& taken : receipts)
    if (taken) taken();
}

// The page has run a batch's script (or failed to): its events are taken.
void batch_ran(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Receipts> receipts(static_cast<Receipts*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  hand_receipts(*receipts);
}

}  // namespace

int GtkEventSink::drain(void* data) {
  auto* self = static_cast<GtkEventSink*>(data);
  std::deque<Queued> batch;
  bool more = false;
  {
    std::lock_guard lock(self->mutex_);
    std::size_t bytes = 0;
    // An empty batch accepts any event, so one larger than the limit still goes out, with nothing
    // behind it.
    while (!self->queue_.empty() && (batch.empty() || bytes < kBatchBytes)) {
      bytes += self->queue_.front().name.size() + self->queue_.front().payload.size();
      batch.push_back(std::move(self->queue_.front()));
      self->queue_.pop_front();
    }
    // Updated under the same lock as the queue, so a concurrent emit either finds the source still
    // running or adds a new one.
    more = self->scheduled_ = !self->queue_.empty();
  }
  // Receipts are called with the lock released, so one may emit again without a deadlock.
  auto receipts = std::make_unique<Receipts>();
  for (auto& event : batch)
    if (event.taken) receipts->push_back(std::move(event.taken));
  if (self->view_ && !batch.empty()) {
    const std::string script = delivery_script(batch);
    // batch_ran owns the receipts from here.
    Receipts* owned = receipts->empty() ? nullptr : receipts.release();
    webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, owned ? batch_ran : nullptr, owned);
  } else {
    hand_receipts(*receipts);  // dropped
  }
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace kavro::shell
