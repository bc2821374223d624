// Start-up up to the managed state: layout, bridge, settings, core context.
#include "launcher/src/app_setup.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "app/app_test_support.hpp"
#include "core/app/backups.hpp"
#include "core/app/paths.hpp"
#include "core/app/settings.hpp"
#include "core/app/update.hpp"
#include "core/base/files.hpp"
#include "core/base/random.hpp"
#include "core/base/removal.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/instances.hpp"
#include "core/instance/option_edits.hpp"
#include "core/instance/options.hpp"
#include "support/other_user.hpp"

namespace kavro {

// Runs setup_app on scratch homes and checks what a start leaves in the App's state, in its
// notices and on disk. A test usually lays out the files that an earlier, killed or differently
// versioned launcher would have left, starts an App, then reads everything back. A started App
// keeps its home to itself, so tests with several starts give each its own home or let the earlier
// App end first. This printer stands in the namespace of StartNotice, outside the unnamed one,
// because gtest finds it by argument-dependent lookup and uses it to show notices in failed
// comparisons.
void PrintTo(const StartNotice& notice, std::ostream* out) { *out << notice.title << ": " << notice.detail; }

namespace {

namespace fs = std::filesystem;

class Setup : public ::testing::Test {
 protected:
  // The home reaches setup_app through KAVRO_HOME in a fixed environment, so a start does not
  // depend on the variables of the machine that runs the tests.
  SetupOptions options_for(const fs::path& home) {
    SetupOptions options;
    options.env = fixed_env({{"KAVRO_HOME", home.string()}});
    return options;
  }
  // Declared before `app`, so it is destroyed after it: the App ends while its home still exists.
  test::ScratchDir scratch;
  App app{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
};

TEST_F(Setup, PreparesTheHomeAndManagesTheState) {
  const fs::path home = scratch / "home";
  // The two values are read back from different places: download_concurrency from the core
  // context, java_path from the settings snapshot.
  test::write_file(home / "settings.json", R"({"download_concurrency": 3, "java_path": "/opt/java"})");
  SetupOptions options = options_for(home);
  options.resource_dir = scratch / "res";
  // Stays empty unless setup_app calls the callback, so the comparison with instances_dir(home)
  // also proves that the call was made.
  std::optional<fs::path> allowed;
  options.allow_asset_folder = [&](const fs::path& folder) { allowed = folder; };

  ASSERT_TRUE(setup_app(app, options));
  for (const char* folder : {"versions", "libraries", "assets", "runtimes", "instances", "store", "cache", "logs"})
    EXPECT_TRUE(fs::is_directory(home / folder)) << folder;
  EXPECT_TRUE(fs::exists(home / "last-version.txt"));

  auto state = app.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->core.home, home);
  EXPECT_EQ(state->core.download_concurrency, 3u);
  // The core's time stamps and waits follow the App's clock, never the machine's.
  EXPECT_EQ(state->core.clock, app.clock());
  EXPECT_EQ(settings_snapshot(*state).java_path, "/opt/java");
  // Guards the indexing below. More folders may follow, but the order of the first three is fixed:
  // the resource folder, its `resources` subfolder, then the home's `bundled`.
  ASSERT_GE(state->core.companion_dirs.size(), 3u);
  EXPECT_EQ(state->core.companion_dirs[0], scratch / "res");
  EXPECT_EQ(state->core.companion_dirs[1], scratch / "res" / "resources");
  EXPECT_EQ(state->core.companion_dirs[2], home / "bundled");
  EXPECT_EQ(allowed, instances_dir(home));
  ASSERT_TRUE(state->account_bridge);
  // 64 lowercase hex digits, which is 32 bytes of key.
  EXPECT_TRUE(std::regex_match(state->account_bridge->key, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(state->account_bridge->port, 0);
  EXPECT_TRUE(state->tasks.copy().empty());
  EXPECT_FALSE(state->live_logs->load());
}

// A settings.json that cannot be read opens the window with the defaults and one notice saying why; the file stays
// as it is, and no save replaces it while it cannot be read.
TEST_F(Setup, ASettingsFileThatCannotBeReadStartsWithTheDefaultsAndOneNoticeAndIsLeftAsItIs) {
  // `make` puts the fault at the path of settings.json, and `reason` is the text expected after
  // "I/O error at <path>: ". With `as_player` the start runs as another user, since root passes
  // permission checks and would read the file anyway.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
    bool as_player = false;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       "not a regular file"},
      {"1 GiB",
       [](const fs::path& file) {
         test::write_file(file, "");
         // Growing an empty file with truncate makes it sparse: it reports 1 << 30 = 1,073,741,824
         // bytes but takes up almost no disk space.
         ASSERT_EQ(::truncate(file.c_str(), std::int64_t{1} << 30), 0);
       },
       "1 GiB, more than this file ever holds (1 MiB); it was not read"},
      {"another user's",
       [](const fs::path& file) {
         test::write_file(file, R"({"download_concurrency": 3})");
         test::make_unreadable(file);
       },
       "Permission denied (os error 13)", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round gets a home of its own (home0, home1 and so on), so no file from one case can
    // reach the next.
    const fs::path home = scratch / ("home" + std::to_string(round++));
    fs::create_directories(home);
    const fs::path file = home / "settings.json";
    // The tree is handed over before the file is made. The other way round, settings.json would be
    // handed over with it and would no longer be another user's.
    if (c.as_player) test::give_to_player(scratch.path());
    c.make(file);
    // Taken before the start and compared after both the start and the refused save, so a change
    // by either would show.
    const auto before = file_stamp(file);
    // Declared before the App, so the App is destroyed first, still as the player. The optional
    // lets the other cases run without changing user.
    std::optional<test::AsPlayer> player;
    if (c.as_player) player.emplace();
    App started{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
    const auto set_up = setup_app(started, options_for(home));
    ASSERT_TRUE(set_up) << set_up.error().display();
    Settings defaults = default_settings();
    // setup_app completes its defaults from the environment, so the expected settings go through
    // the same step with the same environment before they are compared.
    complete_settings(defaults, options_for(home).env);
    EXPECT_EQ(settings_snapshot(*started.state()), defaults);
    const std::string reason = "I/O error at " + path_display(file) + ": " + c.reason;
    // The whole list is compared, so a second notice would fail the test as surely as a wrong
    // text.
    EXPECT_EQ(started.state()->notices,
              (std::vector<StartNotice>{{"Settings could not be read",
                                         reason + ". The launcher runs with the default settings and leaves the file "
                                                  "as it is; settings are not saved until it can be read."}}));
    // Saving must fail with the very reason the start gave. Otherwise the defaults now in memory
    // would replace a file the player may still be able to recover.
    const auto saved = save_settings(home, defaults);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), reason);
    EXPECT_EQ(file_stamp(file), before);
  }
}

// A release at least as new as this program was installed another way: what was staged before it goes.
TEST_F(Setup, StagedUpdatesNoNewerThanTheProgramAreRemoved) {
  const fs::path home = scratch / "home";
  // The expectations need a program version of at least 1.0.0 and below 1.2.0: the first two
  // folders go and the third stays. Once APP_VERSION reaches 1.2.0, these numbers have to move
  // with it.
  for (const char* version : {"0.9.0", "1.0.0", "1.2.0"}) {
    test::write_file(home / "updates" / version / "kavro", "x");
    test::write_file(home / "updates" / version / kStagedRecord, "{}");
  }
  // A folder without the launcher's record is not a release it staged.
  test::write_file(home / "updates" / "0.8.0" / "kavro", "the player's");
  ASSERT_TRUE(setup_app(app, options_for(home)));
  EXPECT_FALSE(fs::exists(home / "updates" / "0.9.0"));
  EXPECT_FALSE(fs::exists(home / "updates" / "1.0.0"));
  EXPECT_TRUE(fs::exists(home / "updates" / "1.2.0" / "kavro"));
  EXPECT_TRUE(fs::exists(home / "updates" / "0.8.0" / "kavro"));
}

// A launcher killed while it unpacked an accepted update left the folder it was unpacking into.
TEST_F(Setup, TheFolderAKilledUpdateWasUnpackingIntoIsRemovedAndNothingElse) {
  const fs::path home = scratch / "home";
  const fs::path outside = scratch / "outside";
  test::write_file(outside / "keep.txt", "the player's");
  // The folder is named with the staging prefix and a fresh UUID in hex. `.staging-x` below only
  // resembles that and has to survive.
  const fs::path staging = updates_dir(home) / (std::string(kStagingPrefix) + uuid_v4_hex());
  test::write_file(staging / "kavro", "half a program");
  test::write_file(staging / "resources" / "versions.json", "{");
  // A link out of the staging folder: the removal must delete the link itself and not go through
  // it into `outside`.
  fs::create_directory_symlink(outside, staging / "resources" / "linked-folder");
  test::write_file(updates_dir(home) / "1.2.0" / "kavro", "x");
  test::write_file(updates_dir(home) / ".staging-x" / "notes.txt", "the player's");

  ASSERT_TRUE(setup_app(app, options_for(home)));
  // symlink_status does not follow links, so this asks whether the entry itself is gone, whatever
  // it was.
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "the player's");
  EXPECT_EQ(test::read_file(updates_dir(home) / "1.2.0" / "kavro"), "x");
  EXPECT_EQ(test::read_file(updates_dir(home) / ".staging-x" / "notes.txt"), "the player's");
}

// The running launcher may be unpacking an update right now; a refused second start touches nothing of it.
TEST_F(Setup, ARefusedSecondStartLeavesTheFolderTheRunningLauncherIsUnpackingInto) {
  const fs::path home = scratch / "home";
  ASSERT_TRUE(setup_app(app, options_for(home)));
  // Made after the first start, whose own clean-up would otherwise have removed it. Only the
  // refused second start could touch it now.
  const fs::path staging = updates_dir(home) / (std::string(kStagingPrefix) + uuid_v4_hex());
  test::write_file(staging / "kavro", "half a program");
  App second{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
  ASSERT_FALSE(setup_app(second, options_for(home)));
  EXPECT_EQ(test::read_file(staging / "kavro"), "half a program");
}

TEST_F(Setup, AHomeThatCannotBeMadeStopsStartUp) {
  // A regular file stands where the parent folder would have to be, so the home cannot be created
  // whatever the user's permissions are.
  test::write_file(scratch / "file", "x");
  auto result = setup_app(app, options_for(scratch / "file" / "home"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_TRUE(setup_failure_text(result.error()).starts_with("Failed to setup app: I/O error at "))
      << setup_failure_text(result.error());
  // A failed start leaves the App without a state, so a state that is there means setup got
  // through.
  EXPECT_FALSE(app.state());
}

// Every way the home can't be used stops the start with words for the window: the path in the way and what to do.
TEST_F(Setup, AHomeThatCannotBeUsedIsSaidWithThePathInTheWayAndWhatToDo) {
  struct Case {
    const char* name;
    // Makes the fault in `home`; answers the path the player must be shown.
    std::function<fs::path(const fs::path& home)> make;
    const char* reason;  // the rest of the reason after the path
    const char* advice;
    bool as_player = false;
  };
  // Builds a `make` for a file standing where one of the home's folders belongs. The inner lambda
  // takes `folder` by value because it runs long after this call has returned.
  const auto file_at = [](const char* folder) {
    return [folder](const fs::path& home) {
      fs::create_directories(home);
      test::write_file(home / folder, "the player's");
      return home / folder;
    };
  };
  constexpr const char* kMoveFile = "Move or rename that file, then start the launcher again.";
  const Case cases[] = {
      {"the home is a file",
       [](const fs::path& home) {
         test::write_file(home, "the player's");
         return home;
       },
       " must be the launcher's data folder, but it is a file.", kMoveFile},
      {"a parent of the home is a file",
       [](const fs::path& home) {
         test::write_file(home.parent_path(), "the player's");
         return home.parent_path();
       },
       " is a file.", kMoveFile},
      {"instances is a file", file_at("instances"), " must be a folder of the launcher's data, but it is a file.",
       kMoveFile},
      {"the store is a file", file_at("store"), " must be a folder of the launcher's data, but it is a file.",
       kMoveFile},
      {"the cache is a file", file_at("cache"), " must be a folder of the launcher's data, but it is a file.",
       kMoveFile},
      {"the logs folder is a file", file_at("logs"), " must be a folder of the launcher's data, but it is a file.",
       kMoveFile},
      {"launcher.lock is a folder",
       [](const fs::path& home) {
         fs::create_directories(home / "launcher.lock");
         return home / "launcher.lock";
       },
       " must be a file, the mark of the launcher using its data folder, but it is a folder.",
       "Move or rename that folder, then start the launcher again."},
      {"the home can't be read",
       [](const fs::path& home) {
         fs::create_directories(home / "instances");
         // Ownership passes to the player first and read access is taken away afterwards, so the
         // handing over cannot undo the fault.
         test::give_to_player(home.parent_path());
         test::make_unreadable(home);
         return home;
       },
       ": Permission denied (os error 13).",
       "Give your user read and write access to that folder, then start the launcher again.", true},
      {"the home is read-only",
       [](const fs::path& home) {
         fs::create_directories(home);
         // The lock file is there already, and opening an existing file needs no write access to
         // its folder. The case is thus not merely about failing to create launcher.lock.
         test::write_file(home / "launcher.lock", "");
         test::give_to_player(home.parent_path());
         // Read and execute for everyone and write for no one (0555): the home can be entered and
         // listed, but nothing can be created in it.
         fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return home;
       },
       ": Permission denied (os error 13).",
       "Give your user read and write access to that folder, then start the launcher again.", true},
  };
  // The numbers follow the order of the cases, and the last check of this test reads place2, the
  // round of "instances is a file". A case added before that one shifts it.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = scratch / ("place" + std::to_string(round++));
    fs::create_directories(place);
    // Only this case puts a folder level between `place` and the home, so that `parent` can be the
    // file; elsewhere the home's parent is `place`, which already exists. Comparing with a
    // string_view compares the characters, where two `const char*` would compare addresses.
    const fs::path home =
        c.name == std::string_view("a parent of the home is a file") ? place / "parent" / "home" : place / "home";
    // The fault is made before the switch to the player, while the test still has the rights to
    // change owners and modes.
    const fs::path shown = c.make(home);
    App started{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
    std::optional<test::AsPlayer> player;
    if (c.as_player) player.emplace();
    const auto set_up = setup_app(started, options_for(home));
    // The player is needed for the start alone, so the checks and the next round run as the test's
    // own user again.
    player.reset();
    ASSERT_FALSE(set_up);
    EXPECT_FALSE(started.state());
    const SetupFailureMessage message = describe_setup_failure(set_up.error(), home);
    const std::string shown_text = path_display(shown);
    // The path may stand anywhere in the reason, but the text after it must match to the end.
    // Together the two checks leave only the opening words free.
    EXPECT_TRUE(message.reason.find(shown_text) != std::string::npos) << message.reason;
    EXPECT_TRUE(message.reason.ends_with(c.reason)) << message.reason;
    EXPECT_EQ(message.advice, c.advice);
    // The stderr line stays as it was.
    EXPECT_TRUE(setup_failure_text(set_up.error()).starts_with("Failed to setup app: ")) << set_up.error().display();
  }
  // What was in the way is the player's and stays.
  EXPECT_EQ(test::read_file(scratch / "place2" / "home" / "instances"), "the player's");
}

TEST_F(Setup, AFolderWhereTheSettingsFileShouldBeIsSetAsideLikeDamage) {
  const fs::path home = scratch / "home";
  fs::create_directories(home / "settings.json");
  ASSERT_TRUE(setup_app(app, options_for(home)));
  EXPECT_TRUE(app.state());
  std::size_t set_aside = 0;
  // The name goes on after the prefix, so the entries are counted by prefix, each match adding 1.
  // Exactly one may be there: the folder must be kept, and only once.
  for (const auto& entry : fs::directory_iterator(home))
    set_aside += entry.path().filename().native().starts_with("settings.json.broken-");
  EXPECT_EQ(set_aside, 1u);
}

TEST_F(Setup, ASecondStartOnTheSameHomeIsRefusedUntilTheFirstEnds) {
  const fs::path home = scratch / "home";
  ASSERT_TRUE(setup_app(app, options_for(home)));
  {
    App second{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
    auto refused = setup_app(second, options_for(home));
    ASSERT_FALSE(refused);
    // A home in use is a conflict, not an I/O error, which is what tells it apart from a home that
    // cannot be used.
    EXPECT_EQ(refused.error().kind, ErrorKind::conflict);
    EXPECT_EQ(setup_failure_text(refused.error()),
              "Failed to setup app: The launcher is already running with this data folder.");
    // The refused App holds no state, so the same object can go on to start on another home below.
    EXPECT_FALSE(second.state());
    // Another home is free.
    ASSERT_TRUE(setup_app(second, options_for(scratch / "other")));
  }
}

TEST_F(Setup, StartUpUndoesWhatAKillCutShort) {
  const fs::path home = scratch / "home";
  const fs::path instance = home / "instances" / "a";
  Instance record = default_instance();
  record.id = "a";
  record.name = "A";
  // The record holds what the killed run was trying out. The mark written below holds what to
  // return to: preset `quality` and the single profile `base`.
  record.preset = "competitive";
  record.perf_profiles = {"base", "vulkan"};
  test::write_file(instance / "instance.json", instance_file_text(record));
  // An auto-tune killed mid-run: its backup of the player's files, its mark, and files it changed or made.
  const fs::path backup = instance / ".kavro" / "backups" / "20250101-000000000-auto-tune";
  test::write_file(backup / "options.txt", "maxFps:60\n");
  // Lists what the backup holds. sodium-options.json is not on the list, so the undo takes it as
  // made by the run and deletes it instead of restoring it.
  test::write_file(backup / "backup-files.txt", "options.txt\n");
  // The mark names its backup by folder name only; that has to match the folder made above, or
  // there would be nothing to restore from.
  test::write_file(instance / ".kavro" / "autotune-pending.json",
                   R"({"backup": "20250101-000000000-auto-tune", "preset": "quality", "profiles": ["base"]})");
  test::write_file(instance / "minecraft" / "options.txt", "maxFps:260\n");
  test::write_file(instance / "minecraft" / "config" / "sodium-options.json", "{}");
  // A duplicate killed mid-copy.
  test::write_file(home / "instances" / ".a-2.copying" / "minecraft" / "options.txt", "max");
  // The clean-up of the unfinished copy is tested with the leftover mark in place, as a killed
  // duplicate would have left it.
  ASSERT_TRUE(mark_leftover(home / "instances" / ".a-2.copying"));
  // The empty folder under the copy's final name. It has to go together with `.a-2.copying`, or an
  // instance folder with nothing in it would remain.
  fs::create_directories(home / "instances" / "a-2");

  ASSERT_TRUE(setup_app(app, options_for(home)));
  EXPECT_EQ(test::read_file(instance / "minecraft" / "options.txt"), "maxFps:60\n");
  EXPECT_FALSE(fs::exists(instance / "minecraft" / "config" / "sodium-options.json")) << "made by the run";
  EXPECT_FALSE(fs::exists(instance / ".kavro" / "autotune-pending.json"));
  const Instance back = read_instance_file(instance / "instance.json").value();
  EXPECT_EQ(back.preset, "quality");
  EXPECT_EQ(back.perf_profiles, std::vector<std::string>{"base"});
  EXPECT_FALSE(fs::exists(home / "instances" / ".a-2.copying"));
  EXPECT_FALSE(fs::exists(home / "instances" / "a-2"));
}

// A world delete a kill cut short leaves its hidden folder in saves/: the next start removes it, unless another
// writer (another home sharing the folder, whose delete may be running) holds the instance.
TEST_F(Setup, StartUpFinishesAKilledWorldDeleteOfAnInstanceNoOneElseWrites) {
  const fs::path home = scratch / "home";
  for (const char* id : {"a", "b"}) {
    Instance record = default_instance();
    record.id = id;
    record.name = id;
    test::write_file(home / "instances" / id / "instance.json", instance_file_text(record));
    test::write_file(home / "instances" / id / "minecraft" / "saves" / ".w.deleting" / "region" / "r.0.0.mca", "half");
    // Only `.w.deleting` gets the mark. `.w.backup` is hidden too but carries none, and so has to
    // survive the start.
    ASSERT_TRUE(mark_leftover(home / "instances" / id / "minecraft" / "saves" / ".w.deleting"));
    test::write_file(home / "instances" / id / "minecraft" / "saves" / ".w.backup" / "level.dat", "the player's");
  }
  // Held in a variable until the end of the test, so that "b" is still claimed by another writer
  // while setup_app runs.
  const InstanceClaim other = claim_instance(InstanceDir::make(home, "b").value()).value();

  ASSERT_TRUE(setup_app(app, options_for(home)));
  EXPECT_FALSE(fs::exists(home / "instances" / "a" / "minecraft" / "saves" / ".w.deleting"));
  EXPECT_TRUE(fs::exists(home / "instances" / "a" / "minecraft" / "saves" / ".w.backup" / "level.dat"));
  EXPECT_TRUE(fs::exists(home / "instances" / "b" / "minecraft" / "saves" / ".w.deleting")) << "another writer's";
}

// A game that a launcher gone since started (an auto-tune's run, say) still runs and holds its folder's game lock:
// start-up leaves everything in that folder as it is, and clears only folders no game runs from.
TEST_F(Setup, StartUpLeavesTheFolderOfAGameThatRunsAlone) {
  const fs::path home = scratch / "home";
  // Both instances get the same leftovers: an interrupted auto-tune and a marked world delete. "a"
  // shows that they are cleared when nothing is in the way, so what stays in "b" can only be due
  // to the game lock.
  for (const char* id : {"a", "b"}) {
    const fs::path instance = home / "instances" / id;
    Instance record = default_instance();
    record.id = id;
    record.name = id;
    record.preset = "competitive";
    test::write_file(instance / "instance.json", instance_file_text(record));
    const fs::path backup = instance / ".kavro" / "backups" / "20250101-000000000-auto-tune";
    test::write_file(backup / "options.txt", "maxFps:60\n");
    test::write_file(backup / "backup-files.txt", "options.txt\n");
    test::write_file(instance / ".kavro" / "autotune-pending.json",
                     R"({"backup": "20250101-000000000-auto-tune", "preset": "quality", "profiles": []})");
    test::write_file(instance / "minecraft" / "options.txt", "maxFps:260\n");
    test::write_file(instance / "minecraft" / "saves" / ".w.deleting" / "level.dat", "half");
    ASSERT_TRUE(mark_leftover(instance / "minecraft" / "saves" / ".w.deleting"));
  }
  // The descriptor has to stay open across setup_app, as it would in a running game.
  const UniqueFd game = hold_game_lock(InstanceDir::make(home, "b").value()).value();

  ASSERT_TRUE(setup_app(app, options_for(home)));
  EXPECT_EQ(test::read_file(home / "instances" / "a" / "minecraft" / "options.txt"), "maxFps:60\n");
  EXPECT_FALSE(fs::exists(home / "instances" / "a" / "minecraft" / "saves" / ".w.deleting"));
  const fs::path running = home / "instances" / "b";
  EXPECT_EQ(test::read_file(running / "minecraft" / "options.txt"), "maxFps:260\n") << "the running game's";
  EXPECT_TRUE(fs::exists(running / ".kavro" / "autotune-pending.json"));
  EXPECT_TRUE(fs::exists(running / "minecraft" / "saves" / ".w.deleting"));
  // The mark asks for `quality`, so finding `competitive` shows that the record was left alone as
  // well as the files.
  EXPECT_EQ(read_instance_file(running / "instance.json").value().preset, "competitive");
}

TEST_F(Setup, AnAutotuneKilledMidInstallLeavesTheInstallStateAsACancelledRunWould) {
  // `killed` is the state in the record when the run died, `manual` the number of files still to
  // be fetched by hand, and `expected` the state after the next start.
  struct Case {
    const char* name;
    InstallState killed;
    std::size_t manual;
    InstallState expected;
  };
  // Only `installing` is replaced, since no install is running any more. With 0 manual files it
  // becomes ready, with 1 it becomes incomplete with "1 file(s) need a manual download". A state
  // of ready or incomplete is kept, reason included.
  const Case cases[] = {
      {"killed mid-install", InstallState::of(InstallStatus::installing), 0, InstallState::of(InstallStatus::ready)},
      {"killed mid-install, a file to fetch by hand", InstallState::of(InstallStatus::installing), 1,
       InstallState::incomplete("1 file(s) need a manual download")},
      {"killed while measuring", InstallState::of(InstallStatus::ready), 0, InstallState::of(InstallStatus::ready)},
      {"an install that failed", InstallState::incomplete("offline"), 0, InstallState::incomplete("offline")},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = scratch / ("home" + std::to_string(round++));
    const fs::path instance = home / "instances" / "a";
    Instance record = default_instance();
    record.id = "a";
    record.state = c.killed;
    // Default entries are enough, because the expected state depends on how many there are and not
    // on what they hold.
    record.pending_manual.resize(c.manual);
    test::write_file(instance / "instance.json", instance_file_text(record));
    const fs::path backup = instance / ".kavro" / "backups" / "20250101-000000000-auto-tune";
    // An empty list: the backup holds no file, so this undo is about the record alone.
    test::write_file(backup / "backup-files.txt", "");
    test::write_file(instance / ".kavro" / "autotune-pending.json",
                     R"({"backup": "20250101-000000000-auto-tune", "preset": "quality", "profiles": ["base"]})");

    App started{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
    ASSERT_TRUE(setup_app(started, options_for(home)));
    EXPECT_EQ(read_instance_file(instance / "instance.json").value().state, c.expected);
    // An undo that succeeds is not reported; notices are for what could not be done.
    EXPECT_TRUE(started.state()->notices.empty());
  }
}

// The first name is written as two literals because a hex escape takes in every hex digit that
// follows: in one piece, `\xBD` would run on into the `caf`.
TEST_F(Setup, AKilledOptionChangeInAFolderNamedInBytesThatAreNotTextIsUndoneAtTheNextStart) {
  // Folder names whose id is their bytes' form: one starting with U+FFFD, one holding a byte that is not UTF-8.
  for (const std::string name : {"\xEF\xBF\xBD"
                                 "caf",
                                 "caf\xFF"}) {
    SCOPED_TRACE(name_bytes_hex(name));
    // The hex form gives each round its own home and keeps the raw bytes out of the home's own
    // path, so the instance folder is the only odd name involved.
    const fs::path home = scratch / ("home-" + name_bytes_hex(name));
    const InstanceDir dir = InstanceDir::make(home, InstanceDir::id_of_folder(name)).value();
    Instance record = default_instance();
    // The record's id differs from the one made from the folder's bytes, so the undo must find the
    // instance by its folder.
    record.id = "cafe";
    test::write_file(dir.record(), instance_file_text(record));
    test::write_file(options_file_path(dir), "maxFps:60\n");
    ManualClock clock;
    // Changing the value to 144 makes one backup of the file as it was, with maxFps:60. That is
    // the backup the interrupted rewrite below refers to.
    ASSERT_TRUE(set_option_value(dir, "maxFps", "144", clock));
    const std::vector<std::string> backups = list_preset_backups(dir);
    ASSERT_EQ(backups.size(), 1u);
    // A rewrite from that backup killed after its writes, before its mark went.
    ASSERT_TRUE(begin_option_change(dir, backups[0]));
    // A third value, so the result tells what happened: 60 means restored from the backup, 144 the
    // earlier change, 260 left as the kill did.
    test::write_file(options_file_path(dir), "maxFps:260\n");

    App started{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
    ASSERT_TRUE(setup_app(started, options_for(home)));
    EXPECT_EQ(test::read_file(options_file_path(dir)), "maxFps:60\n");
    EXPECT_TRUE(started.state()->notices.empty());
    // False means there was nothing left to undo, so a later start cannot put the old options back
    // over newer ones.
    EXPECT_EQ(undo_interrupted_option_change(dir), false) << "the mark went with the undo";
  }
}

TEST_F(Setup, AnUndoThatCannotProceedSaysSoOnceAndOptionFilesTempsGo) {
  const fs::path home = scratch / "home";
  const fs::path instance = home / "instances" / "a";
  Instance record = default_instance();
  record.id = "a";
  record.name = "Survival World";
  test::write_file(instance / "instance.json", instance_file_text(record));
  // A rewrite killed midway whose backup has been damaged since, and a mark a kill cut short while it was written.
  const fs::path backup = instance / ".kavro" / "backups" / "20250101-000000000-before-competitive";
  test::write_file(backup / "options.txt", "maxFps:61\n");
  // The size agrees, since "maxFps:61" and its newline are 10 bytes, so the damage has to be found
  // by the checksum.
  test::write_file(backup / "backup-record.json", R"({"files": [{"name": "options.txt", "size": 10,
      "sha256": "c3e6d1a2b7e3b5b0b1a3c1bd6e5de0b4ab42f2bd22e1bb0e6d1cb5e0e4c3b3a1"}]})");
  test::write_file(instance / ".kavro" / "options-pending.txt", "20250101-000000000-before-competitive");
  // A partial temporary file beside a complete mark. It must be cleared without being taken for
  // the mark itself.
  test::write_file(instance / ".kavro" / "options-pending.txt.tmp", "20250101-0000");
  test::write_file(instance / "minecraft" / "options.txt", "maxFps:260\n");

  {
    // The braces end this App before the next one starts; while it lives, a second start on the
    // same home would be refused.
    App first{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
    ASSERT_TRUE(setup_app(first, options_for(home)));
    EXPECT_EQ(first.state()->notices,
              (std::vector<StartNotice>{
                  {"An interrupted change could not be undone",
                   "A change of the option files on Survival World was cut short and could not be undone: backup "
                   "20250101-000000000-before-competitive is damaged (options.txt). Its option files stay as the "
                   "interrupted change left them."}}));
    // A damaged backup is not applied, not even in part, so the file keeps the 260 of the
    // interrupted change and not the backup's 61.
    EXPECT_EQ(test::read_file(instance / "minecraft" / "options.txt"), "maxFps:260\n");
    EXPECT_FALSE(fs::exists(instance / ".kavro" / "options-pending.txt.tmp"));
  }
  App again{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
  ASSERT_TRUE(setup_app(again, options_for(home)));
  // The undo is given up after the first notice. A mark that was still acted on would bring the
  // same notice at every start.
  EXPECT_TRUE(again.state()->notices.empty()) << "said once";
}

// The start after a version change, with a 2 GiB identity linked from elsewhere in one instance and one in place in
// another (both sparse): neither is copied, the one in place is named once as too large, the linked one as a link.
TEST_F(Setup, AStateFileLargerThanItCanBeIsLeftOutOfTheStartUpBackupWithANotice) {
  const fs::path home = scratch / "home";
  // A version other than the program's own is what makes this start take an upgrade backup.
  test::write_file(home / "last-version.txt", "0.0.1");
  const fs::path huge = scratch / "huge";
  for (const fs::path& file : {huge, home / "instances" / "b" / ".kavro" / "identity"}) {
    test::write_file(file, "");
    // 2 << 30 is 2,147,483,648 bytes, one more than a signed 32-bit number holds, hence the 64-bit
    // type. The file is sparse and needs almost no room.
    ASSERT_EQ(::truncate(file.c_str(), std::int64_t{2} << 30), 0);
  }
  fs::create_directories(home / "instances" / "a" / ".kavro");
  fs::create_symlink(huge, home / "instances" / "a" / ".kavro" / "identity");
  // The one ordinary state file here, so that the backup has something to copy and its contents
  // can be checked exactly.
  test::write_file(home / "settings.json", "{}");

  ASSERT_TRUE(setup_app(app, options_for(home)));
  // The order counts as well: the notice about size comes before the one about links.
  EXPECT_EQ(app.state()->notices,
            (std::vector<StartNotice>{{"The start-up backup left out a file far too large",
                                       "The backup made at this start left out instances/b/.kavro/identity: it is "
                                       "larger than that file can be."},
                                      {"The start-up backup left out linked files",
                                       "The backup made at this start left out instances/a/.kavro/identity: it is a "
                                       "link, and the backup copies no file a link leads to."}}));
  std::vector<std::string> copied;
  // Goes through every level, so a copy anywhere under `backups` would be found. The backup's own
  // record is skipped because it is no copy of a state file.
  for (const auto& entry : fs::recursive_directory_iterator(home / "backups"))
    if (entry.is_regular_file() && entry.path().filename() != kUpgradeBackupRecord)
      copied.push_back(entry.path().filename().string());
  EXPECT_EQ(copied, std::vector<std::string>{"settings.json"});
}

// A linked options.txt (the player keeps one for all instances) is left out of the start-up backup, and said.
TEST_F(Setup, ALinkedOptionsFileLeftOutOfTheStartUpBackupIsSaid) {
  const fs::path home = scratch / "home";
  test::write_file(home / "last-version.txt", "0.0.1");
  test::write_file(scratch / "shared-options.txt", "maxFps:120\n");
  fs::create_directories(home / "instances" / "a" / "minecraft");
  fs::create_symlink(scratch / "shared-options.txt", home / "instances" / "a" / "minecraft" / "options.txt");
  fs::create_directories(home / "instances" / "b" / "minecraft");
  fs::create_symlink(scratch / "shared-options.txt", home / "instances" / "b" / "minecraft" / "options.txt");

  ASSERT_TRUE(setup_app(app, options_for(home)));
  const std::vector<StartNotice>& notices = app.state()->notices;
  // Two links left out make one notice that names both, not one notice for each.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "The start-up backup left out linked files");
  for (const char* instance : {"a", "b"})
    EXPECT_NE(notices[0].detail.find(fmt::format("instances/{}/minecraft/options.txt", instance)), std::string::npos)
        << notices[0].detail;
  // With more than one file the wording changes from "it is a link" to "each is a link".
  EXPECT_NE(notices[0].detail.find("each is a link"), std::string::npos) << notices[0].detail;
}

// An instance folder copied in with sudo, which the player's launcher cannot read: the first start after a version
// change backs up the rest and says once what it left out; the starts after it make no backup and say nothing.
TEST_F(Setup, AnInstanceFolderThatCannotBeReadIsLeftOutOfOneBackupWithOneNotice) {
  const fs::path home = scratch / "home";
  test::write_file(home / "last-version.txt", "0.0.1");
  test::write_file(home / "settings.json", "{}");
  test::write_file(home / "instances" / "copied" / "instance.json", "{}");
  test::write_file(home / "instances" / "copied" / "minecraft" / "options.txt", "fov:0.0\n");
  // The whole tree goes to the player first; then the one folder is closed to them. In the other
  // order the handing over could open it again.
  test::give_to_player(scratch.path());
  test::make_unreadable(home / "instances" / "copied");

  std::vector<std::vector<StartNotice>> notices;
  for (int start = 0; start < 5; ++start) {
    // Declared before the App, so the App also shuts down as the player. Both end with each round,
    // which frees the home for the next start.
    test::AsPlayer player;
    App started{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
    ASSERT_TRUE(setup_app(started, options_for(home)));
    // Copied out, because the App and its state are gone at the end of the round.
    notices.push_back(started.state()->notices);
  }
  EXPECT_EQ(notices[0], (std::vector<StartNotice>{{"The start-up backup left out what it cannot read",
                                                   "The backup made at this start left out instances/copied: it "
                                                   "cannot be read."}}));
  for (int start = 1; start < 5; ++start) EXPECT_TRUE(notices[start].empty()) << start;
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(home / "backups")) backups.push_back(entry.path());
  // Five starts and a single backup: only the first one saw a version change.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(test::read_file(backups[0] / "settings.json"), "{}");
  // The new version is recorded although the backup was incomplete. If it were not, every later
  // start would back up and complain again.
  EXPECT_EQ(test::read_file(home / "last-version.txt"), APP_VERSION);
}

// Two instances share a name: a start-up notice about one of them says which, by its folder; a name no other
// instance has is enough alone.
TEST_F(Setup, ANoticeAboutOneOfTwoInstancesOfOneNameNamesItsFolder) {
  const fs::path home = scratch / "home";
  // Makes an instance whose interrupted option change cannot be undone, so that each one brings a
  // notice. The folder is also the record's id and must be unique; the name may repeat.
  const auto cut_short = [&](std::string_view folder, std::string_view name) {
    const fs::path instance = home / "instances" / folder;
    Instance record = default_instance();
    record.id = std::string(folder);
    record.name = std::string(name);
    test::write_file(instance / "instance.json", instance_file_text(record));
    // A rewrite killed midway whose backup has been damaged since.
    const fs::path backup = instance / ".kavro" / "backups" / "20250101-000000000-before-competitive";
    test::write_file(backup / "options.txt", "maxFps:61\n");
    test::write_file(backup / "backup-record.json", R"({"files": [{"name": "options.txt", "size": 10,
        "sha256": "c3e6d1a2b7e3b5b0b1a3c1bd6e5de0b4ab42f2bd22e1bb0e6d1cb5e0e4c3b3a1"}]})");
    test::write_file(instance / ".kavro" / "options-pending.txt", "20250101-000000000-before-competitive");
  };
  cut_short("survival", "Survival World");
  cut_short("survival-copy", "Survival World");
  cut_short("creative", "Creative");

  ASSERT_TRUE(setup_app(app, options_for(home)));
  std::vector<std::string> notices;
  for (const StartNotice& said : app.state()->notices) {
    EXPECT_EQ(said.title, "An interrupted change could not be undone");
    notices.push_back(said.detail);
  }
  // Sorted so that the test does not depend on the order in which start-up goes through the
  // instance folders.
  std::sort(notices.begin(), notices.end());
  // Builds the expected detail around the way an instance is shown. The list below is in sorted
  // order: "Creative" comes first, and "survival)" comes before "survival-copy)" because `)` has a
  // lower character code than `-`.
  const auto notice = [](std::string_view shown) {
    return fmt::format(
        "A change of the option files on {} was cut short and could not be undone: backup "
        "20250101-000000000-before-competitive is damaged (options.txt). Its option files stay as the interrupted "
        "change left them.",
        shown);
  };
  EXPECT_EQ(notices, (std::vector<std::string>{notice("Creative"), notice("Survival World (folder survival)"),
                                               notice("Survival World (folder survival-copy)")}));
}

}  // namespace
}  // namespace kavro
