// Native-to-page events for the desktop window: queued from any thread, delivered on the GTK main thread in the
// order they were emitted, batched into one script per main-loop turn.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/src/bridge/events.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace kavro::shell {

class GtkEventSink final : public EventSink {
 public:
  GtkEventSink() = default;
  ~GtkEventSink() override;
  void emit(std::string_view name, std::string payload_json) override;
  // Taken once the page has run the script that delivered it (or it was dropped).
  void emit_with_receipt(std::string_view name, std::string payload_json, std::function<void()> taken) override;

  // The main view that hears the events; main thread only. Events emitted before a view is attached (or after it
  // is gone) are dropped, as are events the page has no listener for yet.
  void attach(WebKitWebView* view);

  struct Queued {
    std::string name;
    std::string payload;
    std::function<void()> taken;  // may be empty
  };
  // The script that delivers a batch of events through the page's entry point window.__kavroEvent.
  static std::string delivery_script(const std::deque<Queued>& batch);

 private:
  static int drain(void* self);
  void queue(Queued event);

  std::mutex mutex_;
  std::deque<Queued> queue_;
  bool scheduled_ = false;
  WebKitWebView* view_ = nullptr;  // weak; main thread only
};

}  // namespace kavro::shell
