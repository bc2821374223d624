// A process named like the official launcher: a copy of sleep under the name "minecraft-launcher", killed and
// reaped when the scope ends.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace kavro::test {

class LauncherStandIn {
 public:
  // `folder` holds the copied program; it must not hold one already.
  explicit LauncherStandIn(const std::filesystem::path& folder) {
    const std::filesystem::path program = folder / "minecraft-launcher";
    std::filesystem::copy_file("/bin/sleep", program);
    std::string name = program.string();
    std::string duration = "600";
    char* argv[] = {name.data(), duration.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, name.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~LauncherStandIn() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LauncherStandIn(const LauncherStandIn&) = delete;
  LauncherStandIn& operator=(const LauncherStandIn&) = delete;

 private:
  pid_t pid_ = 0;
};

}  // namespace kavro::test
