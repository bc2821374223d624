// Whole-process start of the desktop program: from spawning build/kavro-window-test (build/kavro's run plus the
// test control that reports the page's calls) to the page's first `bootstrap` call, and the resident memory at idle
// of the program and of WebKit's processes. Needs a display (run under xvfb-run); skipped otherwise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/process_tree.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path program_path() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "kavro-window-test";
}

// A size in KiB from /proc/<pid>/status ("VmRSS:" resident, "RssAnon:" resident and private to the process).
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return 0;
}

struct Run {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Run start(const fs::path& home) {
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
  std::string program = program_path().string();
  std::vector<char*> argv{program.data(), nullptr};
  Run run;
  if (posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  run.input = in[1];
  run.output = out[0];
  return run;
}

bool wait_for(const Run& run, std::string_view marker, std::chrono::seconds timeout) {
  std::string buffer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffer.find(marker) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{run.output, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(run.output, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

void stop(Run& run) {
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

void BM_WindowStartToFirstBootstrap(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display: run under xvfb-run");
  if (!fs::exists(program_path())) return state.SkipWithError("build/kavro-window-test is missing");
  const fs::path home = fs::temp_directory_path() / ("kavro-window-bench-" + std::to_string(::getpid()));
  double own = 0, own_private = 0, web = 0, network = 0;
  int samples = 0;
  // One untimed start first: GDK probes GL once per display, which only the first start on a fresh display pays.
  static bool warmed = false;
  if (!warmed) {
    warmed = true;
    Run run = start(home);
    if (run.pid >= 0) {
      wait_for(run, "\"command\":\"bootstrap\"", std::chrono::seconds(60));
      stop(run);
    }
  }
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    Run run = start(home);
    if (run.pid < 0) return state.SkipWithError("cannot start build/kavro-window-test");
    if (!wait_for(run, "\"command\":\"bootstrap\"", std::chrono::seconds(60))) {
      stop(run);
      return state.SkipWithError("no bootstrap call from build/kavro-window-test");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    // Idle: the page has drawn and nothing is pending.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    own += static_cast<double>(status_kib(run.pid, "VmRSS:"));
    own_private += static_cast<double>(status_kib(run.pid, "RssAnon:"));
    for (const auto& [pid, name] : kavro::bench::children_of(run.pid)) {
      if (name.find("WebKitWebProc") != std::string::npos) web += static_cast<double>(status_kib(pid, "VmRSS:"));
      if (name.find("WebKitNetwork") != std::string::npos) network += static_cast<double>(status_kib(pid, "VmRSS:"));
    }
    ++samples;
    stop(run);
  }
  fs::remove_all(home);
  if (samples == 0) return;
  state.counters["rss_program_mib"] = own / samples / 1024;
  state.counters["rss_program_private_mib"] = own_private / samples / 1024;
  state.counters["rss_web_process_mib"] = web / samples / 1024;
  state.counters["rss_network_process_mib"] = network / samples / 1024;
}
// One start per repetition; the report's median is the figure to read.
BENCHMARK(BM_WindowStartToFirstBootstrap)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7);

}  // namespace

BENCHMARK_MAIN();
