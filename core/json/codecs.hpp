// The codecs of the built-in types (bool, integers, floating point, std::string, json::Value, json::Object,
// std::optional, std::vector, std::map with string keys) and the helpers hand-written codecs and the record layer
// build on. Reading and writing typed values: include core/json/json_record.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace kavro::json {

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

// Reads a number where one is expected (text); answers false with the error in the reader.
bool read_number_token(Reader& r, Number& out, std::string_view expected);

// Reads a vocabulary word (text form); on success `index` is the word's position.
bool read_word(Reader& r, std::span<const std::string_view> words, std::size_t& index);
// The same for the value form; on failure `e` is set.
bool word_from_value(const Value& v, std::span<const std::string_view> words, std::size_t& index, Error& e);

}  // namespace detail

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out);
  static bool read(const Value& v, bool& out, Error& e);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I> {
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

}  // namespace kavro::json
