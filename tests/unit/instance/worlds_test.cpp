/*
 * Checks how the worlds in an instance's saves folder are listed, validated, deleted and backed
 * up. The first fixture makes worlds by writing level.dat files, either written by the game or
 * assembled as NBT and gzipped, and reads the list back; the second adds a clock, so that archive
 * names can be predicted. The backup tests look at three stages: the files collected for the
 * archive, the entries in its central directory, and the files that unzip restores. Links, damaged
 * data and odd names are really made on disk, so the file system must accept names as raw bytes.
 */
#include "core/instance/worlds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/app/paths.hpp"
#include "core/base/removal.hpp"
#include "core/instance/nbt.hpp"
#include "support/archives.hpp"
#include "support/instance_folder.hpp"
#include "support/local_time.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_authority.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

// Runs while this file's globals are set up, before a test starts. The expected archive name below
// holds an hour of the day, so it must not depend on the machine's time zone.
const bool kUtc = test::pin_utc_local_time();

std::string fixture(std::string_view name) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "game" / name); }

// A level.dat holding the given Data entries.
std::string level(NbtCompound data) {
  // The entries go under "Data", where the lister looks for them, and the whole is compressed
  // because uncompressed NBT counts as unreadable, as UnreadableLevelDataKeepsTheDefaults shows.
  NbtCompound root;
  root.append("Data", NbtTag{std::move(data)});
  return test::gzip_bytes(write_nbt(root));
}

class Worlds : public ::testing::Test {
 protected:
  InstanceDir instance() const { return test::instance_folder(dir_.path()); }
  fs::path world(std::string_view name) const { return saves_dir(instance()) / name; }
  // Any bytes will do, since a world is listed even when its level.dat can't be read. Calling it
  // again for the same name replaces level.dat and leaves the world's other files alone.
  void make_world(std::string_view name, std::string_view level_dat) const {
    test::write_file(world(name) / "level.dat", level_dat);
  }
  // For tests that keep a single world. With an empty list it records the failure and returns a
  // default WorldInfo, so the caller's checks still run without indexing an empty vector.
  WorldInfo only_world() const {
    auto worlds = list_worlds(instance());
    EXPECT_EQ(worlds.size(), 1u);
    return worlds.empty() ? WorldInfo{} : worlds[0];
  }
  test::ScratchDir dir_;
};

TEST_F(Worlds, NoSavesFolderListsNothing) {
  // Two kinds of absence: an instance without a saves folder, and one that doesn't exist at all.
  // Neither is reported as an error.
  EXPECT_TRUE(list_worlds(instance()).empty());
  EXPECT_TRUE(list_worlds(test::instance_folder(dir_.path(), "no such instance")).empty());
}

TEST_F(Worlds, ReadsGameWrittenLevelDataNewestFirst) {
  // The world played last is made second and its name sorts after the other's, so neither creation
  // order nor name order could pass for newest first.
  make_world("BigBang", fixture("level_1.12.2_BigBang.dat"));
  make_world("Sieu Tan Tinh", fixture("level_1.12.2_second.dat"));
  test::write_file(world("BigBang") / "icon.png", "png bytes");
  // A loose file in saves and a folder without level.dat must both be passed over, which leaves
  // two worlds of four entries.
  test::write_file(saves_dir(instance()) / "notes.txt", "not a world");
  fs::create_directories(world("empty folder"));

  const auto worlds = list_worlds(instance());
  ASSERT_EQ(worlds.size(), 2u);
  const auto& newest = worlds[0];
  EXPECT_EQ(newest.folder, "Sieu Tan Tinh");
  EXPECT_EQ(newest.name, "Sieu Tan Tinh");
  EXPECT_EQ(newest.last_played, 1517736096);
  EXPECT_EQ(newest.icon, std::nullopt);
  const auto& older = worlds[1];
  EXPECT_EQ(older.folder, "BigBang");
  EXPECT_EQ(older.name, "BigBang");
  EXPECT_EQ(older.path, path_display(world("BigBang")));
  EXPECT_EQ(older.last_played, 1517111511);
  EXPECT_EQ(older.mode, "Survival");
  EXPECT_FALSE(older.hardcore);
  EXPECT_FALSE(older.cheats);
  EXPECT_EQ(older.version, "1.12.2");
  EXPECT_EQ(older.icon, "cG5nIGJ5dGVz");
  // The size adds up the files in the folder: level.dat plus the 9 bytes of "png bytes" in
  // icon.png.
  EXPECT_EQ(older.size, fixture("level_1.12.2_BigBang.dat").size() + 9);
}

// A world folder that is a link (to a folder holding a level.dat beside all of /, say) is listed, its size never
// walked.
TEST_F(Worlds, ALinkedWorldFolderIsListedWithoutWalkingWhereItLeads) {
  const fs::path elsewhere = dir_ / "elsewhere";
  test::write_file(elsewhere / "level.dat", fixture("level_1.12.2_BigBang.dat"));
  fs::create_directory_symlink("/", elsewhere / "everything");
  // Making a link doesn't create its parent folders, so saves has to exist first.
  fs::create_directories(saves_dir(instance()));
  fs::create_directory_symlink(elsewhere, world("Linked"));
  const WorldInfo linked = only_world();
  EXPECT_EQ(linked.name, "BigBang");
  // Zero here means not measured, and size_partial is what tells it from a real size. Following
  // the link would lead through "everything" into the whole file system.
  EXPECT_EQ(linked.size, 0u);
  EXPECT_TRUE(linked.size_partial);
}

TEST_F(Worlds, LevelFieldsFollowTheLookupRules) {
  // One row of the table: fill puts entries into an otherwise empty Data compound, and check looks
  // at the field of the listed world that they affect. Other fields keep their defaults.
  struct Case {
    std::string name;
    std::function<void(NbtCompound&)> fill;
    std::function<void(const WorldInfo&)> check;
  };
  const auto version = [](std::string_view name) {
    NbtCompound v;
    v.append("Name", NbtTag::text(name));
    return NbtTag{std::move(v)};
  };
  // The rows fix these rules: an empty level name falls back to the folder name, but an empty
  // version name stays empty. GameType may be an integer of any width, while a float or a value
  // outside the known modes gives Survival. LastPlayed turns from milliseconds into seconds by
  // cutting toward zero, so -1500 gives -1, not -2. A numeric flag of 2 counts as set; a text "1"
  // does not.
  const Case cases[] = {
      {"empty level name", [](NbtCompound& d) { d.append("LevelName", NbtTag::text("")); },
       [](const WorldInfo& w) { EXPECT_EQ(w.name, "w"); }},
      {"empty version name", [&](NbtCompound& d) { d.append("Version", version("")); },
       [](const WorldInfo& w) { EXPECT_EQ(w.version, ""); }},
      {"creative", [](NbtCompound& d) { d.append("GameType", NbtTag{std::int32_t{1}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.mode, "Creative"); }},
      {"adventure", [](NbtCompound& d) { d.append("GameType", NbtTag{std::int8_t{2}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.mode, "Adventure"); }},
      {"spectator", [](NbtCompound& d) { d.append("GameType", NbtTag{std::int16_t{3}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.mode, "Spectator"); }},
      {"creative as long", [](NbtCompound& d) { d.append("GameType", NbtTag{std::int64_t{1}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.mode, "Creative"); }},
      {"type 4", [](NbtCompound& d) { d.append("GameType", NbtTag{std::int32_t{4}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.mode, "Survival"); }},
      {"type -1", [](NbtCompound& d) { d.append("GameType", NbtTag{std::int32_t{-1}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.mode, "Survival"); }},
      {"type as float", [](NbtCompound& d) { d.append("GameType", NbtTag{NbtFloat::of(1.0f)}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.mode, "Survival"); }},
      {"1.5 s", [](NbtCompound& d) { d.append("LastPlayed", NbtTag{std::int64_t{1500}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.last_played, 1); }},
      {"-1.5 s", [](NbtCompound& d) { d.append("LastPlayed", NbtTag{std::int64_t{-1500}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.last_played, -1); }},
      {"999 ms", [](NbtCompound& d) { d.append("LastPlayed", NbtTag{std::int32_t{999}}); },
       [](const WorldInfo& w) { EXPECT_EQ(w.last_played, 0); }},
      {"hardcore 2", [](NbtCompound& d) { d.append("hardcore", NbtTag{std::int8_t{2}}); },
       [](const WorldInfo& w) { EXPECT_TRUE(w.hardcore); }},
      {"hardcore as text", [](NbtCompound& d) { d.append("hardcore", NbtTag::text("1")); },
       [](const WorldInfo& w) { EXPECT_FALSE(w.hardcore); }},
      {"cheats", [](NbtCompound& d) { d.append("allowCommands", NbtTag{std::int8_t{1}}); },
       [](const WorldInfo& w) { EXPECT_TRUE(w.cheats); }},
      {"first of two names",
       [](NbtCompound& d) {
         // Append keeps both entries, so the compound really holds a duplicate key, and the lookup
         // takes the first.
         d.append("LevelName", NbtTag::text("first"));
         d.append("LevelName", NbtTag::text("second"));
       },
       [](const WorldInfo& w) { EXPECT_EQ(w.name, "first"); }},
      {"emoji name", [](NbtCompound& d) { d.append("LevelName", NbtTag::text("Cave 😀")); },
       [](const WorldInfo& w) { EXPECT_EQ(w.name, "Cave 😀"); }},
  };
  for (const auto& c : cases) {
    // Each row starts with no saves folder, so nothing from the row before can show up in
    // only_world.
    fs::remove_all(saves_dir(instance()));
    NbtCompound data;
    c.fill(data);
    make_world("w", level(std::move(data)));
    SCOPED_TRACE(c.name);
    c.check(only_world());
  }
}

TEST_F(Worlds, UnreadableLevelDataKeepsTheDefaults) {
  // The name and mode differ from the defaults on purpose: if one of the damaged files were read
  // after all, "Named" or "Creative" would show.
  NbtCompound data;
  data.append("LevelName", NbtTag::text("Named"));
  data.append("GameType", NbtTag{std::int32_t{1}});
  NbtCompound plain_root;
  plain_root.append("Data", NbtTag{data});
  NbtCompound second_data_root;
  // The first "Data" is a number and the second a proper compound. The lookup stops at the first
  // and doesn't search on for one of the right type, so the level counts as unreadable.
  second_data_root.append("Data", NbtTag{std::int32_t{0}});
  second_data_root.append("Data", NbtTag{data});
  const std::string bad_levels[] = {write_nbt(plain_root), test::gzip_bytes("not nbt"),
                                    test::gzip_bytes(write_nbt(second_data_root)), ""};
  // Four ways to fail: NBT without gzip, gzip without NBT, the doubled "Data", and an empty file.
  // The world is still listed each time, under its folder name.
  for (const auto& bytes : bad_levels) {
    fs::remove_all(saves_dir(instance()));
    make_world("w", bytes);
    const auto w = only_world();
    EXPECT_EQ(w.name, "w");
    EXPECT_EQ(w.mode, "Survival");
    EXPECT_EQ(w.last_played, 0);
    EXPECT_EQ(w.version, std::nullopt);
  }
}

TEST_F(Worlds, IconsFromHalfAMebibyteOnAreLeftOut) {
  make_world("w", level({}));
  // 512 * 1024 = 524,288 bytes is the first size left out, so one byte less is the largest icon
  // still listed. The second write replaces the first file.
  test::write_file(world("w") / "icon.png", std::string(524287, 'x'));
  EXPECT_TRUE(only_world().icon);
  test::write_file(world("w") / "icon.png", std::string(524288, 'x'));
  EXPECT_FALSE(only_world().icon);
}

TEST_F(Worlds, EqualTimesKeepTheListingOrder) {
  // None of these level files can be read, so all three worlds have a last played time of 0 and
  // the sort sees only ties.
  for (const char* name : {"a", "b", "c"}) make_world(name, "not gzip");
  const auto worlds = list_worlds(instance());
  std::vector<std::string> listed;
  for (const auto& w : worlds) listed.push_back(w.folder);
  std::vector<std::string> raw;
  // The order in which a directory is listed is unspecified, so the expected order is read from
  // the folder itself instead of being written down as a, b, c. A sort that doesn't keep ties in
  // place could fail here.
  for (const auto& entry : fs::directory_iterator(saves_dir(instance())))
    raw.push_back(entry.path().filename().string());
  EXPECT_EQ(listed, raw);
}

TEST_F(Worlds, CheckRefusesUnsafeNamesAndFoldersWithoutLevelData) {
  make_world("w", level({}));
  fs::create_directories(world("plain"));
  // Backslash and colon are ordinary characters in Linux file names but are refused as well. The
  // check looks at the name before the folder, so none of these needs to exist.
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:d"}) {
    auto checked = check_world(instance(), name);
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().display(), std::string(name) + " is not a valid name");
  }
  // A valid name for a folder that exists but has no level.dat gets a message of its own.
  EXPECT_EQ(check_world(instance(), "plain").error().display(), "plain is not a world");
  EXPECT_EQ(check_world(instance(), "w").value(), world("w"));
}

TEST_F(Worlds, DeleteRemovesTheWorldButNothingALinkPointsTo) {
  test::ScratchDir outside;
  test::write_file(outside / "keep.txt", "keep");
  make_world("w", level({}));
  // The link sits inside the world, so a delete that followed it would empty the outside folder.
  // The link must go and keep.txt must stay.
  fs::create_directory_symlink(outside.path(), world("w") / "linked");
  // Delete applies the same two checks as check_world: ".." would name the parent of saves, and
  // "plain" has no level.dat, so it must survive the call.
  EXPECT_EQ(delete_world(instance(), "..").error().display(), ".. is not a valid name");
  fs::create_directories(world("plain"));
  EXPECT_EQ(delete_world(instance(), "plain").error().display(), "plain is not a world");
  EXPECT_TRUE(fs::exists(world("plain")));
  ASSERT_TRUE(delete_world(instance(), "w"));
  EXPECT_FALSE(fs::exists(world("w")));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "keep");
}

TEST_F(Worlds, AWorldWhoseDeleteWasCutShortIsNotListedAndADeleteLeavesNoHiddenRemains) {
  make_world("kept", level({}));
  // This folder has a level.dat, so its name alone keeps it off the list.
  make_world(".gone.deleting", level({}));
  EXPECT_EQ(only_world().folder, "kept");
  ASSERT_TRUE(delete_world(instance(), "kept"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(saves_dir(instance()))) left.push_back(entry.path().filename());
  // The finished delete leaves no ".kept.deleting" of its own and doesn't touch the remains of
  // another world; clearing those is the work of finish_world_removals.
  EXPECT_EQ(left, std::vector<std::string>{".gone.deleting"});
}

// Only the hidden names a world delete gives go (its long-name form too), with what they hold; the player's hidden
// entries of other forms stay.
TEST_F(Worlds, FinishingWorldRemovalsTakesOnlyTheHiddenNamesADeleteGives) {
  make_world("kept", level({}));
  make_world(".gone.deleting", level({}));
  test::write_file(world(".gone.deleting") / "region" / "r.0.0.mca", "half removed");
  make_world(".random-0123456789abcdef0123456789abcdef.deleting", level({}));
  // Removal needs both the hidden name and this mark. The folder ".mine.deleting" below has the
  // right form but no mark, so it stays.
  for (const char* ours : {".gone.deleting", ".random-0123456789abcdef0123456789abcdef.deleting"})
    ASSERT_TRUE(mark_leftover(world(ours)));
  // The player's world of a delete's very name, without the mark a delete writes first: theirs.
  make_world(".mine.deleting", level({}));
  // Near misses of the name form: no ".deleting" at all, nothing between the dots, no leading dot,
  // and extra characters after the ending.
  for (const char* theirs : {".notes", ".deleting", "gone.deleting", ".gone.deleting.bak", ".gone.deletingx"})
    test::write_file(world(theirs) / "file.txt", "the player's");
  // The count covers the world folders removed, not the files in them: ".gone.deleting" holds two
  // files but counts once.
  EXPECT_EQ(finish_world_removals(instance()), 2u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(saves_dir(instance()))) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".deleting", ".gone.deleting.bak", ".gone.deletingx", ".mine.deleting",
                                            ".notes", "gone.deleting", "kept"}));
  EXPECT_TRUE(fs::exists(world(".mine.deleting") / "level.dat"));
  EXPECT_EQ(finish_world_removals(test::instance_folder(dir_.path() / "none")), 0u) << "no saves folder";
}

// Adds the clock that backup_world takes its time from. No test moves it, so a world's archive
// name is the same each time within a test.
class WorldBackup : public Worlds {
 protected:
  ManualClock clock_ = test::sample_wall_clock();
};

TEST_F(WorldBackup, WritesTheArchiveThePageExpects) {
  const std::string level_dat = fixture("level_1.12.2_BigBang.dat");
  make_world("Big Bang", level_dat);
  // Files called session.lock are left out at every depth tried here, but a folder of that name is
  // walked like the others, so inside.dat has to appear. The empty folders get no entry.
  test::write_file(world("Big Bang") / "session.lock", "lock");
  test::write_file(world("Big Bang") / "region" / "r.0.0.mca", std::string(100000, 'r'));
  test::write_file(world("Big Bang") / "region" / "session.lock" / "inside.dat", "kept");
  test::write_file(world("Big Bang") / "data" / "Größe.dat", "utf8 name");
  test::write_file(world("Big Bang") / "data" / "session.lock", "lock");
  fs::create_directories(world("Big Bang") / "empty" / "deeper");

  const auto archive = backup_world(instance(), "Big Bang", clock_);
  ASSERT_TRUE(archive) << archive.error().display();
  EXPECT_EQ(*archive, world_backups_dir(instance()) / "2024-03-05_14-07-09_Big Bang.zip");

  // The loop below checks ZIP header fields that don't depend on the world's contents. Method 8 is
  // deflate; date 0x21 is (0 << 9) | (1 << 5) | 1, the first of January 1980, with time 0 for
  // midnight; so the times of the files on disk don't enter the archive. Host 3 is Unix, which
  // gives the upper half of the external attributes its meaning: a regular file with mode 0644.
  const auto entries = test::central_directory(test::read_file(*archive));
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.method, 8) << e.name;
    EXPECT_EQ(e.dos_time, 0) << e.name;
    EXPECT_EQ(e.dos_date, 0x21) << e.name;
    EXPECT_EQ(e.made_by >> 8, 3) << e.name;
    EXPECT_EQ(e.external >> 16, 0100644u) << e.name;
    // Bit 0x800 declares the name to be UTF-8. Of these entries only "Größe.dat" goes beyond
    // ASCII, so only it may carry the bit.
    EXPECT_EQ((e.flags & 0x800) != 0, e.name.find("ö") != std::string::npos) << e.name;
    EXPECT_EQ(e.flags & 1, 0) << e.name;
  }
  // The entries come in walking order, which follows the directory listing, so they are sorted
  // before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Big Bang/data/Größe.dat", "Big Bang/level.dat",
                                             "Big Bang/region/r.0.0.mca", "Big Bang/region/session.lock/inside.dat"}));
  EXPECT_EQ(test::zip_entry(*archive, "Big Bang/level.dat"), level_dat);
  EXPECT_EQ(test::zip_entry(*archive, "Big Bang/region/r.0.0.mca"), std::string(100000, 'r'));
}

TEST_F(WorldBackup, WalksFilesFirstThenTheLastListedFolder) {
  make_world("w", "level");
  for (const char* folder : {"a", "b"}) test::write_file(world("w") / folder / "f", folder);
  test::write_file(world("w") / "a" / "sub" / "g", "g");
  // The second argument becomes the first part of each entry name, so the archive unpacks into a
  // folder of that name.
  auto files = collect_world_files(world("w"), "w");
  ASSERT_TRUE(files);
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(world("w"))) listing.push_back(entry.path().filename().string());
  // The walk behaves like a stack: a folder's files are taken at once, its subfolders are set
  // aside, and the one listed last is opened next. If the listing gives a before b, then b/f comes
  // first, followed by a/f and a/sub/g. The expected list is therefore built from the real listing
  // order.
  const bool a_first = std::find(listing.begin(), listing.end(), "a") < std::find(listing.begin(), listing.end(), "b");
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.entry);
  const std::vector<std::string> a_part = {"w/a/f", "w/a/sub/g"};
  std::vector<std::string> expected = {"w/level.dat"};
  if (a_first) {
    expected.push_back("w/b/f");
    expected.insert(expected.end(), a_part.begin(), a_part.end());
  } else {
    expected.insert(expected.end(), a_part.begin(), a_part.end());
    expected.push_back("w/b/f");
  }
  EXPECT_EQ(names, expected);
}

TEST_F(WorldBackup, LinkedFoldersAndFilesAreStoredOnce) {
  test::ScratchDir outside;
  test::write_file(outside / "region" / "r.0.0.mca", "region");
  test::write_file(outside / "note.txt", "note");
  make_world("w", "level");
  fs::create_directory_symlink(outside / "region", world("w") / "region");
  fs::create_symlink(outside / "note.txt", world("w") / "note.txt");
  fs::create_directory_symlink(world("w"), world("w") / "loop");            // back up to the world
  // Through w/region the walk reaches "up", which leads to the outside folder. Its note.txt is new
  // there and is stored as w/region/up/note.txt, but its region is the folder the walk is already
  // inside, so it is not entered again. The link "loop" is passed over for the same reason.
  fs::create_directory_symlink(outside.path(), outside / "region" / "up");  // a loop outside the world
  const auto archive = backup_world(instance(), "w", clock_);
  ASSERT_TRUE(archive) << archive.error().display();
  const auto bytes = test::read_file(*archive);
  std::vector<std::string> names;
  for (const auto& entry : test::central_directory(bytes)) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"w/level.dat", "w/note.txt", "w/region/r.0.0.mca", "w/region/up/note.txt"}));
  EXPECT_EQ(test::zip_entry(*archive, "w/region/r.0.0.mca"), "region");
  EXPECT_EQ(test::zip_entry(*archive, "w/note.txt"), "note");
}

TEST_F(WorldBackup, AFolderTwoLinksLeadToIsStoredAtBoth) {
  test::ScratchDir outside;
  test::write_file(outside / "region" / "r.0.0.mca", "region");
  make_world("w", "level");
  // Neither link lies inside the other, so this is no loop. Remembering every folder seen, instead
  // of just those the walk is inside, would drop one of the two copies.
  fs::create_directory_symlink(outside / "region", world("w") / "region");
  fs::create_directory_symlink(outside / "region", world("w") / "DIM-1");
  const auto files = collect_world_files(world("w"), "w");
  ASSERT_TRUE(files) << files.error().display();
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.entry);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"w/DIM-1/r.0.0.mca", "w/level.dat", "w/region/r.0.0.mca"}));
}

TEST_F(WorldBackup, ABackslashNeverMakesAnEntryLeaveTheWorld) {
  struct Case {
    std::string file;
    std::optional<std::string> entry;  // none: the backup is refused
  };
  // The names are split at backslashes, as some unpackers do, and refused if a part is exactly
  // "..". So "..\" fails, with the parts ".." and an empty one, while "...\x.dat" and "..x\y" pass
  // and keep their backslash.
  const Case cases[] = {
      {"..\\..\\..\\evil.txt", std::nullopt}, {"data\\..\\x.dat", std::nullopt}, {"..\\", std::nullopt},
      {"data\\x.dat", "w/data\\x.dat"},       {"...\\x.dat", "w/...\\x.dat"},    {"..x\\y", "w/..x\\y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Without this, a refused file from an earlier row would still be in the world and make the
    // later rows fail.
    fs::remove_all(world("w"));
    make_world("w", "level");
    // On Linux the backslash is part of the name, so this makes a single file directly in the
    // world, not a path through folders.
    test::write_file(world("w") / c.file, "planted");
    const auto files = collect_world_files(world("w"), "w");
    if (!c.entry) {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().kind, ErrorKind::invalid);
      EXPECT_FALSE(backup_world(instance(), "w", clock_));
      continue;
    }
    ASSERT_TRUE(files) << files.error().display();
    std::vector<std::string> names;
    for (const auto& f : *files) names.push_back(f.entry);
    EXPECT_NE(std::find(names.begin(), names.end(), *c.entry), names.end());
  }
}

// Every regular file below the folder, by its path inside it (bytes as the folder holds them), with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  // The iterator doesn't enter linked folders, and empty folders give no key, so two maps are
  // equal when the regular files have the same paths and bytes. Using native() keeps names that
  // are not UTF-8 unchanged.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(folder).native()] = test::read_file(entry.path());
  return files;
}

// Quotes a path for the shell, where nothing is special inside single quotes except the quote
// itself. Each quote is written as a closing quote, an escaped one and an opening one: a'b becomes
// 'a'\''b'.
std::string shell_word(const fs::path& path) {
  std::string word = "'";
  for (const char c : path.native()) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The files of the backup as unzip unpacks them into `into`, the way a player on this system does it.
std::map<std::string, std::string> unzipped(const fs::path& archive, const fs::path& into, std::string_view folder) {
  // Needs the unzip program on the machine. It unpacks with a reader independent of the code that
  // wrote the archive, so a mistake shared by writer and reader can't hide.
  EXPECT_TRUE(test::run_quietly("unzip -qq " + shell_word(archive) + " -d " + shell_word(into)));
  return files_below(into / folder);
}

TEST_F(WorldBackup, NamesHoldingBackslashesComeBackAsTheyWereWhenTheBackupIsUnpacked) {
  make_world("w", "level");
  test::write_file(world("w") / "x\\", "a name ending in a backslash");
  // If backslashes were turned into slashes, this file and the b in folder a, made next, would
  // claim the same entry name and one would be lost.
  test::write_file(world("w") / "a\\b", "a backslash inside the name");
  test::write_file(world("w") / "a" / "b", "a real folder a holding b");
  test::write_file(world("w") / "region" / "r\\0.mca", "below a folder");
  const auto archive = backup_world(instance(), "w", clock_);
  ASSERT_TRUE(archive) << archive.error().display();

  test::ScratchDir restored;
  const auto unpacked = unzipped(*archive, restored.path(), "w");
  EXPECT_EQ(unpacked, files_below(world("w")));
  // The comparison alone would pass if some file had not been created in the first place; the
  // count shows that level.dat and the four others were all there.
  EXPECT_EQ(unpacked.size(), 5u);
}

TEST_F(WorldBackup, NamesThatAreNotUtf8ComeBackByteForByteWhenTheBackupIsUnpacked) {
  make_world("w", "level");
  test::write_file(world("w") / "caf\xE9.dat", "a Latin-1 file name");
  test::write_file(world("w") / "d\xFCr" / "level.dat", "inside a Latin-1 folder name");
  // This file name is valid UTF-8, but its folder's is not. The flag covers the whole entry name,
  // so this entry must go without it.
  test::write_file(world("w") / "d\xFCr" / "Größe.dat", "a UTF-8 name inside it");
  test::write_file(world("w") / "Größe.dat", "a UTF-8 name");
  test::write_file(world("w") / "region" / "r.0.0.mca", "region");

  const auto archive = backup_world(instance(), "w", clock_);
  ASSERT_TRUE(archive) << archive.error().display();

  test::ScratchDir restored;
  const auto unpacked = unzipped(*archive, restored.path(), "w");
  EXPECT_EQ(unpacked, files_below(world("w")));
  EXPECT_EQ(unpacked.size(), 6u);

  // Only a whole entry name that is UTF-8 beyond ASCII says so; the others are raw bytes to every reader here.
  const auto entries = test::central_directory(test::read_file(*archive));
  ASSERT_EQ(entries.size(), 6u);
  for (const auto& e : entries) EXPECT_EQ((e.flags & 0x800) != 0, e.name == "w/Größe.dat") << e.name;
}

TEST_F(WorldBackup, TwoNamesDifferingOnlyInBytesThatAreNotUtf8BothComeBack) {
  make_world("w", "level");
  // The names differ in one byte that isn't valid UTF-8. Replacing such bytes with a common
  // substitute would make the two files, and the two folders below, collide.
  test::write_file(world("w") / "\xE9.dat", "one");
  test::write_file(world("w") / "\xE8.dat", "two");
  test::write_file(world("w") / "x\xE9" / "r.mca", "three");
  test::write_file(world("w") / "x\xE8" / "r.mca", "four");

  const auto archive = backup_world(instance(), "w", clock_);
  ASSERT_TRUE(archive) << archive.error().display();

  test::ScratchDir restored;
  const auto unpacked = unzipped(*archive, restored.path(), "w");
  EXPECT_EQ(unpacked, files_below(world("w")));
  EXPECT_EQ(unpacked.size(), 5u);
}

TEST_F(WorldBackup, ADanglingLinkFailsTheBackup) {
  make_world("w", "level");
  // The link's target doesn't exist. The backup fails instead of leaving the file out unnoticed,
  // and the error names the link, not the missing target.
  fs::create_symlink(world("w") / "gone.mca", world("w") / "dangling.mca");
  const auto archive = backup_world(instance(), "w", clock_);
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().kind, ErrorKind::io);
  EXPECT_EQ(archive.error().path(), path_display(world("w") / "dangling.mca"));
}

TEST_F(WorldBackup, ALaterBackupInTheSameSecondReplacesTheFirst) {
  make_world("w", "one");
  const auto first = backup_world(instance(), "w", clock_);
  ASSERT_TRUE(first);
  // The clock hasn't moved, so the second backup gets the same archive name, and the changed
  // level.dat shows which of the two is left.
  make_world("w", "two");
  const auto second = backup_world(instance(), "w", clock_);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(test::zip_entry(*second, "w/level.dat"), "two");
}

TEST_F(WorldBackup, RefusedNamesCreateNothing) {
  make_world("w", "level");
  // The backups folder may be created only once the name is accepted as a world, so its absence is
  // checked after each refusal: two invalid names and one world that doesn't exist.
  for (const char* name : {"..", "w\\x", "missing"}) {
    EXPECT_FALSE(backup_world(instance(), name, clock_)) << name;
    EXPECT_FALSE(fs::exists(world_backups_dir(instance()))) << name;
  }
}

TEST_F(WorldBackup, AFailedArchiveLeavesNothingBehind) {
  make_world("w", "level");
  const auto archive = dir_.path() / "out.zip";
  const auto missing = world("w") / "gone.dat";
  // Calls the writer directly, so that a file can be missing at this stage. The good entry comes
  // first, which means that the failure strikes after work on the archive has begun.
  auto written = write_world_archive(archive, {{"w/level.dat", world("w") / "level.dat"}, {"w/gone.dat", missing}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::io);
  EXPECT_EQ(written.error().path(), path_display(missing));
  EXPECT_FALSE(fs::exists(archive));
  // Matches on the beginning of the name, so a partial file called out.zip with something added
  // would be found too.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("out.zip")) << entry.path();

  // An older archive of the same name stays whole.
  test::write_file(archive, "older archive");
  // The writer must not touch the existing file until the new archive is complete; opening it for
  // writing at the start would already have lost the older bytes.
  EXPECT_FALSE(write_world_archive(archive, {{"w/gone.dat", missing}}));
  EXPECT_EQ(test::read_file(archive), "older archive");
}

}  // namespace
}  // namespace kavro
