/*
 * Tests how the launcher tells files it placed from the player's own, and how it records and gives
 * back player files that a change took away. File stamps and adopted paths are written together
 * with the content lock and read back from it; `launchers_own` then weighs a file's present stamp
 * and bytes against them. Kept records name the files set aside: they are added, forgotten, chosen
 * for a rollback, and turned back into files from the store by their SHA-1. The tests share no
 * state, as each one makes its own scratch home.
 */
#include "core/content/ownership.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/hash.hpp"
#include "core/content/history.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// The SHA-1 is computed from `bytes`, but no file is written. A test that wants a matching file on
// disk has to write the same bytes itself.
ContentItem jar(std::string file_name, std::string bytes) {
  ContentItem item;
  item.provider = Provider::local;
  item.kind = ContentKind::mod;
  item.title = "a jar";
  item.file_name = std::move(file_name);
  item.sha1 = sha1_hex(bytes);
  item.enabled = true;
  return item;
}

// The byte 0xFF cannot occur in valid UTF-8, so the second name shows that paths survive the trip
// through the lock's text byte for byte. Reading the lock back as an equal `ContentLock` shows
// that the stamps beside the items do not disturb the ordinary reader.
TEST(PlacedStamps, TheLockKeepsThemBesideItsItemsAndReadsAsBefore) {
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path(), "inst");
  const ContentLock lock{1, {jar("a.jar", "a"), jar("\xff.jar", "b")}};
  // Eight different numbers, so a field swapped within a stamp or between the two files would make
  // the comparison fail.
  const PlacedStamps placed{{"mods/a.jar", FileStamp{1, 2, 3, 4}}, {"mods/\xff.jar", FileStamp{5, 6, 7, 8}}};
  ASSERT_TRUE(write_stamped_content_lock(dir, lock, placed));
  EXPECT_EQ(read_content_lock(dir).value(), lock);
  EXPECT_EQ(read_placed_stamps(dir), placed) << "a name that is not UTF-8 keeps its bytes";
}

TEST(PlacedStamps, OneReadGivesTheStampsAndTheAdoptedPathsAsTheirOwnReadersDo) {
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path(), "inst");
  const ContentLock lock{1, {jar("a.jar", "a"), jar("\xff.jar", "b")}};
  const PlacedStamps placed{{"mods/a.jar", FileStamp{1, 2, 3, 4}}, {"mods/\xff.jar", FileStamp{5, 6, 7, 8}}};
  // Only the second path is adopted, though both have stamps. The two lists are therefore told
  // apart: adopting a file must not take its stamp away, nor may a stamp alone make a file
  // adopted.
  ASSERT_TRUE(write_stamped_content_lock(dir, lock, placed, AdoptedPaths{"mods/\xff.jar"}));
  const LockOwnership ownership = read_lock_ownership(dir);
  EXPECT_EQ(ownership.placed, placed) << "an adopted file keeps its stamp too";
  EXPECT_EQ(ownership.adopted, AdoptedPaths{"mods/\xff.jar"});
  EXPECT_EQ(ownership.placed, read_placed_stamps(dir));
  EXPECT_EQ(ownership.adopted, read_adopted_paths(dir));
}

// Covers two states: no lock written yet, and a lock text that holds items but no stamps. Both
// read as an empty map, so callers need no separate case for them.
TEST(PlacedStamps, ALockWithoutThemOrNoneAtAllHasNone) {
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path(), "inst");
  EXPECT_TRUE(read_placed_stamps(dir).empty());
  test::write_file(dir.content_lock(), content_lock_text(ContentLock{1, {jar("a.jar", "a")}}));
  EXPECT_TRUE(read_placed_stamps(dir).empty());
}

// The item's bytes in a file other than the one the lock's stamp names (the player put a copy back, or saved the
// same bytes) count as the launcher's: replacing or deleting that file loses nothing the store does not hold under
// the item's SHA-1. A link at the name is never the launcher's file, whatever it leads to.
TEST(LaunchersOwn, TheVeryFilePlacedOrTheItemsBytesNothingElse) {
  ScratchDir home;
  const fs::path game = home.path() / "game";
  const ContentItem item = jar("a.jar", "the item");
  const struct Case {
    std::string what;
    std::optional<std::string> bytes;  // none: no file
    bool stamp_recorded;               // the lock recorded this very file
    bool own;
    bool linked = false;  // a symbolic link to a file of these bytes lies at the name
  } cases[] = {
      {"nothing lies there", std::nullopt, false, false},
      {"the placed file, known by its stamp without reading", "changed under a kept stamp", true, true},
      {"the item's bytes in another file than the recorded one", "the item", false, true},
      {"the player's bytes in another file", "the player's", false, false},
      {"a link to a file of the item's bytes", "the item", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty game folder. Without this the link case would find the file
    // of the case before it at `mods/a.jar`, and `create_symlink` throws when the name is taken.
    fs::remove_all(game);
    if (c.bytes && c.linked) {
      test::write_file(game / "elsewhere.jar", *c.bytes);
      fs::create_directories(game / "mods");
      fs::create_symlink(game / "elsewhere.jar", game / "mods/a.jar");
    } else if (c.bytes) {
      test::write_file(game / "mods/a.jar", *c.bytes);
    }
    // Taken after the case's file is in place, because the recorded stamp below may have to be
    // this very one. With no file there the optional is empty.
    const std::optional<FileStamp> now = file_stamp(game / "mods/a.jar");
    PlacedStamps placed;
    // The path has an entry in each case; a file that was not recorded gets the made-up stamp 1,
    // 1, 1, 1. In the second case the bytes do not hash to the item's SHA-1, so only the matching
    // stamp can make the answer true. In the third the stamp differs and only the bytes can.
    placed.emplace("mods/a.jar", c.stamp_recorded && now ? *now : FileStamp{1, 1, 1, 1});
    EXPECT_EQ(launchers_own(game, "mods/a.jar", item, now, placed), c.own);
  }
}

TEST(KeptRecords, AddedOnceEachForgottenWhenPutBack) {
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path(), "inst");
  EXPECT_TRUE(read_kept_records(dir).value().empty());
  const KeptRecord one{"mods/a.jar", std::nullopt, sha1_hex("one"), 100, "repair", std::nullopt};
  const KeptRecord two{"mods/b.jar", std::nullopt, sha1_hex("two"), 200, "install", "20260101-000000000-install"};
  ASSERT_TRUE(add_kept_records(dir, {one, two}));
  // Adding a record that is already there succeeds and changes nothing, so a change that is
  // repeated does not list the same file twice.
  ASSERT_TRUE(add_kept_records(dir, {one}));
  EXPECT_EQ(read_kept_records(dir).value(), (std::vector<KeptRecord>{one, two}));
  // Forgetting goes by the `KeptFile` derived from the record, not by the whole record.
  ASSERT_TRUE(forget_kept_records(dir, {kept_file_of(one)}));
  EXPECT_EQ(read_kept_records(dir).value(), (std::vector<KeptRecord>{two}));
}

// The player linked one name twice, each link replaced by a change: each is its own record, by where it pointed, and
// putting one back forgets only that one.
TEST(KeptRecords, TwoLinksOnceAtOneNameAreTwoRecords) {
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path(), "inst");
  // A link has no bytes of its own to keep, so its SHA-1 is empty and the last field holds its
  // target. Path and SHA-1 are equal in both records here; the target is what separates them.
  const KeptRecord first{"mods/a.jar", std::nullopt, "", 100, "change", std::nullopt, "/home/me/first.jar"};
  const KeptRecord second{"mods/a.jar", std::nullopt, "", 200, "change", std::nullopt, "/home/me/second.jar"};
  ASSERT_TRUE(add_kept_records(dir, {first}));
  ASSERT_TRUE(add_kept_records(dir, {second}));
  ASSERT_TRUE(add_kept_records(dir, {second}));
  EXPECT_EQ(read_kept_records(dir).value(), (std::vector<KeptRecord>{first, second}));
  ASSERT_TRUE(forget_kept_records(dir, {kept_file_of(first)}));
  EXPECT_EQ(read_kept_records(dir).value(), (std::vector<KeptRecord>{second}));
}

// Each path once: of two files kept at one name after the snapshot, the first change's lay there then (the later one,
// put there by the player since, stays kept).
TEST(KeptRecords, ARollbackPutsBackWhatItsSnapshotListsAndWhatEveryLaterChangeKept) {
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path(), "inst");
  ManualClock clock;
  // Moves the clock on by 18,250 days, to put the snapshots well after the record below whose time
  // is 0.
  clock.advance(std::chrono::hours(24 * 365 * 50));
  const std::string older = write_history_snapshot(dir, "install", clock).value().id;
  clock.advance(std::chrono::seconds(5));
  const std::string newer = write_history_snapshot(dir, "update", clock).value().id;
  const std::int64_t newer_at = unix_seconds(clock.wall_now());
  // Kept before either snapshot, by its time 0 and by the id of its snapshot, so neither rollback
  // may bring it back.
  const KeptRecord before_older{"mods/old.jar", std::nullopt, sha1_hex("0"), 0, "install", "19000101-000000000-x"};
  const KeptRecord by_newer{"mods/a.jar", std::nullopt, sha1_hex("1"), newer_at, "update", newer};
  const KeptRecord by_verify{"mods/b.jar", std::nullopt, sha1_hex("2"), newer_at + 1, "verify", std::nullopt};
  // The same path as `by_newer`, kept two seconds later. Only the earlier of the two is what lay
  // at `mods/a.jar` when the snapshots were taken.
  const KeptRecord again_at_a{"mods/a.jar", std::nullopt, "", newer_at + 2, "pin", std::nullopt, "/home/me/a.jar"};
  // The latest record goes in first, so the right choice for `mods/a.jar` cannot come from the
  // order of adding; it has to come from the records themselves.
  ASSERT_TRUE(add_kept_records(dir, {again_at_a}));
  ASSERT_TRUE(add_kept_records(dir, {before_older, by_newer, by_verify}));
  const struct Case {
    std::string snapshot;
    std::vector<KeptFile> restored;
  } cases[] = {
      {older, {kept_file_of(by_newer), kept_file_of(by_verify)}},
      {newer, {kept_file_of(by_newer), kept_file_of(by_verify)}},
  };
  // Both snapshots give the same two files. `by_newer` was kept by the very change that the newer
  // snapshot precedes, so going back to that snapshot must undo it as well.
  for (const Case& c : cases) EXPECT_EQ(files_a_rollback_restores(dir, c.snapshot).value(), c.restored) << c.snapshot;
}

TEST(RestoreKeptFile, PutsTheBytesBackAsAWritableCopyOnlyWhereNothingLies) {
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path(), "inst");
  const std::string own = "the player's build";
  // The bytes must lie in the store under their SHA-1, since a kept record holds only the hash and
  // not the content.
  test::write_file(store_path(home.path(), sha1_hex(own)), own);
  ASSERT_TRUE(add_kept_records(dir, {KeptRecord{"mods/a.jar", std::nullopt, sha1_hex(own), 1, "repair", {}}}));

  test::write_file(dir.game() / "mods/a.jar", "the lock's");
  auto refused = restore_kept_file(home.path(), dir, "mods/a.jar", sha1_hex(own));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::conflict);
  EXPECT_EQ(test::read_file(dir.game() / "mods/a.jar"), "the lock's") << "nothing is replaced";
  // The hash is known, but no record pairs it with `mods/b.jar`. A path that climbs out of the
  // game folder is refused with the same kind of error.
  EXPECT_EQ(restore_kept_file(home.path(), dir, "mods/b.jar", sha1_hex(own)).error().kind, ErrorKind::invalid);
  EXPECT_EQ(restore_kept_file(home.path(), dir, "../a.jar", sha1_hex(own)).error().kind, ErrorKind::invalid);

  fs::remove(dir.game() / "mods/a.jar");
  auto restored = restore_kept_file(home.path(), dir, "mods/a.jar", sha1_hex(own));
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(test::read_file(dir.game() / "mods/a.jar"), own);
  // The restored file must be a copy, not a second link to the store's file. Otherwise an edit by
  // the player would change the stored bytes, which would then no longer match their SHA-1.
  EXPECT_FALSE(same_file(dir.game() / "mods/a.jar", store_path(home.path(), sha1_hex(own))));
  EXPECT_TRUE(read_kept_records(dir).value().empty());
}

// `mods/` linked to a folder on another drive: the copy can't be renamed in from the staging folder, so it is made
// whole in that folder itself and named there, with nothing left beside it.
TEST(RestoreKeptFile, PutsTheBytesBackIntoAFolderOnAnotherDrive) {
  if (!fs::exists("/dev/shm")) GTEST_SKIP() << "no second file system";
  // `mkdtemp` replaces the six X in place, so this has to be a modifiable string; afterwards it
  // holds the real folder name.
  std::string folder = "/dev/shm/kavro-mods-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  // The folder lies outside the scratch home, so it needs its own cleanup. The destructor also
  // runs when a failed assertion or a skip leaves the test early.
  struct Removed {
    std::string path;
    ~Removed() { fs::remove_all(path); }
  } removed{folder};
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path(), "inst");
  struct stat shm {};
  struct stat here {};
  // Equal device numbers would mean that a plain rename works, and the test would pass without
  // trying the case it is for.
  if (::stat(folder.c_str(), &shm) != 0 || ::stat(home.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system here";
  fs::create_directories(dir.game());
  fs::create_directory_symlink(folder, dir.game() / "mods");
  const std::string own = "the player's build";
  test::write_file(store_path(home.path(), sha1_hex(own)), own);
  ASSERT_TRUE(add_kept_records(dir, {KeptRecord{"mods/a.jar", std::nullopt, sha1_hex(own), 1, "repair", {}}}));
  auto restored = restore_kept_file(home.path(), dir, "mods/a.jar", sha1_hex(own));
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(test::read_file(fs::path(folder) / "a.jar"), own);
  std::vector<std::string> names;
  // Lists the real folder behind the link, where a temporary copy left by the restore would show
  // up as a second name.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.jar"}) << "nothing beside it";
  EXPECT_TRUE(read_kept_records(dir).value().empty());
}

}  // namespace
}  // namespace kavro
