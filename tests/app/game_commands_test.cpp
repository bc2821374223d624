// The game commands through the dispatcher: the launch task's refusals before any process starts, the recent
// lines and live-log switch, stop_game on a game that is not running, and memory_plan's argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "app_test_support.hpp"
#include "core/instance_store.hpp"
#include "launcher/src/game.hpp"

namespace kavro {
namespace {

class GameCommands : public ::testing::Test {
 protected:
  Reply call(std::string_view name, std::string args) { return test::call_command(t.app, name, std::move(args)); }
  json::Value ok(std::string_view name, std::string args) { return test::expect_ok(call(name, std::move(args)), name); }
  // Starts a demo launch and answers the ErrorPayload message its task ended with.
  std::string launch_error(std::string_view id) {
    const std::size_t before = t.sink->events().size();
    ok("launch_game", R"({"id":")" + std::string(id) + R"(","demo":true})");
    for (std::size_t want = before + 1;; ++want) {
      const auto events = t.sink->wait_for(want);
      if (events.size() < want) return "no task end";
      const json::Value& payload = events.back().payload;
      if (events.back().name == "task" && *payload.find("kind")->as_str() == "launch:done") {
        const json::Value* error = payload.find("error");
        return error && error->find("message") ? std::string(*error->find("message")->as_str()) : "no error";
      }
    }
  }
  void make(std::string id, InstallState state, Loader loader = Loader::vanilla) {
    Instance instance = default_instance();
    instance.id = id;
    instance.name = id;
    instance.minecraft = "1.21.1";
    instance.loader = loader;
    auto made = create_instance(t.state->core, instance);
    ASSERT_TRUE(made) << made.error().display();
    made->state = std::move(state);
    ASSERT_TRUE(save_instance(t.state->core, *made));
  }

  test::TestApp t;
};

TEST_F(GameCommands, LaunchRefusalsEndTheTask) {
  make("incomplete", InstallState::incomplete("Download OptiFine by hand."));
  make("unsupported", InstallState{InstallStatus::unsupported_loader, {}, "Forge", "47.2.0"});
  make("fresh", InstallState::of(InstallStatus::new_));
  make("quilt", InstallState::of(InstallStatus::ready), Loader::quilt);
  make("noversion", InstallState::of(InstallStatus::ready));
  make("running", InstallState::of(InstallStatus::ready));
  t.state->games->with([](GameMap& games) { games["running"] = std::make_shared<RunningGame>(); });

  EXPECT_EQ(launch_error("incomplete"), "Installation is incomplete: Download OptiFine by hand.");
  EXPECT_EQ(launch_error("unsupported"), "Forge 47.2.0 instances cannot be launched yet.");
  EXPECT_EQ(launch_error("fresh"), "Instance is not ready");
  EXPECT_EQ(launch_error("quilt"), "Instance is not ready");
  EXPECT_EQ(launch_error("running"), "This instance is already running.");
  EXPECT_NE(launch_error("noversion"), "no error");  // the version file is missing
  EXPECT_EQ(launch_error("../x"), "../x is not a valid name");
  // Nothing of a failed start stays behind.
  EXPECT_EQ(t.state->games->with([](const GameMap& games) { return games.size(); }), 1u);
  EXPECT_TRUE(t.state->tasks.with([](const auto& tasks) { return tasks.empty(); }));
}

TEST_F(GameCommands, LogsAndStops) {
  EXPECT_EQ(json::write_compact(ok("game_log", R"({"id":"never"})")), "[]");
  t.state->game_logs->with([](GameLogMap& logs) { logs["a"] = {"one", "two"}; });
  EXPECT_EQ(json::write_compact(ok("game_log", R"({"id":"a"})")), R"(["one","two"])");

  EXPECT_TRUE(ok("log_stream", R"({"enabled":true})").is_null());
  EXPECT_TRUE(t.state->live_logs->load());
  EXPECT_TRUE(ok("log_stream", R"({"enabled":false})").is_null());
  EXPECT_FALSE(t.state->live_logs->load());

  EXPECT_TRUE(ok("stop_game", R"({"id":"a"})").is_null());
  EXPECT_TRUE(ok("stop_game", R"({"id":"a"})").is_null());
}

TEST_F(GameCommands, MemoryPlanArgument) {
  const json::Value plan = ok("memory_plan", R"({"workload":{"kind":"modpack","mods":0}})");
  ASSERT_TRUE(plan.is_object());
  EXPECT_GE(plan.find("recommended_mb")->as_u64().value_or(0), 1024u);
  EXPECT_TRUE(plan.find("reason")->as_string());
  EXPECT_TRUE(ok("memory_plan", R"({"workload":{"kind":"optimized","mods":null}})").is_object());
  EXPECT_FALSE(call("memory_plan", R"({"workload":{"kind":"modpack"}})").ok);
}

}  // namespace
}  // namespace kavro

namespace kavro {
namespace {

class GameObserverTest : public ::testing::Test {
 protected:
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : t.sink->events()) out.push_back(e.name + ":" + e.text);
    return out;
  }
  test::TestApp t;
};

TEST_F(GameObserverTest, BenchmarkPhasesComeBeforeTheirBatch) {
  t.state->live_logs->store(true);
  auto observer = make_game_observer(t.app, *t.state, "i", true);
  observer->on_event(GameStarted{42});
  observer->on_event(GameLog{{"x KAVRO_BENCH_PHASE  warmup done", "KAVRO_BENCH_RESULT saved", "plain",
                              "KAVRO_BENCH_PHASE run KAVRO_BENCH_RESULT"}});
  t.state->games->with([](GameMap& games) { games["i"] = std::make_shared<RunningGame>(); });
  observer->on_event(GameExited{std::nullopt, nullptr, 7});
  EXPECT_EQ(names(), (std::vector<std::string>{
                         R"(game:{"instance":"i","event":{"event":"started","pid":42}})",
                         R"(bench:{"instance":"i","phase":"warmup"})",
                         R"(bench:{"instance":"i","phase":"saved"})",
                         R"(bench:{"instance":"i","phase":"run"})",
                         R"(game:{"instance":"i","event":{"event":"log","lines":["x KAVRO_BENCH_PHASE  warmup done","KAVRO_BENCH_RESULT saved","plain","KAVRO_BENCH_PHASE run KAVRO_BENCH_RESULT"]}})",
                         R"(bench:{"crashed":false,"instance":"i","phase":"exited"})",
                         R"(game:{"instance":"i","event":{"event":"exited","code":null,"crash":null,"play_secs":7}})",
                     }));
  EXPECT_TRUE(t.state->games->with([](const GameMap& games) { return games.empty(); }));
}

TEST_F(GameObserverTest, RecentLinesWithoutLiveLogAndPlayTime) {
  Instance instance = default_instance();
  instance.id = "i";
  instance.name = "i";
  instance.minecraft = "1.21.1";
  ASSERT_TRUE(create_instance(t.state->core, instance));

  auto observer = make_game_observer(t.app, *t.state, "i", false);
  std::vector<std::string> batch;
  for (int k = 1; k <= 4001; ++k) batch.push_back("line" + std::to_string(k));
  observer->on_event(GameLog{batch});
  observer->on_event(GameLog{{"KAVRO_BENCH_PHASE warmup"}});
  const auto lines = t.state->game_logs->with([](const GameLogMap& logs) { return logs.at("i"); });
  ASSERT_EQ(lines.size(), 4000u);
  EXPECT_EQ(lines.front(), "line3");
  EXPECT_EQ(lines.back(), "KAVRO_BENCH_PHASE warmup");
  EXPECT_TRUE(names().empty());  // live log off, no benchmark

  observer->on_event(GameExited{0, nullptr, 30});
  observer->on_event(GameExited{0, nullptr, 12});
  EXPECT_EQ(load_instance(t.state->core, "i")->play_time_secs, 42u);
}

}  // namespace
}  // namespace kavro
