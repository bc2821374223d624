#include "core/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/json/json_record.hpp"

namespace kavro::json {

// ---------------------------------------------------------------------------------------------------------------
// Object and Value

std::vector<Object::value_type>::iterator Object::lower_bound(std::string_view key) {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const value_type& m, std::string_view k) { return std::string_view(m.first) < k; });
}
std::vector<Object::value_type>::const_iterator Object::lower_bound(std::string_view key) const {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const value_type& m, std::string_view k) { return std::string_view(m.first) < k; });
}

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound(key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = lower_bound(key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value& Object::operator[](std::string_view key) {
  if (members_.empty() || std::string_view(members_.back().first) < key) {
    members_.emplace_back(std::string(key), Value());
    return members_.back().second;
  }
  auto it = lower_bound(key);
  if (it != members_.end() && it->first == key) return it->second;
  return members_.insert(it, value_type(std::string(key), Value()))->second;
}

Value& Object::insert_or_assign(std::string key, Value value) {
  if (members_.empty() || std::string_view(members_.back().first) < key) {
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
  }
  auto it = lower_bound(key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  return members_.insert(it, value_type(std::move(key), std::move(value)))->second;
}

bool Object::erase(std::string_view key) {
  auto it = lower_bound(key);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

Object Object::from_members(std::vector<value_type> members) {
  return from_members(std::span<value_type>(members));
}

Object Object::from_members(std::span<value_type> members) {
  Object object;
  bool strictly_sorted = true;
  for (std::size_t i = 1; i < members.size() && strictly_sorted; ++i)
    strictly_sorted = members[i - 1].first < members[i].first;
  object.members_.reserve(members.size());
  if (strictly_sorted) {
    for (auto& member : members) object.members_.push_back(std::move(member));
    return object;
  }
  // Sort positions rather than members; of equal keys the last one in document order wins.
  std::vector<std::uint32_t> order(members.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = members[a].first.compare(members[b].first);
    return c < 0 || (c == 0 && a < b);
  });
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && members[order[i + 1]].first == members[order[i]].first) continue;
    object.members_.push_back(std::move(members[order[i]]));
  }
  return object;
}

std::optional<bool> Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&data_); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  if (auto* d = std::get_if<double>(&data_)) return *d;
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<std::string_view> Value::as_str() const {
  if (auto* s = std::get_if<std::string>(&data_)) return std::string_view(*s);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  return object ? object->find(key) : nullptr;
}

Value* Value::find(std::string_view key) {
  Object* object = as_object();
  return object ? object->find(key) : nullptr;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  return std::get<Object>(data_)[key];
}

// ---------------------------------------------------------------------------------------------------------------
// Messages

std::string Error::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

CoreError core_error(std::string source, const Error& error) { return CoreError::json(std::move(source), error.text()); }
CoreError core_error(const std::filesystem::path& source, const Error& error) {
  return CoreError::json(source, error.text());
}

namespace message {
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string one_of(std::span<const std::string_view> words) {
  if (words.size() == 1) return fmt::format("`{}`", words[0]);
  if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += words[i];
    out += '`';
  }
  return out;
}
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  if (words.empty()) return fmt::format("unknown variant `{}`, there are no variants", word);
  return fmt::format("unknown variant `{}`, expected {}", word, one_of(words));
}
}  // namespace message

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

// Length of the valid UTF-8 sequence at p, 0 when it is not valid.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  std::size_t len = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4;
  else
    return 0;
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  if (len == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return 0;
  if (len == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return len;
}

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
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
constexpr auto kPlain = make_plain_table();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips plain string bytes eight at a time; stops at the first word holding a quote, a backslash, a control
// character or a non-ASCII byte (the byte loop then takes over from there).
const char* skip_plain_words(const char* p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t quote = v ^ (ones * '"');
    const std::uint64_t backslash = v ^ (ones * '\\');
    const std::uint64_t below_space = (v - ones * 0x20) & ~v;
    const std::uint64_t is_quote = (quote - ones) & ~quote;
    const std::uint64_t is_backslash = (backslash - ones) & ~backslash;
    if (((below_space | is_quote | is_backslash | v) & highs) != 0) break;
    p += 8;
  }
  return p;
}

// A text as the reader's messages quote it: between double quotes, with the usual debug escapes.
std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    switch (c) {
      case '\0': out += "\\0"; ++p; continue;
      case '\t': out += "\\t"; ++p; continue;
      case '\r': out += "\\r"; ++p; continue;
      case '\n': out += "\\n"; ++p; continue;
      case '\\': out += "\\\\"; ++p; continue;
      case '"': out += "\\\""; ++p; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++p;
      continue;
    }
    const std::size_t len = utf8_length(p, end);
    if (len == 2 && c == 0xC2 && p[1] < 0xA0) {  // C1 controls
      out += fmt::format("\\u{{{:x}}}", p[1]);
      p += 2;
      continue;
    }
    const std::size_t take = len == 0 ? 1 : len;
    out.append(reinterpret_cast<const char*>(p), take);
    p += take;
  }
  out += '"';
  return out;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const std::size_t len = utf8_length(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int k = exponent - (length - 1);
  const int kk = length + k;  // 10^(kk-1) <= v < 10^kk
  if (negative) out += '-';
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out.append(digits, 1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::u64: return fmt::format("integer `{}`", number.u);
    case Number::Kind::i64: return fmt::format("integer `{}`", number.i);
    case Number::Kind::f64: break;
  }
  std::string out = "floating point `";
  append_double(out, number.f);
  out += '`';
  return out;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::Type::null: return "null";
    case Value::Type::boolean: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::u64:
    case Value::Type::i64:
    case Value::Type::f64: {
      Number n;
      detail::value_number(value, n);
      return describe(n);
    }
    case Value::Type::string: return "string " + quote_debug(*value.as_string());
    case Value::Type::array: return "sequence";
    case Value::Type::object: return "map";
  }
  return "null";
}

// ---------------------------------------------------------------------------------------------------------------
// Reader

namespace {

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

bool Reader::set_error(std::string message, std::size_t index) {
  const Position pos = position_of(begin_, index);
  failed_ = true;
  error_ = Error{std::move(message), pos.line, pos.column};
  return false;
}

bool Reader::fail(Code code) { return set_error(std::string(code_message(code)), offset()); }

bool Reader::fail_peek(Code code) {
  const std::size_t size = static_cast<std::size_t>(end_ - begin_);
  return set_error(std::string(code_message(code)), std::min(offset() + 1, size));
}

bool Reader::fail_custom(std::string message) {
  failed_ = true;
  error_ = Error{std::move(message), 0, 0};
  return false;
}

void Reader::fix_position() {
  if (failed_ && error_.line == 0) {
    const Position pos = position_of(begin_, offset());
    error_.line = pos.line;
    error_.column = pos.column;
  }
}

bool Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail(Code::eof_value);
    if (*p_++ != expected) return fail(Code::expected_ident);
  }
  return true;
}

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
      found = "string " + quote_debug(s);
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
  const char* start = negative ? p_ - 1 : p_;
  if (p_ == end_) return fail(Code::eof_value);
  const unsigned char first = static_cast<unsigned char>(*p_++);
  std::uint64_t significand = 0;
  bool long_integer = false;
  bool zero_significand = true;
  if (first == '0') {
    if (p_ != end_ && is_digit(*p_)) return fail_peek(Code::invalid_number);
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    zero_significand = false;
    while (p_ != end_ && is_digit(*p_)) {
      const unsigned digit = static_cast<unsigned>(*p_ - '0');
      if (significand >= UINT64_MAX / 10 && (significand > UINT64_MAX / 10 || digit > UINT64_MAX % 10)) {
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

  bool is_float = long_integer;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    std::size_t digits = 0;
    while (p_ != end_ && is_digit(*p_)) {
      if (*p_ != '0') zero_significand = false;
      ++p_;
      ++digits;
    }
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
      out.kind = Number::Kind::f64;
      out.f = -0.0;
    } else if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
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
  const auto res = std::from_chars(start, p_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is refused; underflow reads as zero. The magnitude decides which one happened.
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    if (negative) text.remove_prefix(1);
    std::int64_t magnitude = 0;
    const std::size_t int_end = text.find_first_of(".eE");
    const std::string_view int_part = text.substr(0, int_end);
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
  if (!ok) return fail(Code::invalid_escape);
  out = v;
  return true;
}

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

bool Reader::scan_string(Keep keep, std::string* into, std::string_view* view) {
  const char* start = p_;
  std::string* buffer = nullptr;  // set once an escape forces a copy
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
    const std::size_t len = utf8_length(reinterpret_cast<const unsigned char*>(p_),
                                        reinterpret_cast<const unsigned char*>(end_));
    if (len == 0) {
      bad_utf8 = true;
      ++p_;
    } else {
      p_ += len;
    }
  }
}

bool Reader::string(std::string& out) { return scan_string(Keep::into, &out, nullptr); }
bool Reader::key(std::string_view& out) { return scan_string(Keep::view, nullptr, &out); }

bool Reader::next_element(bool& first, bool& has) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(Code::eof_list);
  if (c == ']') {
    has = false;
    return true;
  }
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

bool Reader::next_key(bool& first, bool& has, std::string_view& key_out) {
  int c = peek_ws();
  if (c == '}') {
    has = false;
    return true;
  }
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
  if (c == ',') return fail_peek(Code::trailing_comma);
  return fail_peek(c < 0 ? Code::eof_object : Code::trailing_characters);
}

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
        Value element;
        if (!value(element)) {
          ok = false;
          break;
        }
        element_stack_.push_back(std::move(element));
      }
      leave();
      if (ok) ok = end_seq();
      if (ok) {
        Array array(std::make_move_iterator(element_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                    std::make_move_iterator(element_stack_.end()));
        out = Value(std::move(array));
      }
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
      if (ok)
        out = Value(Object::from_members(std::span<Object::value_type>(member_stack_).subspan(base)));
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

bool Reader::skip_integer() {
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
    bool accept_comma = false;
    if (!frame) {
      if (frames_.empty()) return true;
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    }
    for (;;) {
      const int n = peek_ws();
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
    if (frame == '{') {
      const int k = peek_ws();
      if (k != '"') return fail_peek(k < 0 ? Code::eof_object : Code::key_must_be_a_string);
      eat();
      if (!scan_string(Keep::drop, nullptr, nullptr)) return false;
      const int colon_char = peek_ws();
      if (colon_char != ':') return fail_peek(colon_char < 0 ? Code::eof_object : Code::expected_colon);
      eat();
    }
    frames_.push_back(frame);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Codecs implemented here

namespace detail {

bool value_number(const Value& value, Number& out) {
  switch (value.type()) {
    case Value::Type::u64:
      out.kind = Number::Kind::u64;
      out.u = std::get<std::uint64_t>(value.storage());
      return true;
    case Value::Type::i64:
      out.kind = Number::Kind::i64;
      out.i = std::get<std::int64_t>(value.storage());
      return true;
    case Value::Type::f64:
      out.kind = Number::Kind::f64;
      out.f = std::get<double>(value.storage());
      return true;
    default: return false;
  }
}

bool read_number_token(Reader& r, Number& out, std::string_view expected) {
  const int c = r.peek_ws();
  if (c == '-') {
    r.eat();
    return r.number(out, true);
  }
  if (c >= '0' && c <= '9') return r.number(out, false);
  if (c < 0) return r.fail_peek(Code::eof_value);
  return r.invalid_type(expected);
}

bool read_word(Reader& r, std::span<const std::string_view> words, std::size_t& index) {
  const auto match = [&](std::string_view word) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) {
        index = i;
        return true;
      }
    }
    return r.fail_here(message::unknown_variant(word, words));
  };
  int c = r.peek_ws();
  if (c == '"') {
    r.eat();
    std::string_view word;
    return r.key(word) && match(word);
  }
  if (c != '{') return r.fail_peek(c < 0 ? Code::eof_value : Code::expected_value);
  if (!r.enter()) return false;
  c = r.peek_ws();
  if (c != '"') {
    if (c == '}') return r.fail_peek(Code::expected_value);
    return r.fail_peek(c < 0 ? Code::eof_value : Code::key_must_be_a_string);
  }
  r.eat();
  std::string_view word;
  if (!r.key(word) || !match(word) || !r.colon()) return false;
  c = r.peek_ws();
  if (c < 0) return r.fail_peek(Code::eof_value);
  if (c != 'n') return r.invalid_type("unit");
  r.eat();
  if (!r.ident("ull")) return false;
  r.leave();
  c = r.peek_ws();
  if (c == '}') {
    r.eat();
    return true;
  }
  return r.fail(c < 0 ? Code::eof_object : Code::expected_value);
}

bool word_from_value(const Value& v, std::span<const std::string_view> words, std::size_t& index, Error& e) {
  const auto match = [&](std::string_view word) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) {
        index = i;
        return true;
      }
    }
    e = Error{message::unknown_variant(word, words)};
    return false;
  };
  if (const std::string* s = v.as_string()) return match(*s);
  if (const Object* o = v.as_object()) {
    if (o->size() != 1) {
      e = Error{message::invalid_value("map", "map with a single key")};
      return false;
    }
    const auto& [word, inner] = *o->begin();
    if (!match(word)) return false;
    if (!inner.is_null()) {
      e = Error{message::invalid_type(describe(inner), "unit")};
      return false;
    }
    return true;
  }
  e = Error{message::invalid_type(describe(v), "string or map")};
  return false;
}

}  // namespace detail

bool Codec<bool>::read(Reader& r, bool& out) {
  const int c = r.peek_ws();
  if (c == 't') {
    r.eat();
    out = true;
    return r.ident("rue");
  }
  if (c == 'f') {
    r.eat();
    out = false;
    return r.ident("alse");
  }
  if (c < 0) return r.fail_peek(Code::eof_value);
  return r.invalid_type("a boolean");
}

bool Codec<bool>::read(const Value& v, bool& out, Error& e) {
  if (auto b = v.as_bool()) {
    out = *b;
    return true;
  }
  e = Error{message::invalid_type(describe(v), "a boolean")};
  return false;
}

bool Codec<std::string>::read(Reader& r, std::string& out) {
  const int c = r.peek_ws();
  if (c == '"') {
    r.eat();
    return r.string(out);
  }
  if (c < 0) return r.fail_peek(Code::eof_value);
  return r.invalid_type("a string");
}

bool Codec<std::string>::read(const Value& v, std::string& out, Error& e) {
  if (const std::string* s = v.as_string()) {
    out = *s;
    return true;
  }
  e = Error{message::invalid_type(describe(v), "a string")};
  return false;
}

bool Codec<Object>::read(Reader& r, Object& out) {
  const int c = r.peek_ws();
  if (c != '{') return c < 0 ? r.fail_peek(Code::eof_value) : r.invalid_type("a map");
  Value v;
  if (!r.value(v)) return false;
  out = std::move(*v.as_object());
  return true;
}

bool Codec<Object>::read(const Value& v, Object& out, Error& e) {
  if (const Object* object = v.as_object()) {
    out = *object;
    return true;
  }
  e = Error{message::invalid_type(describe(v), "a map")};
  return false;
}

void Codec<Object>::write(Writer& w, const Object& v) {
  w.begin_object();
  for (const auto& [key, item] : v) {
    w.key(key);
    w.value(item);
  }
  w.end_object();
}

// ---------------------------------------------------------------------------------------------------------------
// Writer

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class I>
void append_integer(std::string& out, I value) {
  char buf[24];  // the longest 64-bit integer, sign included, is 20 characters
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// Only the quote, the backslash and control characters are escaped. Bytes that are not valid UTF-8 (a std::string
// may hold any bytes, a path for one) are written as U+FFFD, so the text always reads back.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_length(reinterpret_cast<const unsigned char*>(p),
                                          reinterpret_cast<const unsigned char*>(end));
      if (len != 0) {
        p += len;
        continue;
      }
      out.append(run, p);
      out += "\xEF\xBF\xBD";
      run = ++p;
      continue;
    }
    out.append(run, p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++p;
  }
  out.append(run, end);
  out += '"';
}

}  // namespace

void Writer::newline_indent() {
  *out_ += '\n';
  out_->append(counts_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) *out_ += ',';
  if (mode_ == Mode::pretty) newline_indent();
}

Value& Writer::slot() {
  if (open_.empty()) return *root_;
  Value* top = open_.back();
  if (Array* array = top->as_array()) return array->emplace_back();
  return top->as_object()->insert_or_assign(std::move(pending_key_), Value());
}

void Writer::null() {
  if (mode_ == Mode::value) {
    slot() = Value();
    return;
  }
  before_value();
  *out_ += "null";
}

void Writer::boolean(bool value) {
  if (mode_ == Mode::value) {
    slot() = Value(value);
    return;
  }
  before_value();
  *out_ += value ? "true" : "false";
}

void Writer::u64(std::uint64_t value) {
  if (mode_ == Mode::value) {
    slot() = Value(value);
    return;
  }
  before_value();
  append_integer(*out_, value);
}

void Writer::i64(std::int64_t value) {
  if (mode_ == Mode::value) {
    slot() = Value(value);
    return;
  }
  before_value();
  append_integer(*out_, value);
}

void Writer::f64(double value) {
  if (mode_ == Mode::value) {
    slot() = std::isfinite(value) ? Value(value) : Value();
    return;
  }
  before_value();
  if (!std::isfinite(value)) {
    *out_ += "null";
    return;
  }
  append_double(*out_, value);
}

void Writer::string(std::string_view value) {
  if (mode_ == Mode::value) {
    slot() = Value(value);
    return;
  }
  before_value();
  append_escaped(*out_, value);
}

void Writer::begin_array() {
  if (mode_ == Mode::value) {
    Value& v = slot();
    v = Value::array();
    open_.push_back(&v);
    return;
  }
  before_value();
  *out_ += '[';
  counts_.push_back(0);
}

void Writer::end_array() {
  if (mode_ == Mode::value) {
    open_.pop_back();
    return;
  }
  const std::uint32_t count = counts_.back();
  counts_.pop_back();
  if (mode_ == Mode::pretty && count > 0) newline_indent();
  *out_ += ']';
}

void Writer::begin_object() {
  if (mode_ == Mode::value) {
    Value& v = slot();
    v = Value::object();
    open_.push_back(&v);
    return;
  }
  before_value();
  *out_ += '{';
  counts_.push_back(0);
}

void Writer::key(std::string_view key) {
  if (mode_ == Mode::value) {
    pending_key_.assign(key);
    return;
  }
  if (counts_.back()++ > 0) *out_ += ',';
  if (mode_ == Mode::pretty) newline_indent();
  append_escaped(*out_, key);
  *out_ += mode_ == Mode::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  if (mode_ == Mode::value) {
    open_.pop_back();
    return;
  }
  const std::uint32_t count = counts_.back();
  counts_.pop_back();
  if (mode_ == Mode::pretty && count > 0) newline_indent();
  *out_ += '}';
}

void Writer::value(const Value& value) {
  if (mode_ == Mode::value) {
    slot() = value;
    return;
  }
  switch (value.type()) {
    case Value::Type::null: null(); return;
    case Value::Type::boolean: boolean(*value.as_bool()); return;
    case Value::Type::u64: u64(std::get<std::uint64_t>(value.storage())); return;
    case Value::Type::i64: i64(std::get<std::int64_t>(value.storage())); return;
    case Value::Type::f64: f64(std::get<double>(value.storage())); return;
    case Value::Type::string: string(*value.as_string()); return;
    case Value::Type::array:
      begin_array();
      for (const Value& item : *value.as_array()) this->value(item);
      end_array();
      return;
    case Value::Type::object:
      begin_object();
      for (const auto& [k, item] : *value.as_object()) {
        key(k);
        this->value(item);
      }
      end_object();
      return;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Entry points for values

std::expected<Value, Error> parse(std::string_view text) {
  Reader reader(text);
  Value out;
  if (!reader.value(out) || !reader.finish()) return std::unexpected(reader.take_error());
  return out;
}

std::string write_compact(const Value& value) {
  std::string out;
  Writer writer(out, false);
  writer.value(value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  Writer writer(out, true);
  writer.value(value);
  return out;
}

}  // namespace kavro::json
