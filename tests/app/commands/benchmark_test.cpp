// benchmark_run: which instances may run a benchmark, the properties and tags of the run, demo mode from the
// accounts file, and the game task it starts.
#include "launcher/src/commands/benchmark.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_test_support.hpp"
#include "core/account/accounts.hpp"
#include "core/app/paths.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/presets.hpp"
#include "core/launch/memory.hpp"
#include "launcher/src/commands/game_task.hpp"

namespace kavro {
namespace {

// Checks how a benchmark request is built from files on disk and how the command turns it into a
// task. The fixture points the core state at a bundled folder with one companion jar, save writes
// an instance record into the scratch home, and request calls benchmark_request directly, which
// starts nothing. The request reads the instance, preset state, content lock and accounts file
// again on each call, so a test changes a file and asks once more. The last test goes through the
// dispatcher and follows the events to the end of the task.
class BenchmarkRun : public ::testing::Test {
 protected:
  // The companion jar for 1.21.1 lies in the home's bundled folder, as a build that has one puts it.
  BenchmarkRun() {
    t.state->core.companion_dirs = {t.home.path() / "bundled"};
    test::write_file(t.home.path() / "bundled" / "videruzurav-1.21.1.jar", "companion jar");
  }

  // Written to disk because benchmark_request gets just an id and loads the record itself. The
  // defaults describe an instance that is accepted, so a test names what differs. Saving the same
  // id again replaces the record.
  Instance save(std::string id, std::string minecraft = "1.21.1", Loader loader = Loader::fabric,
                bool companion = true) {
    Instance instance = default_instance();
    instance.id = std::move(id);
    // Copied from instance.id, since the parameter has already been moved from.
    instance.name = instance.id;
    instance.minecraft = std::move(minecraft);
    instance.loader = loader;
    instance.companion = companion;
    EXPECT_TRUE(save_instance(t.dir(instance.id), instance));
    return instance;
  }
  Result<LaunchRequest> request(std::string_view id, std::uint32_t seconds,
                                const std::optional<std::string>& label = std::nullopt) {
    return benchmark_request(t.state->core, id, seconds, label);
  }
  // The value of "-Dkavro.bench.{name}=" among the request's arguments.
  static std::string property(const LaunchRequest& request, std::string_view name) {
    const std::string prefix = "-Dkavro.bench." + std::string(name) + "=";
    for (const auto& arg : request.extra_jvm_args)
      if (arg.starts_with(prefix)) return arg.substr(prefix.size());
    return "<absent>";
  }

  test::TestApp t;
};

TEST_F(BenchmarkRun, OnlyModernFabricInstancesWithTheCompanionThisBuildHas) {
  // 1.14 and 1.13.2 get a jar too, so that the version rule shows on its own.
  test::write_file(t.home.path() / "bundled" / "versions.json",
                   R"({"default": "1.21.1", "targets": [], "companions": [
                       {"jar": "videruzurav-1.21.1.jar", "minecraft": ["1.21.1", "1.14", "1.13.2"]},
                       {"jar": "videruzurav-1.21.4.jar", "minecraft": ["1.21.4"]}]})");
  constexpr std::string_view kUnsupported =
      "Benchmarks need a Minecraft 1.14+ Fabric instance with the Kavro companion mod enabled.";
  constexpr std::string_view kNoCompanion =
      "In-game benchmarks need the Kavro companion mod, which is not available in this build.";
  struct Case {
    const char* id;
    std::string minecraft;
    Loader loader;
    bool companion;
    std::string_view refusal;  // empty: accepted
  };
  // Two rules with their own texts. The first looks at the record: version, loader and the
  // companion flag. The second looks at what the build has: 1.21.4 is listed in versions.json but
  // its jar is not in the folder, and 1.20.1 is in no entry, yet both get the same refusal. 1.14
  // is the lowest version accepted and 1.13.2 falls just below it.
  const Case cases[] = {
      {"modern", "1.21.1", Loader::fabric, true, ""},
      {"first", "1.14", Loader::fabric, true, ""},
      {"legacy", "1.13.2", Loader::fabric, true, kUnsupported},
      {"nocompanion", "1.21.1", Loader::fabric, false, kUnsupported},
      {"quilt", "1.21.1", Loader::quilt, true, kUnsupported},
      {"vanilla", "1.21.1", Loader::vanilla, true, kUnsupported},
      // The record says companion, but no run of these versions could write a result.
      {"jarmissing", "1.21.4", Loader::fabric, true, kNoCompanion},
      {"unlisted", "1.20.1", Loader::fabric, true, kNoCompanion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    save(c.id, c.minecraft, c.loader, c.companion);
    auto made = request(c.id, 60);
    ASSERT_EQ(made.has_value(), c.refusal.empty());
    // An accepted request holds no error, so the checks below must not run for it.
    if (c.refusal.empty()) continue;
    EXPECT_EQ(made.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(made.error().display(), c.refusal);
  }
  EXPECT_EQ(request("missing", 60).error().display(), "instance missing does not exist");
}

TEST_F(BenchmarkRun, PropertiesInOrderWithSecondsClamped) {
  save("i");
  struct Case {
    std::uint32_t seconds;
    std::string run;
  };
  // Run time is held between 10 and 600 seconds instead of being refused: 0 becomes 10, 11 stays
  // 11 and 5000 becomes 600.
  const Case cases[] = {{0, "10"}, {10, "10"}, {11, "11"}, {600, "600"}, {5000, "600"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto made = request("i", c.seconds, "Quick");
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_TRUE(made->benchmark);
    EXPECT_FALSE(made->server);
    EXPECT_FALSE(made->world);
    const Instance instance = *load_instance(t.dir("i"));
    // The whole list is compared, so an added, missing or moved argument fails. The preset comes
    // from the instance record, as no state file was written, and the heap size is the one
    // recommended for zero mods, in line with tag.content=0.
    EXPECT_EQ(
        made->extra_jvm_args,
        (std::vector<std::string>{"-Dkavro.bench.create=Kavro Benchmark:20261031", "-Dkavro.bench.run=" + c.run,
                                  "-Dkavro.bench.tag.label=Quick", "-Dkavro.bench.tag.preset=competitive",
                                  "-Dkavro.bench.tag.memory_mb=" + std::to_string(recommended_heap_mb(instance, 0)),
                                  "-Dkavro.bench.tag.gc=zgcgenerational", "-Dkavro.bench.tag.profiles=base",
                                  "-Dkavro.bench.tag.content=0"}));
  }
}

TEST_F(BenchmarkRun, LabelAndPresetTags) {
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::optional<std::string> instance_preset;
    std::optional<std::string> state_file;
    std::string label_tag;
    std::string preset_tag;
  };
  // The preset tag is taken from the state file if that can be read, then from the instance, and
  // is "none" when neither has one. A blank or missing label falls back to that tag. In the last
  // row the quotes and the line break are dropped and ${x} stays as plain text, which gives "a
  // ${x}b".
  const Case cases[] = {
      {"blank label takes the preset", "   ", "smooth", std::nullopt, "smooth", "smooth"},
      {"no preset anywhere", std::nullopt, std::nullopt, std::nullopt, "none", "none"},
      {"the applied preset wins", std::nullopt, "smooth", R"({"preset":"competitive","applied":{}})", "competitive",
       "competitive"},
      {"a broken state file is no state", std::nullopt, "smooth", "{", "smooth", "smooth"},
      {"placeholders and quotes", "a \"${x}\"\nb", std::nullopt, std::nullopt, "a ${x}b", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance instance = save("i");
    instance.preset = c.instance_preset;
    ASSERT_TRUE(save_instance(t.dir(instance.id), instance));
    const auto folder = t.dir("i");
    // The rows share one instance folder, so a state file left by an earlier row could decide the
    // preset of the next.
    std::filesystem::remove(preset_state_path(folder));
    if (c.state_file) test::write_file(preset_state_path(folder), *c.state_file);
    auto made = request("i", 30, c.label);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(property(*made, "tag.label"), c.label_tag);
    EXPECT_EQ(property(*made, "tag.preset"), c.preset_tag);
  }
}

TEST_F(BenchmarkRun, CountsEnabledModsOnly) {
  Instance instance = save("i");
  const auto lock = t.dir("i").content_lock();
  ContentLock written;
  // Two enabled mods, one disabled mod and one enabled resource pack: the count must be 2, and the
  // heap recommendation has to use that same number.
  for (const auto& [kind, enabled] : {std::pair{ContentKind::mod, true}, std::pair{ContentKind::mod, false},
                                      std::pair{ContentKind::resourcepack, true}, std::pair{ContentKind::mod, true}}) {
    ContentItem item;
    item.kind = kind;
    item.enabled = enabled;
    item.title = item.file_name = "item" + std::to_string(written.items.size());
    written.items.push_back(item);
  }
  test::write_file(lock, content_lock_text(written));
  auto made = request("i", 30);
  ASSERT_TRUE(made);
  EXPECT_EQ(property(*made, "tag.content"), "2");
  EXPECT_EQ(property(*made, "tag.memory_mb"), std::to_string(recommended_heap_mb(instance, 2)));

  // Cut-off JSON. Unlike a broken preset state, which is ignored, an unreadable lock fails the
  // request, so the run is never tagged with a wrong count.
  test::write_file(lock, "{\"items\":");
  auto broken = request("i", 30);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::json);
}

TEST_F(BenchmarkRun, DemoUnlessAnAccountIsActive) {
  save("i");
  const auto file = t.home / "accounts.json";
  const Account account{"u", "Alex", "1", 1, 2, false};
  struct Case {
    const char* name;
    std::optional<AccountsFile> saved;  // none: no file
    bool demo;
  };
  // Having an account is not enough. The second row stores one but marks none as active and stays
  // in demo mode; the third names "u", the id of the stored account.
  const Case cases[] = {
      {"no accounts file", std::nullopt, true},
      {"no active account", AccountsFile{std::nullopt, {account}}, true},
      {"an active account", AccountsFile{"u", {account}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (c.saved) {
      ASSERT_TRUE(save_accounts(t.home.path(), *c.saved));
    }
    EXPECT_EQ(request("i", 30)->demo, c.demo);
  }
  std::filesystem::remove(file);
  // A folder at the file's path makes reading fail. The request still succeeds and falls back to
  // demo mode.
  std::filesystem::create_directory(file);  // unreadable
  EXPECT_TRUE(request("i", 30)->demo);
}

TEST_F(BenchmarkRun, TheCommandStartsABenchmarkTask) {
  save("i");
  save("old", "1.12.2");
  const Reply refused = test::call_command(t.app, "benchmark_run", R"({"id":"old","seconds":30})");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(*json::parse(refused.value.text)->find("kind")->as_str(), "unsupported");

  // Refused by the argument reader, so the answer is a plain JSON string. The refusal above came
  // from the command and is an object with a kind.
  const Reply missing = test::call_command(t.app, "benchmark_run", R"({"id":"i"})");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(*json::parse(missing.value.text)->as_str(),
            "invalid args `seconds` for command `benchmark_run`: command benchmark_run missing required key seconds");

  // A game of the instance runs already, so the task ends at once (before any install); what matters here is its
  // kind.
  t.state->games->with([](GameMap& games) { games["i"] = std::make_shared<RunningGame>(); });
  const json::Value task = test::expect_ok(
      test::call_command(t.app, "benchmark_run", R"({"id":"i","seconds":30,"label":null})"), "benchmark_run");
  ASSERT_TRUE(task.as_str());
  // Asks for one more event each round and looks at the newest index, skipping other event names,
  // other ids and progress. If the wait ends without a new event, the assertion stops the loop.
  for (std::size_t want = 1;; ++want) {
    const auto events = t.sink->wait_for(want);
    ASSERT_GE(events.size(), want) << "no task end";
    const json::Value& payload = events[want - 1].payload;
    if (events[want - 1].name != "task" || *payload.find("id")->as_str() != *task.as_str()) continue;
    if (*payload.find("kind")->as_str() == "benchmark:done") break;
  }
}

}  // namespace
}  // namespace kavro
