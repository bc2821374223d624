#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "core/json/json_record.hpp"

namespace kavro {
namespace {

// Records shaped like the ones the launcher declares, to exercise every rule.
enum class Loader { vanilla, fabric, quilt, forge, neoforge };
constexpr auto json_vocabulary(json::Of<Loader>) {
  return json::vocabulary<Loader>({{Loader::vanilla, "vanilla"},
                                   {Loader::fabric, "fabric"},
                                   {Loader::quilt, "quilt"},
                                   {Loader::forge, "forge"},
                                   {Loader::neoforge, "neoforge"}});
}

enum class Gc { g1, zgc_generational };
constexpr auto json_vocabulary(json::Of<Gc>) {
  return json::vocabulary<Gc>({{Gc::g1, "g1"}, {Gc::zgc_generational, "zgc_generational"}});
}

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Resolution&) const = default;
};
constexpr auto json_record(json::Of<Resolution>) {
  return json::record("Resolution", json::field("width", &Resolution::width),
                      json::field("height", &Resolution::height));
}

struct PackOrigin {
  std::string provider;
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string name;
  std::string version_name;
  std::optional<std::string> author;
  bool operator==(const PackOrigin&) const = default;
};
constexpr auto json_record(json::Of<PackOrigin>) {
  using json::field;
  return json::record("PackOrigin", field("provider", &PackOrigin::provider),
                      field("project_id", &PackOrigin::project_id), field("version_id", &PackOrigin::version_id),
                      field("name", &PackOrigin::name), field("version_name", &PackOrigin::version_name),
                      field("author", &PackOrigin::author, json::defaulted));
}

struct Item {
  std::string title;
  Loader loader = Loader::fabric;
  std::uint64_t size = 0;
  std::optional<std::string> sha512;
  std::vector<std::string> urls;
  std::map<std::string, std::string> depends;
  bool pinned = false;
  bool operator==(const Item&) const = default;
};
constexpr auto json_record(json::Of<Item>) {
  using json::field;
  return json::record("Item", field("title", &Item::title), field("loader", &Item::loader),
                      field("size", &Item::size), field("sha512", &Item::sha512),
                      field("urls", &Item::urls, json::defaulted), field("depends", &Item::depends, json::defaulted),
                      field("pinned", &Item::pinned, json::defaulted));
}

struct Lock {
  std::uint32_t schema = 1;
  std::vector<Item> items;
  bool operator==(const Lock&) const = default;
};
constexpr auto json_record(json::Of<Lock>) {
  return json::record("Lock", json::field("schema", &Lock::schema, json::defaulted),
                      json::field("items", &Lock::items));
}

// Every field defaulted from a prototype whose values differ from T{}.
struct Profile {
  std::string id;
  std::optional<std::string> preset;
  std::vector<std::string> perf_profiles;
  bool companion = false;
  Gc gc = Gc::g1;
  std::optional<Resolution> resolution;
  std::optional<std::int64_t> last_played;
  bool operator==(const Profile&) const = default;
};
Profile default_profile() {
  Profile p;
  p.preset = "competitive";
  p.perf_profiles = {"base"};
  p.companion = true;
  p.gc = Gc::zgc_generational;
  return p;
}
constexpr auto json_record(json::Of<Profile>) {
  using json::field;
  return json::record("Profile", field("id", &Profile::id), field("preset", &Profile::preset),
                      field("perf_profiles", &Profile::perf_profiles), field("companion", &Profile::companion),
                      field("gc", &Profile::gc), field("resolution", &Profile::resolution),
                      field("last_played", &Profile::last_played))
      .defaults(&default_profile);
}

// Write rules that leave keys out.
struct Sparse {
  std::string name;
  std::optional<std::string> note;
  std::vector<int> tags;
  json::Value extra;
  bool operator==(const Sparse&) const = default;
};
constexpr auto json_record(json::Of<Sparse>) {
  using json::field;
  return json::record("Sparse", field("name", &Sparse::name), field("note", &Sparse::note, json::omit_none),
                      field("tags", &Sparse::tags, json::omit_empty | json::defaulted),
                      field("extra", &Sparse::extra, json::defaulted));
}

// A hand-written form: an internally tagged state, used as a field of a declared record.
struct State {
  enum class Status { fresh, broken } status = Status::fresh;
  std::string reason;
  bool operator==(const State&) const = default;
};
struct Holder {
  std::string id;
  State state;
  bool operator==(const Holder&) const = default;
};
constexpr auto json_record(json::Of<Holder>) {
  return json::record("Holder", json::field("id", &Holder::id), json::field("state", &Holder::state));
}

}  // namespace
}  // namespace kavro

namespace kavro::json {
template <>
struct Codec<State> {
  static bool read(const Value& v, State& out, Error& e) {
    const Object* object = v.as_object();
    if (!object) {
      e = Error{message::invalid_type(describe(v), "internally tagged enum State")};
      return false;
    }
    const Value* status = object->find("status");
    if (!status) {
      e = Error{message::missing_field("status")};
      return false;
    }
    if (status->as_str() == "fresh") {
      out = State{};
      return true;
    }
    if (status->as_str() == "broken") {
      const Value* reason = object->find("reason");
      if (!reason) {
        e = Error{message::missing_field("reason")};
        return false;
      }
      out.status = State::Status::broken;
      return Codec<std::string>::read(*reason, out.reason, e);
    }
    static constexpr std::string_view words[] = {"fresh", "broken"};
    e = Error{message::unknown_variant(status->as_str().value_or(""), words)};
    return false;
  }
  static bool read(Reader& r, State& out) { return read_through_value(r, out); }
  static void write(Writer& w, const State& s) {
    w.begin_object();
    w.key("status");
    w.string(s.status == State::Status::fresh ? "fresh" : "broken");
    if (s.status == State::Status::broken) {
      w.key("reason");
      w.string(s.reason);
    }
    w.end_object();
  }
};
}  // namespace kavro::json

namespace kavro {
namespace {

template <class T>
std::string text_error(std::string_view text) {
  auto r = json::read<T>(text);
  if (r) return "<ok>";
  return r.error().text();
}

template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "<bad test input: " + v.error().text() + ">";
  auto r = json::from_value<T>(*v);
  if (r) return "<ok>";
  return r.error().text();
}

std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  return r ? "<ok>" : r.error().text();
}

struct Case {
  std::string input;
  std::string expected;
};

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
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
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
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(json::write_compact(*v), c.written) << c.text;
  }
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
  Sparse s{"\xed\xa0\x80", std::nullopt, {}, json::Value()};
  EXPECT_TRUE(json::read<Sparse>(json::write_pretty(s)).has_value());
}

TEST(JsonParse, EscapesAreResolved) {
  auto v = json::parse(R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\", "\u0000"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(*(*v->as_array())[0].as_string(), "é\xF0\x9F\x98\x80/\b\f\n\r\t\"\\");
  EXPECT_EQ(*(*v->as_array())[1].as_string(), std::string(1, '\0'));
}

TEST(JsonValue, ObjectsKeepKeysSortedAndTheLastDuplicate) {
  auto v = json::parse(R"({"b":1,"a":2,"b":3,"":4,"B":5})");
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [k, _] : *v->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "b"}));
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  EXPECT_EQ(v->find("missing"), nullptr);

  json::Value built;
  built["z"] = 1;
  built["a"]["nested"] = "x";
  built["m"] = json::Value::array();
  built["m"].as_array()->push_back(true);
  EXPECT_EQ(json::write_compact(built), R"({"a":{"nested":"x"},"m":[true],"z":1})");
  EXPECT_TRUE(built.as_object()->erase("z"));
  EXPECT_FALSE(built.as_object()->contains("z"));
  json::Object literal{{"y", 1}, {"x", "two"}, {"y", 3}};
  EXPECT_EQ(json::write_compact(json::Value(literal)), R"({"x":"two","y":3})");
}

TEST(JsonValue, AccessorsAnswerOnlyForTheirType) {
  EXPECT_EQ(json::Value(5).as_u64(), 5u);
  EXPECT_EQ(json::Value(5).as_i64(), 5);
  EXPECT_EQ(json::Value(-5).as_u64(), std::nullopt);
  EXPECT_EQ(json::Value(-5).as_f64(), -5.0);
  EXPECT_EQ(json::Value(2.5).as_i64(), std::nullopt);
  EXPECT_EQ(json::Value("s").as_str(), "s");
  EXPECT_EQ(json::Value(true).as_str(), std::nullopt);
  EXPECT_EQ(json::Value(std::numeric_limits<std::uint64_t>::max()).as_i64(), std::nullopt);
  EXPECT_NE(json::Value(1), json::Value(1.0));
}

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

TEST(JsonRecord, TextReaderMessages) {
  const Case cases[] = {
      {R"({"width":0,"height":4294967295})", "<ok>"},
      {"{}", "missing field `width` at line 1 column 2"},
      {R"({"width":1})", "missing field `height` at line 1 column 11"},
      {"{\n  \"width\": 1\n}\n", "missing field `height` at line 3 column 1"},
      {R"({"width":-1,"height":0})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"width":1280.5})", "invalid type: floating point `1280.5`, expected u32 at line 1 column 15"},
      {R"({"width":5e0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 12"},
      {R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"width":null})", "invalid type: null, expected u32 at line 1 column 13"},
      {R"({"width":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 12"},
      {R"({"width":true})", "invalid type: boolean `true`, expected u32 at line 1 column 13"},
      {R"({"width":[]})", "invalid type: sequence, expected u32 at line 1 column 9"},
      {R"({"width":{}})", "invalid type: map, expected u32 at line 1 column 9"},
      {R"({"width":})", "expected value at line 1 column 10"},
      {R"({"width":1,"width":2})", "duplicate field `width` at line 1 column 18"},
      {R"({"width":1,"width" :2})", "duplicate field `width` at line 1 column 19"},
      {R"({"width":1,"height":2,"other":{"x":[1,2,{"y":null}]}})", "<ok>"},
      {R"({"width":1,"height":2,"other":[1,]})", "expected value at line 1 column 34"},
      {R"({"width":1,"height":2,"other":1e999})", "<ok>"},
      {R"({"width":1,"height":2,"other":"\q"})", "invalid escape at line 1 column 33"},
      {R"({"width":1,"height":2} x)", "trailing characters at line 1 column 24"},
      {R"({"width":1,"height":2,})", "trailing comma at line 1 column 23"},
      {"null", "invalid type: null, expected struct Resolution at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Resolution at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Resolution at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2]", "<ok>"},
      {"[1]", "invalid length 1, expected struct Resolution with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Resolution with 2 elements at line 1 column 2"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1,-2]", "invalid value: integer `-2`, expected u32 at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Resolution>(c.input), c.expected) << c.input;
}

TEST(JsonRecord, ValueReaderMessagesHaveNoPosition) {
  const Case cases[] = {
      {R"({"width":0,"height":4294967295})", "<ok>"},
      {"{}", "missing field `width`"},
      {R"({"width":-1,"height":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"width":1280.5})", "invalid type: floating point `1280.5`, expected u32"},
      {R"({"width":null})", "invalid type: null, expected u32"},
      {R"({"width":1,"width":2})", "missing field `height`"},
      {"null", "invalid type: null, expected struct Resolution"},
      {"[1]", "invalid length 1, expected struct Resolution with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
      // Keys are visited in byte order, so "height" fails before "width".
      {R"({"width":"a","height":"b"})", "invalid type: string \"b\", expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Resolution>(c.input), c.expected) << c.input;
  EXPECT_EQ(text_error<Resolution>(R"({"width":"a","height":"b"})"),
            "invalid type: string \"a\", expected u32 at line 1 column 12");
}

TEST(JsonRecord, OptionalAndDefaultedFields) {
  auto p = json::read<PackOrigin>(R"({"provider":"","name":"n","version_name":"v","x":{}})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(*p, (PackOrigin{"", std::nullopt, std::nullopt, "n", "v", std::nullopt}));
  EXPECT_EQ(json::write_pretty(*p),
            "{\n  \"provider\": \"\",\n  \"project_id\": null,\n  \"version_id\": null,\n  \"name\": \"n\",\n"
            "  \"version_name\": \"v\",\n  \"author\": null\n}");
  // A short array may leave out only the trailing defaulted field.
  auto five = json::read<PackOrigin>(R"(["modrinth","p",null,"n","v"])");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->project_id, "p");
  EXPECT_EQ(five->author, std::nullopt);
  EXPECT_EQ(text_error<PackOrigin>(R"(["modrinth",null,null,"n"])"),
            "invalid length 4, expected struct PackOrigin with 6 elements at line 1 column 26");
  EXPECT_EQ(text_error<PackOrigin>(R"(["modrinth"])"),
            "invalid length 1, expected struct PackOrigin with 6 elements at line 1 column 12");
  EXPECT_EQ(text_error<PackOrigin>(R"({"provider":"m","name":"a","name":"b"})"),
            "duplicate field `name` at line 1 column 33");
  // A key seen once with null counts as seen.
  EXPECT_EQ(text_error<PackOrigin>(R"({"author":null,"author":null})"), "duplicate field `author` at line 1 column 23");

  auto defaults = json::read<Profile>("{}");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, default_profile());
  auto nulls = json::read<Profile>(R"({"preset":null,"resolution":null,"last_played":-5})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->preset, std::nullopt);
  EXPECT_EQ(nulls->last_played, -5);
  EXPECT_EQ(nulls->perf_profiles, std::vector<std::string>{"base"});
  EXPECT_EQ(text_error<Profile>(R"({"companion":null})"),
            "invalid type: null, expected a boolean at line 1 column 17");
  EXPECT_EQ(text_error<Profile>(R"({"perf_profiles":null})"),
            "invalid type: null, expected a sequence at line 1 column 21");
  EXPECT_EQ(text_error<Profile>(R"({"perf_profiles":["a",1]})"),
            "invalid type: integer `1`, expected a string at line 1 column 23");
  auto short_array = json::read<Profile>(R"(["x"])");
  ASSERT_TRUE(short_array);
  Profile expected = default_profile();
  expected.id = "x";
  EXPECT_EQ(*short_array, expected);
  EXPECT_EQ(text_error<Profile>(R"(["x",null,[],true,"g1",null,null,1])"), "trailing characters at line 1 column 34");
  EXPECT_EQ(value_error<Profile>(R"(["x",null,[],true,"g1",null,null,1])"),
            "invalid length 8, expected fewer elements in array");
}

TEST(JsonRecord, NestedRecordsListsAndMaps) {
  const std::string text = R"({"items":[{"title":"a","loader":"quilt","size":18446744073709551615,"sha512":null,
      "depends":{"b":"1","a":"2","b":"3"}},["t","fabric",0,"h",["u"],{},true]],"schema":7})";
  auto lock = json::read<Lock>(text);
  ASSERT_TRUE(lock) << lock.error().text();
  ASSERT_EQ(lock->items.size(), 2u);
  EXPECT_EQ(lock->schema, 7u);
  EXPECT_EQ(lock->items[0].size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lock->items[0].depends, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(lock->items[1].sha512, "h");
  EXPECT_TRUE(lock->items[1].pinned);
  auto from_value = json::from_value<Lock>(*json::parse(text));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, *lock);

  EXPECT_EQ(text_error<Lock>(R"({"items":[]})"), "<ok>");
  EXPECT_EQ(text_error<Lock>(R"({"schema":1})"), "missing field `items` at line 1 column 12");
  EXPECT_EQ(text_error<Lock>("[]"), "invalid length 1, expected struct Lock with 2 elements at line 1 column 2");
  EXPECT_EQ(text_error<Lock>("[7,[]]"), "<ok>");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"loader":"fabric","size":1}]})"),
            "missing field `title` at line 1 column 38");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":"t","loader":"fabric"}]})"),
            "missing field `size` at line 1 column 41");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":"t","loader":"fabric","size":-1}]})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 50");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":"t","loader":"fabric","size":5.0}]})"),
            "invalid type: floating point `5.0`, expected u64 at line 1 column 51");
  // Optional members without a default must be present in the array form.
  EXPECT_EQ(text_error<Lock>(R"({"items":[["t","fabric",0]]})"),
            "invalid length 3, expected struct Item with 7 elements at line 1 column 26");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":"t","loader":"fabric","size":0,"depends":{"a":null}}]})"),
            "invalid type: null, expected a string at line 1 column 69");
  EXPECT_EQ(text_error<Lock>(R"({"items":{}})"), "invalid type: map, expected a sequence at line 1 column 9");
  EXPECT_EQ(value_error<Lock>(R"({"items":[{"title":"t","loader":"fabric","size":0,"depends":[]}]})"),
            "invalid type: sequence, expected a map");
  EXPECT_EQ(value_error<Lock>(R"({"items":null})"), "invalid type: null, expected a sequence");
  // In the value reader the first failing key in byte order is reported.
  EXPECT_EQ(value_error<Lock>(R"({"items":[{"title":1,"loader":2,"size":0}]})"),
            "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":1,"loader":2,"size":0}]})"),
            "invalid type: integer `1`, expected a string at line 1 column 20");
}

TEST(JsonVocabulary, TextAndValueForms) {
  const Case text_cases[] = {
      {"\"quilt\"", "<ok>"},
      {"{\"quilt\":null}", "<ok>"},
      {" { \"quilt\" : null } ", "<ok>"},
      {"\"Fabric\"",
       "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge` at line 1 column 8"},
      {"{\"Fabric\":null}",
       "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge` at line 1 column 9"},
      {"{\"quilt\":1}", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {"{\"quilt\":null,\"forge\":null}", "expected value at line 1 column 13"},
      {"{\"quilt\" null}", "expected `:` at line 1 column 10"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {"5", "expected value at line 1 column 1"},
      {"[\"quilt\"]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"quilt\":null", "EOF while parsing an object at line 1 column 13"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(text_error<Loader>(c.input), c.expected) << c.input;
  const Case value_cases[] = {
      {"\"quilt\"", "<ok>"},
      {"{\"quilt\":null}", "<ok>"},
      {"\"Fabric\"", "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`"},
      {"{\"quilt\":1}", "invalid type: integer `1`, expected unit"},
      {"{\"Quilt\":1}", "unknown variant `Quilt`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`"},
      {"{\"quilt\":null,\"forge\":null}", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
      {"[\"quilt\"]", "invalid type: sequence, expected string or map"},
      {"5", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<Loader>(c.input), c.expected) << c.input;
  EXPECT_EQ(text_error<Gc>("\"zgc\""), "unknown variant `zgc`, expected `g1` or `zgc_generational` at line 1 column 5");
  EXPECT_EQ(json::read<Loader>("{\"neoforge\":null}"), Loader::neoforge);
  EXPECT_EQ(json::write_compact(Loader::neoforge), "\"neoforge\"");
  EXPECT_EQ(json::word(Gc::zgc_generational), "zgc_generational");
  EXPECT_EQ(json::from_word<Gc>("g1"), Gc::g1);
  EXPECT_EQ(json::from_word<Gc>("G1"), std::nullopt);
}

TEST(JsonNumbers, IntegerTargetsAtTheirEdges) {
  EXPECT_EQ(json::read<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::read<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::read<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(json::read<std::uint8_t>("255"), 255);
  EXPECT_EQ(json::read<double>("5"), 5.0);
  EXPECT_EQ(json::read<double>("-5"), -5.0);
  const Case cases[] = {
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"8\"", "invalid type: string \"8\", expected u64 at line 1 column 3"},
      {" ", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<std::uint64_t>(c.input), c.expected) << c.input;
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

TEST(JsonRecord, KeysAreComparedAfterEscapes) {
  EXPECT_EQ(json::read<Resolution>(R"({"w\u0069dth":1,"\u0068eight":2})"), (Resolution{1, 2}));
  EXPECT_EQ(text_error<Resolution>(R"({"width":1,"w\u0069dth":2})"), "duplicate field `width` at line 1 column 23");
  EXPECT_EQ(text_error<Resolution>(R"({"Width":1,"height":2})"), "missing field `width` at line 1 column 22");
  EXPECT_EQ(json::read<Loader>(R"("f\u0061bric")"), Loader::fabric);
}

TEST(JsonRecord, OtherTypesAtTopLevel) {
  EXPECT_EQ(text_error<bool>("null"), "invalid type: null, expected a boolean at line 1 column 4");
  EXPECT_EQ(text_error<std::string>("[1]"), "invalid type: sequence, expected a string at line 1 column 0");
  EXPECT_EQ(text_error<std::vector<int>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  using IntMap = std::map<std::string, int>;
  EXPECT_EQ(text_error<IntMap>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(text_error<std::vector<int>>("[1,2,]"), "trailing comma at line 1 column 6");
  EXPECT_EQ(text_error<std::optional<int>>("null"), "<ok>");
  EXPECT_EQ(json::read<std::optional<int>>(" 5 ").value(), std::optional<int>(5));
  EXPECT_EQ(text_error<std::optional<int>>("nul"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(text_error<json::Value>("[1,]"), "trailing comma at line 1 column 4");
  EXPECT_EQ(json::write_compact(std::vector<std::optional<int>>{1, std::nullopt}), "[1,null]");
  auto object = json::read<json::Object>(R"({"b":1,"a":[]})");
  ASSERT_TRUE(object);
  EXPECT_EQ(json::write_compact(*object), R"({"a":[],"b":1})");
  EXPECT_EQ(text_error<json::Object>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(value_error<json::Object>("1"), "invalid type: integer `1`, expected a map");
}

TEST(JsonRecord, WriteRulesAndRoundTrips) {
  Sparse s{"n", std::nullopt, {}, json::Value()};
  EXPECT_EQ(json::write_compact(s), R"({"name":"n","extra":null})");
  s.note = "x";
  s.tags = {1, -2};
  s.extra = *json::parse(R"({"b":[1.5],"a":"é"})");
  EXPECT_EQ(json::write_compact(s), R"({"name":"n","note":"x","tags":[1,-2],"extra":{"a":"é","b":[1.5]}})");
  EXPECT_EQ(json::write_pretty(s),
            "{\n  \"name\": \"n\",\n  \"note\": \"x\",\n  \"tags\": [\n    1,\n    -2\n  ],\n  \"extra\": {\n"
            "    \"a\": \"é\",\n    \"b\": [\n      1.5\n    ]\n  }\n}");
  EXPECT_EQ(json::read<Sparse>(json::write_pretty(s)), s);
  EXPECT_EQ(json::from_value<Sparse>(json::to_value(s)), s);
  // to_value orders keys by bytes, the text writers by declaration.
  EXPECT_EQ(json::write_compact(json::to_value(s)), R"({"extra":{"a":"é","b":[1.5]},"name":"n","note":"x","tags":[1,-2]})");

  Lock lock{3, {Item{"t\n\"", Loader::vanilla, 42, "abc", {"u1", "u2"}, {{"k", "v"}}, true}, Item{}}};
  EXPECT_EQ(json::read<Lock>(json::write_pretty(lock)), lock);
  EXPECT_EQ(json::read<Lock>(json::write_compact(lock)), lock);
  EXPECT_EQ(json::from_value<Lock>(json::to_value(lock)), lock);
  EXPECT_EQ(json::write_pretty(json::to_value(lock)), json::write_pretty(*json::parse(json::write_compact(lock))));

  Profile p = default_profile();
  p.resolution = Resolution{1920, 1080};
  p.last_played = -7;
  EXPECT_EQ(json::read<Profile>(json::write_pretty(p)), p);
}

TEST(JsonRecord, HandWrittenCodecWorksAsAField) {
  Holder h{"x", State{State::Status::broken, "gone"}};
  const std::string text = json::write_compact(h);
  EXPECT_EQ(text, R"({"id":"x","state":{"status":"broken","reason":"gone"}})");
  EXPECT_EQ(json::read<Holder>(text), h);
  EXPECT_EQ(json::from_value<Holder>(json::to_value(h)), h);
  EXPECT_EQ(json::read<Holder>(R"({"id":"x","state":{"reason":"r","status":"broken"}})"),
            (Holder{"x", State{State::Status::broken, "r"}}));
  EXPECT_EQ(text_error<Holder>(R"({"id":"x","state":{"status":"broken"}})"),
            "missing field `reason` at line 1 column 37");
  EXPECT_EQ(value_error<Holder>(R"({"id":"x","state":"fresh"})"),
            "invalid type: string \"fresh\", expected internally tagged enum State");
}

TEST(JsonError, TextAndCoreError) {
  EXPECT_EQ((json::Error{"m", 3, 7}).text(), "m at line 3 column 7");
  EXPECT_EQ((json::Error{"m", 0, 0}).text(), "m");
  const CoreError e = json::core_error(std::filesystem::path("/h/settings.json"), json::Error{"expected value", 3, 7});
  EXPECT_EQ(e.kind, ErrorKind::json);
  EXPECT_EQ(e.display(), "invalid JSON in /h/settings.json: expected value at line 3 column 7");
  EXPECT_EQ(json::message::one_of(std::vector<std::string_view>{"a"}), "`a`");
}

// The public conformance corpus: y_ accepted, n_ refused, i_ either way without crashing.
TEST(JsonConformance, ParsingCorpus) {
  const std::filesystem::path dir = std::filesystem::path(KAVRO_TEST_FIXTURES) / "jsontestsuite" / "test_parsing";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    auto parsed = json::parse(text);
    // Skipping a value must agree with parsing it, range checks of numbers aside.
    auto skipped = json::read<Resolution>("{\"skip\":" + text + ",\"width\":1,\"height\":2}");
    ++seen;
    if (name.starts_with("y_")) {
      EXPECT_TRUE(parsed.has_value()) << name << ": " << parsed.error().text();
      EXPECT_TRUE(skipped.has_value()) << name << ": " << skipped.error().text();
      if (parsed) {
        auto again = json::parse(json::write_pretty(*parsed));
        ASSERT_TRUE(again) << name;
        EXPECT_EQ(json::write_compact(*again), json::write_compact(*parsed)) << name;
      }
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(parsed.has_value()) << name;
    }
  }
  EXPECT_GT(seen, 300u);
}

}  // namespace
}  // namespace kavro
