// Mod versions and the loose requirement texts that mod jars state for their dependencies and conflicts.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// `unknown`: the version or the requirement cannot be evaluated; each caller decides what that means.
enum class RangeMatch { no, yes, unknown };

struct ParsedVersion {
  std::vector<std::uint64_t> numbers;                     // at least one
  std::optional<std::vector<std::string>> pre_release;    // none for a release; may be empty ("1.0-")
  bool operator==(const ParsedVersion&) const = default;  // structural; use compare_versions for order
};

// Trimmed of White_Space, build metadata (from the first "+") dropped, numbers before the first "-" and
// pre-release identifiers after it. None when the text is not a version.
std::optional<ParsedVersion> parse_version(std::string_view text);

// Missing numbers count as 0; a release is greater than its pre-releases.
std::strong_ordering compare_versions(const ParsedVersion& a, const ParsedVersion& b);

// Whether the version satisfies the requirement: alternatives split at "||", each a list of comparators split
// at white space.
RangeMatch version_matches(std::string_view requirement, std::string_view version);

}  // namespace kavro
