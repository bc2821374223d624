// One run of the window's test variant (build/kavro-window-test) for the whole-process window benchmarks: spawned
// with its control channel on pipes, read until a marker, stopped by closing its input.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace kavro::bench {

inline std::filesystem::path window_program_path() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "kavro-window-test";
}

struct WindowRun {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  std::string buffer;  // what it printed and no wait has consumed yet
};

// Starts the window on `home` with its test control on; pid -1 when it cannot be spawned.
inline WindowRun start_window(const std::filesystem::path& home) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  variables["KAVRO_HOME"] = home.string();
  variables["KAVRO_TEST_CONTROL"] = "1";
  variables["NO_AT_BRIDGE"] = "1";
  // Without a session bus GLib tries to autolaunch one at every start, which no desktop does; the window tests
  // turn it off the same way.
  variables.try_emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  std::vector<std::string> env;
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = window_program_path().string();
  std::vector<char*> argv{program.data(), nullptr};
  WindowRun run;
  if (posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  run.input = in[1];
  run.output = out[0];
  return run;
}

// Reads until `marker` was printed and returns the text up to and including the line that holds it (the rest
// stays for the next wait); empty when the window ends or the time runs out first.
inline std::string wait_for(WindowRun& run, std::string_view marker, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto at = run.buffer.find(marker); at != std::string::npos) {
      const auto end = run.buffer.find('\n', at);
      const auto cut = end == std::string::npos ? run.buffer.size() : end + 1;
      std::string taken = run.buffer.substr(0, cut);
      run.buffer.erase(0, cut);
      return taken;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd fd{run.output, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
    char chunk[4096];
    const ssize_t got = ::read(run.output, chunk, sizeof chunk);
    if (got <= 0) return {};
    run.buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// Sends one control request line.
inline bool send_line(const WindowRun& run, const std::string& line) {
  const std::string text = line + "\n";
  return ::write(run.input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

inline void stop_window(WindowRun& run) {
  ::close(run.input);  // the program quits when its control input ends
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(run.pid, nullptr, WNOHANG) == run.pid) {
      ::close(run.output);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(run.pid, SIGKILL);
  ::waitpid(run.pid, nullptr, 0);
  ::close(run.output);
}

}  // namespace kavro::bench
