// JSON: the generic value, the strict parser and writers, and the declaration syntax of typed records.
//
// Declaring a record (in the record's own header, namespace kavro, next to the struct):
//
//   struct Resolution { std::uint32_t width = 0; std::uint32_t height = 0; };
//   constexpr auto json_record(json::Of<Resolution>) {
//     return json::record("Resolution",
//                         json::field("width", &Resolution::width),
//                         json::field("height", &Resolution::height));
//   }
//
// Field rules: a plain member is required; a std::optional member reads a missing key as none; `json::defaulted`
// takes a missing key's value from the record's prototype (T{} or the function given to .prototype() /
// .defaults()); `.defaults(fn)` on the record makes every field defaulted. Writing: every field in declaration
// order, none as null, unless `json::omit_none` / `json::omit_empty` says to leave the key out.
//
// Vocabularies (closed enums written as words):
//
//   constexpr auto json_vocabulary(json::Of<Gc>) {
//     return json::vocabulary<Gc>({{Gc::g1, "g1"}, {Gc::zgc_generational, "zgc_generational"}});
//   }
//
// Reading and writing live in core/json_record.hpp (include it in the .cpp that reads or writes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"

namespace kavro::json {

class Value;
using Array = std::vector<Value>;

// An object: members kept in ascending byte order of their keys, each key once.
class Object {
 public:
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Object() = default;
  Object(std::initializer_list<value_type> members);

  bool empty() const { return members_.empty(); }
  std::size_t size() const { return members_.size(); }
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member's value, inserted as null when missing.
  Value& operator[](std::string_view key);
  Value& insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);
  void clear() { members_.clear(); }

  // Builds from members in any order; of a key given twice the later value wins.
  static Object from_members(std::vector<value_type> members);
  // The same, moving the members out of the span.
  static Object from_members(std::span<value_type> members);

  bool operator==(const Object& other) const;

 private:
  std::vector<value_type>::iterator lower_bound(std::string_view key);
  std::vector<value_type>::const_iterator lower_bound(std::string_view key) const;

  std::vector<value_type> members_;
};

// A JSON value. Numbers keep their kind: non-negative integers are u64, negative ones i64, others f64.
class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(double d) : data_(d) {}
  Value(float f) : data_(static_cast<double>(f)) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0)
        data_ = static_cast<std::int64_t>(i);
      else
        data_ = static_cast<std::uint64_t>(i);
    } else {
      data_ = static_cast<std::uint64_t>(i);
    }
  }
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_number() const { return type() == Type::u64 || type() == Type::i64 || type() == Type::f64; }
  bool is_integer() const { return type() == Type::u64 || type() == Type::i64; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  // Typed access; none / null pointer when the value has another type.
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;  // a non-negative integer
  std::optional<std::int64_t> as_i64() const;   // an integer within i64
  std::optional<double> as_f64() const;         // any number
  std::optional<std::string_view> as_str() const;
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // A member of an object; null pointer when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // A member of an object, inserted as null when missing; a null value becomes an empty object first.
  Value& operator[](std::string_view key);

  bool operator==(const Value& other) const { return data_ == other.data_; }

  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  const Storage& storage() const { return data_; }

 private:
  Storage data_;
};

inline Object::Object(std::initializer_list<value_type> members)
    : Object(from_members(std::vector<value_type>(members))) {}
inline bool Object::operator==(const Object& other) const { return members_ == other.members_; }

// A reader error: the message and, for text readers, the 1-based line and byte column where reading stopped.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line {} column {}" when a position is known.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

// The json CoreError for a source (a path or an address).
CoreError core_error(std::string source, const Error& error);
CoreError core_error(const std::filesystem::path& source, const Error& error);

// Parses one JSON document (nothing but white space around it).
std::expected<Value, Error> parse(std::string_view text);

// No white space at all.
std::string write_compact(const Value& value);
// Two-space indent, `"key": value`, "[]" and "{}" when empty, no final line end.
std::string write_pretty(const Value& value);

// Whether the bytes are valid UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view bytes);

// The description of a value in reader messages: "null", "boolean `true`", "integer `5`",
// "floating point `8.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// The message templates of the readers.
namespace message {
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `w`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> words);
}  // namespace message

// ---------------------------------------------------------------------------------------------------------------
// Declaration syntax of records and vocabularies.

// The tag through which json_record / json_vocabulary are found (by argument-dependent lookup).
template <class T>
struct Of {};

struct FieldOptions {
  unsigned bits = 0;
  constexpr FieldOptions operator|(FieldOptions other) const { return FieldOptions{bits | other.bits}; }
};
// A missing key (or a short array) takes the value of the record's prototype.
inline constexpr FieldOptions defaulted{1u};
// Missing is an error even for a std::optional member, and even under .defaults().
inline constexpr FieldOptions required{2u};
// The writers leave the key out when the std::optional member is none.
inline constexpr FieldOptions omit_none{4u};
// The writers leave the key out when the member (string, list, map) is empty.
inline constexpr FieldOptions omit_empty{8u};

template <class C, class M>
struct Field {
  using Class = C;
  using Type = M;
  std::string_view key;
  M C::*member;
  unsigned bits;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, FieldOptions options = {}) {
  return Field<C, M>{key, member, options.bits};
}

template <class C, class... Fs>
struct Record {
  using Type = C;
  static constexpr std::size_t size = sizeof...(Fs);

  std::string_view name;
  std::tuple<Fs...> fields;
  C (*make_prototype)() = nullptr;  // null: C{}
  bool all_defaulted = false;

  // Every field without `json::required` takes its value from the prototype when missing.
  constexpr Record defaults(C (*prototype)() = nullptr) const {
    Record copy = *this;
    copy.all_defaulted = true;
    if (prototype) copy.make_prototype = prototype;
    return copy;
  }
  // The record whose values `json::defaulted` fields take.
  constexpr Record prototype(C (*prototype)()) const {
    Record copy = *this;
    copy.make_prototype = prototype;
    return copy;
  }
};

template <class C, class M, class... Fs>
constexpr Record<C, Field<C, M>, Fs...> record(std::string_view name, Field<C, M> first, Fs... rest) {
  static_assert((std::is_same_v<typename Fs::Class, C> && ...), "every field must belong to the same record");
  return Record<C, Field<C, M>, Fs...>{name, std::tuple<Field<C, M>, Fs...>{first, rest...}};
}
template <class C>
constexpr Record<C> record(std::string_view name) {
  return Record<C>{name, {}};
}

template <class E>
struct Word {
  E value;
  std::string_view text;
};

template <class E, std::size_t N>
struct Vocabulary {
  std::array<E, N> values;
  std::array<std::string_view, N> texts;

  constexpr std::optional<E> find(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i)
      if (texts[i] == text) return values[i];
    return std::nullopt;
  }
  constexpr std::string_view text_of(E value) const {
    for (std::size_t i = 0; i < N; ++i)
      if (values[i] == value) return texts[i];
    return {};
  }
};

template <class E, std::size_t N>
constexpr Vocabulary<E, N> vocabulary(const Word<E> (&words)[N]) {
  Vocabulary<E, N> v{};
  for (std::size_t i = 0; i < N; ++i) {
    v.values[i] = words[i].value;
    v.texts[i] = words[i].text;
  }
  return v;
}

template <class T>
concept HasRecord = requires { json_record(Of<T>{}); };
template <class T>
concept HasVocabulary = requires { json_vocabulary(Of<T>{}); };

template <class T>
inline constexpr auto record_of = json_record(Of<T>{});
template <class T>
inline constexpr auto vocabulary_of = json_vocabulary(Of<T>{});

// The word of a vocabulary value, and the value of a word.
template <HasVocabulary E>
constexpr std::string_view word(E value) {
  return vocabulary_of<E>.text_of(value);
}
template <HasVocabulary E>
constexpr std::optional<E> from_word(std::string_view text) {
  return vocabulary_of<E>.find(text);
}

// Hand-written forms of one type. A module may specialise it for a type of its own; the specialisation declares
//   static bool read(Reader& reader, T& out);                      // text; on failure the reader holds the error
//   static bool read(const Value& value, T& out, Error& error);     // value; on failure `error` is set
//   static void write(Writer& writer, const T& value);
// and the type then works as a field, list element or map value, and with every entry point.
template <class T>
struct Codec;

class Reader;
class Writer;

}  // namespace kavro::json
