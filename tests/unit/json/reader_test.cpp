/*
 * Tests the text parser: syntax errors with their positions, the nesting limit, number kinds,
 * escapes, and a folder of conformance files. Most checks parse into a json::Value and compare its
 * type or its written form. The Width record is there for the other path, where a typed read skips
 * the value of an unknown key without building it.
 */
#include "core/json/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json_record.hpp"
#include "support/json_errors.hpp"

namespace kavro {
namespace {

using test::Case;
using test::parse_error;
using test::text_error;

// One field, so a record read skips every other key.
struct Width {
  std::uint32_t width = 0;
};
constexpr auto json_record(json::Of<Width>) { return json::record("Width", json::field("width", &Width::width)); }

TEST(JsonParse, SyntaxErrorsWithPositions) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ea", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"{\"a\":1}\n\n", "<ok>"},
      {" \t\r\n[]\r\n", "<ok>"},
      {"\f[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.input), c.expected) << c.input;
}

TEST(JsonParse, DepthLimitIs127NestedLevels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
  // One level more than the string above. The limit is checked on opening, so the 128th bracket is
  // reported and the closing ones don't matter.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each round adds five characters. 127 rounds take 635, so the 128th brace stands at column 636.
  // The objects need no closing, as the limit strikes first.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // A million brackets must not exhaust the stack.
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
  // The limit also guards typed reads of nested lists.
  EXPECT_EQ(text_error<std::vector<json::Value>>(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, NumbersKeepTheirKind) {
  struct NumberCase {
    std::string text;
    json::Value::Type type;
    std::string written;
  };
  // Without a fraction or exponent, a number stays an integer while it fits: u64 from zero up, i64
  // below zero. One step past either end it becomes f64, as 18446744073709551616 does. "-0" is f64
  // as well, which keeps its sign. Too small a number becomes zero without an error, whereas 1e400
  // is refused as out of range.
  const NumberCase cases[] = {
      {"0", json::Value::Type::u64, "0"},
      {"18446744073709551615", json::Value::Type::u64, "18446744073709551615"},
      {"18446744073709551616", json::Value::Type::f64, "1.8446744073709552e19"},
      {"-1", json::Value::Type::i64, "-1"},
      {"-9223372036854775808", json::Value::Type::i64, "-9223372036854775808"},
      {"-9223372036854775809", json::Value::Type::f64, "-9.223372036854776e18"},
      {"-0", json::Value::Type::f64, "-0.0"},
      {"-0.0", json::Value::Type::f64, "-0.0"},
      {"8.0", json::Value::Type::f64, "8.0"},
      {"1E2", json::Value::Type::f64, "100.0"},
      {"1e-400", json::Value::Type::f64, "0.0"},
      {"-1e-400", json::Value::Type::f64, "-0.0"},
      {"0e99999999999", json::Value::Type::f64, "0.0"},
      {"1e-99999999999", json::Value::Type::f64, "0.0"},
      {"123456789012345678901234567890", json::Value::Type::f64, "1.2345678901234568e29"},
      {"0.1", json::Value::Type::f64, "0.1"},
      {"1.7976931348623157e308", json::Value::Type::f64, "1.7976931348623157e308"},
      {"5e-324", json::Value::Type::f64, "5e-324"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    // Leaves the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->type(), c.type) << c.text;
    // Writing the value again shows that no digits were lost and that a double keeps a mark such
    // as ".0".
    EXPECT_EQ(json::write_compact(*v), c.written) << c.text;
  }
}

TEST(JsonParse, EscapesAreResolved) {
  auto v = json::parse(R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\", "\u0000"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(*(*v->as_array())[0].as_string(), "é\xF0\x9F\x98\x80/\b\f\n\r\t\"\\");
  // Built with an explicit length, because a plain literal would end at its zero byte and compare
  // as empty.
  EXPECT_EQ(*(*v->as_array())[1].as_string(), std::string(1, '\0'));
}

// The public conformance corpus: y_ accepted, n_ refused, i_ either way without crashing.
TEST(JsonConformance, ParsingCorpus) {
  // KAVRO_TEST_FIXTURES has to be defined by the build as the path of the fixtures folder.
  const std::filesystem::path dir = std::filesystem::path(KAVRO_TEST_FIXTURES) / "jsontestsuite" / "test_parsing";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Binary mode hands the bytes over unchanged. Translated line ends could alter what a case
    // tests.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    auto parsed = json::parse(text);
    // Skipping a value must agree with parsing it, range checks of numbers aside.
    auto skipped = json::read<Width>("{\"skip\":" + text + ",\"width\":1}");
    ++seen;
    if (name.starts_with("y_")) {
      EXPECT_TRUE(parsed.has_value()) << name << ": " << parsed.error().text();
      // The text was placed as the value of the unknown key "skip", so this shows that the
      // skipping code accepts what the parser accepts.
      EXPECT_TRUE(skipped.has_value()) << name << ": " << skipped.error().text();
      if (parsed) {
        // Writes the value and parses it again. Equal compact text on both sides means that
        // nothing changed on the way.
        auto again = json::parse(json::write_pretty(*parsed));
        ASSERT_TRUE(again) << name;
        EXPECT_EQ(json::write_compact(*again), json::write_compact(*parsed)) << name;
      }
    } else if (name.starts_with("n_")) {
      // Files starting with i_ match neither branch. For them it is enough that both reads return.
      EXPECT_FALSE(parsed.has_value()) << name;
    }
  }
  // Without this count an empty folder would run no checks at all and still pass.
  EXPECT_GT(seen, 300u);
}

}  // namespace
}  // namespace kavro
