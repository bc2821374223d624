#include "core/json/messages.hpp"

#include <fmt/format.h>

#include "core/json/text.hpp"

namespace kavro::json {

namespace {

// A text as the reader's messages quote it: between double quotes, with the usual debug escapes.
std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    switch (c) {
      case '\0':
        out += "\\0";
        ++p;
        continue;
      case '\t':
        out += "\\t";
        ++p;
        continue;
      case '\r':
        out += "\\r";
        ++p;
        continue;
      case '\n':
        out += "\\n";
        ++p;
        continue;
      case '\\':
        out += "\\\\";
        ++p;
        continue;
      case '"':
        out += "\\\"";
        ++p;
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++p;
      continue;
    }
    const std::size_t len = detail::utf8_length(p, end);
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

std::string Error::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

CoreError core_error(std::string source, const Error& error) {
  return CoreError::json(std::move(source), error.text());
}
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

}  // namespace kavro::json
