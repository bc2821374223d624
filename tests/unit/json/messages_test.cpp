/*
 * Checks the wording shared by JSON errors: how a value is described, how a position is added, and
 * how an error becomes a CoreError that names the file.
 */
#include "core/json/messages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro {
namespace {

TEST(JsonValue, DescriptionsInMessages) {
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value(), "null"},
      {json::Value(true), "boolean `true`"},
      {json::Value(5), "integer `5`"},
      {json::Value(-5), "integer `-5`"},
      {json::Value(8.0), "floating point `8.0`"},
      {json::Value(8.5), "floating point `8.5`"},
      {json::Value("x"), "string \"x\""},
      {json::Value("a\"b\\c\nd\x01"), "string \"a\\\"b\\\\c\\nd\\u{1}\""},
      {json::Value::array(), "sequence"},
      {json::Value::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json::describe(value), text);
}

TEST(JsonError, TextAndCoreError) {
  EXPECT_EQ((json::Error{"m", 3, 7}).text(), "m at line 3 column 7");
  EXPECT_EQ((json::Error{"m", 0, 0}).text(), "m");
  // Combines path, message and position into one display text, and the kind becomes json.
  const CoreError e = json::core_error(std::filesystem::path("/h/settings.json"), json::Error{"expected value", 3, 7});
  EXPECT_EQ(e.kind, ErrorKind::json);
  EXPECT_EQ(e.display(), "invalid JSON in /h/settings.json: expected value at line 3 column 7");
  // A single word gets backticks and no "one of" in front.
  EXPECT_EQ(json::message::one_of(std::vector<std::string_view>{"a"}), "`a`");
}

}  // namespace
}  // namespace kavro
