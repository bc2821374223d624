#include "core/json/value.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace kavro {
namespace {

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
  built["m"].as_array()->emplace_back(true);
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

}  // namespace
}  // namespace kavro
