// Two halves of a benchmark timed side by side (the launcher's operation and the bare download of the same files):
// the halves run in alternating order, so neither always meets a cold or a warm machine first, each half builds its
// own context, so neither reuses the other's connections, and the figures are medians of the rounds.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The value below which `share` of the values lie (linear between neighbours); 0 for none.
inline double quantile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double position = share * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(position);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

inline double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

// Peak resident memory since the last reset, in MB; the reset makes the next figure that half's own.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// This process's CPU time so far (every thread, user and kernel), in seconds. Beside the wall time it tells work
// from waiting: a half that takes longer on the same CPU time waited (for the disk, a lock, the other process).
inline double cpu_seconds() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One half of a round: prepares untimed, then runs timed; an error text ends the benchmark.
struct Half {
  std::string name;
  std::function<std::string()> prepare;  // untimed: a fresh home and context
  std::function<std::string()> run;      // timed
  std::vector<double> seconds = {};
  std::vector<double> cpu = {};  // this process's CPU seconds in each round's run
  double peak = 0;
};

// Runs one round per benchmark iteration, `launcher` first in even rounds and `bare` first in odd ones, and
// reports each half's median seconds, median CPU seconds and peak memory, the ratio of the medians, and the median
// and quartiles of the rounds' ratios (their spread says how far one figure can be trusted).
inline void run_paired(benchmark::State& state, Half& launcher, Half& bare) {
  std::vector<double> ratios;
  int round = 0;
  for (auto _ : state) {
    Half* order[2] = {&launcher, &bare};
    if (round++ % 2) std::swap(order[0], order[1]);
    for (Half* half : order) {
      state.PauseTiming();
      if (std::string error = half->prepare(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
      state.ResumeTiming();
      reset_peak();
      const double cpu_start = cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      const std::string error = half->run();
      half->seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      half->cpu.push_back(cpu_seconds() - cpu_start);
      half->peak = std::max(half->peak, peak_mb());
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    ratios.push_back(launcher.seconds.back() / bare.seconds.back());
  }
  const double launcher_median = median(launcher.seconds);
  const double bare_median = median(bare.seconds);
  state.counters[launcher.name + "_median_s"] = launcher_median;
  state.counters[bare.name + "_median_s"] = bare_median;
  state.counters["ratio_of_medians"] = bare_median > 0 ? launcher_median / bare_median : 0;
  state.counters["median_ratio"] = median(ratios);
  state.counters["ratio_q1"] = quantile(ratios, 0.25);
  state.counters["ratio_q3"] = quantile(ratios, 0.75);
  state.counters[launcher.name + "_cpu_s"] = median(launcher.cpu);
  state.counters[bare.name + "_cpu_s"] = median(bare.cpu);
  state.counters[launcher.name + "_peak_MB"] = launcher.peak;
  state.counters[bare.name + "_peak_MB"] = bare.peak;
}

}  // namespace bench
