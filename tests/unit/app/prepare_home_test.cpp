#include "core/app/prepare_home.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/app/backups.hpp"
#include "core/base/version.hpp"
#include "support/local_time.hpp"
#include "support/scratch_dir.hpp"

using namespace kavro;
namespace fs = std::filesystem;

namespace {

const bool kUtcZone = test::pin_utc_local_time();
constexpr const char* kStamp = test::kSampleStamp;
constexpr const char* kGoodSettings = "{\n  \"close_on_launch\": true,\n  \"download_concurrency\": 3\n}";

}  // namespace

TEST(PrepareHome, EmptyHomeGetsLayoutAndVersionMarker) {
  ASSERT_TRUE(kUtcZone);
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  const ManualClock clock = test::sample_wall_clock();
  auto prep = prepare_home(home, APP_VERSION, clock);
  ASSERT_TRUE(prep.has_value()) << prep.error().display();
  for (const char* name : {"versions", "libraries", "assets", "runtimes", "instances", "store", "cache", "logs"})
    EXPECT_TRUE(fs::is_directory(home / name)) << name;
  EXPECT_EQ(test::read_file(home / "last-version.txt"), "1.0.0");
  EXPECT_FALSE(prep->backup.has_value());
  EXPECT_EQ(prep->home, home);
  EXPECT_EQ(prep->settings.download_concurrency, 8u);
  EXPECT_FALSE(fs::exists(home / "settings.json"));
}

TEST(PrepareHome, UpgradeBacksUpStateAndKeepsEightNewest) {
  test::ScratchDir home;
  test::write_file(home / "last-version.txt", "0.9.0\n");
  test::write_file(home / "settings.json", kGoodSettings);
  test::write_file(home / "instances/a/instance.json", "{\"id\":\"a\"}");
  // Earlier start-up backups, each whole by its record: only those are pruned.
  for (int month = 1; month <= 8; ++month)
    test::write_file(home / "backups" / fmt::format("2023{:02}01-000000-0.8", month) / kUpgradeBackupRecord, "");

  const ManualClock clock = test::sample_wall_clock();
  auto prep = prepare_home(home.path(), APP_VERSION, clock);
  ASSERT_TRUE(prep.has_value()) << prep.error().display();
  const fs::path expected_backup = home / "backups" / (std::string(kStamp) + "-0.9.0");
  ASSERT_TRUE(prep->backup.has_value());
  ASSERT_EQ(prep->backup->folder, expected_backup);
  EXPECT_EQ(test::read_file(expected_backup / "settings.json"), kGoodSettings);
  EXPECT_EQ(test::read_file(expected_backup / "instances/a/instance.json"), "{\"id\":\"a\"}");
  const auto backups = list_backups(home.path());
  ASSERT_EQ(backups.size(), 8u);
  EXPECT_EQ(backups.front(), expected_backup);
  EXPECT_FALSE(fs::exists(home / "backups/20230101-000000-0.8"));
  EXPECT_TRUE(fs::exists(home / "backups/20230201-000000-0.8"));
  EXPECT_EQ(test::read_file(home / "last-version.txt"), "1.0.0");
  EXPECT_TRUE(prep->settings.close_on_launch);
  EXPECT_EQ(prep->settings.download_concurrency, 3u);
}

TEST(PrepareHome, DamagedSettingsRestoredFromNewestReadableBackup) {
  test::ScratchDir home;
  const std::string damaged = std::string("\xEF\xBB\xBF") + kGoodSettings;  // saved with a byte-order mark
  test::write_file(home / "last-version.txt", "0.9.0");
  test::write_file(home / "settings.json", damaged);
  test::write_file(home / "backups/20240101-000000-0.8/settings.json", kGoodSettings);
  test::write_file(home / "backups/20230101-000000-0.7/settings.json", "{\"close_on_launch\": false}");

  const ManualClock clock = test::sample_wall_clock();
  auto prep = prepare_home(home.path(), APP_VERSION, clock);
  ASSERT_TRUE(prep.has_value()) << prep.error().display();
  // The upgrade backup, made first, holds the damaged file as it was; recovery passes over it.
  ASSERT_TRUE(prep->backup.has_value());
  EXPECT_EQ(test::read_file(prep->backup->folder / "settings.json"), damaged);
  EXPECT_EQ(test::read_file(home / (std::string("settings.json.broken-") + kStamp)), damaged);
  EXPECT_EQ(test::read_file(home / "settings.json"), kGoodSettings);
  EXPECT_TRUE(prep->settings.close_on_launch);
  EXPECT_EQ(prep->settings.download_concurrency, 3u);
}

TEST(PrepareHome, StopsWhenLayoutCannotBeMade) {
  test::ScratchDir scratch;
  test::write_file(scratch / "home", "a file where the home folder should be");
  auto prep = prepare_home(scratch / "home", APP_VERSION, test::sample_wall_clock());
  ASSERT_FALSE(prep.has_value());
  EXPECT_EQ(prep.error().kind, ErrorKind::io);
  EXPECT_EQ(prep.error().path(), path_display(scratch / "home" / "versions"));
}

TEST(PrepareHome, FailedBackupDoesNotStopStart) {
  test::ScratchDir home;
  test::write_file(home / "last-version.txt", "0.9.0");
  test::write_file(home / "settings.json", kGoodSettings);
  test::write_file(home / "backups", "a file where the backups folder should be");
  const ManualClock clock = test::sample_wall_clock();
  auto prep = prepare_home(home.path(), APP_VERSION, clock);
  ASSERT_TRUE(prep.has_value()) << prep.error().display();
  EXPECT_FALSE(prep->backup.has_value());
  EXPECT_EQ(test::read_file(home / "last-version.txt"), "0.9.0");
  EXPECT_TRUE(prep->settings.close_on_launch);
}

TEST(PrepareHome, AFolderInPlaceOfTheSettingsIsSetAsideAndStartGoesOn) {
  test::ScratchDir home;
  fs::create_directories(home / "settings.json");
  auto prep = prepare_home(home.path(), APP_VERSION, test::sample_wall_clock());
  ASSERT_TRUE(prep.has_value()) << prep.error().display();
  EXPECT_FALSE(fs::exists(home / "settings.json"));
}

TEST(PrepareHome, LeftoversOfInterruptedWritesGoAndEveryOtherFileStays) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  const fs::path pack = home / "instances" / "pack";
  const std::vector<fs::path> leftovers = {
      home / "settings.json.tmp", home / "accounts.json.tmp", home / "cache" / "version_manifest_v2.json.tmp",
      pack / "instance.json.tmp", pack / "icon.png.tmp", pack / ".kavro" / "content.json.tmp",
      pack / ".kavro" / "identity..tmp", pack / ".kavro" / "history" / "1700000000.json.tmp",
      pack / "minecraft" / "options.txt.tmp", pack / "minecraft" / "servers.dat_old.tmp",
      pack / "minecraft" / "config" / "iris.properties.tmp",
      // The mark of a rewrite of option files, written when a kill came.
      pack / ".kavro" / "options-pending.txt.tmp",
      // A download and a copy into the content store, cut short.
      home / "store" / "3f" / "3f786850e387550fdab836ed7e6dc881de23001b.part",
      home / "store" / "89" / "89e6c98d92887913cadf06b2adb97f26cde4849b..tmp"};
  // The player's and the game's own files, whatever their names.
  const std::vector<fs::path> kept = {home / "notes.tmp",
                                      home / "settings.json",
                                      pack / "minecraft" / "mods" / "instance.json.tmp",
                                      pack / "minecraft" / "saves" / "w" / "level.dat.tmp",
                                      pack / "minecraft" / "screenshot.png.tmp",
                                      pack / "minecraft" / "config" / "mymod.json.tmp",
                                      pack / "minecraft" / "instance.json.tmp",
                                      pack / ".kavro" / "notes.txt.tmp",
                                      home / "store" / "3f" / "3f786850e387550fdab836ed7e6dc881de23001b",
                                      scratch / "outside.json.tmp"};
  for (const fs::path& path : leftovers) test::write_file(path, "half");
  for (const fs::path& path : kept) test::write_file(path, kGoodSettings);
  // A link in a leftover's place is not ours: it stays, and so does what it points at.
  fs::create_symlink(scratch / "outside.json.tmp", pack / "minecraft" / "servers.dat.tmp");

  const ManualClock clock = test::sample_wall_clock();
  ASSERT_TRUE(prepare_home(home, APP_VERSION, clock));
  for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_EQ(test::read_file(path), kGoodSettings) << path;
  EXPECT_TRUE(fs::is_symlink(pack / "minecraft" / "servers.dat.tmp"));
  EXPECT_EQ(remove_interrupted_writes(home), 0u);
}
