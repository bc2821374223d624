/*
 * Checks how snapshots of an instance's content lock are named, written, pruned, listed and read
 * back for a rollback. Each file-based test builds a fresh instance in a scratch folder, puts a
 * lock or history files in place, and calls the history functions with a manual clock, so ids and
 * file names are known beforehand. The id is the link between the steps: it names the file, sets
 * the sort order and is what a rollback asks for. Expected files are compared as whole texts, so a
 * change of key order or indentation fails here.
 */
#include "core/content/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/content/content.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScratchDir;

// 2026-12-14 09:05:07.042 UTC.
const std::chrono::system_clock::time_point kMoment = std::chrono::system_clock::time_point{} + 1797239107042ms;

// Gives every entry in the history folder, foreign files and folders included. Directory iteration
// has no defined order, hence the sort. The iterator throws if the folder is missing, so call this
// only after a snapshot has been written.
std::vector<std::string> history_names(const InstanceDir& instance) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(instance.history())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The id is built from the UTC date, the time with milliseconds, and the reason in lower case with
// each run of other characters turned into one dash. A reason that leaves nothing, such as an
// empty one, falls back to "instance".
TEST(SnapshotId, TimeToTheMillisecondThenTheReasonAsASlug) {
  // Adding 958 ms to 07.042 s carries into the next second and gives 090508000. The epoch plus 5
  // ms gives 000000005, which shows the zero padding that lets names sort by time.
  const struct {
    std::chrono::system_clock::time_point when;
    std::string reason;
    std::string id;
  } cases[] = {
      {kMoment, "toggle", "20261214-090507042-toggle"},
      {kMoment, "Add Sodium & Iris", "20261214-090507042-add-sodium-iris"},
      {kMoment, "", "20261214-090507042-instance"},
      {kMoment, "&& é !", "20261214-090507042-instance"},
      {kMoment + 958ms, "repair", "20261214-090508000-repair"},
      {std::chrono::system_clock::time_point{} + 5ms, "x", "19700101-000000005-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_id(c.when, c.reason), c.id) << c.reason;
}

// A missing lock file is not an error: it is saved as an empty lock with schema 0, which differs
// from a lock that exists but has no schema key.
TEST(WriteHistorySnapshot, AnInstanceWithoutALockSavesSchemaZeroAndNoItems) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  ManualClock clock(ManualClock::Instant{}, kMoment);
  auto snapshot = write_history_snapshot(instance, "Add Sodium & Iris", clock);
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  // created_at holds whole seconds, so the 42 ms of 1797239107042 survive only in the id. The
  // reason is kept as typed, while the id carries its slug.
  EXPECT_EQ(*snapshot, (Snapshot{"20261214-090507042-add-sodium-iris", 1797239107, "Add Sodium & Iris", 0}));
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(test::read_file(instance.history() / "20261214-090507042-add-sodium-iris.json"),
            R"({
  "lock": {
    "items": [],
    "schema": 0
  },
  "meta": {
    "created_at": 1797239107,
    "id": "20261214-090507042-add-sodium-iris",
    "item_count": 0,
    "reason": "Add Sodium & Iris"
  }
})");
}

// The input gives its keys out of order and leaves several out, so this fixes both the sorting,
// nested maps included, and the defaults: null for single values, empty lists and maps, and false
// for pinned. The schema 3 of the lock is carried over unchanged.
TEST(WriteHistorySnapshot, EveryItemKeyIsWrittenInAscendingOrderWithNullForAbsentValues) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  test::write_file(instance.content_lock(), R"({"schema": 3, "items": [
    {"provider": "curseforge", "kind": "shaderpack", "title": "Shades", "version_name": "1", "file_name": "s.zip",
     "sha1": "ab", "size": 7, "enabled": false, "origin": "dependency", "installed_at": 9,
     "project_id": "42", "version_id": null, "slug": null, "depends": {"b": "2", "a": "1"},
     "dependencies": [{"provider": "modrinth", "project_id": "p", "kind": "optional"}]}]})");
  ManualClock clock(ManualClock::Instant{}, kMoment);
  auto snapshot = write_history_snapshot(instance, "pin", clock);
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  EXPECT_EQ(snapshot->item_count, 1u);
  EXPECT_EQ(test::read_file(instance.history() / "20261214-090507042-pin.json"), R"({
  "lock": {
    "items": [
      {
        "breaks": {},
        "dependencies": [
          {
            "kind": "optional",
            "project_id": "p",
            "provider": "modrinth",
            "version_id": null
          }
        ],
        "depends": {
          "a": "1",
          "b": "2"
        },
        "enabled": false,
        "file_name": "s.zip",
        "icon_url": null,
        "installed_at": 9,
        "kind": "shaderpack",
        "manual_url": null,
        "mod_ids": [],
        "mod_version": null,
        "origin": "dependency",
        "pinned": false,
        "project_id": "42",
        "provider": "curseforge",
        "review": null,
        "sha1": "ab",
        "sha512": null,
        "size": 7,
        "slug": null,
        "title": "Shades",
        "urls": [],
        "version_id": null,
        "version_name": "1"
      }
    ],
    "schema": 3
  },
  "meta": {
    "created_at": 1797239107,
    "id": "20261214-090507042-pin",
    "item_count": 1,
    "reason": "pin"
  }
})");
}

// The lock here is valid JSON of the wrong shape, a number where a list belongs. It must be read
// before the history folder is created, or a failed call would leave an empty folder behind.
TEST(WriteHistorySnapshot, AnUnreadableLockWritesNothing) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  test::write_file(instance.content_lock(), "{\"items\": 5}");
  auto snapshot = write_history_snapshot(instance, "toggle", ManualClock());
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().kind, ErrorKind::json);
  EXPECT_FALSE(fs::exists(instance.history()));
}

// A history folder filled beforehand, one more snapshot written at `when`, and what must remain.
struct RetentionCase {
  std::string what;
  // Written with the content "{}", which has no meta, yet such files are still counted and
  // deleted: pruning goes by file name and not by content.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::chrono::system_clock::time_point when;
  std::vector<std::string> gone;  // names expected to be deleted (the new one included, when it goes)
  // Counts all entries in the folder, so one foreign file beside 25 snapshots makes 26.
  std::size_t remaining;
};

TEST(WriteHistorySnapshot, KeepsTheTwentyFiveGreatestNames) {
  std::vector<std::string> old;  // 25 snapshots, one a day in January 2026
  // The two-digit day keeps name order equal to date order, so old[0], for 1 January, is the first
  // to go.
  for (int day = 1; day <= 25; ++day) old.push_back(fmt::format("202601{:02}-120000000-toggle.json", day));
  // Returns a copy with the extra names added, so the shared list stays the same for the other
  // cases.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> files = old;
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  // With 25 older snapshots the new one makes 26, so one must go. In the case with the clock set
  // back, 946684800 s is 1 January 2000, so the new name sorts before all the others; it is kept
  // all the same and old[0] goes instead.
  const RetentionCase cases[] = {
      {"the oldest goes", old, {}, kMoment, {old[0]}, 25},
      {"a foreign file that sorts first stays and does not count", with({"0-notes.txt"}), {}, kMoment, {old[0]}, 26},
      {"a foreign file that sorts last stays and does not count", with({"zz.txt"}), {}, kMoment, {old[0]}, 26},
      {"a folder under a snapshot's name stays and does not count",
       old,
       {"20250101-000000000-x.json"},
       kMoment,
       {old[0]},
       26},
      {"a clock set back still keeps the new snapshot",
       old,
       {},
       std::chrono::system_clock::time_point{} + 946684800s,
       {old[0]},
       25},
      {"fewer than 25 keep everything", {old.begin(), old.begin() + 3}, {}, kMoment, {}, 4},
  };
  for (const RetentionCase& c : cases) {
    // A new scratch folder for each case keeps the files of one from changing the counts of the
    // next.
    ScratchDir home;
    const InstanceDir instance = test::instance_folder(home.path());
    for (const std::string& name : c.files) test::write_file(instance.history() / name, "{}");
    // The inner folder "x" makes the one under the snapshot's name non-empty.
    for (const std::string& name : c.folders) fs::create_directories(instance.history() / name / "x");
    ManualClock clock(ManualClock::Instant{}, c.when);
    auto snapshot = write_history_snapshot(instance, "toggle", clock);
    ASSERT_TRUE(snapshot) << c.what << ": " << snapshot.error().display();
    const std::vector<std::string> names = history_names(instance);
    EXPECT_EQ(names.size(), c.remaining) << c.what;
    for (const std::string& name : c.gone)
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << c.what << ": " << name;
    // The id has no extension, so ".json" is added before it is compared with file names.
    const bool new_one_gone = std::count(c.gone.begin(), c.gone.end(), snapshot->id + ".json") > 0;
    EXPECT_EQ(std::count(names.begin(), names.end(), snapshot->id + ".json"), new_one_gone ? 0 : 1) << c.what;
    for (const std::string& name : c.folders) EXPECT_TRUE(fs::is_directory(instance.history() / name)) << c.what;
  }
}

// The history folder moved to another disk behind a link, beside the player's own files there.
TEST(WriteHistorySnapshot, AHistoryFolderLinkedElsewhereLosesNoneOfThePlayersFiles) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  // Stands for the other disk. Everything is put here first, and the history folder is then made a
  // link to it.
  const fs::path outside = home / "elsewhere";
  // Names close to a snapshot's, which the launcher never writes.
  const std::vector<std::string> players = {"0-notes.txt",
                                            "notes.txt",
                                            "readme",
                                            "20250101-000000000-toggle.json.bak",
                                            "20250101-000000000-toggle.JSON",
                                            "20250101-000000000-Toggle.json",
                                            "20250101-000000000-.json",
                                            "20250101-000000000-a--b.json",
                                            "20250101-00000000-toggle.json",
                                            "2025-01-01-toggle.json",
                                            ".20250101-000000000-toggle.json"};
  for (const std::string& name : players) test::write_file(outside / name, "the player's " + name);
  for (int i = 0; i < 30; ++i) test::write_file(outside / fmt::format("photo-{}.png", i), "the player's");
  // A folder and a link whose names do have the snapshot form. Both sort before the 2026 files, so
  // they would be the first to go if pruning looked at names alone.
  test::write_file(outside / "20250101-000000001-tree.json" / "inside.txt", "the player's tree");
  const fs::path far = home / "far.json";
  test::write_file(far, "the player's far file");
  fs::create_symlink(far, outside / "20250101-000000002-linked.json");
  std::vector<std::string> old;
  // One more than the limit of 25 even before the new snapshot, so a single write has to remove
  // two files: 26 + 1 - 2 = 25.
  for (int day = 1; day <= 26; ++day) old.push_back(fmt::format("202601{:02}-120000000-toggle.json", day));
  for (const std::string& name : old) test::write_file(outside / name, "{}");
  // Creating a link does not create the folders above it, so the parent has to exist first. The
  // history folder itself must not exist yet, or the link could not take its place.
  fs::create_directories(instance.meta());
  fs::create_directory_symlink(outside, instance.history());

  ManualClock clock(ManualClock::Instant{}, kMoment);
  ASSERT_TRUE(write_history_snapshot(instance, "toggle", clock));
  for (const std::string& name : players) EXPECT_EQ(test::read_file(outside / name), "the player's " + name) << name;
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(fs::exists(outside / fmt::format("photo-{}.png", i)));
  EXPECT_EQ(test::read_file(outside / "20250101-000000001-tree.json" / "inside.txt"), "the player's tree");
  // is_symlink looks at the link itself without following it. Together with the next check it
  // shows that neither the link nor its target was touched.
  EXPECT_TRUE(fs::is_symlink(outside / "20250101-000000002-linked.json"));
  EXPECT_EQ(test::read_file(far), "the player's far file");
  // Of the 26 older snapshots, the two oldest went: 24 and the new one remain.
  EXPECT_FALSE(fs::exists(outside / old[0]));
  EXPECT_FALSE(fs::exists(outside / old[1]));
  // The oldest snapshot that survives; its presence shows that pruning stopped at two.
  EXPECT_TRUE(fs::exists(outside / old[2]));
  EXPECT_TRUE(fs::exists(outside / "20261214-090507042-toggle.json"));
}

// Order comes from the id and not from created_at: the entry for 09:05:10 is listed first although
// its created_at is 5.
TEST(ListHistory, NewestFirstLeavingOutWhatIsNoSnapshot) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  EXPECT_TRUE(list_history(instance).empty()) << "no history folder yet";
  ManualClock clock(ManualClock::Instant{}, kMoment);
  ASSERT_TRUE(write_history_snapshot(instance, "toggle", clock));
  // Moves the wall time from 09:05:07.042 to 09:05:09.042, which gives the second snapshot its
  // own, later id.
  clock.advance(2s);
  ASSERT_TRUE(write_history_snapshot(instance, "rollback", clock));
  const fs::path folder = instance.history();
  test::write_file(folder / "broken.json", "{not json");
  test::write_file(folder / "no-meta.json", R"({"lock": {"items": []}})");
  test::write_file(folder / "negative.json",
                   R"({"meta": {"id": "x", "created_at": 1, "reason": "r", "item_count": -1}})");
  // The meta may also be an array, read by position as id, created_at, reason and item_count.
  test::write_file(folder / "20261214-090510000-array.json",
                   R"({"meta": ["20261214-090510000-array", 5, "by array", 3]})");
  fs::create_directories(folder / "a-folder.json");

  const std::vector<Snapshot> listed = list_history(instance);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (Snapshot{"20261214-090510000-array", 5, "by array", 3}));
  EXPECT_EQ(listed[1].id, "20261214-090509042-rollback");
  EXPECT_EQ(listed[2].id, "20261214-090507042-toggle");
  // Reading one file by its path gives the same value as the listing, and a missing file gives no
  // value instead of an error.
  EXPECT_EQ(read_snapshot_meta(folder / "20261214-090507042-toggle.json"), listed[2]);
  EXPECT_EQ(read_snapshot_meta(folder / "missing.json"), std::nullopt);
}

TEST(ReadHistoryLock, GivesTheSavedLockAndRefusesIdsThatLeaveTheFolder) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  ContentItem item;
  item.title = "Sodium";
  item.file_name = "sodium.jar";
  item.sha1 = std::string(40, 'a');
  item.enabled = true;
  // Schema 3 differs from both 0, used when there is no lock file, and 1, used when the key is
  // missing, so equality below proves the number was really stored.
  const ContentLock lock{3, {item}};
  test::write_file(instance.content_lock(), content_lock_text(lock));
  ManualClock clock(ManualClock::Instant{}, kMoment);
  const Snapshot snapshot = write_history_snapshot(instance, "toggle", clock).value();
  EXPECT_EQ(read_history_lock(instance, snapshot.id), lock);

  // Files beside the history folder that a crafted id could reach.
  test::write_file(instance.history() / ".." / "x.json", R"({"lock": {"items": []}})");
  // Ids with a slash, a backslash or two dots in a row are refused as invalid. Since a readable
  // lock really lies at "../x", that refusal cannot come from a missing file.
  for (const char* bad : {"../x", "a/b", "a\\b", "x..y", ".."}) {
    auto read = read_history_lock(instance, bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().kind, ErrorKind::invalid) << bad;
    EXPECT_EQ(read.error().display(), "bad snapshot id") << bad;
  }
  // A well-formed id with no file is an io error, which keeps it apart from a malformed id.
  auto missing = read_history_lock(instance, "20261214-090500000-nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);

  const std::string no_lock_id = "20261214-090501000-no-lock";
  // The doubled braces are how fmt writes a single brace. The meta id matches the file name, so
  // the missing lock is what makes the read fail.
  test::write_file(instance.history() / (no_lock_id + ".json"),
                   fmt::format(R"({{"meta": ["{}", 1, "r", 0]}})", no_lock_id));
  auto no_lock = read_history_lock(instance, no_lock_id);
  ASSERT_FALSE(no_lock);
  EXPECT_EQ(no_lock.error().kind, ErrorKind::json);
  EXPECT_TRUE(no_lock.error().display().starts_with("invalid JSON in " + no_lock_id + ": "))
      << no_lock.error().display();

  const std::string old_id = "20261214-090502000-old";
  test::write_file(instance.history() / (old_id + ".json"),
                   fmt::format(R"({{"lock": {{"items": []}}, "meta": ["{}", 1, "r", 0]}})", old_id));
  EXPECT_EQ(read_history_lock(instance, old_id).value(), (ContentLock{1, {}})) << "a missing schema reads as 1";
}

// The history folder is the launcher's, but a player may drop a file there or link one in: only snapshot files it
// names and wrote, in place, are listed, and a rollback goes only to one of those.
TEST(ListHistory, OnlyTheLaunchersOwnSnapshotsAreListedOrRolledBackTo) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  ManualClock clock(ManualClock::Instant{}, kMoment);
  const Snapshot own = write_history_snapshot(instance, "toggle", clock).value();
  const fs::path folder = instance.history();
  // Builds a complete snapshot text with a lock and a meta array, so each case below is turned
  // down for its name, its id or being a link, and not for bad content.
  const auto snapshot_text = [](std::string_view id) {
    return fmt::format(R"({{"lock": {{"schema": 1, "items": []}}, "meta": ["{}", 1, "mine", 0]}})", id);
  };
  struct Case {
    const char* name;
    std::string id;  // the id a page would send for it
    // The lambdas hold references to the locals of this test and must run before it ends.
    std::function<void()> make;
  };
  // Each case breaks one rule. "notes" lacks the time and slug form, the copy has a meta id that
  // differs from its file name, and the link has a matching name and id but is not a regular file
  // in place.
  const Case cases[] = {
      {"a hand-made file", "notes", [&] { test::write_file(folder / "notes.json", snapshot_text("notes")); }},
      {"a file named as a snapshot holding another one", "20261214-090510000-copy",
       [&] { test::write_file(folder / "20261214-090510000-copy.json", snapshot_text("20261214-090510000-other")); }},
      {"a link to a snapshot elsewhere", "20261214-090511000-linked",
       [&] {
         test::write_file(home / "elsewhere.json", snapshot_text("20261214-090511000-linked"));
         fs::create_symlink(home / "elsewhere.json", folder / "20261214-090511000-linked.json");
       }},
  };
  // The files stay in the folder from one case to the next, so the later listings must leave out
  // the earlier ones too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(list_history(instance), std::vector<Snapshot>{own});
    const auto rollback = read_history_lock(instance, c.id);
    EXPECT_FALSE(rollback);
  }
  // The launcher's own snapshot can still be rolled back to with all the foreign files beside it.
  EXPECT_TRUE(read_history_lock(instance, own.id));
}

}  // namespace
}  // namespace kavro
