// The game's log4j XML events, as it writes them on its output, turned back into plain text lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

enum class Log4jBlock { none, message, throwable };

struct Log4jEvent {
  std::string header;
  std::vector<std::string> message;
  std::vector<std::string> throwable;
};

// One per output stream.
struct Log4jState {
  std::optional<Log4jEvent> event;
  Log4jBlock block = Log4jBlock::none;
};

// Lines outside events come back unchanged; an event's lines come back together at its end tag.
std::vector<std::string> log4j_to_text(Log4jState& state, std::string_view line);
// The value after `name="` up to the next quote (or the end); empty when absent.
std::string log4j_attribute(std::string_view line, std::string_view name);
// "%H:%M:%S" of a Unix time in milliseconds, in local time; empty when the calendar cannot hold it.
std::string log4j_time_of_day(std::int64_t millis);

}  // namespace kavro
