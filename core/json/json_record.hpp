// Reading and writing typed values: the pull reader, the writer, the codecs of the supported types and the entry
// points. Include this in the .cpp files that read or write; headers that only declare records need core/json.hpp.
//
//   auto settings = json::read<Settings>(text);        // std::expected<Settings, json::Error>, with positions
//   auto item = json::from_value<ContentItem>(value);  // same rules, messages without a position
//   std::string file = json::write_pretty(record);     // declaration order, two-space indent
//   std::string page = json::write_compact(record);
//   json::Value v = json::to_value(record);            // keys in ascending byte order
//
// Supported field types: bool, every integer width, float/double, std::string, std::optional<T>,
// std::vector<T>, std::map<std::string, T>, json::Value, declared records and vocabularies, and any type with a
// json::Codec specialisation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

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

// A number as read: its kind decides which targets accept it.
struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};
// "integer `5`", "integer `-1`", "floating point `8.0`".
std::string describe(const Number& number);
// The shortest text that reads back as the same double, laid out as the reader's messages and the writers show it:
// "8.0", "0.001", "1e20", "1.5e-7".
void append_double(std::string& out, double value);

// A strict pull reader over one JSON text. Functions answer false on failure; the error then stays in the reader.
// Errors made by record rules ("missing field", ...) get their position from the innermost reading step that
// wraps them, as the positions in the messages are defined.
class Reader {
 public:
  static constexpr int max_depth = 128;

  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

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

// Writes values either as text (compact or pretty) or into a Value.
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(&out), mode_(pretty ? Mode::pretty : Mode::compact) {}
  explicit Writer(Value& root) : root_(&root), mode_(Mode::value) {}

  void null();
  void boolean(bool value);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f64(double value);
  template <class I>
  void integer(I value) {
    if constexpr (std::is_signed_v<I>) {
      if (value < 0) return i64(static_cast<std::int64_t>(value));
    }
    u64(static_cast<std::uint64_t>(value));
  }
  void string(std::string_view value);
  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view key);
  void end_object();
  void value(const Value& value);

 private:
  enum class Mode : std::uint8_t { compact, pretty, value };
  void before_value();
  void newline_indent();
  Value& slot();

  std::string* out_ = nullptr;
  Value* root_ = nullptr;
  Mode mode_;
  bool after_key_ = false;
  std::vector<std::uint32_t> counts_;  // text: items written per open level
  std::vector<Value*> open_;           // value: open containers
  std::string pending_key_;
};

// ---------------------------------------------------------------------------------------------------------------
// Codecs of the built-in types.

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  if constexpr (sizeof(I) == 1) return s ? "i8" : "u8";
  if constexpr (sizeof(I) == 2) return s ? "i16" : "u16";
  if constexpr (sizeof(I) == 4) return s ? "i32" : "u32";
  return s ? "i64" : "u64";
}

// Converts a number read to an integer type; on refusal `message` holds the reader's message.
template <class I>
bool number_to_integer(const Number& n, I& out, std::string& message) {
  constexpr std::string_view name = integer_name<I>();
  switch (n.kind) {
    case Number::Kind::u64:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return true;
      }
      message = message::invalid_value(describe(n), name);
      return false;
    case Number::Kind::i64:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          out = static_cast<I>(n.i);
          return true;
        }
      }
      message = message::invalid_value(describe(n), name);
      return false;
    case Number::Kind::f64: break;
  }
  message = message::invalid_type(describe(n), name);
  return false;
}

bool value_number(const Value& value, Number& out);

// Reads a number where one is expected (text); answers false with the error in the reader.
bool read_number_token(Reader& r, Number& out, std::string_view expected);

}  // namespace detail

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out);
  static bool read(const Value& v, bool& out, Error& e);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static bool read(Reader& r, I& out) {
    Number n;
    if (!detail::read_number_token(r, n, detail::integer_name<I>())) return false;
    std::string message;
    if (!detail::number_to_integer(n, out, message)) return r.fail_here(std::move(message));
    return true;
  }
  static bool read(const Value& v, I& out, Error& e) {
    Number n;
    if (!detail::value_number(v, n)) {
      e = Error{message::invalid_type(describe(v), detail::integer_name<I>())};
      return false;
    }
    std::string message;
    if (!detail::number_to_integer(n, out, message)) {
      e = Error{std::move(message)};
      return false;
    }
    return true;
  }
  static void write(Writer& w, I v) { w.integer(v); }
};

template <class F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr std::string_view name = sizeof(F) == 4 ? "f32" : "f64";
  static F from(const Number& n) {
    switch (n.kind) {
      case Number::Kind::u64: return static_cast<F>(n.u);
      case Number::Kind::i64: return static_cast<F>(n.i);
      case Number::Kind::f64: break;
    }
    return static_cast<F>(n.f);
  }
  static bool read(Reader& r, F& out) {
    Number n;
    if (!detail::read_number_token(r, n, name)) return false;
    out = from(n);
    return true;
  }
  static bool read(const Value& v, F& out, Error& e) {
    Number n;
    if (!detail::value_number(v, n)) {
      e = Error{message::invalid_type(describe(v), name)};
      return false;
    }
    out = from(n);
    return true;
  }
  static void write(Writer& w, F v) { w.f64(static_cast<double>(v)); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out);
  static bool read(const Value& v, std::string& out, Error& e);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return r.value(out); }
  static bool read(const Value& v, Value& out, Error&) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <>
struct Codec<Object> {
  static bool read(Reader& r, Object& out);
  static bool read(const Value& v, Object& out, Error& e);
  static void write(Writer& w, const Object& v);
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      if (!r.ident("ull")) return false;
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return Codec<T>::read(r, *out);
  }
  static bool read(const Value& v, std::optional<T>& out, Error& e) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return Codec<T>::read(v, *out, e);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    const int c = r.peek_ws();
    if (c != '[') return c < 0 ? r.fail_peek(Code::eof_value) : r.invalid_type("a sequence");
    if (!r.enter()) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      bool has = false;
      if (!r.next_element(first, has)) {
        ok = false;
        break;
      }
      if (!has) break;
      T element{};
      if (!Codec<T>::read(r, element)) {
        ok = false;
        break;
      }
      out.push_back(std::move(element));
    }
    r.leave();
    return ok ? r.end_seq() : r.fail_seq();
  }
  static bool read(const Value& v, std::vector<T>& out, Error& e) {
    const Array* array = v.as_array();
    if (!array) {
      e = Error{message::invalid_type(describe(v), "a sequence")};
      return false;
    }
    out.clear();
    out.reserve(array->size());
    for (const Value& item : *array) {
      T element{};
      if (!Codec<T>::read(item, element, e)) return false;
      out.push_back(std::move(element));
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& element : v) Codec<T>::write(w, element);
    w.end_array();
  }
};

template <class T, class Less>
struct Codec<std::map<std::string, T, Less>> {
  using Map = std::map<std::string, T, Less>;
  static bool read(Reader& r, Map& out) {
    const int c = r.peek_ws();
    if (c != '{') return c < 0 ? r.fail_peek(Code::eof_value) : r.invalid_type("a map");
    if (!r.enter()) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      bool has = false;
      std::string_view key_view;
      if (!r.next_key(first, has, key_view)) {
        ok = false;
        break;
      }
      if (!has) break;
      std::string key(key_view);
      T element{};
      if (!r.colon() || !Codec<T>::read(r, element)) {
        ok = false;
        break;
      }
      out.insert_or_assign(out.end(), std::move(key), std::move(element));
    }
    r.leave();
    return ok ? r.end_map() : r.fail_map();
  }
  static bool read(const Value& v, Map& out, Error& e) {
    const Object* object = v.as_object();
    if (!object) {
      e = Error{message::invalid_type(describe(v), "a map")};
      return false;
    }
    out.clear();
    for (const auto& [key, item] : *object) {
      T element{};
      if (!Codec<T>::read(item, element, e)) return false;
      out.emplace_hint(out.end(), key, std::move(element));
    }
    return true;
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, element] : v) {
      w.key(key);
      Codec<T>::write(w, element);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------------------------------------------------------
// Vocabularies.

namespace detail {

template <class E>
struct VocabularyInfo {
  static constexpr auto& vocabulary = vocabulary_of<E>;
  static constexpr std::span<const std::string_view> words() { return vocabulary.texts; }
};

// Reads a vocabulary word (text form); on success `index` is the word's position.
bool read_word(Reader& r, std::span<const std::string_view> words, std::size_t& index);
bool word_from_value(const Value& v, std::span<const std::string_view> words, std::size_t& index, Error& e);

}  // namespace detail

template <class E>
  requires HasVocabulary<E>
struct Codec<E> {
  static bool read(Reader& r, E& out) {
    std::size_t index = 0;
    if (!detail::read_word(r, detail::VocabularyInfo<E>::words(), index)) return false;
    out = vocabulary_of<E>.values[index];
    return true;
  }
  static bool read(const Value& v, E& out, Error& e) {
    std::size_t index = 0;
    if (!detail::word_from_value(v, detail::VocabularyInfo<E>::words(), index, e)) return false;
    out = vocabulary_of<E>.values[index];
    return true;
  }
  static void write(Writer& w, E v) { w.string(vocabulary_of<E>.text_of(v)); }
};

// ---------------------------------------------------------------------------------------------------------------
// Records.

namespace detail {

enum class Missing : std::uint8_t { error, none, prototype };

template <class T>
struct RecordInfo {
  static constexpr auto& rec = record_of<T>;
  using R = std::remove_cvref_t<decltype(rec)>;
  static constexpr std::size_t N = R::size;

  template <std::size_t I>
  using FieldAt = std::tuple_element_t<I, decltype(R::fields)>;
  template <std::size_t I>
  using MemberAt = typename FieldAt<I>::Type;

  template <std::size_t I>
  static constexpr Missing missing_rule() {
    constexpr unsigned bits = std::get<I>(rec.fields).bits;
    if (bits & required.bits) return Missing::error;
    if ((bits & defaulted.bits) || rec.all_defaulted) return Missing::prototype;
    if (is_optional<MemberAt<I>>::value) return Missing::none;
    return Missing::error;
  }

  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> make_keys(std::index_sequence<I...>) {
    return {std::get<I>(rec.fields).key...};
  }
  template <std::size_t... I>
  static constexpr std::array<Missing, N> make_rules(std::index_sequence<I...>) {
    return {missing_rule<I>()...};
  }
  static constexpr auto keys = make_keys(std::make_index_sequence<N>{});
  static constexpr auto rules = make_rules(std::make_index_sequence<N>{});

  template <std::size_t I>
  static bool read_text(Reader& r, T& out) {
    return Codec<MemberAt<I>>::read(r, out.*(std::get<I>(rec.fields).member));
  }
  template <std::size_t I>
  static bool read_value(const Value& v, T& out, Error& e) {
    return Codec<MemberAt<I>>::read(v, out.*(std::get<I>(rec.fields).member), e);
  }
  template <std::size_t I>
  static void reset_none(T& out) {
    if constexpr (is_optional<MemberAt<I>>::value) (out.*(std::get<I>(rec.fields).member)).reset();
  }

  using TextReader = bool (*)(Reader&, T&);
  using ValueReader = bool (*)(const Value&, T&, Error&);
  using Resetter = void (*)(T&);
  template <std::size_t... I>
  static constexpr std::array<TextReader, N> make_text(std::index_sequence<I...>) {
    return {&read_text<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<ValueReader, N> make_value(std::index_sequence<I...>) {
    return {&read_value<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<Resetter, N> make_reset(std::index_sequence<I...>) {
    return {&reset_none<I>...};
  }
  static constexpr auto text_readers = make_text(std::make_index_sequence<N>{});
  static constexpr auto value_readers = make_value(std::make_index_sequence<N>{});
  static constexpr auto resetters = make_reset(std::make_index_sequence<N>{});

  static int find(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }

  static void reset(T& out) {
    if constexpr (rec.make_prototype != nullptr)
      out = rec.make_prototype();
    else
      out = T{};
  }

  static std::string expecting() { return "struct " + std::string(rec.name); }
  static std::string expecting_length() {
    return "struct " + std::string(rec.name) + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
  }

  // Missing keys after the closing brace, in declaration order.
  static bool finish_keys(const std::array<bool, N>& seen, T& out, std::string& message) {
    for (std::size_t i = 0; i < N; ++i) {
      if (seen[i]) continue;
      switch (rules[i]) {
        case Missing::error: message = message::missing_field(keys[i]); return false;
        case Missing::none: resetters[i](out); break;
        case Missing::prototype: break;
      }
    }
    return true;
  }

  static bool read_object(Reader& r, T& out) {
    reset(out);
    std::array<bool, N> seen{};
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!r.next_key(first, has, key)) return false;
      if (!has) break;
      const int i = find(key);
      if (i < 0) {
        if (!r.colon() || !r.skip()) return false;
        continue;
      }
      if (seen[i]) return r.fail_custom(message::duplicate_field(keys[i]));
      seen[i] = true;
      if (!r.colon() || !text_readers[i](r, out)) return false;
    }
    std::string message;
    if (!finish_keys(seen, out, message)) return r.fail_custom(std::move(message));
    return true;
  }

  static bool read_array(Reader& r, T& out) {
    reset(out);
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (has) {
        if (!text_readers[i](r, out)) return false;
      } else if (rules[i] != Missing::prototype) {
        return r.fail_custom(message::invalid_length(i, expecting_length()));
      }
    }
    return true;
  }

  static bool read(Reader& r, T& out) {
    const int c = r.peek_ws();
    if (c == '{') {
      if (!r.enter()) return false;
      const bool ok = read_object(r, out);
      r.leave();
      return ok ? r.end_map() : r.fail_map();
    }
    if (c == '[') {
      if (!r.enter()) return false;
      const bool ok = read_array(r, out);
      r.leave();
      return ok ? r.end_seq() : r.fail_seq();
    }
    if (c < 0) return r.fail_peek(Code::eof_value);
    return r.invalid_type(expecting());
  }

  static bool read(const Value& v, T& out, Error& e) {
    if (const Object* object = v.as_object()) {
      reset(out);
      std::array<bool, N> seen{};
      for (const auto& [key, item] : *object) {
        const int i = find(key);
        if (i < 0) continue;
        seen[i] = true;
        if (!value_readers[i](item, out, e)) return false;
      }
      std::string message;
      if (!finish_keys(seen, out, message)) {
        e = Error{std::move(message)};
        return false;
      }
      return true;
    }
    if (const Array* array = v.as_array()) {
      reset(out);
      for (std::size_t i = 0; i < N; ++i) {
        if (i < array->size()) {
          if (!value_readers[i]((*array)[i], out, e)) return false;
        } else if (rules[i] != Missing::prototype) {
          e = Error{message::invalid_length(i, expecting_length())};
          return false;
        }
      }
      if (array->size() > N) {
        e = Error{message::invalid_length(array->size(), "fewer elements in array")};
        return false;
      }
      return true;
    }
    e = Error{message::invalid_type(describe(v), expecting())};
    return false;
  }

  template <std::size_t I>
  static void write_field(Writer& w, const T& v) {
    constexpr auto f = std::get<I>(rec.fields);
    const auto& member = v.*(f.member);
    if constexpr ((f.bits & omit_none.bits) != 0) {
      static_assert(is_optional<MemberAt<I>>::value, "omit_none needs a std::optional member");
      if (!member) return;
    }
    if constexpr ((f.bits & omit_empty.bits) != 0) {
      if (member.empty()) return;
    }
    w.key(f.key);
    Codec<MemberAt<I>>::write(w, member);
  }
  template <std::size_t... I>
  static void write_fields(Writer& w, const T& v, std::index_sequence<I...>) {
    (write_field<I>(w, v), ...);
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_fields(w, v, std::make_index_sequence<N>{});
    w.end_object();
  }
};

}  // namespace detail

template <class T>
  requires HasRecord<T>
struct Codec<T> {
  static bool read(Reader& r, T& out) { return detail::RecordInfo<T>::read(r, out); }
  static bool read(const Value& v, T& out, Error& e) { return detail::RecordInfo<T>::read(v, out, e); }
  static void write(Writer& w, const T& v) { detail::RecordInfo<T>::write(w, v); }
};

// For hand-written codecs whose text form is read through their value form: reads one whole value, then applies
// Codec<T>::read(const Value&, ...); an error of that step gets the position just behind the value.
template <class T>
bool read_through_value(Reader& r, T& out) {
  Value value;
  if (!r.value(value)) return false;
  Error error;
  if (!Codec<T>::read(value, out, error)) return r.fail_here(std::move(error.message));
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Entry points.

// Reads one document: the value, then nothing but white space.
template <class T>
std::expected<T, Error> read(std::string_view text) {
  Reader reader(text);
  T out{};
  if (!Codec<T>::read(reader, out) || !reader.finish()) {
    reader.fix_position();
    return std::unexpected(reader.take_error());
  }
  return out;
}

template <class T>
std::expected<T, Error> from_value(const Value& value) {
  T out{};
  Error error;
  if (!Codec<T>::read(value, out, error)) return std::unexpected(std::move(error));
  return out;
}

template <class T>
Value to_value(const T& value) {
  Value root;
  Writer writer(root);
  Codec<T>::write(writer, value);
  return root;
}

template <class T>
std::string write_pretty(const T& value) {
  std::string out;
  Writer writer(out, true);
  Codec<T>::write(writer, value);
  return out;
}

template <class T>
std::string write_compact(const T& value) {
  std::string out;
  Writer writer(out, false);
  Codec<T>::write(writer, value);
  return out;
}

}  // namespace kavro::json
