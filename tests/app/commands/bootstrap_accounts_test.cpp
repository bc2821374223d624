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

TEST(BootstrapAccounts, AFolderInPlaceOfTheFileIsSetAsideAndTheBootstrapGoesOn) {
  test::TestApp t;
  std::filesystem::create_directory(t.home / "accounts.json");
  const Reply reply = test::call_command(t.app, "bootstrap", "{}");
  test::expect_ok(reply, "bootstrap");
  EXPECT_NE(reply.value.text.find(R"(,"accounts":{"active":null,"accounts":[]},)"), std::string::npos)
      << reply.value.text;
  EXPECT_FALSE(std::filesystem::exists(t.home / "accounts.json"));
}

}  // namespace

}  // namespace kavro
