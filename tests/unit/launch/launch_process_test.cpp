#include "core/launch/launch_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// Time moves only by the run's own waits; each wait yields so the readers get to run.
class YieldingClock final : public Clock {
 public:
  Instant now() const override { return manual_.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return manual_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    manual_.sleep_for(duration);
    std::this_thread::yield();
  }
  std::chrono::nanoseconds slept() const { return manual_.slept(); }

 private:
  ManualClock manual_;
};

struct Recorder : GameObserver {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<GameEventKind> events;

  void on_event(GameEventKind event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }

  // Waits (without a clock of its own: the run's threads decide) until the exit has been reported.
  std::vector<GameEventKind> until_exited() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !events.empty() && std::holds_alternative<GameExited>(events.back()); });
    return events;
  }

  // Waits until some log batch has been reported.
  void until_logged() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] {
      return std::any_of(events.begin(), events.end(),
                         [](const auto& e) { return std::holds_alternative<GameLog>(e); });
    });
  }
};

std::vector<std::string> all_lines(const std::vector<GameEventKind>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (const auto* log = std::get_if<GameLog>(&e)) out.insert(out.end(), log->lines.begin(), log->lines.end());
  return out;
}

int count_ready(const std::vector<GameEventKind>& events) {
  int n = 0;
  for (const auto& e : events) n += std::holds_alternative<GameReady>(e);
  return n;
}

struct ProcessTest : ::testing::Test {
  test::ScratchDir scratch;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  SpawnOptions options{std::make_shared<YieldingClock>(), {}};

  LaunchCommand shell(std::string script) {
    fs::create_directories(scratch / "game");
    return LaunchCommand{"/bin/sh", {"-c", std::move(script)}, scratch / "game", {{"KAVRO_INSTANCE", "inst"}}};
  }
  fs::path log_path() const { return scratch.path() / ".kavro" / "logs" / "launch-1.log"; }

  std::vector<GameEventKind> run(std::string script) {
    auto process = spawn_game(shell(std::move(script)), log_path(), recorder, options);
    EXPECT_TRUE(process) << process.error().display();
    return recorder->until_exited();
  }
};

TEST_F(ProcessTest, LinesAreCleanedLoggedAndBatched) {
  const auto events = run(R"(printf 'a\r\nb  \t\n\n\377x\n   lead\nSound engine started\n'; printf 'tail')");
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<GameStarted>(events.front()));
  EXPECT_GT(std::get<GameStarted>(events.front()).pid, 0u);
  const std::vector<std::string> expected = {"a", "b", "", "\xEF\xBF\xBDx", "   lead", "Sound engine started", "tail"};
  EXPECT_EQ(all_lines(events), expected);
  EXPECT_EQ(count_ready(events), 1);
  const auto& exited = std::get<GameExited>(events.back());
  EXPECT_EQ(exited.code, 0);
  EXPECT_EQ(exited.crash, nullptr);
  EXPECT_EQ(test::read_file(log_path()), "a\nb\n\n\xEF\xBF\xBDx\n   lead\nSound engine started\ntail\n");
}

TEST_F(ProcessTest, ReadinessOnceAcrossStreamsAndInsideLog4jEvents) {
  const auto events = run(
      R"(echo 'Backend library: LWJGL' >&2; printf '<log4j:Event logger="a.B" timestamp="0" level="INFO" thread="t">\n<log4j:Message><![CDATA[Created: 1024x768]]></log4j:Message>\n</log4j:Event>\n')");
  EXPECT_EQ(count_ready(events), 1);
  EXPECT_THAT(all_lines(events), ::testing::UnorderedElementsAre(
                                     "Backend library: LWJGL", ::testing::EndsWith("[t/INFO] (B) Created: 1024x768")));
}

TEST_F(ProcessTest, SilentGameReportsStartAndExitOnly) {
  const auto events = run("exit 3");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<GameStarted>(events[0]));
  EXPECT_EQ(std::get<GameExited>(events[1]).code, 3);
}

TEST_F(ProcessTest, ExitWaitsForStreamsHeldByAChildOfTheGame) {
  // The shell ends at once; its background child keeps the output open and writes after that end.
  const auto events = run("(sleep 0.2; echo late) & echo early");
  EXPECT_THAT(all_lines(events), ElementsAre("early", "late"));
}

TEST_F(ProcessTest, EnvironmentDropsJavaOptionsAndAddsInstance) {
  ::setenv("_JAVA_OPTIONS", "-Xmx1M", 1);
  auto command = shell(R"(echo "J=${_JAVA_OPTIONS-unset} T=${JAVA_TOOL_OPTIONS-unset} K=$KAVRO_INSTANCE")");
  command.environment.emplace_back("JAVA_TOOL_OPTIONS", "-Dx");
  ASSERT_TRUE(spawn_game(command, log_path(), recorder, options));
  const auto events = recorder->until_exited();
  ::unsetenv("_JAVA_OPTIONS");
  EXPECT_THAT(all_lines(events), ElementsAre("J=unset T=unset K=inst"));
}

TEST_F(ProcessTest, AnalysisGetsTheLast200LinesAndTheCode) {
  std::vector<std::string> seen;
  std::optional<std::int32_t> code;
  options.analyze_exit = [&](std::optional<std::int32_t> c, const fs::path& dir, auto,
                             std::span<const std::string> lines) {
    code = c;
    seen.assign(lines.begin(), lines.end());
    EXPECT_EQ(dir, scratch / "game");
    return std::shared_ptr<CrashReport>();
  };
  run("i=1; while [ $i -le 250 ]; do echo line$i; i=$((i+1)); done; exit 1");
  EXPECT_EQ(code, 1);
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_EQ(seen.front(), "line51");
  EXPECT_EQ(seen.back(), "line250");
}

TEST_F(ProcessTest, StopEndsTheGameWithCodeOneAndNoAnalysis) {
  bool analyzed = false;
  options.analyze_exit = [&](auto, const auto&, auto, auto) {
    analyzed = true;
    return std::shared_ptr<CrashReport>();
  };
  auto process = spawn_game(shell("echo up; exec sleep 60"), log_path(), recorder, options);
  ASSERT_TRUE(process);
  kill_game(*process);
  const auto events = recorder->until_exited();
  EXPECT_EQ(std::get<GameExited>(events.back()).code, 1);
  EXPECT_FALSE(analyzed);
  kill_game(*process);  // after the exit: only the flag
  EXPECT_FALSE(process->child->pid);
}

// The end of the process wakes the run: no poll and no batch timer has to pass on its clock before the last lines
// and then the exit are reported.
TEST_F(ProcessTest, TheEndIsReportedWithItsLastLinesWithoutWaitingOnTheClock) {
  struct Case {
    std::string name;
    std::string script;
    bool stop;
    std::optional<std::int32_t> code;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ends by itself", "echo one; echo two >&2; printf last; exit 4", false, 4, {"one", "two", "last"}},
      {"stopped by the player", "echo up; exec sleep 60", true, 1, {"up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<YieldingClock>();
    auto recorder = std::make_shared<Recorder>();
    auto process = spawn_game(shell(c.script), log_path(), recorder, SpawnOptions{clock, {}});
    ASSERT_TRUE(process);
    if (c.stop) {
      recorder->until_logged();
      kill_game(*process);
    }
    const auto events = recorder->until_exited();
    EXPECT_THAT(all_lines(events), ::testing::UnorderedElementsAreArray(c.lines));
    EXPECT_EQ(std::get<GameExited>(events.back()).code, c.code);
    EXPECT_EQ(clock->slept(), 0ns);
  }
}

TEST_F(ProcessTest, StartFailures) {
  auto missing = spawn_game(LaunchCommand{scratch / "no-java", {}, scratch.path(), {}}, log_path(), recorder, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::invalid);
  EXPECT_EQ(missing.error().display(), "Java not found at " + (scratch / "no-java").string());

  auto no_folder = spawn_game(LaunchCommand{"/bin/sh", {}, scratch / "absent", {}}, log_path(), recorder, options);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, ErrorKind::io);
  EXPECT_TRUE(recorder->events.empty());
}

TEST(GameEnvironment, Table) {
  EXPECT_EQ(game_environment({"A=1", "_JAVA_OPTIONS=x", "JAVA_TOOL_OPTIONS=y", "B=2"},
                             {{"B", "3"}, {"_JAVA_OPTIONS", "z"}, {"KAVRO_INSTANCE", "i"}}),
            (std::vector<std::string>{"A=1", "B=3", "KAVRO_INSTANCE=i"}));
}

TEST(CleanOutputLine, TrimsEndAndMasks) {
  EXPECT_EQ(clean_output_line("  x \t\r"), "  x");
  EXPECT_EQ(clean_output_line("a\xE2\x80\x83"), "a");  // em space
  EXPECT_EQ(clean_output_line(""), "");
}

}  // namespace
}  // namespace kavro
