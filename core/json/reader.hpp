// The strict pull reader: one JSON text, read token by token with positions and a nesting limit. The typed
// record layer (core/json/json_record.hpp) and hand-written codecs read through it; parse() builds a Value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/messages.hpp"
#include "core/json/value.hpp"

namespace kavro::json {

// The reader's own syntax errors.
enum class Code : std::uint8_t {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  expected_double_quote,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_a_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
};
std::string_view code_message(Code code);

// A strict pull reader over one JSON text. Functions answer false on failure; the error then stays in the reader.
// Errors made by record rules ("missing field", ...) get their position from the innermost reading step that
// wraps them, as the positions in the messages are defined.
class Reader {
 public:
  static constexpr int max_depth = 128;

  explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }
  Error take_error() { return std::move(error_); }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // Skips white space; answers the next byte, or -1 at the end.
  int peek_ws() {
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
        ++p_;
      else
        return c;
    }
    return -1;
  }
  int peek() const { return p_ != end_ ? static_cast<unsigned char>(*p_) : -1; }
  void eat() { ++p_; }

  // Syntax error at the last byte read / at the next byte.
  bool fail(Code code);
  bool fail_peek(Code code);
  // An error of the record rules; its position is filled in by fix_position.
  bool fail_custom(std::string message);
  // An error of the record rules at the current place.
  bool fail_here(std::string message) {
    fail_custom(std::move(message));
    fix_position();
    return false;
  }
  void fix_position();
  // "invalid type: {found}, expected {expected}" for the value at the next byte (which is read to describe it).
  bool invalid_type(std::string_view expected);

  // The rest of a literal after its first byte was eaten ("ull", "rue", "alse").
  bool ident(std::string_view rest);
  // At '[' or '{': checks the nesting limit, then eats it. Pair with leave().
  bool enter() {
    if (--depth_left_ == 0) return fail_peek(Code::recursion_limit_exceeded);
    ++p_;
    return true;
  }
  void leave() { ++depth_left_; }

  // A number; when negative the '-' was already eaten.
  bool number(Number& out, bool negative);
  // A string after its opening quote.
  bool string(std::string& out);
  // A string after its opening quote, as a view valid until the next read.
  bool key(std::string_view& out);
  // One whole value.
  bool value(Value& out);
  // One whole value, checked and dropped.
  bool skip();

  // Lists: call until `has` comes back false (the ']' is left for end_seq).
  bool next_element(bool& first, bool& has);
  // Objects: reads the next key (`has` false at '}', left for end_map), then colon() before its value.
  bool next_key(bool& first, bool& has, std::string_view& key);
  bool colon();
  bool end_seq();
  bool end_map();
  // After a failure inside a list or object: what the closing step would have consumed, then fix_position.
  bool fail_seq();
  bool fail_map();

  // Only white space may follow.
  bool finish();

 private:
  enum class Keep : std::uint8_t { into, view, drop };
  bool scan_string(Keep keep, std::string* into, std::string_view* view);
  bool escape(std::string& out);
  bool hex4(std::uint16_t& out);
  bool skip_integer();
  bool skip_decimal();
  bool skip_exponent();
  bool set_error(std::string message, std::size_t index);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_left_ = max_depth;
  bool failed_ = false;
  Error error_;
  std::string scratch_;
  std::string frames_;
  // Members and elements of the open containers while value() builds them, reused across containers.
  std::vector<Object::value_type> member_stack_;
  std::vector<Value> element_stack_;
};

// Parses one JSON document (nothing but white space around it).
Result<Value, Error> parse(std::string_view text);

}  // namespace kavro::json
