// The arguments of one command call: a JSON object whose members are kept as their own JSON text, so that each
// argument is read by the strict reader with the rules of its type (duplicate keys inside a record are refused,
// which a parsed value could no longer show).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace kavro {

class Args {
 public:
  Args() = default;
  // Any JSON text; a value other than an object carries no keys. Fails only on text that is not JSON.
  static Result<Args, json::Error> parse(std::string text);
  // A call whose payload is raw bytes instead of a JSON object.
  static Args bytes_payload();

  bool is_bytes() const { return bytes_; }
  // The whole JSON text of the call's arguments ("{}" when none were given).
  std::string_view json_text() const { return text_.empty() ? std::string_view("{}") : std::string_view(text_); }
  // The JSON text of a member; none when absent. Of a key given twice, the first.
  std::optional<std::string_view> raw(std::string_view key) const;
  bool duplicated(std::string_view key) const;

  // Reads one argument. The error is the whole rejection text ("invalid args `{}` for command `{}`: {}").
  // A missing key (or null) gives none for std::optional types and is refused for every other type.
  template <class T>
  Result<T, std::string> read(std::string_view command, std::string_view key) const;

 private:
  struct Member {
    std::string key;
    std::size_t begin = 0, size = 0;
    bool duplicate = false;
  };
  const Member* find(std::string_view key) const;
  std::string missing_text(std::string_view command, std::string_view key) const;
  std::string bytes_text(std::string_view command, std::string_view key) const;
  std::string reader_text(std::string_view command, std::string_view key, std::string_view message) const;

  std::string text_;
  std::vector<Member> members_;
  bool bytes_ = false;
};

}  // namespace kavro
