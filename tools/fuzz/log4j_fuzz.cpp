// The game's log4j output: event lines through one state, as they arrive, and the attribute reader on each line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/launch/log4j.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kavro::Log4jState state;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    (void)kavro::log4j_to_text(state, line);
    (void)kavro::log4j_attribute(line, "level");
    (void)kavro::log4j_attribute(line, "timestamp");
    start = end + 1;
  }
  return 0;
}
