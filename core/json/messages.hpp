// The reader's errors and the wording of its messages, shared by the reader, the codecs and hand-written codecs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace kavro::json {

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

// The description of a value in reader messages: "null", "boolean `true`", "integer `5`",
// "floating point `8.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);
// "integer `5`", "integer `-1`", "floating point `8.0`".
std::string describe(const Number& number);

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

}  // namespace kavro::json
