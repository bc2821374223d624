// The game's log4j XML events, as it writes them on its output, turned back into plain text lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

enum class Log4jBlock { none, message, throwable };

// The most message and throwable lines, and bytes of them, an open event holds: an event may never end.
inline constexpr std::size_t kLog4jEventMaxLines = 4096;
inline constexpr std::size_t kLog4jEventMaxBytes = std::size_t{1} << 20;

struct Log4jEvent {
  std::string header;
  std::vector<std::string> message;
  std::vector<std::string> throwable;
  std::size_t bytes = 0;  // of the lines held
  bool let_out = false;   // past a limit: what it held has gone out, and its further lines go out as they come
};

// One per output stream.
struct Log4jState {
  std::optional<Log4jEvent> event;
  Log4jBlock block = Log4jBlock::none;
};

// Lines outside events come back unchanged; an event's lines come back together at its end tag. An event that
// grows past kLog4jEventMaxLines or kLog4jEventMaxBytes gives back what it holds at once, as at its end, and each
// further line of its blocks as it comes; its end tag then gives nothing.
std::vector<std::string> log4j_to_text(Log4jState& state, std::string_view line);
// The value after `name="` up to the next quote (or the end); empty when absent.
std::string log4j_attribute(std::string_view line, std::string_view name);
// "%H:%M:%S" of a Unix time in milliseconds, in local time; empty when the calendar cannot hold it.
std::string log4j_time_of_day(std::int64_t millis);

}  // namespace kavro
