/*
 * Pins down how version texts are parsed, ordered and matched against requirements, mostly through
 * tables of inputs and results. The three layers build on each other: parsing splits a text into
 * numbers and an optional pre-release, comparison orders two parsed versions, and matching takes
 * raw texts and answers yes, no or unknown. The ordering tests parse their inputs through v(), so
 * a parsing fault shows up there as well. Numbers up to 18446744073709551615 are covered at each
 * layer, because the bounds of a range must not wrap there.
 */
#include "core/content/version_range.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParsedVersion; inside the unnamed namespace below it would not be found.
void PrintTo(const ParsedVersion& version, std::ostream* out) {
  for (std::size_t i = 0; i < version.numbers.size(); ++i) *out << (i ? "." : "") << version.numbers[i];
  // An absent pre-release prints nothing and an empty one prints " pre []", so a failure shows
  // which of the two it was. The quotes below do the same for an empty identifier.
  if (version.pre_release) {
    *out << " pre [";
    for (const auto& identifier : *version.pre_release) *out << '"' << identifier << "\" ";
    *out << "]";
  }
}

namespace {

using Pre = std::optional<std::vector<std::string>>;

struct ParseCase {
  std::string text;
  std::optional<ParsedVersion> expected;
};

TEST(ParseVersion, NumbersPreReleaseAndBuild) {
  // A named empty list makes Pre{none} a pre-release that is present but has no identifiers, as
  // "1.0-" gives; that is not equal to nullopt.
  const std::vector<std::string> none;
  // Build metadata is cut off at the first "+" before the first "-" is looked for:
  // "1.0-beta+build-7" leaves "1.0-beta", and "1.0-rc-1" has the single identifier "rc-1". Leading
  // zeros do not count against the number range, so a long "000...7" is 7, while one above the
  // 64-bit maximum is refused instead of wrapping.
  const std::vector<ParseCase> cases = {
      {"1.20.1", ParsedVersion{{1, 20, 1}, std::nullopt}},
      {" \t0.5.3+build.7\u00A0\n", ParsedVersion{{0, 5, 3}, std::nullopt}},
      {"1.0.0-beta.2", ParsedVersion{{1, 0, 0}, Pre{{"beta", "2"}}}},
      {"1.0-rc-1", ParsedVersion{{1, 0}, Pre{{"rc-1"}}}},
      {"1.0-", ParsedVersion{{1, 0}, Pre{none}}},
      {"1.0-a..b", ParsedVersion{{1, 0}, Pre{{"a", "", "b"}}}},
      {"1.0-beta+build-7", ParsedVersion{{1, 0}, Pre{{"beta"}}}},
      {"01.002", ParsedVersion{{1, 2}, std::nullopt}},
      {"1.+2", std::nullopt},  // the "+" starts build metadata even where a number could take it
      {"18446744073709551615", ParsedVersion{{18446744073709551615u}, std::nullopt}},
      {"000000000000000000000000007", ParsedVersion{{7}, std::nullopt}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1.", std::nullopt},
      {"1..2", std::nullopt},
      {".1", std::nullopt},
      {"1.20.x", std::nullopt},
      {"1.0a", std::nullopt},
      {"v1.0", std::nullopt},
      {"-1.0", std::nullopt},
      {"+1.0", std::nullopt},  // everything from the "+" is build metadata, leaving nothing
      {"1.-2", std::nullopt},
      {"1. 0", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
}

// For texts that must parse. A text that does not is reported as a failure and stands as an empty
// version, so the test runs on without reading an empty optional.
ParsedVersion v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(ParsedVersion{});
}

TEST(CompareVersions, PreReleasesSortBelowTheirRelease) {
  // Strictly ascending, with no two equal. Numeric identifiers compare as numbers (beta.2 before
  // beta.11, rc.01 before rc.2) and sort before text (alpha.1 before alpha.beta); a shorter list
  // sorts before one that continues it, and an empty pre-release comes first.
  const std::vector<std::string> ascending = {"1.0-",       "1.0-alpha",  "1.0-alpha.1", "1.0-alpha.beta",
                                              "1.0-beta",   "1.0-beta.2", "1.0-beta.11", "1.0-rc.1",
                                              "1.0",        "1.0.1-0",    "1.0.1",       "1.9",
                                              "1.10-rc.01", "1.10-rc.2",  "1.10",        "18446744073709551615"};
  // Compares all pairs in both directions and each entry with itself; the order of the indexes is
  // the expected result, so a new entry must go in at its sorted place.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[j])), i <=> j) << ascending[i] << " vs " << ascending[j];
}

TEST(CompareVersions, EqualDespiteSpelling) {
  // Missing numbers count as 0, leading zeros are dropped, also in pre-release identifiers, and
  // build metadata is ignored.
  const std::vector<std::pair<std::string, std::string>> equal = {
      {"1", "1.0.0"}, {"1.0", "01.00+meta"}, {"2-rc.1", "2.0.0-rc.01"}, {"1.0-", "1.0.0-"}};
  for (const auto& [a, b] : equal)
    EXPECT_EQ(compare_versions(v(a), v(b)), std::strong_ordering::equal) << a << " " << b;
  // Text identifiers compare by bytes: upper case first, and bytes above 0x7F after ASCII.
  EXPECT_EQ(compare_versions(v("1-Beta"), v("1-alpha")), std::strong_ordering::less);
  // Holds only if bytes compare as unsigned: 0xC3 is 195, above 'z' at 122, but as a signed char
  // it would be -61 and sort first.
  EXPECT_EQ(compare_versions(v("1-\xC3\xA9"), v("1-z")), std::strong_ordering::greater);
}

struct MatchCase {
  std::string requirement;
  std::string version;
  RangeMatch expected;
};

constexpr RangeMatch no = RangeMatch::no;
constexpr RangeMatch yes = RangeMatch::yes;
// The answer when the version cannot be parsed or no alternative of the requirement can be
// evaluated. One alternative that can be is enough for yes or no: "foo || 1.0" gives no for 2.0.
constexpr RangeMatch unknown = RangeMatch::unknown;

TEST(VersionMatches, Table) {
  // Upper bounds differ by operator. "<2.0" lets 2.0-alpha through, since it sorts below 2.0, but
  // the implied bound of "^1.2", "~1" or "1.x" shuts out pre-releases of the next version too. The
  // caret stops at the next minor version while the major one is 0, so "^0.0.3" takes 0.0.9 but
  // not 0.1.0. A wildcard takes the numbers before it as a prefix and ignores what follows:
  // "~1.20.X.junk" matches 1.20.4.
  const std::vector<MatchCase> cases = {
      // The version decides first.
      {"*", "abc", unknown},
      {"", "", unknown},
      // Empty requirements and empty alternatives match every version.
      {"", "2.0", yes},
      {"   ", "2.0", yes},
      {"1.0 ||", "2.0", yes},
      {"|| 1.0", "2.0", yes},
      {"1.0 |||| 3.0", "2.0", yes},
      // Plain versions and "=".
      {"=1.0", "1.0.0+build.5", yes},
      {"1.0.0", "1.0", yes},
      {"1.0", "1.0-beta", no},
      {"1.0-beta", "1.0-beta", yes},
      {"5", "5.0", yes},
      {"==1.0", "1.0", unknown},
      {"=>1.0", "1.0", unknown},
      {"!=1.0", "2.0", unknown},
      {"v1.0", "1.0", unknown},
      // Lone operators and white space.
      {">= 1.0", "1.0", unknown},
      {">= 1.0", "0.1", unknown},
      {">=", "1.0", unknown},
      {"~", "1.0", unknown},
      {"\u3000>=1.0\u2003<2.0\t", "1.5", yes},
      // An unknown comparator keeps its alternative from counting, whatever the others give.
      {">=2.0 foo", "1.0", unknown},
      {">=1.0 foo", "1.0", unknown},
      {"foo || 1.0", "1.0", yes},
      {"foo || 1.0", "2.0", no},
      {"1.0 || >=2.0", "1.5", no},
      {"1.0 || >=2.0", "3.0", yes},
      {">=1.0 <2.0", "1.5", yes},
      {">=1.0 <2.0", "2.0", no},
      {">=1.0 <2.0", "2.0-alpha", yes},
      {"1.0 | 2.0", "1.0", unknown},
      {"1.0 | 2.0", "2.0", unknown},
      {"1.0|||2.0", "2.0", no},  // "1.0" and "|2.0", which cannot be evaluated
      // Comparison operators.
      {">1.0", "1.0.1", yes},
      {">1.0", "1.0", no},
      {"<1.0", "1.0-rc.1", yes},
      {"<=1.0", "1.0.0", yes},
      {"<=1.0", "1.0.1", no},
      {">1.0-alpha", "1.0-beta", yes},
      {">=1.0-", "1.0-0", yes},
      // Wildcards ignore the operator.
      {"*", "0.0.1-pre", yes},
      {"x", "7", yes},
      {"X", "7", yes},
      {">=x", "7", yes},
      {"<*", "7", yes},
      {"*.1", "7", yes},
      {"1.x", "1.0.0-alpha", yes},
      {"1.x", "1.99", yes},
      {"1.x", "2.0", no},
      {"1.x", "2.0-alpha", no},
      {"1.x", "1.0-", yes},
      {"1.x", "1-", yes},
      {"1.x", "0.9", no},
      {">=1.x", "3.0", no},
      {"<1.x", "1.5", yes},
      {"1.20.x", "1.20-pre1", yes},
      {"=1.20.*", "1.21-rc.1", no},
      {"~1.20.X.junk", "1.20.4", yes},
      {"+1.x", "1.2", yes},
      {"1.a.x", "1.0", unknown},
      {"1..x", "1.0", unknown},
      {"1-beta.x", "1.0", unknown},
      {"1.xx", "1.0", unknown},
      // Caret.
      {"^0.0.3", "0.0.3", yes},
      {"^0.0.3", "0.0.9", yes},
      {"^0.0.3", "0.0.2", no},
      {"^0.0.3", "0.1.0", no},
      {"^0.0.3", "0.1.0-alpha", no},
      {"^0.4", "0.4.7", yes},
      {"^0.4", "0.5.0", no},
      {"^0", "0.0.5", yes},
      {"^0", "0.1", no},
      {"^1.2", "1.9.9", yes},
      {"^1.2", "1.2-rc.1", no},
      {"^1.2-rc.1", "1.2-rc.2", yes},
      {"^1.2", "2.0.0-beta", no},
      {"^1.2", "1.1", no},
      // Tilde.
      {"~1.2.3", "1.2.9", yes},
      {"~1.2.3", "1.3.0", no},
      {"~1.2.3", "1.2.2", no},
      {"~1", "1.9", yes},
      {"~1", "2.0", no},
      {"~1", "2.0-alpha", no},
      // Bounds at the top of the number range do not wrap round to 0.
      {"18446744073709551615.x", "18446744073709551615.7", yes},
      {"1.18446744073709551615.x", "1.18446744073709551615.3", yes},
      {"1.18446744073709551615.x", "2.0", no},
      {"^18446744073709551615", "18446744073709551615.1", yes},
      {"^0.18446744073709551615", "0.18446744073709551615.4", yes},
      {"^0.18446744073709551615", "1.0", no},
      {"~3.18446744073709551615", "3.18446744073709551615.9", yes},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_matches(c.requirement, c.version), c.expected)
        << '"' << c.requirement << "\" against \"" << c.version << '"';
}

}  // namespace
}  // namespace kavro
