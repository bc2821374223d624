#include "core/base/legacy.hpp"

#include <cstdint>
#include <optional>

namespace kavro {

namespace {

// Unsigned 32-bit decimal: digits only, an optional leading '+', no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

bool is_legacy_minecraft(std::string_view version) {
  constexpr std::string_view kSeparators = ".- ";
  const auto first_end = version.find_first_of(kSeparators);
  if (first_end == std::string_view::npos) return false;
  const auto rest = version.substr(first_end + 1);
  const auto minor = parse_u32(rest.substr(0, rest.find_first_of(kSeparators)));
  return version.substr(0, first_end) == "1" && minor && *minor < 14;
}

}  // namespace kavro
