// Through kavro-driver with the fake game as the client jar of a Fabric instance installed on disk: a benchmark
// run from its properties to its listed result files, and a crash report that outlives the driver process.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "core/app/context.hpp"
#include "core/instance/instance_store.hpp"
#include "core/json/json.hpp"
#include "support/driver_process.hpp"
#include "support/fake_game.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::DriverProcess;

// Both constants are joined in SetUp to the profile name "fabric-loader-0.16.5-1.21.1". The
// profile below spells the same id and parent out literally, as do the companion jar names and the
// manifest of the VulkanMod test, so a change of version has to reach those literals too.
constexpr char kGame[] = "1.21.1";
constexpr char kLoader[] = "0.16.5";

// The profile names no download either (see kFakeGameVersionFile).
constexpr char kFabricProfile[] = R"({
  "id": "fabric-loader-0.16.5-1.21.1",
  "inheritsFrom": "1.21.1",
  "type": "release",
  "mainClass": "FakeGame",
  "libraries": []
})";

// Turns a missing key (null pointer) and a value that is no string into the empty string, so one
// lookup can be passed in unchecked and a comparison with a non-empty text simply fails. It covers
// the last step of a chain alone: in find("a")->find("b") the first result is still dereferenced.
std::string text_of(const json::Value* value) {
  return value && value->as_string() ? std::string(*value->as_string()) : std::string();
}

// GoogleTest builds a new fixture for each test, so each one has its own home folder, instance and
// driver process. Tests steer the game through script(), send requests through result() or
// driver->call(), and follow a task through the events kept in driver->events.
class BenchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT leaves SetUp at once and GoogleTest then does not run the test
    // body. That matters here because the driver is created in the last step: before it, the
    // optional is empty and must not be dereferenced.
    if (!test::jdk_available()) GTEST_SKIP() << "needs a JDK (javac, jar)";
    ASSERT_TRUE(test::install_fake_game(KAVRO_FAKEGAME_SOURCE, scratch / "classes", home.path()));
    // The fake game plays the companion's part; the jar only has to be where a build that has one keeps it.
    test::write_file(home / "bundled" / "videruzurav-1.21.1.jar", "companion jar for tests");
    // The version folder and the JSON file inside it carry the same name, as in versions/X/X.json,
    // which is how the game's launcher layout finds a profile by its id.
    const std::string profile = std::string("fabric-loader-") + kLoader + "-" + kGame;
    test::write_file(home / "versions" / profile / (profile + ".json"), kFabricProfile);

    // The instance is written in this process with the store's own functions, not through driver
    // requests, so a test starts from an installed instance without running an install.
    CoreContext core;
    core.home = home.path();
    core.clock = std::make_shared<ManualClock>();
    Instance record = default_instance();
    record.name = "Bench";
    record.minecraft = kGame;
    record.loader = Loader::fabric;
    record.companion = true;
    auto made = create_instance(core, record);
    // From here on the returned record is used, not the one passed in: its id names the instance
    // folder. The remaining fields are set on it and saved a second time, since create_instance
    // has already run without them.
    ASSERT_TRUE(made) << made.error().display();
    made->loader_version = kLoader;
    made->state = InstallState::of(InstallStatus::ready);
    made->java_path = java_of_the_jdk().string();
    // The same 256 comes back in the first test as the tag memory_mb=256, so the two have to
    // change together.
    made->memory_mb = 256;
    ASSERT_TRUE(save_instance(test::instance_folder(core.home, made->id), *made));
    instance_id = made->id;
    start_driver();
  }

  // The JDK's own java (its release file tells the install check the Java version).
  static fs::path java_of_the_jdk() {
    std::error_code error;
    // /usr/bin/java is commonly a chain of symbolic links. Resolving it gives the path inside the
    // JDK, from which the release file can be reached. The error_code overload reports a failure
    // without throwing, and the unresolved path is then used.
    const fs::path found = fs::canonical("/usr/bin/java", error);
    return error ? fs::path("/usr/bin/java") : found;
  }

  // Calling this again destroys the earlier DriverProcess before the new one is built over the
  // same home folder. Pointers that event_from returned from the old object's events are dangling
  // after that, so copy what is still needed first.
  void start_driver() { driver.emplace(DriverProcess::Options{home.path(), {}, {}}); }

  fs::path game_folder() const { return home / "instances" / instance_id / "minecraft"; }
  fs::path instance_folder() const { return home / "instances" / instance_id; }
  void script(std::string_view properties) { test::write_file(game_folder() / "fakegame.properties", properties); }
  // The id is put between the quotes as it stands, so this relies on instance ids without quotes
  // or backslashes.
  std::string id_args() const { return R"({"id": ")" + instance_id + R"("})"; }

  // For requests that are expected to succeed. A refusal is recorded with EXPECT, so the test goes
  // on with a null value. A null return can therefore mean a null result or no result at all; the
  // ok check is what tells them apart. Tests that expect a refusal use driver->call() directly.
  json::Value result(std::string_view cmd, std::string_view args = "{}") {
    const json::Value answer = driver->call(++request_id, cmd, args);
    const json::Value* ok = answer.find("ok");
    EXPECT_TRUE(ok && ok->as_bool() == true) << cmd << ": " << json::write_compact(answer);
    const json::Value* value = answer.find("result");
    return value ? *value : json::Value();
  }

  // Reads events (keeping them in driver->events) until one from index `from` on satisfies the predicate.
  const json::Value* event_from(std::size_t from, const std::function<bool(const json::Value&)>& pred) {
    // Stored events are looked at first, and a line is read only when the index has reached the
    // end of the list. The predicate sees each event once and in order, which run_task needs
    // because its predicate keeps state. The returned pointer points into the vector, so a later
    // push_back may invalidate it.
    for (std::size_t i = from;; ++i) {
      while (i >= driver->events.size()) {
        // The 120 seconds apply to one line, not to the whole wait: a task that keeps sending
        // lines can run longer, while a silent one fails here.
        const auto line = driver->read_line(std::chrono::seconds(120));
        if (!line) {
          ADD_FAILURE() << "event not seen";
          return nullptr;
        }
        auto value = json::parse(*line);
        // Lines that do not parse or carry no "event" key are dropped, so indexes into
        // driver->events count events alone.
        if (value && value->find("event")) driver->events.push_back(std::move(*value));
      }
      if (pred(driver->events[i])) return &driver->events[i];
    }
  }

  // Runs one task to its end: answers the payload of its "{kind}:done" event and the events that came with it.
  std::pair<json::Value, std::vector<json::Value>> run_task(std::string_view cmd, std::string_view args,
                                                            std::string_view kind) {
    // Taken before the request is sent, so events that are stored while the answer is awaited are
    // still within the range that is searched and returned.
    const std::size_t from = driver->events.size();
    const json::Value answer = result(cmd, args);
    // The answer to a command that starts a task is the task's id as a plain string. The done
    // event is matched on this id as well as on its kind, so another task's end cannot be mistaken
    // for it.
    const std::string task = text_of(&answer);
    const std::string done_kind = std::string(kind) + ":done";
    bool exited = false;
    std::optional<json::Value> done;
    // The game's exit and the task's end come in either order; both are needed.
    event_from(from, [&](const json::Value& e) {
      const json::Value* payload = e.find("payload");
      if (!payload) return false;
      const std::string name = text_of(e.find("event"));
      if (name == "game" && text_of(payload->find("event")->find("event")) == "exited") exited = true;
      if (name == "task" && text_of(payload->find("id")) == task && text_of(payload->find("kind")) == done_kind)
        done = *payload;
      return exited && done;
    });
    // The predicate's captures tell the outcome, not event_from's return value. If reading stopped
    // before both conditions held but the task's end was seen, the pair is still filled; without
    // the task's end it is empty and the caller's assertion on "error" fails.
    if (!done) return {};
    return {std::move(*done),
            std::vector<json::Value>(driver->events.begin() + static_cast<std::ptrdiff_t>(from), driver->events.end())};
  }

  test::ScratchDir scratch;
  test::ScratchDir home;
  std::optional<DriverProcess> driver;
  std::string instance_id;
  int request_id = 0;
};

TEST_F(BenchEndToEnd, RunsReportTheirPhasesAndLeaveResultFiles) {
  // Log lines have to be asked for before the game starts: this test reads the fake game's output
  // from the "log" events, while the auto-tune test, which leaves this request out, expects none.
  result("log_stream", R"({"enabled": true})");
  // The id and creation time given to the fake game reappear in the result list below: "first" as
  // the id and in the file name result-first.json, 1700000000 as "created".
  script("mode=exit\nbench.result=first\nbench.created=1700000000\n");
  // Two inputs are adjusted on the way to the game. The 5 seconds arrive as run=10, and the label
  // Quick "run" arrives as Quick run, without its quotes.
  const auto [first, events] = run_task(
      "benchmark_run", R"({"id": ")" + instance_id + R"(", "seconds": 5, "label": "Quick \"run\""})", "benchmark");
  ASSERT_TRUE(first.find("error") && first.find("error")->is_null()) << json::write_compact(first);
  EXPECT_EQ(first.find("result")->find("demo")->as_bool(), true);  // no account is signed in

  std::vector<std::string> phases;
  std::vector<std::string> lines;
  for (const auto& e : events) {
    const json::Value& payload = *e.find("payload");
    if (text_of(e.find("event")) == "bench") {
      EXPECT_EQ(text_of(payload.find("instance")), instance_id);
      phases.push_back(text_of(payload.find("phase")));
      if (phases.back() == "exited") {
        EXPECT_EQ(payload.find("crashed")->as_bool(), false);
      }
    } else if (text_of(e.find("event")) == "game" && text_of(payload.find("event")->find("event")) == "log") {
      for (const auto& line : *payload.find("event")->find("lines")->as_array()) lines.push_back(text_of(&line));
    }
  }
  // Comparing the whole vector fixes the order and also catches a phase that is missing or
  // reported twice.
  EXPECT_EQ(phases, (std::vector<std::string>{"world", "measure", "saved", "exited"}));
  const auto told =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("FAKEGAME bench "); });
  // An ASSERT, since the next step dereferences the iterator.
  ASSERT_NE(told, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_EQ(*told,
            "FAKEGAME bench create=Kavro Benchmark:20261031 run=10 tags={content=0, gc=zgcgenerational, "
            "label=Quick run, memory_mb=256, preset=competitive, profiles=base}");
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("demo=true") != std::string::npos; }),
            lines.end());

  // The later creation time makes this the newest result, which the list is expected to put at
  // index 0.
  script("mode=exit\nbench.result=second\nbench.created=1800000000\n");
  // The upper end of the range: 5000 seconds are listed as 600. The label is left out, so the
  // preset's name, "competitive", takes its place in the tags.
  const auto second = run_task("benchmark_run", R"({"id": ")" + instance_id + R"(", "seconds": 5000})", "benchmark");
  ASSERT_TRUE(second.first.find("error") && second.first.find("error")->is_null());

  const json::Value listed = result("benchmark_results", id_args());
  ASSERT_TRUE(listed.as_array() && listed.as_array()->size() == 2) << json::write_compact(listed);
  const json::Value& newest = (*listed.as_array())[0];
  const json::Value& oldest = (*listed.as_array())[1];
  EXPECT_EQ(text_of(newest.find("id")), "second");
  EXPECT_EQ(newest.find("seconds")->as_u64(), 600u);
  EXPECT_EQ(text_of(newest.find("tags")->find("label")), "competitive");  // no label: the preset
  EXPECT_EQ(text_of(oldest.find("id")), "first");
  EXPECT_EQ(oldest.find("created")->as_i64(), 1700000000);
  EXPECT_EQ(text_of(oldest.find("label")), "Quick run");
  EXPECT_EQ(json::write_compact(*oldest.find("series")), "[[0.0,140.0],[1.0,148.0]]");

  // A deletion answers with null, so the effect is checked twice: the file is gone from the game
  // folder, and the list holds the second result alone.
  EXPECT_TRUE(result("benchmark_delete", R"({"id": ")" + instance_id + R"(", "result": "first"})").is_null());
  EXPECT_FALSE(fs::exists(game_folder() / "kavro-bench" / "result-first.json"));
  const json::Value left = result("benchmark_results", id_args());
  ASSERT_EQ(left.as_array()->size(), 1u);
  EXPECT_EQ(text_of((*left.as_array())[0].find("id")), "second");
}

TEST_F(BenchEndToEnd, WithoutTheCompanionJarNeitherABenchmarkNorAnAutotuneStarts) {
  // The driver is already running at this point, so the refusal depends on the jar being looked
  // for when the request comes in, not once at start-up.
  fs::remove(home / "bundled" / "videruzurav-1.21.1.jar");
  // An unfinished JSON object that each case closes itself: the benchmark adds a null label first,
  // the auto-tune takes just the brace.
  const std::string id = R"({"id": ")" + instance_id + R"(", "seconds": 30)";
  for (const auto& [cmd, args] :
       {std::pair<std::string, std::string>{"benchmark_run", id + R"(, "label": null})"}, {"autotune_run", id + "}"}}) {
    const json::Value answer = driver->call(++request_id, cmd, args);
    EXPECT_EQ(json::write_compact(*answer.find("ok")), "false") << cmd;
    const json::Value* error = answer.find("error");
    ASSERT_TRUE(error) << cmd;
    EXPECT_EQ(text_of(error->find("message")),
              "In-game benchmarks need the Kavro companion mod, which is not available in this build.");
  }
  // A refused request must leave nothing behind: no instance counted as running and no result
  // folder in the game folder.
  EXPECT_EQ(json::write_compact(*result("bootstrap").find("running")), "[]");
  EXPECT_FALSE(fs::exists(game_folder() / "kavro-bench"));
}

TEST_F(BenchEndToEnd, ACrashReportOutlivesTheDriverUntilDismissed) {
  script("mode=crash\ncode=3\n");
  const auto [done, events] = run_task("launch_game", R"({"id": ")" + instance_id + R"(", "demo": true})", "launch");
  // Copied out of the events, because restarting the driver further down destroys the list they
  // live in.
  json::Value crash;
  for (const auto& e : events)
    if (text_of(e.find("event")) == "game" && text_of(e.find("payload")->find("event")->find("event")) == "exited")
      crash = *e.find("payload")->find("event")->find("crash");
  ASSERT_TRUE(crash.is_object());
  EXPECT_NE(text_of(crash.find("crash_report")).find("crash-2030-01-01_00.00.00-client.txt"), std::string::npos);
  ASSERT_TRUE(fs::exists(instance_folder() / ".kavro" / "last-crash.json"));

  // Closing the input is the orderly way to end the driver, and exit code 0 confirms it. The wait
  // also makes sure the old process is gone before a second one opens the same home folder.
  driver->close_input();
  EXPECT_EQ(driver->wait(), 0);
  start_driver();
  // The new process never saw the crash, so an equal answer can come only from what was stored on
  // disk. Comparing the compact texts covers the nested fields as well.
  const json::Value stored = result("last_crash", id_args());
  EXPECT_EQ(json::write_compact(stored), json::write_compact(crash));

  EXPECT_TRUE(result("crash_dismiss", id_args()).is_null());
  EXPECT_FALSE(fs::exists(instance_folder() / ".kavro" / "last-crash.json"));
  EXPECT_TRUE(result("last_crash", id_args()).is_null());
}

// ---- auto-tune: one game per combination, the fastest kept, the player's setup put back after a failed run ----

class AutotuneEndToEnd : public BenchEndToEnd {
 protected:
  // Real option files of a player, and a start that names its own preset.
  void seed_player_setup() {
    // After the driver's start-up, which clears leftover temporary files such as the record's own.
    (void)result("bootstrap");
    // These two files, the preset and the profiles are what a failed or cancelled tuning has to
    // restore. The preset "quality" is none of those the tuning tries, so a setup that was not put
    // back shows up.
    test::write_file(game_folder() / "options.txt", kOptions);
    test::write_file(game_folder() / "config" / "sodium-options.json", kSodium);
    auto record = load_instance(test::instance_folder(home.path(), instance_id));
    // An ASSERT in a helper leaves the helper alone; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(record);
    record->preset = "quality";
    record->perf_profiles = {"base", "quality-shaders"};
    ASSERT_TRUE(save_instance(test::instance_folder(home.path(), instance_id), *record));
  }

  // Besides comparing the seeded values, this checks that two files the seeding never wrote are
  // absent: a restore has to delete what the tuning added, not just rewrite what it changed. The
  // empty "running" list shows that no game is left over.
  void expect_player_setup_back() {
    EXPECT_EQ(test::read_file(game_folder() / "options.txt"), kOptions);
    EXPECT_EQ(test::read_file(game_folder() / "config" / "sodium-options.json"), kSodium);
    EXPECT_FALSE(fs::exists(game_folder() / "config" / "sodium-extra-options.json"));
    EXPECT_FALSE(fs::exists(instance_folder() / ".kavro" / "preset-state.json"));
    auto record = load_instance(test::instance_folder(home.path(), instance_id));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->preset, std::optional<std::string>("quality"));
    EXPECT_EQ(record->perf_profiles, (std::vector<std::string>{"base", "quality-shaders"}));
    const json::Value bootstrap = result("bootstrap");
    const json::Value* running = bootstrap.find("running");
    ASSERT_TRUE(running);
    EXPECT_EQ(json::write_compact(*running), "[]");
  }

  // Keeps the messages that mark a tuning's steps and drops others, so extra progress texts do not
  // disturb the exact comparisons. The order of the conditions matters: "progress" may be missing
  // or null and is dereferenced after both checks.
  std::vector<std::string> progress_messages(const std::vector<json::Value>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      const json::Value* payload = e.find("payload");
      if (text_of(e.find("event")) != "task" || !payload->find("progress") || payload->find("progress")->is_null())
        continue;
      const std::string message = text_of(payload->find("progress")->find("message"));
      if (message.starts_with("Run ") || message.starts_with("Restoring") || message.starts_with("Applying"))
        out.push_back(message);
    }
    return out;
  }

  // Runs an auto-tune to its done event (every run's game has exited by then).
  std::pair<json::Value, std::vector<json::Value>> autotune() {
    const std::size_t from = driver->events.size();
    // text_of takes a pointer, but result() returns a temporary whose address cannot be taken. The
    // cast makes it an lvalue; the temporary lives to the end of the full expression, and by then
    // text_of has copied the string.
    const std::string task = text_of(
        &static_cast<const json::Value&>(result("autotune_run", R"({"id": ")" + instance_id + R"(", "seconds": 5})")));
    const json::Value* done = event_from(from, [&](const json::Value& e) {
      const json::Value* payload = e.find("payload");
      return text_of(e.find("event")) == "task" && payload && text_of(payload->find("id")) == task &&
             text_of(payload->find("kind")) == "autotune:done";
    });
    if (!done) return {};
    return {*done->find("payload"),
            std::vector<json::Value>(driver->events.begin() + static_cast<std::ptrdiff_t>(from), driver->events.end())};
  }

  static constexpr char kOptions[] = "version:3955\nrenderDistance:14\nmaxFps:260\ngraphicsMode:1\nguiScale:3\n";
  static constexpr char kSodium[] = "{\n  \"quality\": {\n    \"weather_quality\": \"FAST\"\n  }\n}\n";
};

TEST_F(AutotuneEndToEnd, MeasuresEachCombinationAndKeepsTheFastest) {
  // The two numbers of a preset are its average and its 1% low, as the expected result shows. With
  // equal lows of 100, the higher average of 250 makes "balanced" win over 200.
  script("bench.result=per-run\nbench.fps.competitive=200.0,100.0\nbench.fps.balanced=250.0,100.0\n");
  const auto [done, events] = autotune();
  ASSERT_TRUE(done.find("error") && done.find("error")->is_null()) << json::write_compact(done);
  EXPECT_EQ(json::write_compact(*done.find("result")),
            R"({"best":"run-balanced","preset":"balanced","renderer":"sodium","runs":[)"
            R"({"avg_fps":200.0,"id":"run-competitive","low1_fps":100.0,"preset":"competitive","renderer":"sodium"},)"
            R"({"avg_fps":250.0,"id":"run-balanced","low1_fps":100.0,"preset":"balanced","renderer":"sodium"}]})");
  EXPECT_EQ(progress_messages(events),
            (std::vector<std::string>{"Run 1 of 2: preparing Auto-tune: Sodium \u00b7 Competitive",
                                      "Run 1 of 2: measuring Auto-tune: Sodium \u00b7 Competitive",
                                      "Run 2 of 2: preparing Auto-tune: Sodium \u00b7 Balanced",
                                      "Run 2 of 2: measuring Auto-tune: Sodium \u00b7 Balanced",
                                      "Applying the fastest combination"}));

  std::vector<std::string> game_events;
  std::vector<std::string> phases;
  for (const auto& e : events) {
    const json::Value& payload = *e.find("payload");
    if (text_of(e.find("event")) == "bench") phases.push_back(text_of(payload.find("phase")));
    if (text_of(e.find("event")) != "game") continue;
    const json::Value& event = *payload.find("event");
    game_events.push_back(text_of(event.find("event")));
    if (game_events.back() == "exited") {
      EXPECT_EQ(json::write_compact(event), R"({"code":0,"crash":null,"event":"exited","play_secs":0})");
    }
  }
  // The order shows that the first game has ended before the second one starts; overlapping runs
  // would distort each other's measurement.
  EXPECT_EQ(game_events, (std::vector<std::string>{"started", "exited", "started", "exited"}));  // no log lines
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "exited"), 2);

  auto record = load_instance(test::instance_folder(home.path(), instance_id));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->preset, std::optional<std::string>("balanced"));
  EXPECT_EQ(record->perf_profiles, std::vector<std::string>{"base"});
  // After a success this file stays and names the winner. After a failed or cancelled run it must
  // not exist, see expect_player_setup_back.
  EXPECT_NE(test::read_file(instance_folder() / ".kavro" / "preset-state.json").find("\"balanced\""),
            std::string::npos);
  // Each run's game wrote its own log, and each run was told its combination.
  std::size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(instance_folder() / ".kavro" / "logs"))
    logs += entry.path().filename().string().starts_with("autotune-");
  EXPECT_GE(logs, 1u);  // runs within one second share a name
  EXPECT_TRUE(fs::exists(game_folder() / "kavro-bench" / "result-run-competitive.json"));
}

TEST_F(AutotuneEndToEnd, AManifestThatOffersVulkanModAddsItsTwoRuns) {
  test::write_file(home / "bundled" / "versions.json",
                   R"({"default": "1.21.1", "targets": [{"minecraft": "1.21.1", "label": "Minecraft 1.21.1",
                       "loaders": ["fabric"], "fabric_loader": "0.16.5", "perf_manifest": "perf-1.21.1-fabric.json",
                       "companion_jar": "videruzurav-1.21.1.jar", "java_major": 21}]})");
  // The manifest names a "vulkan" profile beside "base", and both are empty, so the extra renderer
  // is offered without a mod to download.
  test::write_file(home / "bundled" / "perf-1.21.1-fabric.json",
                   R"({"id": "perf-1.21.1-fabric", "minecraft": "1.21.1", "loader": "fabric",
                       "loader_version": "0.16.5", "generated_at": "2026-01-01T00:00:00+00:00",
                       "profiles": {"base": [], "vulkan": []}, "conflicts": [], "mods": []})");
  // The highest average, 310 for balanced on Vulkan, does not win: competitive with 300 and a 1%
  // low of 140 beats it with its low of 120. The choice therefore cannot rest on the average
  // alone.
  script(
      "bench.result=per-run\nbench.fps.competitive=200.0,100.0\nbench.fps.balanced=250.0,100.0\n"
      "bench.fps.competitive.vulkan=300.0,140.0\nbench.fps.balanced.vulkan=310.0,120.0\n");
  const auto [done, events] = autotune();
  ASSERT_TRUE(done.find("error") && done.find("error")->is_null()) << json::write_compact(done);
  EXPECT_EQ(
      json::write_compact(*done.find("result")),
      R"({"best":"run-competitive-vulkan","preset":"competitive","renderer":"vulkan","runs":[)"
      R"({"avg_fps":200.0,"id":"run-competitive","low1_fps":100.0,"preset":"competitive","renderer":"sodium"},)"
      R"({"avg_fps":250.0,"id":"run-balanced","low1_fps":100.0,"preset":"balanced","renderer":"sodium"},)"
      R"({"avg_fps":300.0,"id":"run-competitive-vulkan","low1_fps":140.0,"preset":"competitive",)"
      R"("renderer":"vulkan"},)"
      R"({"avg_fps":310.0,"id":"run-balanced-vulkan","low1_fps":120.0,"preset":"balanced","renderer":"vulkan"}]})");
  const auto messages = progress_messages(events);
  // Four runs with two messages each and one for applying the winner make nine. Run 4 starts at
  // index 2 * (4 - 1) = 6.
  ASSERT_EQ(messages.size(), 9u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[6], "Run 4 of 4: preparing Auto-tune: VulkanMod \u00b7 Balanced");
  EXPECT_EQ(messages[8], "Applying the fastest combination");
  std::size_t started = 0;
  for (const auto& e : events)
    started +=
        text_of(e.find("event")) == "game" && text_of(e.find("payload")->find("event")->find("event")) == "started";
  EXPECT_EQ(started, 4u);

  auto record = load_instance(test::instance_folder(home.path(), instance_id));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->preset, std::optional<std::string>("competitive"));
  EXPECT_EQ(record->perf_profiles, (std::vector<std::string>{"base", "vulkan"}));
}

TEST_F(AutotuneEndToEnd, AFailedRunPutsThePlayersSetupBackByteForByte) {
  seed_player_setup();
  struct Case {
    const char* script;
    const char* error;
  };
  // The first case fails in the second run, after competitive has been measured; the second fails
  // in the first run, where the game exits without writing a result. The crash text ends in a
  // colon because details follow, hence the comparison by prefix below.
  const Case cases[] = {
      {"bench.result=per-run\nmode.balanced=crash\n",
       "Minecraft crashed during the Auto-tune: Sodium \u00b7 Balanced run: "},
      {"mode=exit\n", "The Auto-tune: Sodium \u00b7 Competitive run ended without a result."},
  };
  // The setup is seeded once, before the loop, so the second case also depends on the first having
  // restored it completely.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // A result of the same combination created in the run's first second counts as the run's own: results an
    // earlier case left may not be taken for this case's runs.
    fs::remove_all(game_folder() / "kavro-bench");
    script(c.script);
    const auto [done, events] = autotune();
    const json::Value* error = done.find("error");
    ASSERT_TRUE(error && error->is_object()) << json::write_compact(done);
    EXPECT_TRUE(text_of(error->find("message")).starts_with(c.error)) << text_of(error->find("message"));
    const auto messages = progress_messages(events);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Restoring your previous setup");
    expect_player_setup_back();
  }
}

TEST_F(AutotuneEndToEnd, CancellingStopsTheRunsGameAndPutsTheSetupBack) {
  seed_player_setup();
  // The wait mode keeps the first run's game open, which leaves time for the refused request and
  // the cancellation.
  script("bench.result=per-run\nmode.competitive=wait\n");
  const std::size_t from = driver->events.size();
  const std::string task = text_of(
      &static_cast<const json::Value&>(result("autotune_run", R"({"id": ")" + instance_id + R"(", "seconds": 5})")));
  // The game is up once it reports its first phase; the companion has written its result by then.
  event_from(from, [&](const json::Value& e) { return text_of(e.find("event")) == "bench"; });
  // While the run's game is up, the instance counts as running.
  const json::Value refused =
      driver->call(++request_id, "autotune_run", R"({"id": ")" + instance_id + R"(", "seconds": 5})");
  EXPECT_NE(json::write_compact(refused).find("Close Minecraft first."), std::string::npos)
      << json::write_compact(refused);
  result("task_cancel", R"({"id": ")" + task + R"("})");
  // Searches again from the same index, so a done event that was stored during the requests above
  // is found too.
  const json::Value* done = event_from(from, [&](const json::Value& e) {
    const json::Value* payload = e.find("payload");
    return text_of(e.find("event")) == "task" && text_of(payload->find("kind")) == "autotune:done";
  });
  ASSERT_TRUE(done);
  // A cancelled tuning still ends with a done event, and the cancellation is reported as its
  // error.
  EXPECT_EQ(text_of(done->find("payload")->find("error")->find("kind")), "cancelled");
  expect_player_setup_back();
}

}  // namespace
}  // namespace kavro
