/*
 * Pins down how plain C++ types are read from JSON and the exact wording when input does not fit.
 * text_error reads straight from text, so its messages end in a line and column, while the
 * value_error messages carry no position. A successful read shows up as "<ok>" or is compared with
 * the expected C++ value. The first test covers number ranges and kinds, the second covers
 * booleans, strings, lists, maps and optionals at the top level.
 */
#include "core/json/codecs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_record.hpp"
#include "support/json_errors.hpp"

namespace kavro {
namespace {

using test::Case;
using test::text_error;
using test::value_error;

TEST(JsonNumbers, IntegerTargetsAtTheirEdges) {
  // 18446744073709551615 is the largest u64. One more, the first case in the table below, no
  // longer fits an integer and arrives as a floating point number.
  EXPECT_EQ(json::read<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::read<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::read<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(json::read<std::uint8_t>("255"), 255);
  // A double accepts an integer token, but the reverse fails even for a whole number, as "1.0"
  // into int16 shows further down.
  EXPECT_EQ(json::read<double>("5"), 5.0);
  EXPECT_EQ(json::read<double>("-5"), -5.0);
  // For a refused number the column is its last character, so the 20-digit value fails at column
  // 20. A wrong kind gives "invalid type", an integer outside the range gives "invalid value".
  const Case cases[] = {
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"8\"", "invalid type: string \"8\", expected u64 at line 1 column 3"},
      {" ", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<std::uint64_t>(c.input), c.expected) << c.input;
  // This is one above the i64 maximum but still fits u64, so it is read as an integer and fails on
  // range, not on type.
  EXPECT_EQ(text_error<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(text_error<std::int32_t>("-2147483649"),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(text_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(text_error<std::int16_t>("1.0"), "invalid type: floating point `1.0`, expected i16 at line 1 column 3");
  EXPECT_EQ(text_error<double>("true"), "invalid type: boolean `true`, expected f64 at line 1 column 4");
  EXPECT_EQ(value_error<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_error<std::int64_t>("2.0"), "invalid type: floating point `2.0`, expected i64");
}

TEST(JsonRecord, OtherTypesAtTopLevel) {
  EXPECT_EQ(text_error<bool>("null"), "invalid type: null, expected a boolean at line 1 column 4");
  // A container of the wrong kind is reported before its bracket is consumed, hence column 0. The
  // null above is reported after its four letters.
  EXPECT_EQ(text_error<std::string>("[1]"), "invalid type: sequence, expected a string at line 1 column 0");
  EXPECT_EQ(text_error<std::vector<int>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  using IntMap = std::map<std::string, int>;
  EXPECT_EQ(text_error<IntMap>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(text_error<std::vector<int>>("[1,2,]"), "trailing comma at line 1 column 6");
  // An optional turns null into an empty value, so this read succeeds.
  EXPECT_EQ(text_error<std::optional<int>>("null"), "<ok>");
  // The first value() unwraps the read result. What remains is still an optional, here holding 5.
  EXPECT_EQ(json::read<std::optional<int>>(" 5 ").value(), std::optional<int>(5));
  EXPECT_EQ(text_error<std::optional<int>>("nul"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(text_error<json::Value>("[1,]"), "trailing comma at line 1 column 4");
  // An empty optional inside a list is written as null, which keeps the positions of the other
  // elements.
  EXPECT_EQ(json::write_compact(std::vector<std::optional<int>>{1, std::nullopt}), "[1,null]");
  auto object = json::read<json::Object>(R"({"b":1,"a":[]})");
  ASSERT_TRUE(object);
  // An Object writes its keys in sorted order, so "a" comes before "b" although the text had them
  // the other way round.
  EXPECT_EQ(json::write_compact(*object), R"({"a":[],"b":1})");
  EXPECT_EQ(text_error<json::Object>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(value_error<json::Object>("1"), "invalid type: integer `1`, expected a map");
}

}  // namespace
}  // namespace kavro
