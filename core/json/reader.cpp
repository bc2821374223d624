/*
 * Reads JSON text by moving one pointer forward over it, with no separate token list. A reading
 * step answers false on failure and leaves the error in the reader, so callers chain steps and
 * stop at the first false. Line and column are worked out from the start of the text when an error
 * needs them, which keeps normal reading free of line counting. value() builds a tree on two
 * stacks shared by the nested containers, while skip() checks a value without building it. Lists
 * and objects are read by a loop over next_element or next_key, then closed by end_seq or end_map.
 */
#include "core/json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>
#endif

#include "core/json/text.hpp"

namespace kavro::json {

std::string_view code_message(Code code) {
  switch (code) {
    case Code::eof_list: return "EOF while parsing a list";
    case Code::eof_object: return "EOF while parsing an object";
    case Code::eof_string: return "EOF while parsing a string";
    case Code::eof_value: return "EOF while parsing a value";
    case Code::expected_colon: return "expected `:`";
    case Code::expected_list_comma_or_end: return "expected `,` or `]`";
    case Code::expected_object_comma_or_end: return "expected `,` or `}`";
    case Code::expected_ident: return "expected ident";
    case Code::expected_value: return "expected value";
    case Code::expected_double_quote: return "expected `\"`";
    case Code::invalid_escape: return "invalid escape";
    case Code::invalid_number: return "invalid number";
    case Code::number_out_of_range: return "number out of range";
    case Code::invalid_unicode_code_point: return "invalid unicode code point";
    case Code::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::key_must_be_a_string: return "key must be a string";
    case Code::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Code::trailing_comma: return "trailing comma";
    case Code::trailing_characters: return "trailing characters";
    case Code::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Code::recursion_limit_exceeded: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

namespace {

// A number the reader has already checked against the JSON grammar, read as the nearest double.
std::from_chars_result parse_double(const char* first, const char* last, double& value) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000
  // libc++ has no floating-point from_chars yet (the fuzzing builds use it): strtod in the "C" locale.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a terminating zero, which the range inside the JSON text does not have, hence
  // the copy.
  const std::string text(first, last);
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // taken for this number's.
  errno = 0;
  value = ::strtod_l(text.c_str(), nullptr, c_locale);
  return {last, errno == ERANGE ? std::errc::result_out_of_range : std::errc{}};
#else
  return std::from_chars(first, last, value);
#endif
}

// Expects a code point up to 0x10FFFF that is not a surrogate; escape() sorts those out first. The
// lead byte carries the length and the top bits, each later byte six more: 0xE9 gives 0xC3 (0xC0 |
// 3) and 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes a string can hold without a closer look: printable ASCII other than '"' and '\\'.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  // The range includes 0x7F, which JSON allows unescaped. Entries from 0x80 up stay false, so
  // those bytes go through the UTF-8 check.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
constexpr auto kPlain = make_plain_table();

// Takes an int so that the -1 peek() gives at the end of the text is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips plain string bytes eight at a time; stops at the first word holding a quote, a backslash, a control
// character or a non-ASCII byte (the byte loop then takes over from there).
const char* skip_plain_words(const char* p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t v;
    // memcpy reads the word at any alignment. Byte order does not matter, as the test below asks
    // about the whole word.
    std::memcpy(&v, p, 8);
    // XOR turns a matching byte into zero, and subtracting one from a zero byte sets its high bit,
    // which the mask with the complement keeps.
    const std::uint64_t quote = v ^ (ones * '"');
    const std::uint64_t backslash = v ^ (ones * '\\');
    // A byte under 0x20 wraps when 0x20 is taken away: 0x1F becomes 0xFF, while 0x20 becomes 0. A
    // borrow can spill into the next byte, but it starts in a byte that is itself a hit, so the
    // test for the whole word stays exact.
    const std::uint64_t below_space = (v - ones * 0x20) & ~v;
    const std::uint64_t is_quote = (quote - ones) & ~quote;
    const std::uint64_t is_backslash = (backslash - ones) & ~backslash;
    if (((below_space | is_quote | is_backslash | v) & highs) != 0) break;
    p += 8;
  }
  return p;
}

struct Position {
  std::size_t line;
  std::size_t column;
};

Position position_of(const char* begin, std::size_t index) {
  const char* line_start = begin;
  std::size_t line = 1;
  for (const char* p = begin; p < begin + index; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  return Position{line, static_cast<std::size_t>(begin + index - line_start)};
}

}  // namespace

// Answers false so that a caller can return the call directly. A later error replaces the one
// stored before.
bool Reader::set_error(std::string message, std::size_t index) {
  const Position pos = position_of(begin_, index);
  failed_ = true;
  error_ = Error{std::move(message), pos.line, pos.column};
  return false;
}

bool Reader::fail(Code code) { return set_error(std::string(code_message(code)), offset()); }

// The next byte sits one past the offset. At the end of the text there is none, so the index is
// held to the size: "[1" fails at column 2.
bool Reader::fail_peek(Code code) {
  const std::size_t size = static_cast<std::size_t>(end_ - begin_);
  return set_error(std::string(code_message(code)), std::min(offset() + 1, size));
}

bool Reader::fail_custom(std::string message) {
  failed_ = true;
  error_ = Error{std::move(message), 0, 0};
  return false;
}

// An error that already has a line is left alone, so as a failure passes outwards the innermost
// step that sets a position wins.
void Reader::fix_position() {
  if (failed_ && error_.line == 0) {
    const Position pos = position_of(begin_, offset());
    error_.line = pos.line;
    error_.column = pos.column;
  }
}

// The wrong byte is consumed before failing, so the error points at it. What follows the literal
// is not looked at: in "nullx" the x is left for the caller's next step to refuse.
bool Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail(Code::eof_value);
    if (*p_++ != expected) return fail(Code::expected_ident);
  }
  return true;
}

// White space must be skipped beforehand, as this uses peek(). Scalars are read in full, so the
// error lands on their last byte, and a malformed scalar reports its own syntax error instead. An
// opening bracket is left unread, which puts the position just before it.
bool Reader::invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-': {
      eat();
      Number n;
      if (!number(n, true)) return false;
      found = describe(n);
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (!string(s)) return false;
      found = describe(Value(std::move(s)));
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (is_digit(c)) {
        Number n;
        if (!number(n, false)) return false;
        found = describe(n);
        break;
      }
      return fail_peek(Code::expected_value);
  }
  return fail_here(message::invalid_type(found, expected));
}

bool Reader::number(Number& out, bool negative) {
  // Steps back over the eaten '-' so that the conversion at the end sees the sign.
  const char* start = negative ? p_ - 1 : p_;
  if (p_ == end_) return fail(Code::eof_value);
  const unsigned char first = static_cast<unsigned char>(*p_++);
  std::uint64_t significand = 0;
  bool long_integer = false;
  bool zero_significand = true;
  if (first == '0') {
    // A leading zero must stand alone: "01" fails at the 1.
    if (p_ != end_ && is_digit(*p_)) return fail_peek(Code::invalid_number);
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    zero_significand = false;
    while (p_ != end_ && is_digit(*p_)) {
      const unsigned digit = static_cast<unsigned>(*p_ - '0');
      // Tests before multiplying, since the product could wrap. The largest value is
      // 18446744073709551615: with 1844674407370955161 read so far, a 5 still fits and a 6 makes
      // it a long integer.
      if (significand >= UINT64_MAX / 10 && (significand > UINT64_MAX / 10 || digit > UINT64_MAX % 10)) {
        // The digit is not consumed here; the loop below takes it with the rest. From then on
        // significand is unused and the number is converted from its text.
        long_integer = true;
        break;
      }
      significand = significand * 10 + digit;
      ++p_;
    }
    while (long_integer && p_ != end_ && is_digit(*p_)) ++p_;
  } else {
    return fail(Code::invalid_number);
  }

  // An integer too large for 64 bits becomes a double, with or without a fraction or exponent.
  bool is_float = long_integer;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    std::size_t digits = 0;
    while (p_ != end_ && is_digit(*p_)) {
      // Stays true when all digits are zero, which lets a zero with a huge exponent still read as
      // zero.
      if (*p_ != '0') zero_significand = false;
      ++p_;
      ++digits;
    }
    // "1." at the end of the text is an unfinished value; "1.x" is an invalid number.
    if (digits == 0) return fail_peek(p_ == end_ ? Code::eof_value : Code::invalid_number);
    is_float = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    bool positive_exponent = true;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
      positive_exponent = *p_ == '+';
      ++p_;
    }
    if (p_ == end_) return fail(Code::eof_value);
    const unsigned char e0 = static_cast<unsigned char>(*p_++);
    if (!is_digit(e0)) return fail(Code::invalid_number);
    std::int32_t exponent = e0 - '0';
    while (p_ != end_ && is_digit(*p_)) {
      const int digit = *p_++ - '0';
      // The exponent is tracked for this bound alone; the conversion reads it from the text.
      // 1e2147483648 is refused, while 0e2147483648 and 1e-2147483648 give zero.
      if (exponent >= INT32_MAX / 10 && (exponent > INT32_MAX / 10 || digit > INT32_MAX % 10)) {
        // An exponent beyond 32 bits: infinity is refused, everything else is zero.
        if (!zero_significand && positive_exponent) return fail(Code::number_out_of_range);
        while (p_ != end_ && is_digit(*p_)) ++p_;
        out.kind = Number::Kind::f64;
        out.f = negative ? -0.0 : 0.0;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
    is_float = true;
  }

  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::u64;
      out.u = significand;
    } else if (significand == 0) {
      // Integers have no negative zero, so "-0" becomes a double to keep its sign.
      out.kind = Number::Kind::f64;
      out.f = -0.0;
    } else if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // The limit is one more than INT64_MAX because the lowest int64 has that magnitude. Negating
      // while still unsigned avoids signed overflow: 9223372036854775808 maps to INT64_MIN. A
      // non-negative integer is stored as u64, so i64 holds negative numbers.
      out.kind = Number::Kind::i64;
      out.i = static_cast<std::int64_t>(0 - significand);
    } else {
      out.kind = Number::Kind::f64;
      out.f = -static_cast<double>(significand);
    }
    return true;
  }

  out.kind = Number::Kind::f64;
  double value = 0;
  const auto res = parse_double(start, p_, value);
  // The same code is reported for too large and too small, so the text has to tell them apart.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is refused; underflow reads as zero. The magnitude decides which one happened.
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    if (negative) text.remove_prefix(1);
    // The power of ten for which the number is 0.d… times that power. "1e400" gives 1 + 400 = 401
    // and is refused; "0.001e-400" gives -2 - 400 = -402 and reads as zero.
    std::int64_t magnitude = 0;
    const std::size_t int_end = text.find_first_of(".eE");
    const std::string_view int_part = text.substr(0, int_end);
    // Leading zeros were refused above, so the integer part is either "0" or starts with a nonzero
    // digit and its length is its magnitude. Without '.' or 'e' the part is the whole text.
    if (int_part != "0") {
      magnitude = static_cast<std::int64_t>(int_part.size());
    } else if (int_end != std::string_view::npos && text[int_end] == '.') {
      std::size_t i = int_end + 1;
      while (i < text.size() && text[i] == '0') {
        --magnitude;
        ++i;
      }
    }
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::int64_t exp = 0;
      std::size_t i = e + 1;
      bool neg_exp = false;
      if (text[i] == '+' || text[i] == '-') neg_exp = text[i++] == '-';
      // Stops once the exponent reaches 100000, which keeps a long run of digits from overflowing.
      for (; i < text.size() && exp < 100000; ++i) exp = exp * 10 + (text[i] - '0');
      magnitude += neg_exp ? -exp : exp;
    }
    if (magnitude > 0) return fail(Code::number_out_of_range);
    value = negative ? -0.0 : 0.0;
  }
  out.f = value;
  return true;
}

bool Reader::hex4(std::uint16_t& out) {
  // With fewer than four bytes left the rest is consumed, so the error points at the end of the
  // text.
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail(Code::eof_string);
  }
  std::uint16_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const char c = p_[k];
    v = static_cast<std::uint16_t>(v << 4);
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint16_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<std::uint16_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<std::uint16_t>(c - 'A' + 10);
    else
      ok = false;
  }
  p_ += 4;
  // All four bytes are consumed before a bad digit is reported, so the position is that of the
  // fourth. The result is written on success alone.
  if (!ok) return fail(Code::invalid_escape);
  out = v;
  return true;
}

// Starts after the backslash and appends the decoded character to out. On failure out may already
// hold earlier parts of the string.
bool Reader::escape(std::string& out) {
  if (p_ == end_) return fail(Code::eof_string);
  const char c = *p_++;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail(Code::invalid_escape);
  }
  std::uint16_t n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(Code::lone_leading_surrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  if (p_ == end_) return fail(Code::eof_string);
  if (*p_++ != '\\') return fail(Code::unexpected_end_of_hex_escape);
  if (p_ == end_) return fail(Code::eof_string);
  if (*p_++ != 'u') return fail(Code::unexpected_end_of_hex_escape);
  std::uint16_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(Code::lone_leading_surrogate);
  append_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Starts after the opening quote and copies as little as it can. start marks the run not copied
// yet: without an escape the whole string is one run, and a view points straight into the text. In
// a\nb the run "a" is copied, the newline appended, and "b" added at the closing quote.
bool Reader::scan_string(Keep keep, std::string* into, std::string_view* view) {
  const char* start = p_;
  std::string* buffer = nullptr;  // set once an escape forces a copy
  // Bad UTF-8 is remembered and reported at the closing quote, so a control character, a bad
  // escape or a missing quote found later in the string is reported instead.
  bool bad_utf8 = false;
  if (keep == Keep::into) into->clear();
  for (;;) {
    p_ = skip_plain_words(p_, end_);
    while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return fail(Code::eof_string);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (buffer) {
        buffer->append(start, p_);
        // This view points into scratch_, so the next string with an escape overwrites it, even
        // one that is being skipped.
        if (keep == Keep::view) *view = *buffer;
      } else if (keep == Keep::into) {
        into->assign(start, p_);
      } else if (keep == Keep::view) {
        *view = std::string_view(start, static_cast<std::size_t>(p_ - start));
      }
      ++p_;
      if (bad_utf8) return fail(Code::invalid_unicode_code_point);
      return true;
    }
    if (c == '\\') {
      if (!buffer) {
        // A dropped string also needs a buffer, because escape() checks by decoding. scratch_ may
        // hold an older string and is cleared; into was cleared at the start.
        buffer = keep == Keep::into ? into : &scratch_;
        if (keep != Keep::into) buffer->clear();
      }
      buffer->append(start, p_);
      ++p_;
      if (!escape(*buffer)) return false;
      start = p_;
      continue;
    }
    if (c < 0x20) return fail(Code::control_character);
    const std::size_t len =
        detail::utf8_length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
    if (len == 0) {
      bad_utf8 = true;
      // Moves by a single byte so that a quote right after a cut-off sequence still ends the
      // string.
      ++p_;
    } else {
      p_ += len;
    }
  }
}

bool Reader::string(std::string& out) { return scan_string(Keep::into, &out, nullptr); }
bool Reader::key(std::string_view& out) { return scan_string(Keep::view, nullptr, &out); }

// The caller sets first to true before the loop and passes the same variable each time. When has
// is true, the reader stands on the element's first byte with white space skipped.
bool Reader::next_element(bool& first, bool& has) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(Code::eof_list);
  if (c == ']') {
    has = false;
    return true;
  }
  // No comma is looked for before the first element, so in "[,1]" the comma is left to fail as a
  // value.
  if (first) {
    first = false;
    has = true;
    return true;
  }
  if (c != ',') return fail_peek(Code::expected_list_comma_or_end);
  eat();
  const int next = peek_ws();
  if (next == ']') return fail_peek(Code::trailing_comma);
  if (next < 0) return fail_peek(Code::eof_value);
  has = true;
  return true;
}

// Works like next_element but also reads the key. key_out may point into scratch_, so copy it
// before reading the value if it is needed afterwards.
bool Reader::next_key(bool& first, bool& has, std::string_view& key_out) {
  int c = peek_ws();
  if (c == '}') {
    has = false;
    return true;
  }
  // A comma before the first key takes the next branch and fails as a key that is not a string.
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek(Code::expected_object_comma_or_end);
    first = false;
  } else {
    return fail_peek(Code::eof_object);
  }
  if (c == '"') {
    eat();
    if (!key(key_out)) return false;
    has = true;
    return true;
  }
  // Reached after a comma, since a '}' without one was answered at the top.
  if (c == '}') return fail_peek(Code::trailing_comma);
  if (c < 0) return fail_peek(Code::eof_value);
  return fail_peek(Code::key_must_be_a_string);
}

bool Reader::colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? Code::eof_object : Code::expected_colon);
}

bool Reader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  // A comma here means that the caller stopped before the list ended: either more elements follow
  // or the comma is a trailing one.
  if (c == ',') {
    eat();
    return fail_peek(peek_ws() == ']' ? Code::trailing_comma : Code::trailing_characters);
  }
  return fail_peek(c < 0 ? Code::eof_list : Code::trailing_characters);
}

bool Reader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  // Unlike in end_seq, what follows the comma is not examined.
  if (c == ',') return fail_peek(Code::trailing_comma);
  return fail_peek(c < 0 ? Code::eof_object : Code::trailing_characters);
}

// Call after an error is recorded. If it has no position yet, the reader moves past the ']' or the
// comma first, so the error is placed where closing the list would have reached. An error with a
// position passes through without moving the reader.
bool Reader::fail_seq() {
  if (error_.line == 0) {
    const int c = peek_ws();
    if (c == ']') {
      eat();
    } else if (c == ',') {
      eat();
      peek_ws();
    }
    fix_position();
  }
  return false;
}

// For {"a":1} with a missing field the '}' is eaten first, which gives column 7.
bool Reader::fail_map() {
  if (error_.line == 0) {
    if (peek_ws() == '}') eat();
    fix_position();
  }
  return false;
}

bool Reader::finish() {
  if (peek_ws() >= 0) return fail_peek(Code::trailing_characters);
  return true;
}

// Calls itself for nested values; enter() bounds the recursion, so 127 containers may be open and
// the 128th is refused. out is assigned when the value is complete.
bool Reader::value(Value& out) {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek(Code::eof_value);
    case 'n':
      eat();
      if (!ident("ull")) return false;
      out = Value();
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      out = Value(false);
      return true;
    case '"': {
      eat();
      std::string s;
      if (!string(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      // Entries below base belong to the enclosing lists. In [1,[2,3]] the inner list starts at
      // base 1, pushes 2 and 3, takes both and cuts the stack back to 1 before the outer list
      // pushes it.
      const std::size_t base = element_stack_.size();
      bool first = true;
      bool ok = true;
      for (;;) {
        bool has = false;
        if (!next_element(first, has)) {
          ok = false;
          break;
        }
        if (!has) break;
        // Read into a local and pushed afterwards, because a nested list may grow the stack and
        // move its entries.
        Value element;
        if (!value(element)) {
          ok = false;
          break;
        }
        element_stack_.push_back(std::move(element));
      }
      // Runs on failure too, so that it matches the enter() above.
      leave();
      if (ok) ok = end_seq();
      if (ok) {
        Array array(std::make_move_iterator(element_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                    std::make_move_iterator(element_stack_.end()));
        out = Value(std::move(array));
      }
      // Has to follow the move into the array. It drops the moved-from entries, or those of a list
      // that failed.
      element_stack_.resize(base);
      return ok;
    }
    case '{': {
      if (!enter()) return false;
      const std::size_t base = member_stack_.size();
      bool first = true;
      bool ok = true;
      for (;;) {
        bool has = false;
        std::string_view k;
        if (!next_key(first, has, k)) {
          ok = false;
          break;
        }
        if (!has) break;
        // The key may be a view of scratch_, which reading the member's value can overwrite.
        std::string key_text(k);
        Value member;
        if (!colon() || !value(member)) {
          ok = false;
          break;
        }
        member_stack_.emplace_back(std::move(key_text), std::move(member));
      }
      leave();
      if (ok) ok = end_map();
      // Members go over in text order, and a repeated key is not looked for in this loop.
      if (ok) out = Value(Object::from_members(std::span<Object::value_type>(member_stack_).subspan(base)));
      member_stack_.resize(base);
      return ok;
    }
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    const bool negative = c == '-';
    if (negative) eat();
    Number n;
    if (!number(n, negative)) return false;
    switch (n.kind) {
      case Number::Kind::u64: out = Value(n.u); break;
      case Number::Kind::i64: out = Value(n.i); break;
      case Number::Kind::f64: out = Value(n.f); break;
    }
    return true;
  }
  return fail_peek(Code::expected_value);
}

// Checks the digits without computing a value, so 1e999 passes here although number() refuses it
// as out of range.
bool Reader::skip_integer() {
  // The end of the text gives 0, which is no digit and so falls to the invalid number error.
  const int c = p_ != end_ ? static_cast<unsigned char>(*p_++) : 0;
  if (c == '0') {
    if (p_ != end_ && is_digit(*p_)) return fail_peek(Code::invalid_number);
  } else if (c >= '1' && c <= '9') {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  } else {
    return fail(Code::invalid_number);
  }
  if (p_ != end_ && *p_ == '.') return skip_decimal();
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) return skip_exponent();
  return true;
}

// Entered on the '.', which is stepped over first; at least one digit must follow.
bool Reader::skip_decimal() {
  ++p_;
  bool digit = false;
  while (p_ != end_ && is_digit(*p_)) {
    ++p_;
    digit = true;
  }
  if (!digit) return fail_peek(Code::invalid_number);
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) return skip_exponent();
  return true;
}

// Entered on the 'e' or 'E'. The sign is optional but a digit is not.
bool Reader::skip_exponent() {
  ++p_;
  if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
  const int c = p_ != end_ ? static_cast<unsigned char>(*p_++) : 0;
  if (!is_digit(c)) return fail(Code::invalid_number);
  while (p_ != end_ && is_digit(*p_)) ++p_;
  return true;
}

bool Reader::skip() {
  // Iterative, with the open brackets kept in frames_, so skipped values cost no stack.
  frames_.clear();
  for (;;) {
    const int c = peek_ws();
    // Holds the bracket when this round opened a container, and stays zero after a scalar.
    char frame = 0;
    switch (c) {
      case -1: return fail_peek(Code::eof_value);
      case 'n':
        eat();
        if (!ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!skip_integer()) return false;
        break;
      case '"':
        eat();
        if (!scan_string(Keep::drop, nullptr, nullptr)) return false;
        break;
      case '[':
      case '{':
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (is_digit(c)) {
          if (!skip_integer()) return false;
          break;
        }
        return fail_peek(Code::expected_value);
    }
    // False right after an opening bracket, where a close is fine but a comma is not; true once a
    // value has ended.
    bool accept_comma = false;
    if (!frame) {
      if (frames_.empty()) return true;
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    }
    // Closes as many containers as end here. For {"a":[1]} the 1 brings back '[', the ']' brings
    // back '{', and the '}' leaves no frame, so the value is complete.
    for (;;) {
      const int n = peek_ws();
      // Goes on to the next value or key. A trailing comma is therefore reported as a missing
      // value in a list and as a bad key in an object.
      if (n == ',' && accept_comma) {
        eat();
        break;
      }
      if ((n == ']' && frame == '[') || (n == '}' && frame == '{')) {
        eat();
        if (frames_.empty()) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (n < 0) return fail_peek(frame == '[' ? Code::eof_list : Code::eof_object);
      if (accept_comma)
        return fail_peek(frame == '[' ? Code::expected_list_comma_or_end : Code::expected_object_comma_or_end);
      break;
    }
    // Each member needs its key and colon read before the outer loop can take the value, for the
    // first member as well as after a comma.
    if (frame == '{') {
      const int k = peek_ws();
      if (k != '"') return fail_peek(k < 0 ? Code::eof_object : Code::key_must_be_a_string);
      eat();
      if (!scan_string(Keep::drop, nullptr, nullptr)) return false;
      const int colon_char = peek_ws();
      if (colon_char != ':') return fail_peek(colon_char < 0 ? Code::eof_object : Code::expected_colon);
      eat();
    }
    // The frame was taken off, or has just been opened, so it goes back on the stack while its
    // next value is read.
    frames_.push_back(frame);
  }
}

Result<Value, Error> parse(std::string_view text) {
  Reader reader(text);
  Value out;
  // finish() runs only after a complete value, so the error taken is that of the first step that
  // failed.
  if (!reader.value(out) || !reader.finish()) return std::unexpected(reader.take_error());
  return out;
}

}  // namespace kavro::json
