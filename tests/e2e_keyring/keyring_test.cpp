// The credential store against a real gnome-keyring-daemon on a private session bus: whole secrets round-trip
// (long ones in pieces), curseforge_key_set through kavro-driver stores, replaces and clears the key without it
// showing up in anything the driver writes, a search that finds the key in the keyring or the environment, a
// signed-in launch whose access token and bridge key never show in what the driver, the game's log or the
// diagnostics report write, and a bus that cannot be reached counts as no key when reading.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/app/context.hpp"
#include "core/catalogue/curseforge_key.hpp"
#include "core/platform/secrets.hpp"
#include "support/driver_process.hpp"
#include "support/fake_game.hpp"
#include "support/fakes.hpp"
#include "support/keyring_daemon.hpp"
#include "support/scratch_dir.hpp"

extern char** environ;

namespace kavro {
namespace {

namespace fs = std::filesystem;

bool probing() { return std::getenv("KAVRO_KEYRING_PROBE") != nullptr; }

// The probe child runs without a keyring of its own.
const auto* const kEnvironment = probing() ? nullptr : ::testing::AddGlobalTestEnvironment(new test::PrivateKeyring);

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (probing()) GTEST_SKIP() << "probe run";
    if (!test::PrivateKeyring::skip_reason().empty()) GTEST_SKIP() << test::PrivateKeyring::skip_reason();
  }
  SecretStore secrets{system_credential_store()};
};

TEST_F(Keyring, WholeSecretsRoundTripAndLongOnesAreSplit) {
  std::string long_value;
  while (long_value.size() < 3000) long_value += "token-é-";  // pieces must end on character boundaries
  ASSERT_TRUE(secrets.store_secret("msa-refresh:test-account", long_value));
  auto loaded = secrets.load_secret("msa-refresh:test-account");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, long_value);
  auto entries = system_credential_store();
  EXPECT_EQ(**entries->read_entry("msa-refresh:test-account"), "chunks:3");
  EXPECT_TRUE(**entries->read_entry("msa-refresh:test-account#2") != "");

  ASSERT_TRUE(secrets.store_secret("msa-refresh:test-account", "short"));
  EXPECT_EQ(**secrets.load_secret("msa-refresh:test-account"), "short");
  EXPECT_EQ(*entries->read_entry("msa-refresh:test-account#0"), std::nullopt);  // the old pieces went
  ASSERT_TRUE(secrets.delete_secret("msa-refresh:test-account"));
  EXPECT_EQ(*secrets.load_secret("msa-refresh:test-account"), std::nullopt);
  EXPECT_TRUE(secrets.delete_secret("never-stored"));
}

TEST_F(Keyring, TheCurseForgeKeyIsStoredReplacedAndClearedWithoutShowingIt) {
  test::ScratchDir home;
  const std::string first = "first-curseforge-key-0123456789abcdef";
  const std::string second = "second-curseforge-key-fedcba9876543210";
  test::DriverProcess driver(test::DriverProcess::Options{home.path(), {}, {{"KAVRO_CURSEFORGE_KEY", ""}}});
  std::vector<std::string> written;
  auto call = [&](int id, std::string_view args) {
    const json::Value answer = driver.call(id, "curseforge_key_set", args);
    written.push_back(json::write_compact(answer));
    for (const auto& event : driver.events) written.push_back(json::write_compact(event));
    EXPECT_EQ(json::write_compact(*answer.find("ok")), "true") << written.back();
    const json::Value* result = answer.find("result");
    return result ? json::write_compact(*result) : std::string();
  };
  EXPECT_EQ(call(1, R"({"key":"  )" + first + R"(  "})"), "true");
  EXPECT_EQ(**secrets.load_secret(kCurseForgeKeyEntry), first);
  EXPECT_EQ(call(2, R"({"key":")" + second + R"("})"), "true");
  EXPECT_EQ(**secrets.load_secret(kCurseForgeKeyEntry), second);
  EXPECT_EQ(call(3, R"({"key":null})"), "false");
  EXPECT_EQ(*secrets.load_secret(kCurseForgeKeyEntry), std::nullopt);

  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
  written.push_back(driver.error_output());
  for (const std::string& text : written) {
    EXPECT_EQ(text.find("curseforge-key-"), std::string::npos) << text;
  }
}

// A search across both catalogues through kavro-driver, with the CurseForge key first in the keyring only, then
// in the environment only: CurseForge rows come back either way and the key shows in nothing the driver writes.
TEST_F(Keyring, SearchUsesTheCurseForgeKeyFromTheKeyringOrTheEnvironment) {
  test::Fakes fakes;
  const std::string key(test::kFakeCurseForgeKey);
  const std::string search = R"({"query":{"query":"","kind":"mod","limit":2}})";
  const auto curseforge_rows = [](const json::Value& answer) {
    std::size_t rows = 0;
    if (const json::Value* result = answer.find("result"); result && result->find("hits"))
      for (const json::Value& hit : *result->find("hits")->as_array())
        rows += hit.find("provider")->as_str() == std::optional<std::string_view>("curseforge");
    return rows;
  };
  std::vector<std::string> written;
  const auto run = [&](std::vector<std::pair<std::string, std::string>> env) {
    test::DriverProcess driver(test::DriverProcess::Options{fakes.home(), {}, std::move(env)});
    const json::Value answer = driver.call(1, "search", search);
    written.push_back(json::write_compact(answer));
    driver.close_input();
    EXPECT_EQ(driver.wait(), 0);
    for (const auto& event : driver.events) written.push_back(json::write_compact(event));
    written.push_back(driver.error_output());
    return curseforge_rows(answer);
  };

  ASSERT_TRUE(secrets.store_secret(kCurseForgeKeyEntry, key));
  EXPECT_EQ(run({{"KAVRO_CURSEFORGE_KEY", ""}}), 2u) << written.front();
  ASSERT_TRUE(secrets.delete_secret(kCurseForgeKeyEntry));
  EXPECT_EQ(run({{"KAVRO_CURSEFORGE_KEY", " " + key + " "}}), 2u) << written.back();
  EXPECT_EQ(run({{"KAVRO_CURSEFORGE_KEY", ""}}), 0u);
  EXPECT_EQ(fakes.requests("/curseforge/v1/mods/search").size(), 2u);
  for (const std::string& text : written) EXPECT_EQ(text.find(key), std::string::npos) << text;
}

std::string text_of(const json::Value* value) {
  return value && value->as_string() ? std::string(*value->as_string()) : std::string();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(Keyring, ASignedInLaunchNeverShowsItsTokenOrTheBridgeKey) {
  if (!test::jdk_available()) GTEST_SKIP() << "needs a JDK (javac, jar)";
  test::ScratchDir home;
  test::ScratchDir scratch;
  ASSERT_TRUE(test::install_fake_game(KAVRO_FAKEGAME_SOURCE, scratch / "classes", home.path()));

  const std::string id = test::ready_fake_game_instance(home.path(), std::nullopt, "mode=wait\n");
  ASSERT_FALSE(id.empty());

  // An account whose stored token is good for a day: the launch needs no request.
  const std::string uuid = "3c5f0b8e2d1a4f6b9c7e5d3a1b2c4d6e";
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.signed-in-access-token-5f2c9a";
  ASSERT_TRUE(secrets.store_secret("mc-access:" + uuid, token));
  ASSERT_TRUE(secrets.store_secret("msa-refresh:" + uuid, "M.refresh-token-0a1b2c3d4e"));
  const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                           .count();
  test::write_file(home / "accounts.json",
                   R"({"active":")" + uuid + R"(","accounts":[{"uuid":")" + uuid +
                       R"(","name":"Steve","xuid":"2535400000000001","added_at":1700000000,"token_expires_at":)" +
                       std::to_string(expires) + R"(,"needs_sign_in":false}]})");

  test::DriverProcess driver(test::DriverProcess::Options{home.path(), {}, {}});
  std::vector<std::string> written;
  auto call = [&](int request, std::string_view cmd, std::string_view args) {
    const json::Value answer = driver.call(request, cmd, args);
    written.push_back(json::write_compact(answer));
    EXPECT_EQ(json::write_compact(*answer.find("ok")), "true") << written.back();
    const json::Value* result = answer.find("result");
    return result ? *result : json::Value();
  };
  // Reads events until one satisfies the predicate.
  auto wait_for = [&](const std::function<bool(const json::Value&)>& pred) {
    for (std::size_t i = 0;; ++i) {
      while (i >= driver.events.size()) {
        const auto line = driver.read_line(std::chrono::seconds(120));
        if (!line) return false;
        auto value = json::parse(*line);
        if (value && value->find("event")) driver.events.push_back(std::move(*value));
      }
      if (pred(driver.events[i])) return true;
    }
  };
  auto game_event = [&](std::string_view name) {
    return [name](const json::Value& e) {
      const json::Value* payload = e.find("payload");
      return text_of(e.find("event")) == "game" && payload && text_of(payload->find("event")->find("event")) == name;
    };
  };

  const std::string args = R"({"id":")" + id + R"("})";
  call(1, "launch_game", args);
  ASSERT_TRUE(wait_for(game_event("ready"))) << driver.error_output();

  const std::string report = text_of(&static_cast<const json::Value&>(call(2, "diagnostics", args)));
  EXPECT_NE(report.find("\nCommand: "), std::string::npos) << report;
  EXPECT_NE(report.find("-Dkavro.accounts.key=<bridge_key>"), std::string::npos) << report;
  EXPECT_NE(report.find("--username Steve"), std::string::npos) << report;
  EXPECT_EQ(report.find("--demo"), std::string::npos) << report;

  call(3, "stop_game", args);
  ASSERT_TRUE(wait_for(game_event("exited")));
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);

  // The game was given the token (it echoes it into its launch log), yet no line written anywhere holds it.
  for (const auto& event : driver.events) written.push_back(json::write_compact(event));
  written.push_back(report);
  written.push_back(driver.error_output());
  bool echoed = false;
  for (const auto& entry : fs::recursive_directory_iterator(home / "instances" / id / ".kavro" / "logs")) {
    if (!entry.is_regular_file()) continue;
    written.push_back(read_text(entry.path()));
    if (written.back().find("Setting user: Player --accessToken") != std::string::npos) echoed = true;
  }
  EXPECT_TRUE(echoed);
  for (const std::string& text : written) EXPECT_EQ(text.find("signed-in-access-token"), std::string::npos) << text;
  EXPECT_TRUE(secrets.delete_secret("mc-access:" + uuid));
  EXPECT_TRUE(secrets.delete_secret("msa-refresh:" + uuid));
}

// Run in a child process whose bus address leads nowhere (see the test below).
TEST(KeyringProbe, AStoreThatCannotBeReachedMeansNoKey) {
  if (!probing()) GTEST_SKIP() << "only as the child of UnreachableStore";
  const SecretStore secrets(system_credential_store());
  auto key = curseforge_api_key(secrets, fixed_env({}));
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(*key, std::nullopt);
  auto stored = store_curseforge_key(secrets, "some-key-value");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, ErrorKind::secret);
  EXPECT_TRUE(stored.error().display().starts_with("credential store error: ")) << stored.error().display();
}

TEST_F(Keyring, UnreachableStore) {
  // The process's own bus connection is cached by GLib, so the unreachable bus gets a process of its own.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry)
    if (!std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) variables.emplace_back(*entry);
  variables.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kavro-bus");
  variables.push_back("KAVRO_KEYRING_PROBE=1");
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=KeyringProbe.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kavro
