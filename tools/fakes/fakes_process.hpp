// Starts kavro-fakes as a child process for tests and benchmarks, and stops it again (by closing its
// standard input) when the handle goes away. Header-only, so benchmarks can use it without the test
// support library.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"

// POSIX leaves this declaration to the program; the child gets the same environment as its parent.
extern char** environ;

namespace kavro::fakes {

// One handle owns one child: the process id to reap and the write end of its standard input.
// Copying is deleted, since two handles would wait for the same process.
class FakesProcess {
 public:
  // Runs `exe --home home [extra_args...]` and waits (up to 10 s) for its "ready <base address>" line.
  static Result<std::unique_ptr<FakesProcess>> start(const std::filesystem::path& exe,
                                                     const std::filesystem::path& home,
                                                     const std::vector<std::string>& extra_args = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(io_error_errno(exe));
    // Both pipes are close-on-exec, so the child keeps only the two copies that adddup2 makes. If
    // it also inherited to_child, its standard input would not reach end of file when the parent
    // closes its end, and the destructor would wait forever.
    UniqueFd child_stdin(fds[0]), to_child(fds[1]);
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(io_error_errno(exe));
    UniqueFd from_child(fds[0]), child_stdout(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_stdin.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_stdout.get(), STDOUT_FILENO);
    const std::string exe_text = exe.string();
    const std::string home_text = home.string();
    // The pointers refer to exe_text, home_text and extra_args, which must stay alive until
    // posix_spawn returns.
    std::vector<char*> argv = {const_cast<char*>(exe_text.c_str()), const_cast<char*>("--home"),
                               const_cast<char*>(home_text.c_str())};
    for (const std::string& arg : extra_args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe_text.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copies of the child's ends; otherwise a child that dies early would not
    // show as end of file on from_child.
    child_stdin.reset();
    child_stdout.reset();
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) return fail(CoreError::io(exe, std::error_code(spawned, std::system_category())));
    // The handle exists before the wait, so a failed start below also closes the child's input and
    // reaps it.
    auto process = std::unique_ptr<FakesProcess>(new FakesProcess(pid, std::move(to_child)));
    std::string line;
    // One deadline covers all reads: if the first part of the line takes 3 s, the next poll waits
    // at most 7 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{from_child.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    from_child.reset();
    constexpr std::string_view kReady = "ready ";
    const auto end = line.find('\n');
    if (end == std::string::npos || !line.starts_with(kReady))
      return fail(CoreError::invalid("kavro-fakes did not report ready"));
    process->base_url_ = line.substr(kReady.size(), end - kReady.size());
    return process;
  }

  FakesProcess(const FakesProcess&) = delete;
  FakesProcess& operator=(const FakesProcess&) = delete;

  // The server exits as soon as its standard input closes.
  ~FakesProcess() {
    // This must come before waitpid, which has no timeout and waits for the exit that the closed
    // input brings about.
    stdin_.reset();
    ::waitpid(pid_, nullptr, 0);
  }

  // "http://127.0.0.1:PORT" ("https://" with TLS)
  const std::string& base_url() const { return base_url_; }
  pid_t pid() const { return pid_; }

 private:
  FakesProcess(pid_t pid, UniqueFd stdin_fd) : pid_(pid), stdin_(std::move(stdin_fd)) {}

  pid_t pid_;
  UniqueFd stdin_;
  std::string base_url_;
};

}  // namespace kavro::fakes
