// The "accounts" key of the bootstrap answer comes from accounts.json as loaded, recovery included.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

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

// An accounts file that cannot be read keeps nothing else from working: the bootstrap answers, lists no account
// and says why, and the file stays as it is.
TEST(BootstrapAccounts, AFileThatCannotBeReadListsNoAccountAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero",
       [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); },
       "not a regular file"},
      {"1 GiB",
       [](const std::filesystem::path& file) {
         test::write_file(file, "");
         ASSERT_EQ(::truncate(file.c_str(), std::int64_t{1} << 30), 0);
       },
       "1 GiB, more than this file ever holds (8 MiB); it was not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestApp t;
    const std::filesystem::path file = t.home / "accounts.json";
    c.make(file);
    const Reply reply = test::call_command(t.app, "bootstrap", "{}");
    const json::Value answer = test::expect_ok(reply, "bootstrap");
    EXPECT_NE(reply.value.text.find(R"(,"accounts":{"active":null,"accounts":[]},)"), std::string::npos);
    EXPECT_EQ(json::write_compact(*answer.find("accounts_error")),
              json::write_compact(json::Value("I/O error at " + path_display(file) + ": " + c.reason)));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
  }
}

}  // namespace

}  // namespace kavro
