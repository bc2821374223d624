// Crash reports and game logs: the mod mentions read from a crash text, and log4j event lines (one per input
// line, through one state, as the game's output arrives).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/launch/log4j.hpp"
#include "core/report/culprits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kavro::parse_mod_mentions(text);
  kavro::Log4jState state;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    (void)kavro::log4j_to_text(state, text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
