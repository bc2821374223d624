// options.txt: every text parses, and a rewrite keeps every pair. Only CRs that end a value can go: a CR before a
// line feed is part of the line end, so each rewrite of a value ending in CRs drops one (the game reads a lone CR as
// a line end anyway).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/instance/options.hpp"
#include "tools/fuzz/fuzz_support.hpp"

namespace {

kavro::GameOptions without_closing_crs(kavro::GameOptions options) {
  for (auto& [key, value] : options.pairs)
    while (value.ends_with('\r')) value.pop_back();
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kavro::GameOptions options = kavro::parse_game_options(text);
  const kavro::GameOptions reread = kavro::parse_game_options(kavro::render_game_options(options));
  fuzz::check(without_closing_crs(reread) == without_closing_crs(options), "a rewrite keeps every pair");
  fuzz::check(kavro::rewrite_game_options(options) == text, "options written back unchanged are the same bytes");
  return 0;
}
