// Whole-process start of the desktop program: from spawning build/kavro-window-test (build/kavro's run plus the
// test control that reports the page's calls) to the page's first `bootstrap` call, and the resident memory at idle
// of the program and of WebKit's processes. Needs a display that does not reset between starts (xvfb-run -a -s
// "-screen 0 1600x1000x24 -noreset"); skipped otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/process_tree.hpp"
#include "bench/window_run.hpp"

namespace {

namespace fs = std::filesystem;
using kavro::bench::WindowRun;

// A size in KiB from /proc/<pid>/status ("VmRSS:" resident, "RssAnon:" resident and private to the process).
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return 0;
}

void BM_WindowStartToFirstBootstrap(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display: run under xvfb-run");
  if (!fs::exists(kavro::bench::window_program_path()))
    return state.SkipWithError("build/kavro-window-test is missing");
  const fs::path home = fs::temp_directory_path() / ("kavro-window-bench-" + std::to_string(::getpid()));
  double own = 0, own_private = 0, web = 0, network = 0;
  int samples = 0;
  // One untimed start first: GDK probes GL once per display, which only the first start on a fresh display pays.
  static bool warmed = false;
  if (!warmed) {
    warmed = true;
    WindowRun run = kavro::bench::start_window(home);
    if (run.pid >= 0) {
      kavro::bench::wait_for(run, "\"command\":\"bootstrap\"", std::chrono::seconds(60));
      kavro::bench::stop_window(run);
    }
  }
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    WindowRun run = kavro::bench::start_window(home);
    if (run.pid < 0) return state.SkipWithError("cannot start build/kavro-window-test");
    if (kavro::bench::wait_for(run, "\"command\":\"bootstrap\"", std::chrono::seconds(60)).empty()) {
      kavro::bench::stop_window(run);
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
    kavro::bench::stop_window(run);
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
