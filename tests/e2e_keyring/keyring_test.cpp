// The credential store against a real gnome-keyring-daemon on a private session bus: whole secrets round-trip
// (long ones in pieces), curseforge_key_set through kavro-driver stores, replaces and clears the key without it
// showing up in anything the driver writes, and a bus that cannot be reached counts as no key when reading.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "core/curseforge_key.hpp"
#include "core/secrets.hpp"
#include "support/driver_process.hpp"
#include "support/scratch_dir.hpp"

extern char** environ;

namespace kavro {
namespace {

namespace fs = std::filesystem;

bool on_private_bus() {
  const char* marker = std::getenv("KAVRO_TEST_PRIVATE_BUS");
  return marker && std::string_view(marker) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

bool probing() { return std::getenv("KAVRO_KEYRING_PROBE") != nullptr; }

std::string skip_reason;
test::ScratchDir* keyring_home = nullptr;

// Starts and unlocks a keyring daemon whose files live in a scratch folder, on the bus of dbus-run-session.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (probing()) return;
    if (!on_private_bus()) {
      skip_reason = "runs through ctest, inside dbus-run-session";
      return;
    }
    if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1") != 0) {
      skip_reason = "needs gnome-keyring-daemon";
      return;
    }
    keyring_home = new test::ScratchDir();
    const fs::path run = *keyring_home / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    const std::string command = "echo -n test-password | env HOME='" + keyring_home->path().string() +
                                "' XDG_DATA_HOME='" + (*keyring_home / "data").string() + "' XDG_RUNTIME_DIR='" +
                                run.string() + "' gnome-keyring-daemon --unlock --components=secrets >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The daemon takes the service's name a moment after it answers; asking before that would have the bus start
    // another one (locked, in the real home folder).
    ASSERT_EQ(std::system("gdbus wait --session --timeout 20 org.freedesktop.secrets"), 0);
  }
  void TearDown() override { delete keyring_home; }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (probing()) GTEST_SKIP() << "probe run";
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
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
