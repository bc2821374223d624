// The "accounts" key of the bootstrap answer comes from accounts.json as loaded, recovery included.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_test_support.hpp"
#include "core/account/accounts.hpp"

namespace kavro {

namespace {

TEST(BootstrapAccounts, CarriesTheSavedFileInCompactForm) {
  struct Case {
    const char* name;
    std::string on_disk;  // empty: no file
    std::string expected;
  };
  const Case cases[] = {
      {"no file", "", R"({"active":null,"accounts":[]})"},
      {"saved file",
       "{\n  \"accounts\": [{\"uuid\": \"u\", \"name\": \"Alex\", \"xuid\": \"9\", \"added_at\": 3}],\n"
       "  \"active\": \"u\"\n}",
       R"({"active":"u","accounts":[{"uuid":"u","name":"Alex","xuid":"9","added_at":3,"token_expires_at":0,)"
       R"("needs_sign_in":false}]})"},
      {"unparsable, no backup", "{\"accounts\":", R"({"active":null,"accounts":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestApp t;
    if (!c.on_disk.empty()) test::write_file(t.home / "accounts.json", c.on_disk);
    const Reply reply = test::call_command(t.app, "bootstrap", "{}");
    test::expect_ok(reply, "bootstrap");
    EXPECT_NE(reply.value.text.find(",\"accounts\":" + c.expected + ","), std::string::npos);
  }
}

TEST(BootstrapAccounts, AnUnreadableFileFailsTheBootstrap) {
  test::TestApp t;
  std::filesystem::create_directory(t.home / "accounts.json");
  const Reply reply = test::call_command(t.app, "bootstrap", "{}");
  ASSERT_FALSE(reply.ok);
  const json::Value error = *json::parse(reply.value.text);
  EXPECT_EQ(*error.find("kind")->as_str(), "io");
  EXPECT_EQ(*error.find("path")->as_str(), (t.home / "accounts.json").string());
}

}  // namespace

}  // namespace kavro
