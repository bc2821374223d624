/*
 * These tests pin down how a launcher home is backed up when its version changes. Each one builds
 * files in a scratch folder, calls the backup code, mostly under a hand-set clock, and then
 * inspects what is on disk. The path under test runs from last-version.txt through the decision to
 * back up, the copying of state files, the record file and the pruning of old backups, to the new
 * version being written. Names sort by their time stamp, so the zone must be pinned before a stamp
 * is compared with its expected text.
 */
#include "core/app/backups.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "support/local_time.hpp"
#include "support/other_user.hpp"
#include "support/scratch_dir.hpp"

using namespace kavro;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Stamps are local time; pin the zone before any test runs so the expected names are fixed.
const bool kUtcZone = test::pin_utc_local_time();
constexpr const char* kStamp = test::kSampleStamp;

// With no offset this is the moment that local_time_stamp turns into kStamp. Tests that need later
// starts pass a few seconds.
system_clock::time_point at(seconds offset = seconds(0)) { return test::sample_wall_time(offset); }
// The monotonic part stays at its default value, since the expected names here depend on wall time
// alone.
ManualClock clock_at(system_clock::time_point when) { return ManualClock(Clock::Instant{}, when); }

// Keeps the order of the input, so a comparison also checks the order in which list_backups
// returned the folders.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> result;
  for (const auto& p : paths) result.push_back(p.filename().string());
  return result;
}

// Every file below a folder, as relative paths.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> result;
  // The iterator does not descend into linked folders, but is_regular_file follows a link to a
  // file. A link to a file that slipped into a backup would therefore show up in the result, while
  // an empty folder leaves no trace.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) result.push_back(fs::relative(entry.path(), folder).generic_string());
  // Directory iteration has no fixed order, so the expected lists are written in this byte order.
  // A dot sorts before letters, which puts .kavro/identity ahead of instance.json.
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace

// An older backup as the launcher leaves one: its record written last.
void made_backup(const fs::path& folder) { test::write_file(folder / kUpgradeBackupRecord, "settings.json\n"); }

TEST(LocalTimeStamp, FixedWidthLocalTime) {
  // Using the constant here makes the test fail at once if the zone could not be pinned, instead
  // of with a puzzling stamp.
  ASSERT_TRUE(kUtcZone);
  EXPECT_EQ(local_time_stamp(at()), kStamp);
  // Every field has a one-digit value here, so the zero padding shows: January 2, 03:04:05 gives
  // 20010102-030405, always 15 characters. Fixed width is what makes name order equal time order.
  EXPECT_EQ(local_time_stamp(sys_days{year(2001) / January / 2} + hours(3) + minutes(4) + seconds(5)),
            "20010102-030405");
}

TEST(ReadLastVersion, TrimsAndRejects) {
  struct Case {
    std::optional<std::string> content;
    std::optional<std::string> expected;
  };
  // Content that is blank after trimming counts the same as a missing file, and one malformed byte
  // discards the whole text: 0.9 followed by FF does not yield 0.9. The last literal is split
  // because a hex escape takes in every hex digit after it, so the 2 of 2.0 would otherwise join
  // the escape.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"1.0.0", "1.0.0"},
      {"1.0.0\r\n", "1.0.0"},
      {"\n\n  \n", std::nullopt},
      {"", std::nullopt},
      {"\t0.9.1 \xC2\xA0", "0.9.1"},  // no-break space is white space too
      {"0.9\xFF", std::nullopt},      // not UTF-8
      {"\xE3\x80\x80"
       "2.0\xE2\x80\x83",
       "2.0"},  // ideographic and em spaces
  };
  for (const auto& c : cases) {
    test::ScratchDir home;
    // No content means that the file is not created, which differs from an empty string, where the
    // file exists with zero bytes.
    if (c.content) test::write_file(home / "last-version.txt", *c.content);
    EXPECT_EQ(read_last_version(home.path()), c.expected) << c.content.value_or("<missing>");
  }
}

TEST(CleanBackupLabel, OneUnderscorePerCharacter) {
  // Letters, digits and dots stay, and anything else becomes one underscore per character, not per
  // byte. The three bytes of each CJK character give a single underscore, so six bytes shrink to
  // two. Hyphens go as well, which keeps the hyphen free as the separator between stamp, label and
  // counter in a folder name.
  const std::pair<std::string, std::string> cases[] = {
      {"1.0.0-beta 2", "1.0.0_beta_2"},
      {"a/b\\c", "a_b_c"},
      {"v\xC3\xA9", "v_"},                 // é is one character
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},  // two CJK characters
      {"x\xFFy", "x_y"},                   // a malformed byte is one character
      {"", ""},
      {"AZaz09.", "AZaz09."},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(clean_backup_label(label), expected) << label;
}

TEST(BackupOnUpgrade, DecidesByVersionAndState) {
  struct Case {
    const char* name;
    std::optional<std::string> last_version;
    std::vector<std::string> files;    // files to create (relative to home)
    std::vector<std::string> folders;  // folders to create
    // No value means that no backup may be made, not even an empty backups folder.
    std::optional<std::string> backup_name;
    std::string last_version_after;
  };
  // Two questions decide a case: does the trimmed version differ from 1.0.0, and is there any
  // state to save? An unknown old version is labelled older. An empty instances folder is no
  // state, yet one empty folder inside it is. Versions compare by exact case, so 1.0.0-RC counts
  // as a different one.
  const Case cases[] = {
      {"same version with line end", "1.0.0\n", {"settings.json"}, {}, std::nullopt, "1.0.0\n"},
      {"blank file counts as none", "\n\n", {"settings.json"}, {}, std::string(kStamp) + "-older", "1.0.0"},
      {"no file at all", std::nullopt, {"accounts.json"}, {}, std::string(kStamp) + "-older", "1.0.0"},
      {"label cleaned", "1.0.0-beta 2", {"app-approval.json"}, {}, std::string(kStamp) + "-1.0.0_beta_2", "1.0.0"},
      {"empty home", std::nullopt, {}, {}, std::nullopt, "1.0.0"},
      {"empty instances folder", "0.9", {}, {"instances"}, std::nullopt, "1.0.0"},
      {"only an empty instance folder", "0.9", {}, {"instances/a"}, std::string(kStamp) + "-0.9", "1.0.0"},
      {"a folder named settings.json counts", "0.9", {}, {"settings.json"}, std::string(kStamp) + "-0.9", "1.0.0"},
      {"version differing by case", "1.0.0-RC", {"settings.json"}, {}, std::string(kStamp) + "-1.0.0_RC", "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir home;
    if (c.last_version) test::write_file(home / "last-version.txt", *c.last_version);
    for (const auto& f : c.files) test::write_file(home / f, "{}");
    for (const auto& d : c.folders) fs::create_directories(home / d);
    const ManualClock clock = clock_at(at());
    auto result = backup_on_upgrade(home.path(), "1.0.0", clock);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // The result has two layers: the outer one holds an error, the inner one is empty when no
    // backup was due. Testing only the outer layer would accept a start that skipped a needed
    // backup.
    if (c.backup_name) {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->folder, home.path() / "backups" / *c.backup_name);
      EXPECT_TRUE(fs::is_directory((*result)->folder));
    } else {
      EXPECT_FALSE(result->has_value());
      EXPECT_FALSE(fs::exists(home / "backups"));
    }
    // In the same-version case the line end must still be there, which shows that the file was not
    // rewritten. In the other cases the new version is recorded even when nothing was backed up.
    EXPECT_EQ(test::read_file(home / "last-version.txt"), c.last_version_after);
  }
}

TEST(BackupOnUpgrade, CopiesStateFilesByteForByte) {
  test::ScratchDir home;
  test::write_file(home / "last-version.txt", "0.9.0");
  test::write_file(home / "settings.json", "{\"a\":1}");
  test::write_file(home / "accounts.json", "acc");
  test::write_file(home / "app-approval.json", "ok");
  // This file and the four kinds of entry further down that are missing from the expected list
  // test the selection: an unlisted json file, a mod, a stray file directly under instances, and a
  // folder that bears the name instance.json.
  test::write_file(home / "other.json", "not state");
  const char* instance_files[] = {"instance.json",
                                  ".kavro/identity",
                                  ".kavro/content.json",
                                  ".kavro/pending.json",
                                  "minecraft/config/videruzurav.json",
                                  "minecraft/options.txt",
                                  "minecraft/servers.dat"};
  for (const char* f : instance_files) test::write_file(home / "instances/full" / f, std::string("data of ") + f);
  test::write_file(home / "instances/full/minecraft/mods/a.jar", "mod");
  test::write_file(home / "instances/partial/instance.json", "partial");
  test::write_file(home / "instances/stray-file", "x");
  fs::create_directories(home / "instances/dir-named/instance.json");

  const ManualClock clock = clock_at(at());
  auto result = backup_on_upgrade(home.path(), "1.0.0", clock);
  ASSERT_TRUE(result.has_value() && result->has_value());
  const fs::path backup = (*result)->folder;
  EXPECT_EQ(backup.filename(), std::string(kStamp) + "-0.9.0");
  EXPECT_EQ(files_below(backup), (std::vector<std::string>{
                                     "accounts.json",
                                     "app-approval.json",
                                     "backup-files.txt",
                                     "instances/full/.kavro/content.json",
                                     "instances/full/.kavro/identity",
                                     "instances/full/.kavro/pending.json",
                                     "instances/full/instance.json",
                                     "instances/full/minecraft/config/videruzurav.json",
                                     "instances/full/minecraft/options.txt",
                                     "instances/full/minecraft/servers.dat",
                                     "instances/partial/instance.json",
                                     "settings.json",
                                 }));
  // Written last, naming one a line every file copied: the backup is the launcher's own.
  std::vector<std::string> recorded;
  const std::string record = test::read_file(backup / "backup-files.txt");
  // Each name must end in a line feed to be collected; text after the last one is dropped, so an
  // unterminated final line would make the comparison below fail. The loop variable hides the
  // helper at() inside this loop.
  for (std::size_t at = 0, end; (end = record.find('\n', at)) != std::string::npos; at = end + 1)
    recorded.push_back(record.substr(at, end - at));
  // Both sides are sorted, so the order of lines in the record is left open, while a missing,
  // extra or doubled name still fails.
  std::ranges::sort(recorded);
  std::vector<std::string> copied = files_below(backup);
  // The record does not list itself, so its own name is taken out before comparing.
  std::erase(copied, "backup-files.txt");
  EXPECT_EQ(recorded, copied);
  EXPECT_EQ(test::read_file(backup / "settings.json"), "{\"a\":1}");
  EXPECT_EQ(test::read_file(backup / "instances/full/minecraft/servers.dat"), "data of minecraft/servers.dat");
  EXPECT_EQ(test::read_file(home / "last-version.txt"), "1.0.0");
  EXPECT_TRUE(fs::exists(home / "settings.json"));
}

TEST(BackupOnUpgrade, ABackupThatCannotBeWrittenKeepsLastVersionAndLeavesNoHalfBackup) {
  // A destination name beyond the system's path limit fails the copy even for root. The instance name is
  // sized so its source paths fit the limit and only the backup's deeper copy of instance.json exceeds it.
  test::ScratchDir scratch;
  const std::string entry(200, 'i');
  // Linux allows 4095 bytes in a path before the terminator. The home is 4060 - 11 - 200 = 3849
  // long. The longest instance file, minecraft/config/videruzurav.json, adds 34 and reaches 4094,
  // which still fits. In the backup, the instance folder sits at 3849 + 19 for the added backups/
  // level and name + 9 + 211 - 9 + 9 - 0 bytes or so deeper, and its instance.json passes the
  // limit.
  const std::size_t source_folder_length = 4060;  // length of <home>/instances/<entry>
  const std::size_t home_length = source_folder_length - std::string("/instances/").size() - entry.size();
  fs::path home = scratch.path();
  while (home.native().size() < home_length) {
    // One byte is set aside for the separator that the append adds, so the last step lands on
    // home_length exactly. Segments stop at 200 bytes because common file systems refuse names
    // over 255.
    const std::size_t room = home_length - home.native().size() - 1;
    home /= std::string(std::min<std::size_t>(room, 200), 'h');
  }
  // The arithmetic above only holds at this exact length; a few bytes either way and a different
  // path would fail, or none.
  ASSERT_EQ(home.native().size(), home_length);
  test::write_file(home / "last-version.txt", "0.9");
  test::write_file(home / "settings.json", "{}");
  test::write_file(home / "instances" / entry / "instance.json", "{}");

  const ManualClock clock = clock_at(at());
  auto result = backup_on_upgrade(home, "1.0.0", clock);
  ASSERT_FALSE(result.has_value());
  const fs::path backup = home / "backups" / (std::string(kStamp) + "-0.9");
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  // The error must name the destination that could not be written, not the source, which was
  // readable.
  EXPECT_EQ(result.error().path(), path_display(backup / "instances" / entry / "instance.json"));
  // The old version has to stay recorded, because that is what makes the next start try the backup
  // again.
  EXPECT_EQ(test::read_file(home / "last-version.txt"), "0.9");
  EXPECT_FALSE(fs::exists(backup)) << "a half backup would be listed as one, and one more made at every start";
  EXPECT_EQ(test::read_file(home / "settings.json"), "{}");
}

// A folder copied in with sudo, or a state file of another user: the player's launcher cannot read it. It is left
// out and named once, the rest is backed up, the old backups are pruned and the version is recorded, so the starts
// after it make no backup again.
TEST(BackupOnUpgrade, WhatCannotBeReadIsLeftOutOnceAndTheBackupCompletes) {
  struct Case {
    const char* name;
    const char* unreadable;  // relative to the home
    // Must be listed in sorted order, since the record's name is inserted by binary search later
    // on.
    std::vector<std::string> copied;
  };
  const Case cases[] = {
      {"an instance folder",
       "instances/sudo",
       {"instances/mine/instance.json", "instances/mine/minecraft/options.txt", "settings.json"}},
      {"the settings",
       "settings.json",
       {"instances/mine/instance.json", "instances/mine/minecraft/options.txt", "instances/sudo/instance.json"}},
      {"an options file",
       "instances/mine/minecraft/options.txt",
       {"instances/mine/instance.json", "instances/sudo/instance.json", "settings.json"}},
      {"the instances folder", "instances", {"settings.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir scratch;
    const fs::path home = scratch / "home";
    test::write_file(home / "last-version.txt", "0.9");
    test::write_file(home / "settings.json", "{}");
    test::write_file(home / "instances/mine/instance.json", "{\"name\":\"Mine\"}");
    test::write_file(home / "instances/mine/minecraft/options.txt", "fov:0.0\n");
    test::write_file(home / "instances/sudo/instance.json", "{\"name\":\"Copied\"}");
    // Eight old backups fill the quota exactly, so the new one forces a single removal, that of
    // 20230101.
    for (int day = 1; day <= 8; ++day) made_backup(home / fmt::format("backups/2023010{}-000000-0.8", day));
    test::give_to_player(scratch.path());
    test::make_unreadable(home / c.unreadable);

    std::vector<std::optional<UpgradeBackup>> made;
    {
      // The guard lasts until the end of this block: all five starts run while it exists, and the
      // checks that read the files come after it is gone.
      test::AsPlayer player;
      for (int start = 0; start < 5; ++start) {
        // Each start gets its own second, so a repeated backup would carry a new stamp and could
        // not be mistaken for the first.
        auto result = backup_on_upgrade(home, "1.0.0", clock_at(at(seconds(start))));
        ASSERT_TRUE(result.has_value()) << result.error().display();
        made.push_back(*result);
      }
    }
    ASSERT_TRUE(made[0].has_value());
    // The path is relative to the home, and an unreadable folder is reported as one entry, not
    // once for each file inside it.
    EXPECT_EQ(made[0]->unreadable, std::vector<fs::path>{c.unreadable});
    EXPECT_TRUE(made[0]->left_out.empty());
    std::vector<std::string> copied = c.copied;
    // Puts backup-files.txt where files_below will sort it, ahead of instances and settings.json,
    // so the case table need not repeat it.
    copied.insert(std::ranges::upper_bound(copied, std::string(kUpgradeBackupRecord)),
                  std::string(kUpgradeBackupRecord));
    EXPECT_EQ(files_below(made[0]->folder), copied);
    // The first start recorded 1.0.0 despite the gap, so the four later ones find nothing to do.
    // Holding the version back would give a new backup at each start and push the old ones out.
    for (int start = 1; start < 5; ++start) EXPECT_FALSE(made[start].has_value()) << start;
    EXPECT_EQ(test::read_file(home / "last-version.txt"), "1.0.0");
    const auto kept = names(list_backups(home));
    ASSERT_EQ(kept.size(), 8u) << "pruned to eight with the new one";
    EXPECT_EQ(kept.front(), std::string(kStamp) + "-0.9");
    EXPECT_EQ(kept.back(), "20230102-000000-0.8");
  }
}

// The game writes options.txt as a few KiB of lines: one of megabytes is nothing the game wrote, and copying it
// would hold up the start. It is left out, unread, and named; the rest is backed up.
TEST(BackupOnUpgrade, AStateFileFarBeyondWhatTheGameWritesIsLeftOutAndNotCopied) {
  struct Case {
    const char* file;
    std::int64_t size;
    bool copied;
  };
  constexpr std::int64_t kMiB = std::int64_t{1} << 20;
  // The limit depends on the file. For options.txt it is 4 MiB inclusive: that exact size is
  // copied and one byte more is not. The same 2 MiB that is too much for settings.json or
  // instance.json is accepted for servers.dat, which is in turn refused at one byte over 64 MiB.
  const Case cases[] = {
      {"instances/a/minecraft/options.txt", 4 * kMiB, true},
      {"instances/a/minecraft/options.txt", 4 * kMiB + 1, false},
      {"instances/a/instance.json", 2 * kMiB, false},
      {"settings.json", 2 * kMiB, false},
      {"instances/a/minecraft/servers.dat", 2 * kMiB, true},
      {"instances/a/minecraft/servers.dat", 64 * kMiB + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} of {} bytes", c.file, c.size));
    test::ScratchDir home;
    test::write_file(home / "last-version.txt", "0.9");
    test::write_file(home / "instances/a/.kavro/content.json", "{}");
    // Creates the file and its parent folders first, because truncate can only resize a file that
    // exists.
    test::write_file(home / c.file, "");
    ASSERT_EQ(::truncate((home / c.file).c_str(), c.size), 0);  // sparse: no disk is used
    auto result = backup_on_upgrade(home.path(), "1.0.0", clock_at(at()));
    ASSERT_TRUE(result.has_value() && result->has_value());
    const UpgradeBackup& backup = **result;
    EXPECT_EQ(fs::exists(backup.folder / c.file), c.copied);
    if (c.copied) {
      EXPECT_EQ(fs::file_size(backup.folder / c.file), static_cast<std::uintmax_t>(c.size));
    }
    EXPECT_EQ(backup.left_out, c.copied ? std::vector<fs::path>{} : std::vector<fs::path>{c.file});
    // A small neighbour in the same instance must still arrive, so one oversized file does not
    // cost the instance its other state.
    EXPECT_EQ(test::read_file(backup.folder / "instances/a/.kavro/content.json"), "{}");
    EXPECT_EQ(test::read_file(home / "last-version.txt"), "1.0.0");
  }
}

TEST(CreateUpgradeBackup, KeepsEightNewestOfItsOwnAndLeavesFilesAndLinks) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  const fs::path backups = home / "backups";
  // Eight older backups and, sorting first, the player's link under a backup's name: it is not one.
  const fs::path outside = scratch / "outside";
  test::write_file(outside / "settings.json", "keep me");
  fs::create_directories(backups);
  fs::create_directory_symlink(outside, backups / "20230101-000000-0.1");
  // Days 2 to 9 make eight, and the new backup makes nine, so only 20230102 may go. If the link
  // for day 1 were counted too, 20230103 would be lost as well.
  for (int day = 2; day <= 9; ++day) made_backup(backups / fmt::format("2023010{}-000000-0.1", day));
  test::write_file(backups / "20230109-000000-0.1" / "settings.json", "x");  // a folder with content
  test::write_file(backups / "00000000-000000-file", "a file is not a backup");
  test::write_file(home / "settings.json", "{}");

  const ManualClock clock = clock_at(at());
  auto made = create_upgrade_backup(home, "0.9", clock);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_EQ(names(list_backups(home)),
            (std::vector<std::string>{std::string(kStamp) + "-0.9", "20230109-000000-0.1", "20230108-000000-0.1",
                                      "20230107-000000-0.1", "20230106-000000-0.1", "20230105-000000-0.1",
                                      "20230104-000000-0.1", "20230103-000000-0.1"}));
  EXPECT_TRUE(fs::is_symlink(backups / "20230101-000000-0.1"));
  EXPECT_FALSE(fs::exists(backups / "20230102-000000-0.1"));
  // Removing a backup must not reach through a link and empty the folder it points to.
  EXPECT_EQ(test::read_file(outside / "settings.json"), "keep me");
  EXPECT_TRUE(fs::is_regular_file(backups / "00000000-000000-file"));
}

// The backups folder moved to another disk behind a link, beside the player's own folders there.
TEST(CreateUpgradeBackup, ABackupsFolderLinkedElsewhereLosesNoneOfThePlayersFiles) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  const fs::path outside = scratch / "elsewhere";
  // Names close to a backup's, which the launcher never gives one.
  const std::vector<std::string> players = {"photos",
                                            "2023",
                                            "20230101-000000",
                                            "20230101-000000-my backup",
                                            "20230101-000000-0.9-copy",
                                            "20230101-000000-0.9-1",
                                            "20230101-000000-0.9-02",
                                            "20230101-000000-0.9-",
                                            "20230101-0000-0.9",
                                            "2023-01-01-000000-0.9",
                                            "20230101_000000-0.9",
                                            ".20230101-000000-0.9"};
  for (const auto& name : players) test::write_file(outside / name / "keep.txt", "the player's " + name);
  test::write_file(outside / "tree" / "a" / "deep.txt", "the player's");
  // Nine older backups of the launcher's, the oldest holding the player's link to a folder elsewhere.
  for (int day = 1; day <= 9; ++day) made_backup(outside / fmt::format("2023010{}-000000-0.8", day));
  // The player's folder under a backup's very name, the oldest of all: no record of the launcher's names it a backup.
  test::write_file(outside / "20220101-000000-0.7" / "settings.json", "the player's settings");
  const fs::path far = scratch / "far";
  test::write_file(far / "keep.txt", "the player's far file");
  // Sits inside a backup that is due for removal, so deleting that folder must drop the link
  // itself and leave its target alone.
  fs::create_directory_symlink(far, outside / "20230101-000000-0.8" / "linked");
  fs::create_directories(home);
  fs::create_directory_symlink(outside, home / "backups");
  test::write_file(home / "settings.json", "{}");

  auto made = create_upgrade_backup(home, "0.9", clock_at(at()));
  ASSERT_TRUE(made.has_value()) << made.error().display();
  for (const auto& name : players)
    EXPECT_EQ(test::read_file(outside / name / "keep.txt"), "the player's " + name) << name;
  EXPECT_TRUE(fs::exists(outside / "tree" / "a" / "deep.txt"));
  EXPECT_EQ(test::read_file(far / "keep.txt"), "the player's far file");
  EXPECT_EQ(test::read_file(outside / "20220101-000000-0.7" / "settings.json"), "the player's settings");
  // Of the nine, the two oldest went: seven and the new one remain.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "20230101-000000-0.8")));
  // Nine recorded backups and the new one make ten, two over the limit of eight. The unrecorded
  // 20220101 folder neither goes nor uses up a place.
  EXPECT_FALSE(fs::exists(outside / "20230102-000000-0.8"));
  EXPECT_TRUE(fs::is_regular_file(made->folder / kUpgradeBackupRecord)) << "the new backup records itself";
}

TEST(CreateUpgradeBackup, NewBackupSurvivesClockSetBack) {
  test::ScratchDir home;
  // These stamps lie ahead of the clock, so the new backup sorts last of nine. Pruning by name
  // alone would delete what was just made; it has to be spared, and the oldest of the others goes
  // instead.
  for (int day = 1; day <= 8; ++day) made_backup(home / "backups" / fmt::format("2030010{}-000000-2.0", day));
  const ManualClock clock = clock_at(at());
  auto made = create_upgrade_backup(home.path(), "older", clock);
  ASSERT_TRUE(made.has_value());
  const auto kept = list_backups(home.path());
  EXPECT_EQ(kept.size(), 8u);
  EXPECT_TRUE(fs::is_directory(made->folder));
  EXPECT_FALSE(fs::exists(home / "backups/20300101-000000-2.0"));
}

TEST(CreateUpgradeBackup, SameSecondGetsItsOwnFolder) {
  test::ScratchDir home;
  test::write_file(home / "settings.json", "first");
  const ManualClock clock = clock_at(at());
  auto first = create_upgrade_backup(home.path(), "0.9", clock);
  test::write_file(home / "settings.json", "second");
  auto second = create_upgrade_backup(home.path(), "0.9", clock);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->folder, second->folder);
  EXPECT_EQ(test::read_file(first->folder / "settings.json"), "first");
  EXPECT_EQ(test::read_file(second->folder / "settings.json"), "second");
  // The two share a stamp and label, yet the later one must come first. A name that extends
  // another, as 0.9-2 extends 0.9, sorts above it, which gives that order when listing downwards.
  EXPECT_EQ(list_backups(home.path()), (std::vector<fs::path>{second->folder, first->folder}));
}

TEST(CopyIfFile, CopiesRegularFilesUnderTheCapOnlyAndNeverThroughALink) {
  test::ScratchDir dir;
  test::write_file(dir / "file", "bytes");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link-to-file");
  fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  // Opening a pipe for reading normally blocks until a writer appears, so a copy that opened it
  // that way would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  test::write_file(dir / "blocker", "x");
  test::write_file(dir / "existing/out", "old");
  struct Case {
    const char* source;
    const char* destination;
    std::uint64_t cap;
    std::optional<StateCopy> outcome;  // none: an error naming error_path
    const char* error_path;
  };
  // The source holds five bytes, so a cap of 5 copies it and a cap of 4 refuses it. A path that
  // runs through a regular file counts as missing, not as an error. Parent folders are created on
  // demand and an existing file is replaced. When blocker stands where a folder is needed, the
  // error names blocker, not the file below it.
  const Case cases[] = {
      {"missing", "out/missing", 5, StateCopy::not_a_file, nullptr},
      {"blocker/missing", "out/missing", 5, StateCopy::not_a_file, nullptr},
      {"folder", "out/folder", 5, StateCopy::not_a_file, nullptr},
      {"fifo", "out/fifo", 5, StateCopy::not_a_file, nullptr},
      {"link-to-folder", "out/link-to-folder", 5, StateCopy::linked, nullptr},
      {"link-to-file", "out/deep/er/link", 5, StateCopy::linked, nullptr},
      {"file", "out/small", 4, StateCopy::too_large, nullptr},
      {"file", "out/deep/er/file", 5, StateCopy::copied, nullptr},
      {"file", "existing/out", 5, StateCopy::copied, nullptr},
      {"file", "blocker/out", 5, std::nullopt, "blocker"},
      {"file", "folder", 5, std::nullopt, "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + std::string(" -> ") + c.destination);
    auto result = copy_if_file(dir / c.source, dir / c.destination, c.cap);
    ASSERT_EQ(result.has_value(), c.outcome.has_value());
    if (!c.outcome) {
      EXPECT_EQ(result.error().kind, ErrorKind::io);
      EXPECT_EQ(result.error().path(), path_display(dir / c.error_path));
      // The checks below do not apply to a failure: in the last case the destination is a folder
      // that existed beforehand.
      continue;
    }
    EXPECT_EQ(*result, *c.outcome);
    if (*c.outcome == StateCopy::copied) {
      EXPECT_EQ(test::read_file(dir / c.destination), "bytes");
      EXPECT_FALSE(fs::is_symlink(dir / c.destination));
    } else {
      // A refused source must leave nothing behind, not even an empty file at the destination.
      EXPECT_FALSE(fs::exists(dir / c.destination));
    }
  }
  EXPECT_EQ(test::read_file(dir / "file"), "bytes");
}

// A 2 GiB identity, linked from elsewhere in one instance and in place in another: neither is read or copied, the
// one in place is named as left out, and the rest of the backup is made.
TEST(BackupOnUpgrade, AnIdentityLargerThanItsReaderTakesIsLeftOutAndALinkedOneIsNotFollowed) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  test::write_file(home / "last-version.txt", "0.9.0");
  const fs::path huge = scratch / "huge";
  for (const fs::path& file : {huge, home / "instances/in-place/.kavro/identity"}) {
    test::write_file(file, "");
    ASSERT_EQ(::truncate(file.c_str(), std::int64_t{2} << 30), 0);  // sparse: no disk is used
  }
  test::write_file(home / "instances/linked/instance.json", "{}");
  fs::create_directories(home / "instances/linked/.kavro");
  fs::create_symlink(huge, home / "instances/linked/.kavro/identity");
  test::write_file(home / "instances/in-place/instance.json", "{}");
  // Exactly at the limit, so it must still be copied. This instance has no instance.json, which
  // shows that its identity is saved regardless.
  test::write_file(home / "instances/small/.kavro/identity", std::string(kIdentityMaxBytes, 'i'));

  auto result = backup_on_upgrade(home, "1.0.0", clock_at(at()));
  ASSERT_TRUE(result.has_value() && result->has_value()) << result.error().display();
  const UpgradeBackup& backup = **result;
  EXPECT_EQ(files_below(backup.folder),
            (std::vector<std::string>{"backup-files.txt", "instances/in-place/instance.json",
                                      "instances/linked/instance.json", "instances/small/.kavro/identity"}));
  EXPECT_EQ(backup.left_out, std::vector<fs::path>{"instances/in-place/.kavro/identity"});
  // Links are reported apart from oversized files, so the linked identity must not appear in
  // left_out although its target is too large as well.
  EXPECT_EQ(backup.linked, std::vector<fs::path>{"instances/linked/.kavro/identity"});
  EXPECT_EQ(test::read_file(home / "last-version.txt"), "1.0.0");
}

TEST(ListBackups, NewestFirstOnlyFoldersNamedAsTheLauncherNamesThem) {
  test::ScratchDir home;
  // A home without a backups folder gives an empty list, not an error.
  EXPECT_TRUE(list_backups(home.path()).empty());
  const fs::path backups = home / "backups";
  // None of these folders holds a record file, so listing goes by name alone, while pruning also
  // asks for the record. An empty label is valid, since cleaning an empty version gives one, but a
  // trailing hyphen after a label is not.
  const std::pair<std::string, bool> folders[] = {
      {"20240101-000000-0.9", true},      {"20240301-000000-0.9", true},
      {"20240201-000000-older", true},    {"20240202-000000-0.9-2", true},
      {"20240203-000000-1.0_beta", true}, {"20240204-000000-", true},
      {"20240205-000000-0.9-12", true},   {"20240206-000000-0.9-1", false},
      {"20240207-000000-0.9-02", false},  {"20240208-000000-0.9-", false},
      {"20240209-000000-0 9", false},     {"20240210-000000-0.9-2-2", false},
      {"2024021-000000-0.9", false},      {"20240212-00000-0.9", false},
      {"20240213-000000", false},         {"photos", false},
  };
  std::vector<std::string> expected;
  for (const auto& [name, listed] : folders) {
    fs::create_directories(backups / name);
    if (listed) expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end(), std::greater<>());
  fs::create_directories(home / "elsewhere");
  // The names of the next three entries would all pass; they are left out because a link to a
  // folder, a dangling link and a regular file are not real folders.
  fs::create_directory_symlink(home / "elsewhere", backups / "20240401-000000-linked");
  fs::create_symlink(home / "nowhere", backups / "20240501-000000-dangling");
  test::write_file(backups / "20240601-000000-file", "x");
  EXPECT_EQ(names(list_backups(home.path())), expected);
}

TEST(QuarantineBrokenFile, RenamesWithLocalStamp) {
  test::ScratchDir dir;
  const ManualClock clock = clock_at(at());
  quarantine_broken_file(dir / "settings.json", clock);
  // With no file to move, the call must do nothing and leave no renamed file behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  test::write_file(dir / "settings.json", "new damage");
  // Takes the very name the next call will use, as two breakages within one second would. The
  // newer damage replaces the older, and the original name is free afterwards.
  test::write_file(dir / (std::string("settings.json.broken-") + kStamp), "old damage");
  quarantine_broken_file(dir / "settings.json", clock);
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
  EXPECT_EQ(test::read_file(dir / (std::string("settings.json.broken-") + kStamp)), "new damage");
}
