#include "core/json/codecs.hpp"

namespace kavro::json {

namespace detail {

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

}  // namespace kavro::json
