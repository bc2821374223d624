#include "core/launch/log4j.hpp"

#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "core/base/text.hpp"

namespace kavro {

namespace {

constexpr std::string_view kEventStart = "<log4j:Event";
constexpr std::string_view kEventEnd = "</log4j:Event>";
constexpr std::string_view kMessageStart = "<log4j:Message><![CDATA[";
constexpr std::string_view kThrowableStart = "<log4j:Throwable><![CDATA[";
constexpr std::string_view kMessageEnd = "]]></log4j:Message>";
constexpr std::string_view kThrowableEnd = "]]></log4j:Throwable>";

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate negatively so the most negative value fits.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string event_header(std::string_view line) {
  const auto millis = parse_i64(log4j_attribute(line, "timestamp")).value_or(0);
  const std::string logger = log4j_attribute(line, "logger");
  const auto dot = logger.rfind('.');
  const std::string short_logger = dot == std::string::npos ? logger : logger.substr(dot + 1);
  return fmt::format("[{}] [{}/{}] ({})", log4j_time_of_day(millis), log4j_attribute(line, "thread"),
                     log4j_attribute(line, "level"), short_logger);
}

// The lines an event gives: its header with the first message line, the other message lines, the throwable lines.
std::vector<std::string> event_lines(Log4jEvent& event) {
  std::vector<std::string> out;
  out.push_back(fmt::format("{} {}", event.header, event.message.empty() ? std::string() : event.message.front()));
  if (event.message.size() > 1)
    out.insert(out.end(), std::make_move_iterator(event.message.begin() + 1),
               std::make_move_iterator(event.message.end()));
  out.insert(out.end(), std::make_move_iterator(event.throwable.begin()),
             std::make_move_iterator(event.throwable.end()));
  event.message.clear();
  event.throwable.clear();
  event.bytes = 0;
  return out;
}

}  // namespace

std::string log4j_attribute(std::string_view line, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  const auto at = line.find(needle);
  if (at == std::string_view::npos) return {};
  const auto rest = line.substr(at + needle.size());
  return std::string(rest.substr(0, rest.find('"')));
}

std::string log4j_time_of_day(std::int64_t millis) {
  // Floor division so times before 1970 land in the right second.
  std::int64_t seconds = millis / 1000;
  if (millis % 1000 < 0) --seconds;
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) return {};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&time, &local)) return {};
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::vector<std::string> log4j_to_text(Log4jState& state, std::string_view line) {
  const std::string_view t = trim_start(line);
  if (!state.event) {
    if (t.starts_with(kEventStart)) {
      state.event = Log4jEvent{event_header(t), {}, {}};
      state.block = Log4jBlock::none;
      return {};
    }
    return {std::string(line)};
  }

  if (t.starts_with(kEventEnd)) {
    Log4jEvent event = std::move(*state.event);
    state = Log4jState{};
    if (event.let_out) return {};
    return event_lines(event);
  }

  std::string_view content;
  if (t.starts_with(kMessageStart)) {
    state.block = Log4jBlock::message;
    content = t.substr(kMessageStart.size());
  } else if (t.starts_with(kThrowableStart)) {
    state.block = Log4jBlock::throwable;
    content = t.substr(kThrowableStart.size());
  } else if (state.block == Log4jBlock::none) {
    return {};
  } else {
    content = line;
  }

  bool closed = false;
  for (const auto marker : {kMessageEnd, kThrowableEnd}) {
    if (const auto at = content.find(marker); at != std::string_view::npos) {
      content = content.substr(0, at);
      closed = true;
    }
  }
  Log4jEvent& event = *state.event;
  auto& list = state.block == Log4jBlock::message ? event.message : event.throwable;
  if (closed) state.block = Log4jBlock::none;
  if (closed && content.empty()) return {};
  if (event.let_out) return {std::string(content)};
  list.emplace_back(content);
  event.bytes += content.size();
  if (event.message.size() + event.throwable.size() <= kLog4jEventMaxLines && event.bytes <= kLog4jEventMaxBytes)
    return {};
  event.let_out = true;
  return event_lines(event);
}

}  // namespace kavro
