// Native-to-page events leave through a sink, so the window and the headless driver share everything else.
#pragma once

#include <string>
#include <string_view>

namespace kavro {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event to the page. Called from any thread; events of one caller must reach the page in the order
  // of the calls. A failure to deliver is the sink's own business: callers never hear of it.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// A sink that drops every event (before a transport exists, and for commands run outside a page).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace kavro
