// The everyday clicks as the core answers them, through kavro-driver against kavro-fakes: the version list, creating
// an instance, saving settings, Play until the game's "started" event and Stop until its "exited" event, with an
// installed instance whose game is the fake game (tests/fakegame) waiting to be stopped. Prints p50 and max in ms
// per action; a figure to read at low load, never a pass or fail. Needs a JDK for the fake game:
//   build/bench/click_latency_bench [repetitions]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/driver_process.hpp"
#include "support/fake_game.hpp"
#include "support/fakes.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavro;
using Clock = std::chrono::steady_clock;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string text_of(const json::Value* value) {
  return value && value->as_string() ? std::string(*value->as_string()) : std::string();
}

// The game event of that kind for the instance, when the line is one.
bool is_game_event(const json::Value& line, const std::string& instance, std::string_view kind) {
  if (text_of(line.find("event")) != "game") return false;
  const json::Value* payload = line.find("payload");
  if (!payload || text_of(payload->find("instance")) != instance) return false;
  const json::Value* inner = payload->find("event");
  return inner && text_of(inner->find("event")) == kind;
}

// Reads lines until the game event arrives (it may have come with the command's answer already); false when the
// driver goes quiet first. Forgets the events read so far.
bool wait_for_game_event(test::DriverProcess& driver, const std::string& instance, std::string_view kind) {
  const bool seen = std::any_of(driver.events.begin(), driver.events.end(),
                                [&](const json::Value& event) { return is_game_event(event, instance, kind); });
  driver.events.clear();
  if (seen) return true;
  while (auto line = driver.read_line(std::chrono::seconds(60))) {
    auto value = json::parse(*line);
    if (value && is_game_event(*value, instance, kind)) return true;
    if (std::getenv("BENCH_TRACE")) std::fprintf(stderr, "%s\n", line->substr(0, 300).c_str());
  }
  return false;
}

bool ok(const json::Value& answer) {
  const json::Value* flag = answer.find("ok");
  if (flag && flag->as_bool() == true) return true;
  std::fprintf(stderr, "click_latency_bench: %s\n", json::write_compact(answer).c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!test::jdk_available()) {
    std::fprintf(stderr, "click_latency_bench: needs a JDK (javac, jar)\n");
    return 2;
  }
  test::Fakes fakes;
  test::ScratchDir home;
  test::ScratchDir scratch;
  test::write_file(home / "endpoints.json", test::read_file(fakes.home() / "endpoints.json"));
  // The game plays in a home of its own: the manifest the version list caches would have the fake game's version
  // file replaced by the service's.
  test::ScratchDir game_home;
  if (!test::install_fake_game(KAVRO_FAKEGAME_SOURCE, scratch / "classes", game_home.path())) return 1;
  const std::string instance = test::ready_fake_game_instance(game_home.path(), std::nullopt, "mode=wait\n");
  if (instance.empty()) return 1;

  test::DriverProcess driver(test::DriverProcess::Options{home.path(), {}, {}});
  test::DriverProcess game_driver(test::DriverProcess::Options{game_home.path(), {}, {}});
  int id = 0;
  const auto call = [&](std::string_view cmd, const json::Value& args) {
    return driver.call(++id, cmd, json::write_compact(args));
  };
  const auto game_call = [&](std::string_view cmd, const json::Value& args) {
    return game_driver.call(++id, cmd, json::write_compact(args));
  };
  const json::Value boot = call("bootstrap", json::Object{});
  const json::Value* settings = boot.find("result") ? boot.find("result")->find("settings") : nullptr;
  if (!settings) {
    std::fprintf(stderr, "click_latency_bench: bootstrap failed: %s\n", json::write_compact(boot).c_str());
    return 1;
  }

  std::map<std::string, std::vector<double>> samples;
  const auto timed = [&](const std::string& name, const std::function<bool()>& action) {
    const auto start = Clock::now();
    if (!action()) {
      std::fprintf(stderr, "click_latency_bench: %s failed\n", name.c_str());
      std::exit(1);
    }
    samples[name].push_back(millis_since(start));
  };

  for (int n = 0; n < repetitions; ++n) {
    timed("minecraft_versions", [&] { return ok(call("minecraft_versions", json::Object{{"snapshots", false}})); });
    timed("instance_create", [&] {
      return ok(call("instance_create", json::Object{{"spec", json::Object{{"name", "Bench " + std::to_string(n)},
                                                                           {"minecraft", "1.21.1"},
                                                                           {"loader", "vanilla"},
                                                                           {"performance", false},
                                                                           {"companion", false}}}}));
    });
    timed("settings_save", [&] { return ok(call("settings_save", json::Object{{"settings", *settings}})); });
    timed("play -> started", [&] {
      return ok(game_call("launch_game", json::Object{{"id", instance}, {"demo", true}})) &&
             wait_for_game_event(game_driver, instance, "started");
    });
    timed("stop -> exited", [&] {
      return ok(game_call("stop_game", json::Object{{"id", instance}})) &&
             wait_for_game_event(game_driver, instance, "exited");
    });
  }

  std::printf("%-20s %8s %8s  (%d repetitions)\n", "action", "p50 ms", "max ms", repetitions);
  for (auto& [name, values] : samples) {
    std::sort(values.begin(), values.end());
    std::printf("%-20s %8.1f %8.1f\n", name.c_str(), values[values.size() / 2], values.back());
  }
  for (test::DriverProcess* process : {&driver, &game_driver}) {
    process->close_input();
    process->wait();
  }
  return 0;
}
