// From a click on Play on Home to the page showing the game running (the core's "started" event drawn), in the
// real window (build/kavro-window-test) with an installed instance whose game is the fake game (tests/fakegame),
// run by the system's java, played with a signed-in account whose tokens sit in a keyring of the bench's own. One
// window, several plays; the median is the figure to read. Needs a display, a private session bus and a JDK:
//   dbus-run-session -- env KAVRO_TEST_PRIVATE_BUS=1 xvfb-run -a build/bench/window_play_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/window_run.hpp"
#include "core/platform/secrets.hpp"
#include "support/fake_game.hpp"
#include "support/keyring_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using kavro::bench::WindowRun;

// Resolves with the milliseconds from the click to the running Play button, or -1 when there is nothing to click.
constexpr char kPlayScript[] = R"(return new Promise((resolve) => {
  const ready = () => document.querySelector('.play-btn.play-home:not([disabled]):not(.running)');
  const go = () => {
    const start = performance.now();
    const seen = () => {
      if (!document.querySelector('.play-btn.play-home.running')) return false;
      observer.disconnect();
      resolve(performance.now() - start);
      return true;
    };
    const observer = new MutationObserver(seen);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });
    ready().click();
  };
  const wait = (left) => (ready() ? go() : left > 0 ? setTimeout(() => wait(left - 1), 20) : resolve(-1));
  wait(1500);
}))";

// Stops the game from the same button and resolves once it is back to Play.
constexpr char kStopScript[] = R"(return new Promise((resolve) => {
  document.querySelector('.play-btn.play-home.running')?.click();
  const back = (left) =>
    document.querySelector('.play-btn.play-home:not([disabled]):not(.running)') || left <= 0
      ? resolve(left > 0)
      : setTimeout(() => back(left - 1), 20);
  back(1500);
}))";

std::string js_request(const std::string& id, const char* body) {
  std::string escaped;
  for (const char c : std::string(body)) {
    if (c == '"' || c == '\\') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return R"({"op":"js","id":")" + id + R"(","body":")" + escaped + "\"}";
}

// The number after "value": in an answer line; -1 when there is none.
double answer_value(const std::string& line) {
  const auto at = line.find("\"value\":");
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 8);
}

void BM_WindowPlayToGameStarted(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display: run under xvfb-run");
  if (!fs::exists(kavro::bench::window_program_path())) return state.SkipWithError("kavro-window-test is missing");
  if (!kavro::test::jdk_available()) return state.SkipWithError("no javac/jar on the PATH");
  const fs::path home = fs::temp_directory_path() / ("kavro-play-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  std::ofstream(home / "settings.json") << R"({"accepted_terms": "2026-10-31-2"})";
  kavro::test::PrivateKeyring keyring;
  keyring.SetUp();
  if (!kavro::test::PrivateKeyring::skip_reason().empty())
    return state.SkipWithError(kavro::test::PrivateKeyring::skip_reason().c_str());
  // An account whose token is good for a day, so a launch needs no request.
  const std::string uuid = "3c5f0b8e2d1a4f6b9c7e5d3a1b2c4d6e";
  const kavro::SecretStore secrets{kavro::system_credential_store()};
  if (!secrets.store_secret("mc-access:" + uuid, "bench-access-token") ||
      !secrets.store_secret("msa-refresh:" + uuid, "bench-refresh-token"))
    return state.SkipWithError("cannot store the account's tokens");
  const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                           .count();
  std::ofstream(home / "accounts.json") << R"({"active":")" + uuid + R"(","accounts":[{"uuid":")" + uuid +
                                               R"(","name":"Steve","xuid":"2535400000000001","added_at":1700000000,)"
                                               R"("token_expires_at":)" +
                                               std::to_string(expires) + R"(,"needs_sign_in":false}]})";
  if (!kavro::test::install_fake_game(KAVRO_FAKEGAME_SOURCE, home / "classes", home) ||
      kavro::test::ready_fake_game_instance(home, std::nullopt, "mode=wait\n").empty()) {
    fs::remove_all(home);
    return state.SkipWithError("cannot make the fake game's instance");
  }
  std::vector<double> samples;
  for (auto _ : state) {
    WindowRun run = kavro::bench::start_window(home);
    if (run.pid < 0) return state.SkipWithError("cannot start kavro-window-test");
    if (kavro::bench::wait_for(run, "\"command\":\"bootstrap\"", std::chrono::seconds(60)).empty()) {
      kavro::bench::stop_window(run);
      return state.SkipWithError("no bootstrap call from the window");
    }
    // One untimed play first: the first launch pays for loading the launch code paths from disk.
    for (int round = 0; round <= 7; ++round) {
      const std::string id = "play-" + std::to_string(round);
      kavro::bench::send_line(run, js_request(id, kPlayScript));
      const double ms = answer_value(kavro::bench::wait_for(run, "\"id\":\"" + id + "\"", std::chrono::seconds(60)));
      if (ms < 0) break;
      if (round > 0) samples.push_back(ms);
      const std::string stop = "stop-" + std::to_string(round);
      kavro::bench::send_line(run, js_request(stop, kStopScript));
      kavro::bench::wait_for(run, "\"id\":\"" + stop + "\"", std::chrono::seconds(60));
    }
    kavro::bench::stop_window(run);
    if (samples.empty()) break;
    std::sort(samples.begin(), samples.end());
    state.SetIterationTime(samples[samples.size() / 2] / 1000.0);
  }
  fs::remove_all(home);
  keyring.TearDown();
  if (samples.empty()) return state.SkipWithError("the Play button never showed the game running");
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["min_ms"] = samples.front();
  state.counters["max_ms"] = samples.back();
  state.counters["plays"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_WindowPlayToGameStarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
