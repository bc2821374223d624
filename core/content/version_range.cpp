/*
 * Judges whether a version text meets a loose requirement text, answering yes, no or unknown.
 * version_matches parses the version once, cuts the requirement into alternatives and comparators,
 * and hands the comparators to evaluate_comparator. That turns caret, tilde and wildcard forms
 * into half-open ranges and rests on compare_versions for order. Text that cannot be read becomes
 * unknown instead of an error. The functions share no state, and the pieces they cut are views
 * into the caller's text, which must outlive them.
 */
#include "core/content/version_range.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "core/base/text.hpp"

namespace kavro {
namespace {

// An optional "+" and one or more ASCII digits whose value fits 64 bits; leading zeros are fine.
std::optional<std::uint64_t> number_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps: for 18446744073709551616 the last digit is
    // 6, (max - 6) / 10 is 1844674407370955160, and the 1844674407370955161 read so far is above
    // it, so the piece is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Every piece between separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  // The separator must not be empty, or the loop would find it at 0 without end. "1..2" cut at "."
  // gives "1", "" and "2", and the empty piece then fails in number_piece.
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  return pieces;
}

// The non-empty runs of characters between White_Space characters.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t here = pos;
    if (is_white_space(next_code_point(text, pos))) {
      if (here > start) words.push_back(text.substr(start, here - start));
      start = pos;
    }
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

// One bad piece refuses the whole list, but an empty list gives an empty vector, which the
// wildcard branch reads as a bare wildcard.
std::optional<std::vector<std::uint64_t>> number_pieces(std::span<const std::string_view> pieces) {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    const auto number = number_piece(piece);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

// Numbers compare by value, so "9" comes before "10" and "01" equals "1". A number comes before a
// text, and digits too long for 64 bits count as text.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = number_piece(a);
  const auto nb = number_piece(b);
  if (na && nb) return *na <=> *nb;
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // byte order, a proper prefix first
}

// The numbers with the last one raised by 1, before any pre-release of them. A number that cannot grow carries
// into the one before it; when none can, no version lies above and there is no bound.
std::optional<ParsedVersion> raised(std::vector<std::uint64_t> numbers) {
  while (!numbers.empty() && numbers.back() == std::numeric_limits<std::uint64_t>::max()) numbers.pop_back();
  if (numbers.empty()) return std::nullopt;
  ++numbers.back();
  // The empty pre-release puts the bound below the other pre-releases of the same numbers: {1, 2}
  // gives "1.3-", so 1.3-beta is already outside. With {1, max} the carry gives "2-".
  return ParsedVersion{std::move(numbers), std::vector<std::string>{}};
}

RangeMatch in_range(const ParsedVersion& version, const ParsedVersion& lower,
                    const std::optional<ParsedVersion>& upper) {
  const bool inside = compare_versions(version, lower) >= 0 && (!upper || compare_versions(version, *upper) < 0);
  return inside ? RangeMatch::yes : RangeMatch::no;
}

RangeMatch from_bool(bool b) { return b ? RangeMatch::yes : RangeMatch::no; }

// One comparator: a text without white space.
RangeMatch evaluate_comparator(std::string_view comparator, const ParsedVersion& version) {
  std::string_view op;
  std::string_view pattern;
  constexpr std::string_view one_char_ops = "<=>^~";
  // The comparator must not be empty, since its first character is read. An operator standing
  // alone leaves the pattern empty, which is no version, so "> 1.0" with a space in it cannot be
  // evaluated.
  if (comparator.size() == 1) {
    if (comparator == "*") return RangeMatch::yes;
    if (one_char_ops.find(comparator[0]) != std::string_view::npos)
      op = comparator;
    else
      pattern = comparator;
  } else if (comparator.starts_with(">=") || comparator.starts_with("<=")) {
    op = comparator.substr(0, 2);
    pattern = comparator.substr(2);
  } else if (one_char_ops.find(comparator[0]) != std::string_view::npos) {
    op = comparator.substr(0, 1);
    pattern = comparator.substr(1);
  } else {
    pattern = comparator;
  }

  // A wildcard piece makes a range of its prefix, whatever the operator.
  const std::vector<std::string_view> pieces = split(pattern, ".");
  const auto wildcard =
      std::ranges::find_if(pieces, [](std::string_view piece) { return piece == "*" || piece == "x" || piece == "X"; });
  if (wildcard != pieces.end()) {
    const auto prefix = number_pieces(std::span(pieces.begin(), wildcard));
    if (!prefix) return RangeMatch::unknown;
    if (prefix->empty()) return RangeMatch::yes;
    // "1.2.x" runs from "1.2-" up to but not including "1.3-", so 1.2-beta and 1.2.9 match and
    // 1.3-beta does not. Pieces after the first wildcard are not looked at.
    const ParsedVersion lower{*prefix, std::vector<std::string>{}};
    return in_range(version, lower, raised(*prefix));
  }

  const auto target = parse_version(pattern);
  if (!target) return RangeMatch::unknown;
  const auto order = compare_versions(version, *target);
  if (op == ">=") return from_bool(order >= 0);
  if (op == "<=") return from_bool(order <= 0);
  if (op == ">") return from_bool(order > 0);
  if (op == "<") return from_bool(order < 0);
  if (op == "^") {
    // parse_version gives at least one number, so n[0] exists. ^1.2.3 ends before "2-", ^0.2.3
    // before "0.3-" and ^0 before "0.1-".
    const auto& n = target->numbers;
    if (n[0] != 0) return in_range(version, *target, raised({n[0]}));
    return in_range(version, *target, raised({0, n.size() > 1 ? n[1] : 0}));
  }
  if (op == "~") {
    const auto& n = target->numbers;
    if (n.size() == 1) return in_range(version, *target, raised({n[0]}));
    return in_range(version, *target, raised({n[0], n[1]}));
  }
  return from_bool(order == 0);  // "=" or no operator
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
  text = trim_white_space(text);
  // Build metadata goes first, so a dash inside it is not taken for a pre-release: "1.0+a-b" is
  // the release 1.0.
  text = text.substr(0, text.find('+'));
  ParsedVersion parsed;
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    std::vector<std::string>& identifiers = parsed.pre_release.emplace();
    const std::string_view pre = text.substr(dash + 1);
    if (!pre.empty())
      for (const std::string_view identifier : split(pre, ".")) identifiers.emplace_back(identifier);
    text = text.substr(0, dash);
  }
  auto numbers = number_pieces(split(text, "."));
  if (!numbers) return std::nullopt;
  parsed.numbers = std::move(*numbers);
  return parsed;
}

std::strong_ordering compare_versions(const ParsedVersion& a, const ParsedVersion& b) {
  const std::size_t length = std::max(a.numbers.size(), b.numbers.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    const std::uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x <=> y;
  }
  // b stands first because having a pre-release makes a version smaller: for 1.0 against 1.0-beta
  // this is true <=> false, which is greater. Two releases come out equal.
  if (!a.pre_release || !b.pre_release) return b.pre_release.has_value() <=> a.pre_release.has_value();
  const auto& pa = *a.pre_release;
  const auto& pb = *b.pre_release;
  const std::size_t shorter = std::min(pa.size(), pb.size());
  for (std::size_t i = 0; i < shorter; ++i)
    if (const auto order = compare_identifiers(pa[i], pb[i]); order != 0) return order;
  return pa.size() <=> pb.size();
}

RangeMatch version_matches(std::string_view requirement, std::string_view version_text) {
  const auto version = parse_version(version_text);
  if (!version) return RangeMatch::unknown;
  bool evaluable_seen = false;
  for (const std::string_view alternative : split(requirement, "||")) {
    const std::vector<std::string_view> comparators = split_at_white_space(alternative);
    // An alternative without comparators accepts the version, so an empty requirement or "1.0 ||"
    // matches every version that parses.
    if (comparators.empty()) return RangeMatch::yes;
    bool evaluable = true;
    bool satisfied = true;
    // Every comparator is looked at: one unknown keeps the alternative from counting as a "no".
    for (const std::string_view comparator : comparators) {
      const RangeMatch match = evaluate_comparator(comparator, *version);
      if (match == RangeMatch::unknown) evaluable = false;
      if (match == RangeMatch::no) satisfied = false;
    }
    if (evaluable) {
      evaluable_seen = true;
      if (satisfied) return RangeMatch::yes;
    }
  }
  // For version 1.0, "foo || >=2" is no, because the second alternative could be judged, while
  // ">=2 foo" is unknown.
  return evaluable_seen ? RangeMatch::no : RangeMatch::unknown;
}

}  // namespace kavro
