#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "core/json/json_record.hpp"

namespace kavro {
namespace {

struct Named {
  std::string name;
};
constexpr auto json_record(json::Of<Named>) { return json::record("Named", json::field("name", &Named::name)); }

// One series of calls, made through the interface the codecs see.
void write_sample(json::Writer& w) {
  w.begin_object();
  w.key("list");
  w.begin_array();
  w.integer(-1);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.string("x");
  w.end_array();
  w.f64(std::numeric_limits<double>::infinity());
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("flag");
  w.boolean(false);
  w.key("flag");
  w.null();
  w.end_object();
}

TEST(JsonWrite, DoublesInShortestForm) {
  const std::pair<double, std::string> cases[] = {
      {8.0, "8.0"},
      {8.5, "8.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.00012345, "0.00012345"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json::write_compact(json::Value(value)), text) << text;
}

TEST(JsonWrite, PrettyLayoutIsExact) {
  auto v = json::parse(R"({"e":null,"c":[1,{"d":"x"},[]],"b":{},"a":[],"f":-3,"g":true,"h":2.5})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write_pretty(*v),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": \"x\"\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"e\": null,\n"
            "  \"f\": -3,\n"
            "  \"g\": true,\n"
            "  \"h\": 2.5\n"
            "}");
  EXPECT_EQ(json::write_compact(*v), R"({"a":[],"b":{},"c":[1,{"d":"x"},[]],"e":null,"f":-3,"g":true,"h":2.5})");
  EXPECT_EQ(json::write_pretty(json::Value::array()), "[]");
  EXPECT_EQ(json::write_pretty(json::Value("x")), "\"x\"");
}

TEST(JsonWrite, EverySinkTakesTheSameCalls) {
  std::string compact;
  json::CompactWriter compact_writer(compact);
  write_sample(compact_writer);
  EXPECT_EQ(compact, R"({"list":[-1,{},["x"],null],"empty":[],"flag":false,"flag":null})");

  std::string pretty;
  json::PrettyWriter pretty_writer(pretty);
  write_sample(pretty_writer);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"list\": [\n"
            "    -1,\n"
            "    {},\n"
            "    [\n"
            "      \"x\"\n"
            "    ],\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"flag\": false,\n"
            "  \"flag\": null\n"
            "}");

  // The value sink agrees with reading the text back: keys in byte order, the later of a repeated key.
  json::Value value;
  json::ValueWriter value_writer(value);
  write_sample(value_writer);
  auto parsed = json::parse(compact);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(value, *parsed);

  std::string scalar;
  json::PrettyWriter scalar_writer(scalar);
  scalar_writer.u64(7);
  EXPECT_EQ(scalar, "7");
}

TEST(JsonWrite, OnlyQuotesBackslashesAndControlsAreEscaped) {
  const std::string text = std::string("\"\\\b\f\n\r\t\x01\x1f\x7f é/\xF0\x9F\x98\x80") + '\0';
  EXPECT_EQ(json::write_compact(json::Value(text)),
            "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é/\xF0\x9F\x98\x80\\u0000\"");
  auto back = json::parse(json::write_compact(json::Value(text)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->as_string(), text);
}

TEST(JsonWrite, InvalidUtf8IsWrittenAsReplacementCharacters) {
  const std::string bytes = "/home/p\xff\xfe/java\xC3";
  const std::string text = json::write_compact(json::Value(bytes));
  EXPECT_EQ(text, "\"/home/p\xEF\xBF\xBD\xEF\xBF\xBD/java\xEF\xBF\xBD\"");
  auto back = json::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->as_string(), "/home/p\xEF\xBF\xBD\xEF\xBF\xBD/java\xEF\xBF\xBD");
  EXPECT_TRUE(json::read<Named>(json::write_pretty(Named{"\xed\xa0\x80"})).has_value());
}

}  // namespace
}  // namespace kavro
