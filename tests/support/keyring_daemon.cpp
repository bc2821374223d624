#include "support/keyring_daemon.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "support/scratch_dir.hpp"

namespace kavro::test {

namespace {

namespace fs = std::filesystem;

std::string& reason() {
  static std::string text;
  return text;
}

std::unique_ptr<ScratchDir>& daemon_home() {
  static std::unique_ptr<ScratchDir> home;
  return home;
}

bool on_private_bus() {
  const char* marker = std::getenv("KAVRO_TEST_PRIVATE_BUS");
  return marker && std::string_view(marker) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

void PrivateKeyring::SetUp() {
  if (!on_private_bus()) {
    reason() = "runs through ctest, inside dbus-run-session";
    return;
  }
  if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1") != 0) {
    reason() = "needs gnome-keyring-daemon";
    return;
  }
  daemon_home() = std::make_unique<ScratchDir>();
  const fs::path run = *daemon_home() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  const std::string command = "echo -n test-password | env HOME='" + daemon_home()->path().string() +
                              "' XDG_DATA_HOME='" + (*daemon_home() / "data").string() + "' XDG_RUNTIME_DIR='" +
                              run.string() + "' gnome-keyring-daemon --unlock --components=secrets >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The daemon takes the service's name a moment after it answers; asking before that would have the bus start
  // another one (locked, in the real home folder).
  ASSERT_EQ(std::system("gdbus wait --session --timeout 20 org.freedesktop.secrets"), 0);
}

void PrivateKeyring::TearDown() { daemon_home().reset(); }

const std::string& PrivateKeyring::skip_reason() { return reason(); }

}  // namespace kavro::test
