// Reading and writing typed values: the codecs of declared records and vocabularies, and the entry points. Include
// this in the .cpp files that read or write; headers that only declare records need core/json/json.hpp.
//
//   auto settings = json::read<Settings>(text);        // Result<Settings, json::Error>, with positions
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
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json/codecs.hpp"
#include "core/json/json.hpp"

namespace kavro::json {

// ---------------------------------------------------------------------------------------------------------------
// Vocabularies.

namespace detail {

template <class E>
struct VocabularyInfo {
  static constexpr auto& vocabulary = vocabulary_of<E>;
  static constexpr std::span<const std::string_view> words() { return vocabulary.texts; }
};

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
    if constexpr (rec.has_prototype)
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

// ---------------------------------------------------------------------------------------------------------------
// Entry points.

// Reads one document: the value, then nothing but white space.
template <class T>
Result<T, Error> read(std::string_view text) {
  Reader reader(text);
  T out{};
  if (!Codec<T>::read(reader, out) || !reader.finish()) {
    reader.fix_position();
    return std::unexpected(reader.take_error());
  }
  return out;
}

template <class T>
Result<T, Error> from_value(const Value& value) {
  T out{};
  Error error;
  if (!Codec<T>::read(value, out, error)) return std::unexpected(std::move(error));
  return out;
}

template <class T>
Value to_value(const T& value) {
  Value root;
  ValueWriter writer(root);
  Codec<T>::write(writer, value);
  return root;
}

namespace detail {
template <class Sink, class T>
std::string write_text(const T& value) {
  std::string out;
  Sink writer(out);
  Codec<T>::write(writer, value);
  return out;
}
}  // namespace detail

// Fields in declaration order: two-space indent / no white space at all.
template <class T>
std::string write_pretty(const T& value) {
  return detail::write_text<PrettyWriter>(value);
}
// write_pretty's text appended to `out`: a buffer kept for the next text spares its memory a second allocation.
template <class T>
void write_pretty_into(std::string& out, const T& value) {
  PrettyWriter writer(out);
  Codec<T>::write(writer, value);
}
template <class T>
std::string write_compact(const T& value) {
  return detail::write_text<CompactWriter>(value);
}

}  // namespace kavro::json
