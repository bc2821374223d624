/*
 * Implements the value tree: a sorted vector serves as the object's map, and a variant holds the
 * value. Lookup and removal use a binary search, as does insertion unless the key belongs at the
 * end, so the members must stay in strictly ascending key order. from_members reaches that order
 * in bulk. Pointers and references to members lead into the vector, so a later insertion or
 * removal can invalidate them.
 */
#include "core/json/value.hpp"

#include <algorithm>

namespace kavro::json {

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
  // A key above the last one is appended without a search, so filling an object in ascending order
  // shifts no members.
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

Object Object::from_members(std::vector<value_type> members) { return from_members(std::span<value_type>(members)); }

Object Object::from_members(std::span<value_type> members) {
  Object object;
  // Strictly rising keys mean sorted and free of duplicates at once, so the members can be moved
  // over as they are; empty and one-member input passes too.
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
  // Equal keys are ordered by position, which puts the last one given at the end of its group.
  // Keys b, a, b give the order 1, 0, 2.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = members[a].first.compare(members[b].first);
    return c < 0 || (c == 0 && a < b);
  });
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Drops all but the last of a group of equal keys. It compares with the member ahead, not the
    // one before, whose key may already have been moved away.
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
  // Non-negative integers are held as u64, so 5 is found here and not above; beyond INT64_MAX the
  // value does not fit, so the result is none.
  if (auto* u = std::get_if<std::uint64_t>(&data_); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  if (auto* d = std::get_if<double>(&data_)) return *d;
  // Integers above 2^53 may lose their low digits here.
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<std::string_view> Value::as_str() const {
  // The view points into this value's string and must not outlive it or a change to it.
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
  // A value that is neither null nor an object makes std::get throw std::bad_variant_access.
  if (is_null()) data_ = Object{};
  return std::get<Object>(data_)[key];
}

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

}  // namespace detail

}  // namespace kavro::json
