// What the JSON readers answer for a text, as one string a test can compare: "<ok>" or the error's text.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json_record.hpp"

namespace kavro::test {

// A row of the tables of reader answers: the text, and "<ok>" or the error's text.
struct Case {
  std::string input;
  std::string expected;
};

// The text reader, with positions.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::read<T>(text);
  if (r) return "<ok>";
  return r.error().text();
}

// The value reader on the parsed text, without positions.
template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "<bad test input: " + v.error().text() + ">";
  auto r = json::from_value<T>(*v);
  if (r) return "<ok>";
  return r.error().text();
}

inline std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  return r ? "<ok>" : r.error().text();
}

}  // namespace kavro::test
