// A gnome-keyring-daemon of the test process's own, on the session bus of dbus-run-session (ctest runs the keyring
// test programs inside one), its files in a scratch folder. A test program adds the environment once; each test
// skips with `skip_reason()` when there is no such bus or no daemon.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kavro::test {

class PrivateKeyring : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  // Empty when the daemon runs; else why the keyring tests cannot.
  static const std::string& skip_reason();
};

}  // namespace kavro::test
