// The generic JSON value: objects keep their keys in ascending byte order, numbers keep their kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

  // Defined below Value: a member's type must be complete where these are compiled (libc++ asks for it).
  bool empty() const;
  std::size_t size() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member's value, inserted as null when missing.
  Value& operator[](std::string_view key);
  Value& insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);
  void clear();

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
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i) {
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
inline bool Object::empty() const { return members_.empty(); }
inline std::size_t Object::size() const { return members_.size(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline void Object::clear() { members_.clear(); }

// A number in one of the three kinds a Value holds; the kind decides which typed targets accept it.
struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

namespace detail {
// The number a value holds; false (and `out` untouched) when the value is not a number.
bool value_number(const Value& value, Number& out);
}  // namespace detail

}  // namespace kavro::json
