// Kill campaigns through kavro-driver: each round starts a multi-file write (a duplicate, a delete, a preset apply
// or restore, an auto-tune), kills the driver and everything it started with SIGKILL at a random point of the time one
// whole run takes, starts a driver again on the same home (its start-up finishes or undoes what was cut short) and
// checks that the instance is as before or as after, never between, and that nothing half made is listed. The
// kill points are random on purpose: KAVRO_KILLS rounds per operation (2 unless set), KAVRO_KILL_SEED the seed.
// A second driver on a home another one holds is refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "core/app/context.hpp"
#include "core/instance/instance_store.hpp"
#include "core/json/json.hpp"
#include "core/json/json_record.hpp"
#include "support/driver_process.hpp"
#include "support/fake_game.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::DriverProcess;
using Files = std::map<std::string, std::string>;

int rounds() {
  const char* text = std::getenv("KAVRO_KILLS");
  return text ? std::max(1, std::atoi(text)) : 2;
}

// The regular files below a folder by relative path, leaving out what only records history (backups, logs) and the
// writers' lock.
Files files_below(const fs::path& folder) {
  Files files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), folder).string();
    if (relative.starts_with(".kavro/backups") || relative.starts_with(".kavro/logs") ||
        relative.starts_with("minecraft/logs") || relative.starts_with("minecraft/kavro-bench")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // The lock files hold nothing: they appear with the first claim of the folder and the first start of its game.
    if (relative == ".kavro/writer.lock" || relative == ".kavro/game.lock") continue;
    if (it->is_regular_file()) files[relative] = test::read_file(it->path());
  }
  return files;
}

// Every process below `pid` (from /proc's children lists), deepest last.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      out.push_back(child);
      for (pid_t below : descendants(child)) out.push_back(below);
    }
  }
  return out;
}

class KillCampaign : public ::testing::Test {
 protected:
  std::unique_ptr<DriverProcess> start() {
    return std::make_unique<DriverProcess>(DriverProcess::Options{home.path(), {}, {}});
  }

  // Starts the command without waiting for its answer, kills the driver and its games after `delay`.
  void kill_during(std::string_view cmd, const std::string& args, std::chrono::microseconds delay) {
    auto driver = start();
    ASSERT_TRUE(driver->call(1, "bootstrap").find("ok")) << "the driver is up before the command goes";
    driver->send(R"({"id":2,"cmd":")" + std::string(cmd) + R"(","args":)" + args + "}");
    std::this_thread::sleep_for(delay);
    const std::vector<pid_t> below = descendants(driver->pid());
    ::kill(driver->pid(), SIGKILL);
    for (pid_t pid : below) ::kill(pid, SIGKILL);
    (void)driver->wait();
  }

  // A driver started again on the home: its start-up recovers; answers the ids it lists.
  std::vector<std::string> restart_and_list() {
    auto driver = start();
    const json::Value answer = driver->call(1, "instances_list");
    std::vector<std::string> ids;
    if (const json::Value* list = answer.find("result"); list && list->as_array())
      for (const json::Value& item : *list->as_array()) ids.emplace_back(item.find("id")->as_str().value_or(""));
    driver->close_input();
    EXPECT_EQ(driver->wait(), 0);
    return ids;
  }

  // Runs the command to its answer (and the task it starts to its end) and answers how long that took.
  std::chrono::microseconds whole_run(std::string_view cmd, const std::string& args) {
    auto driver = start();
    (void)driver->call(1, "bootstrap");
    const auto began = std::chrono::steady_clock::now();
    const json::Value answer = driver->call(2, cmd, args);
    EXPECT_TRUE(answer.find("ok") && answer.find("ok")->as_bool() == true) << json::write_compact(answer);
    driver->close_input();  // the driver waits for its tasks before it exits
    EXPECT_EQ(driver->wait(std::chrono::minutes(5)), 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  }

  std::chrono::microseconds random_point(std::chrono::microseconds whole) {
    return std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, whole.count())(random));
  }

  void report(std::string_view operation, int before, int after) {
    std::printf("kill campaign %s: %d kills, %d left as before, %d as after, 0 between\n",
                std::string(operation).c_str(), before + after, before, after);
  }

  fs::path instance(std::string_view id) const { return home / "instances" / std::string(id); }

  void make_instance(std::string_view name) {
    CoreContext core;
    core.home = home.path();
    core.clock = std::make_shared<ManualClock>();
    Instance record = default_instance();
    record.name = std::string(name);
    record.minecraft = "1.21.1";
    ASSERT_TRUE(create_instance(core, record));
  }

  test::ScratchDir scratch;
  test::ScratchDir home;
  std::mt19937_64 random{std::getenv("KAVRO_KILL_SEED") ? std::strtoull(std::getenv("KAVRO_KILL_SEED"), nullptr, 10)
                                                        : std::random_device{}()};
};

TEST_F(KillCampaign, ASecondDriverOnAHomeAnotherHoldsIsRefused) {
  auto first = start();
  ASSERT_TRUE(first->call(1, "bootstrap").find("ok"));
  auto second = start();
  EXPECT_EQ(second->wait(), 1);
  EXPECT_NE(second->error_output().find("The launcher is already running with this data folder."), std::string::npos)
      << second->error_output();
  first->close_input();
  EXPECT_EQ(first->wait(), 0);
  auto after = start();  // free again once the first has gone
  EXPECT_TRUE(after->call(1, "bootstrap").find("ok"));
}

TEST_F(KillCampaign, ADuplicateKilledAnywhereIsWholeOrAbsent) {
  make_instance("Source");
  for (int i = 0; i < 400; ++i)
    test::write_file(instance("source") / "minecraft" / "saves" / "w" / ("r." + std::to_string(i) + ".mca"),
                     std::string(16 * 1024, static_cast<char>('a' + i % 26)));
  const Files source = files_below(instance("source"));
  const std::string args = R"({"id":"source","name":"Copy"})";
  const auto whole = whole_run("instance_duplicate", args);
  fs::remove_all(instance("copy"));

  int before = 0;
  int after = 0;
  for (int round = 0; round < rounds(); ++round) {
    kill_during("instance_duplicate", args, random_point(whole));
    const std::vector<std::string> listed = restart_and_list();
    for (const auto& entry : fs::directory_iterator(home / "instances"))
      EXPECT_FALSE(entry.path().filename().native().starts_with('.')) << "left behind: " << entry.path();
    if (std::find(listed.begin(), listed.end(), "copy") == listed.end()) {
      EXPECT_FALSE(fs::exists(instance("copy"))) << "round " << round;
      ++before;
    } else {
      Files copy = files_below(instance("copy"));
      Files expected = source;
      copy.erase("instance.json");
      expected.erase("instance.json");
      // The copy is an instance of its own, with its own identity.
      EXPECT_TRUE(copy.contains(".kavro/identity")) << "round " << round;
      copy.erase(".kavro/identity");
      expected.erase(".kavro/identity");
      EXPECT_TRUE(copy == expected) << "round " << round << ": a half copy is listed";
      ++after;
    }
    EXPECT_EQ(files_below(instance("source")), source);
    fs::remove_all(instance("copy"));
  }
  report("duplicate", before, after);
}

TEST_F(KillCampaign, ADeleteKilledAnywhereLeavesTheInstanceWholeOrGone) {
  const auto make = [&] {
    make_instance("Doomed");
    // Many small files, so that removing them takes a good part of the whole run.
    for (int i = 0; i < 4000; ++i)
      test::write_file(instance("doomed") / "minecraft" / "saves" / "w" / ("r." + std::to_string(i) + ".mca"),
                       std::string(512, static_cast<char>('a' + i % 26)));
  };
  const std::string args = R"({"id":"doomed"})";
  make();
  const auto whole = whole_run("instance_delete", args);
  ASSERT_FALSE(fs::exists(instance("doomed")));

  int before = 0;
  int after = 0;
  int midway = 0;
  for (int round = 0; round < rounds(); ++round) {
    make();
    const Files files = files_below(instance("doomed"));
    kill_during("instance_delete", args, random_point(whole));
    // A kill while the files were going: the next start must finish the removal.
    midway += fs::exists(home / "instances" / ".doomed.deleting");
    const std::vector<std::string> listed = restart_and_list();
    for (const auto& entry : fs::directory_iterator(home / "instances"))
      EXPECT_FALSE(entry.path().filename().native().starts_with('.')) << "left behind: " << entry.path();
    if (std::find(listed.begin(), listed.end(), "doomed") == listed.end()) {
      EXPECT_FALSE(fs::exists(instance("doomed"))) << "round " << round << ": an unlisted folder takes the name";
      ++after;
    } else {
      EXPECT_TRUE(files_below(instance("doomed")) == files) << "round " << round << ": half an instance is listed";
      ++before;
    }
    fs::remove_all(instance("doomed"));
  }
  report("delete", before, after);
  std::printf("kill campaign delete: %d of the kills came while the files were being removed\n", midway);
}

class OptionFilesCampaign : public KillCampaign {
 protected:
  void SetUp() override {
    make_instance("Tuned");
    // Another preset than the one applied, so that the record's label changes with the files.
    const InstanceDir dir = test::instance_folder(home.path(), "tuned");
    Instance record = load_instance(dir).value();
    record.preset = "quality";
    ASSERT_TRUE(save_instance(dir, record));
    // The game keeps lines it does not read (a comment, a line without a colon); so does every rewrite and undo.
    test::write_file(game() / "options.txt",
                     "# tuned by hand\nversion:3955\nrenderDistance:14\nmaxFps:260\nnot an option\ngraphicsMode:1\n");
    test::write_file(game() / "config" / "sodium-options.json",
                     "{\n  \"quality\": {\"weather_quality\": \"FAST\"}\n}\n");
  }
  fs::path game() const { return instance("tuned") / "minecraft"; }
  // The option files and the preset the record names ("record:preset", empty for none).
  Files option_files() const {
    Files files;
    for (const fs::path& path :
         {game() / "options.txt", game() / "config" / "sodium-options.json",
          game() / "config" / "sodium-extra-options.json", instance("tuned") / ".kavro" / "preset-state.json"})
      if (fs::exists(path)) files[path.filename().string()] = test::read_file(path);
    const auto record = load_instance(test::instance_folder(home.path(), "tuned"));
    if (!record) {
      ADD_FAILURE() << record.error().display();
      return files;
    }
    files["record:preset"] = record->preset.value_or("");
    return files;
  }
  void put_back(const Files& files) {
    for (const fs::path& path :
         {game() / "options.txt", game() / "config" / "sodium-options.json",
          game() / "config" / "sodium-extra-options.json", instance("tuned") / ".kavro" / "preset-state.json"}) {
      const auto found = files.find(path.filename().string());
      if (found == files.end())
        fs::remove(path);
      else
        test::write_file(path, found->second);
    }
    const InstanceDir dir = test::instance_folder(home.path(), "tuned");
    Instance record = load_instance(dir).value();
    const std::string& preset = files.at("record:preset");
    record.preset = preset.empty() ? std::nullopt : std::optional<std::string>(preset);
    ASSERT_TRUE(save_instance(dir, record));
  }

  // Rounds of one command from the `start` files; each ends as `start` or as the whole run left them.
  void campaign(std::string_view name, std::string_view cmd, const std::string& args) {
    const Files start = option_files();
    const auto whole = whole_run(cmd, args);
    const Files done = option_files();
    ASSERT_NE(start, done) << "the command changes the files";
    int before = 0;
    int after = 0;
    for (int round = 0; round < rounds(); ++round) {
      put_back(start);
      kill_during(cmd, args, random_point(whole));
      (void)restart_and_list();
      const Files now = option_files();
      EXPECT_TRUE(now == start || now == done)
          << name << " round " << round << " left the files between: " << ::testing::PrintToString(now);
      for (const char* left : {"options-pending.txt", "options-pending.txt.tmp"})
        EXPECT_FALSE(fs::exists(instance("tuned") / ".kavro" / left)) << name << " round " << round << ": " << left;
      before += now == start;
      after += now == done && now != start;
    }
    report(name, before, after);
  }
};

TEST_F(OptionFilesCampaign, APresetApplyKilledAnywhereLeavesTheFilesAsBeforeOrAsAfter) {
  campaign("preset apply", "preset_apply", R"({"id":"tuned","preset":"competitive","resetOverrides":true})");
}

TEST_F(OptionFilesCampaign, APresetRestoreKilledAnywhereLeavesTheFilesAsBeforeOrAsAfter) {
  // The backup to restore holds the files as they are now; the restore starts from another preset's files.
  {
    auto driver = start();
    const json::Value applied =
        driver->call(1, "preset_apply", R"({"id":"tuned","preset":"competitive","resetOverrides":true})");
    ASSERT_TRUE(applied.find("result")) << json::write_compact(applied);
    const std::string backup(applied.find("result")->find("backup")->as_str().value());
    driver->close_input();
    ASSERT_EQ(driver->wait(), 0);
    campaign("preset restore", "preset_restore", R"({"id":"tuned","backup":")" + backup + R"("})");
  }
}

// An auto-tune runs the fake game once per combination; a kill anywhere is undone at the next start.
class AutotuneCampaign : public OptionFilesCampaign {
 protected:
  void SetUp() override {
    if (!test::jdk_available()) GTEST_SKIP() << "needs a JDK (javac, jar)";
    ASSERT_TRUE(test::install_fake_game(KAVRO_FAKEGAME_SOURCE, scratch / "classes", home.path()));
    // The fake game plays the companion's part; the jar only has to be where a build that has one keeps it.
    test::write_file(home / "bundled" / "videruzurav-1.21.1.jar", "companion jar for tests");
    test::write_file(home / "versions" / "fabric-loader-0.16.5-1.21.1" / "fabric-loader-0.16.5-1.21.1.json",
                     R"({"id": "fabric-loader-0.16.5-1.21.1", "inheritsFrom": "1.21.1", "type": "release",
                         "mainClass": "FakeGame", "libraries": []})");
    OptionFilesCampaign::SetUp();
    const InstanceDir dir = test::instance_folder(home.path(), "tuned");
    Instance record = load_instance(dir).value();
    record.loader = Loader::fabric;
    record.loader_version = "0.16.5";
    record.companion = true;
    record.preset = "quality";
    record.perf_profiles = {"base", "quality-shaders"};
    record.state = InstallState::of(InstallStatus::ready);
    std::error_code error;
    const fs::path java = fs::canonical("/usr/bin/java", error);
    record.java_path = (error ? fs::path("/usr/bin/java") : java).string();
    record.memory_mb = 256;
    ASSERT_TRUE(save_instance(dir, record));
    test::write_file(game() / "fakegame.properties",
                     "bench.result=per-run\nbench.fps.competitive=200.0,100.0\nbench.fps.balanced=250.0,100.0\n");
  }
  // The option files and what the record says of them.
  Files setup() const {
    Files files = option_files();
    const auto loaded = load_instance(test::instance_folder(home.path(), "tuned"));
    if (!loaded) {
      ADD_FAILURE() << loaded.error().display();
      return files;
    }
    const Instance& record = *loaded;
    for (const std::string& profile : record.perf_profiles) files["record:profiles"] += profile + "\n";
    files["record:state"] = std::string(status_word(record.state.status));
    return files;
  }
  void put_back_setup(const Files& files) {
    put_back(files);
    const InstanceDir dir = test::instance_folder(home.path(), "tuned");
    Instance record = load_instance(dir).value();
    record.preset = files.at("record:preset");
    record.perf_profiles.clear();
    const std::string& profiles = files.at("record:profiles");
    for (std::size_t at = 0, end; (end = profiles.find('\n', at)) != std::string::npos; at = end + 1)
      record.perf_profiles.push_back(profiles.substr(at, end - at));
    ASSERT_EQ(files.at("record:state"), "ready") << "every run starts from an installed instance";
    record.state = InstallState::of(InstallStatus::ready);
    ASSERT_TRUE(save_instance(dir, record));
  }
};

TEST_F(AutotuneCampaign, AnAutotuneKilledAnywhereLeavesThePlayersSetupAsBeforeOrAsAfter) {
  const std::string args = R"({"id":"tuned","seconds":15})";
  const Files start = setup();
  const auto whole = whole_run("autotune_run", args);
  const Files done = setup();
  ASSERT_NE(start, done);
  int before = 0;
  int after = 0;
  for (int round = 0; round < rounds(); ++round) {
    put_back_setup(start);
    kill_during("autotune_run", args, random_point(whole));
    (void)restart_and_list();
    const Files now = setup();
    EXPECT_TRUE(now == start || now == done) << "round " << round << " left the setup between";
    EXPECT_FALSE(fs::exists(instance("tuned") / ".kavro" / "autotune-pending.json"));
    before += now == start;
    after += now == done && now != start;
  }
  report("auto-tune", before, after);
}

}  // namespace
}  // namespace kavro
