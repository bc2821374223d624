// Native-to-page events leave through a sink, so the window and the headless driver share everything else.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kavro {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event to the page. Called from any thread; events of one caller must reach the page in the order
  // of the calls. A failure to deliver is the sink's own business: callers never hear of it.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
  // Sends one event as emit does, then calls `taken` once the reader has taken it or it was dropped: on whichever
  // thread learns that, possibly before this call returns, never with a lock of the sink held. For a sender that
  // holds what follows until the reader keeps up. A sink that hands events on at once keeps this default.
  virtual void emit_with_receipt(std::string_view name, std::string payload_json, std::function<void()> taken) {
    emit(name, std::move(payload_json));
    taken();
  }
};

// A sink that drops every event (before a transport exists, and for commands run outside a page).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace kavro
