// A process named like the official launcher: a copy of sleep under the name "minecraft-launcher", killed and
// reaped when the scope ends.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
    // posix_spawn returns once the child has dropped the parent's memory, which is before the kernel gives it its
    // new arguments: wait until /proc shows them, or a scan right after could miss the launcher.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown_program() != "minecraft-launcher" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(shown_program(), "minecraft-launcher");
  }
  ~LauncherStandIn() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LauncherStandIn(const LauncherStandIn&) = delete;
  LauncherStandIn& operator=(const LauncherStandIn&) = delete;

 private:
  // The file name of the program in the process's first argument, as /proc shows it now.
  std::string shown_program() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline");
    std::string first;
    std::getline(in, first, '\0');
    return std::filesystem::path(first).filename().string();
  }

  pid_t pid_ = 0;
};

}  // namespace kavro::test
