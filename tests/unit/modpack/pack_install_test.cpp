/*
 * Checks installing a modpack from end to end: reading the player's options, unpacking the pack's
 * override folders over a game folder, and creating, resuming or discarding an instance made from
 * a Modrinth or CurseForge archive. The PackFolders tests call extract_overrides directly on
 * scratch folders, while PackInstances builds a CoreContext over a temporary home and goes through
 * create_pack_instance and resume_pack. PackCatalogue points that context at a fake server shared
 * by its suite, and PackFirstInstall adds a pack of which one download can be made to fail. Many
 * tests install, set the record to incomplete, change the game folder and resume, then compare the
 * files, the content lock, the kept records and the journal. Interrupted installs come from a
 * forked child that exits inside the progress callback, so the parent finds on disk what a killed
 * process leaves.
 */
#include "core/modpack/pack_install.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/catalogue/provider.hpp"
#include "core/content/content.hpp"
#include "core/content/content_apply.hpp"
#include "core/content/history.hpp"
#include "core/content/journal.hpp"
#include "core/content/ownership.hpp"
#include "core/content/plan_remove.hpp"
#include "core/content/unfinished_change.hpp"
#include "core/install/install.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/json/json_record.hpp"
#include "core/modpack/pack_remote.hpp"
#include "core/net/download.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "support/archives.hpp"
#include "support/fakes.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The doubled braces are fmt's escapes for literal ones. `files` and `dependencies` go in as raw
// JSON, so callers pass a whole array and a whole object, such as "[]" and {"minecraft":"1.20.1"};
// `name` is not escaped either and must hold no quotes. The default name matters: an instance made
// from it gets the id "tiny", which the rename test counts on.
std::string mrpack_index(std::string_view files, std::string_view dependencies, std::string_view name = "Tiny") {
  return fmt::format(R"({{"formatVersion":1,"game":"minecraft","versionId":"0.1","name":"{}","files":{},)"
                     R"("dependencies":{}}})",
                     name, files, dependencies);
}

TEST(PackOptionsRead, PageArgumentsFollowTheRecordRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // `exclude_optional` is the one field that must be present; `name` may be absent or null, and an
  // unknown key such as "extra" is skipped with its nested value. Provider names are matched by
  // case, so "Modrinth" is refused although "modrinth" is a provider's name. A lone string is not
  // taken as a list of one.
  const Case cases[] = {
      {R"({"name":"x"})", "missing field `exclude_optional`"},
      {R"({"exclude_optional":[]})", ""},
      {R"({"exclude_optional":["a","a"],"name":null,"extra":{"deep":[1]}})", ""},
      {R"({"exclude_optional":[],"origin_provider":"Modrinth"})", "unknown variant `Modrinth`"},
      {R"({"exclude_optional":"mods/a.jar"})", "invalid type: string \"mods/a.jar\""},
      {R"("options")", "invalid type: string \"options\", expected struct PackOptions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto options = parse_pack_options(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(options) << options.error().text();
    } else {
      ASSERT_FALSE(options);
      // Compared by prefix, so whatever the parser adds after the wording in the table may change
      // without breaking a case.
      EXPECT_TRUE(options.error().message.starts_with(c.error)) << options.error().message;
    }
  }
  // The table above shows only that such text is accepted; here the values are checked. The
  // repeated "a" falls together into one set element and the explicit null reads as no name.
  auto repeated = parse_pack_options(R"({"exclude_optional":["a","a"],"name":null})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->exclude_optional, (std::set<std::string>{"a"}));
  EXPECT_EQ(repeated->name, std::nullopt);
}

TEST(PackOptionsRead, TheFileReadsBackAsWritten) {
  PackOptions options;
  options.name = "  My pack ";
  options.exclude_optional = {"mods/b.jar", "config/a.json"};
  options.origin_provider = Provider::curseforge;
  options.version_id = "4802504";
  const std::string text = pack_options_text(options);
  // Pins the layout byte for byte: two spaces of indent, fields in a fixed order, no newline at
  // the end, an unset `project_id` written as null instead of being dropped, and the spaces around
  // the name kept.
  EXPECT_EQ(text,
            "{\n  \"name\": \"  My pack \",\n  \"exclude_optional\": [\n    \"config/a.json\",\n    \"mods/b.jar\"\n"
            "  ],\n  \"origin_provider\": \"curseforge\",\n  \"project_id\": null,\n  \"version_id\": \"4802504\"\n}");
  EXPECT_EQ(parse_pack_options(text), options);

  test::ScratchDir dir;
  // A file that is not there means default options, not a failure;
  // ResumeNeedsTheKeptArchiveAndValidOptionsAndChangesNothingWithout relies on this when it
  // deletes the file. A file that is there but lacks `exclude_optional` is a json error, so
  // damaged options are not silently replaced by defaults.
  auto missing = read_pack_options_file(dir.path() / "pack-options.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, PackOptions{});
  test::write_file(dir.path() / "pack-options.json", R"({"name":"x"})");
  auto broken = read_pack_options_file(dir.path() / "pack-options.json");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::json);
}

TEST(PackPathKind, OnlyTwoPartPathsInTheContentFoldersAreContent) {
  // The first part must match the folder name exactly, case included, and one non-empty part must
  // follow it. So "mods/sub/a.jar" is too deep, "mods/" has an empty second part, and the
  // backslash path counts as a single part because the function splits at "/" alone.
  const std::pair<std::string_view, std::optional<ContentKind>> cases[] = {
      {"mods/a.jar", ContentKind::mod},
      {"resourcepacks/r.zip", ContentKind::resourcepack},
      {"shaderpacks/s.zip", ContentKind::shaderpack},
      {"mods/sub/a.jar", std::nullopt},
      {"mods/", std::nullopt},
      {"Mods/a.jar", std::nullopt},
      {"config/a.json", std::nullopt},
      {R"(mods\a.jar)", std::nullopt},
      {"a.jar", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(pack_path_kind(path), kind) << path;
}

// A folder on another file system than `near` (/dev/shm), removed with this; empty where there is none.
class OtherDrive {
 public:
  // Leaves `path_` empty when any step fails, so a test must look at path() first and skip when it
  // is empty. An empty path used as a folder would otherwise name something relative to the
  // working directory.
  explicit OtherDrive(const fs::path& near) {
    std::error_code error;
    if (!fs::is_directory("/dev/shm", error)) return;
    std::string folder = "/dev/shm/kavro-linked-XXXXXX";
    // mkdtemp writes the chosen name over the X's in the string's own buffer, which is why
    // `folder` is not const and is copied to `path_` only after the call succeeded.
    if (::mkdtemp(folder.data()) == nullptr) return;
    path_ = folder;
    // A rename works within one file system and fails across two, so a folder on the same device
    // as `near` would let these tests pass without reaching the copying they are about. It is
    // removed here because the destructor skips an empty path.
    if (file_stamp(path_)->device == file_stamp(near)->device) {
      fs::remove_all(path_, error);
      path_.clear();
    }
  }
  ~OtherDrive() {
    std::error_code ignored;
    // The overload with an error code is used because an exception leaving a destructor ends the
    // program.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // Two copies would hold the same path, and the first to be destroyed would remove the folder
  // under the other.
  OtherDrive(const OtherDrive&) = delete;
  OtherDrive& operator=(const OtherDrive&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every file below the folder (links not followed), by its path there, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  // The iterator does not enter a linked folder it meets on its way, so tests that link `config`
  // to another drive pass the drive's own path instead of the game folder. The folder must exist:
  // the iterator throws on a missing one.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(folder).string()] = test::read_file(entry.path());
  return files;
}

// The files below the folder under a name of the launcher's own for a file staged beside its target.
std::set<std::string> staged_below(const fs::path& folder) {
  // The names are kept with their folders, such as "sub/<staged name>", so that they can be
  // compared with the paths a test builds from journal records.
  std::set<std::string> names;
  for (const auto& [path, bytes] : files_below(folder))
    if (is_staged_beside_name(fs::path(path).filename().string())) names.insert(path);
  return names;
}

// Runs extract_overrides on bare folders, with no instance, context or network, so a failure here
// points at the unpacking itself.
class PackFolders : public ::testing::Test {
 protected:
  fs::path archive(const Entries& entries) {
    // The counter goes into the name, so a test may build several archives without one overwriting
    // another.
    const fs::path path = scratch.path() / fmt::format("a{}.zip", ++made);
    test::write_zip(path, entries);
    return path;
  }
  test::ScratchDir scratch;
  // Also names the folder of each case in the looping tests, which read it before they call
  // archive(). The first round works in "case0" and builds a1.zip, the second in "case1" and
  // builds a2.zip, so no round sees files of the one before.
  int made = 0;
  // The order carries meaning: a file in a later folder replaces the same path from an earlier
  // one, so client-overrides wins over overrides.
  const std::vector<std::string> dirs{"overrides", "client-overrides"};
};

TEST_F(PackFolders, OverridesLandInTheGameFolderTheLaterFolderWinning) {
  const fs::path game = scratch.path() / "game";
  const fs::path staging = scratch.path() / "staging";
  // No entry of the pack names this file. It shows that the overrides are merged into an existing
  // folder and do not replace the folder as a whole.
  test::write_file(game / "config" / "kept.txt", "player's");
  // What an earlier run left in the staging folder must neither be carried into the game folder
  // nor outlive this call.
  test::write_file(staging / "leftover" / "old.txt", "from a failed run");
  auto count = extract_overrides(archive({{"overrides/", ""},
                                          {"overrides/config/a.txt", "common"},
                                          {R"(overrides\config\b.txt)", "backslashes"},
                                          {"client-overrides/config/a.txt", "client"},
                                          {"overrides", "no prefix"},
                                          {"other/c.txt", "elsewhere"}}),
                                 dirs, game, staging);
  ASSERT_TRUE(count) << count.error().display();
  // Entries are counted, not resulting files: both entries for config/a.txt and the one with
  // backslashes make 3, though two files come out. The folder entry, the entry called just
  // "overrides" and other/c.txt are not counted.
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(test::read_file(game / "config" / "a.txt"), "client");
  EXPECT_EQ(test::read_file(game / "config" / "b.txt"), "backslashes");
  EXPECT_EQ(test::read_file(game / "config" / "kept.txt"), "player's");
  EXPECT_FALSE(fs::exists(game / "c.txt"));
  EXPECT_FALSE(fs::exists(game / "leftover"));
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(PackFolders, AnOverrideReplacesAPlacedFileWithoutWritingThroughItsOtherNames) {
  const fs::path game = scratch.path() / "game";
  // A placed mod is a second name of its content-store file, and so may another instance's copy be.
  test::write_file(scratch.path() / "store" / "a1", "store bytes");
  fs::create_directories(game / "mods");
  // Both names share one inode, so opening mods/a.jar and writing into it would change the store's
  // file too. Putting a new file in the place of the name leaves the store's bytes as they were,
  // which is what the checks below tell apart.
  fs::create_hard_link(scratch.path() / "store" / "a1", game / "mods" / "a.jar");
  test::write_file(scratch.path() / "elsewhere.txt", "must stay");
  fs::create_directories(game / "config");
  // The same question for a symbolic link: writing through it would change elsewhere.txt. The link
  // itself has to give way to a regular file, and the file it led to stays as it was.
  fs::create_symlink(scratch.path() / "elsewhere.txt", game / "config" / "linked.txt");
  auto count = extract_overrides(
      archive({{"overrides/mods/a.jar", "override bytes"}, {"overrides/config/linked.txt", "override text"}}), dirs,
      game, scratch.path() / "staging");
  ASSERT_TRUE(count) << count.error().display();
  EXPECT_EQ(test::read_file(game / "mods" / "a.jar"), "override bytes");
  EXPECT_EQ(test::read_file(scratch.path() / "store" / "a1"), "store bytes");
  EXPECT_EQ(test::read_file(game / "config" / "linked.txt"), "override text");
  EXPECT_FALSE(fs::is_symlink(game / "config" / "linked.txt"));
  EXPECT_EQ(test::read_file(scratch.path() / "elsewhere.txt"), "must stay");
}

// Every override is staged and handed to the record before the first one is placed; one whose target changed after
// that (the player saved there) is not placed over it, and nothing after it is placed either.
TEST_F(PackFolders, OverridesAreRecordedBeforeAnyIsPlacedAndATargetChangedSinceIsLeftAlone) {
  const fs::path game = scratch.path() / "game";
  const fs::path staging = scratch.path() / "staging";
  std::vector<StagedOverride> recorded;
  // extract_overrides calls this once the overrides are staged and before it places any. That is
  // the last moment at which a journal can still name each file with the stamp it will have in the
  // game folder.
  const RecordOverridesFn record = [&](std::vector<StagedOverride>& staged) -> Result<void> {
    for (const StagedOverride& file : staged) {
      EXPECT_FALSE(fs::exists(game / file.relative)) << file.relative << " was placed before it was recorded";
      // The stamp handed to the record must be that of the staged file as it lies there now; a
      // record with any other stamp could not recognise the file again after it was placed.
      EXPECT_EQ(file_stamp(file.staged), file.stamp) << file.relative;
      // `found` holds what lay at the target when the override was staged. Nothing lay there, and
      // that is why the file written below counts as a change: the target was absent when recorded
      // and is present when the file is to be placed.
      EXPECT_EQ(file.found, std::nullopt) << file.relative;
    }
    recorded = staged;
    // The player saves their own file at the first override's place after the record was written.
    test::write_file(game / "config" / "a.txt", "the player's, saved just now");
    return {};
  };
  auto count = extract_overrides(archive({{"overrides/config/a.txt", "pack a"}, {"overrides/config/b.txt", "pack b"}}),
                                 dirs, game, staging, free_disk_space, record);
  ASSERT_EQ(recorded.size(), 2u);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, ErrorKind::conflict);
  EXPECT_EQ(test::read_file(game / "config" / "a.txt"), "the player's, saved just now");
  // b.txt had no conflict of its own; it is missing because the extraction stops at the first
  // target that changed instead of going on with the rest.
  EXPECT_FALSE(fs::exists(game / "config" / "b.txt"));

  // Placed as recorded, the files are the very staged ones: the stamps the record names.
  std::vector<StagedOverride> again;
  count = extract_overrides(archive({{"overrides/config/c.txt", "pack c"}}), dirs, game, staging, free_disk_space,
                            [&](std::vector<StagedOverride>& staged) -> Result<void> {
                              again = staged;
                              return {};
                            });
  ASSERT_TRUE(count) << count.error().display();
  ASSERT_EQ(again.size(), 1u);
  // Equal stamps mean that the staged file itself was moved into place. A copy would be a new file
  // with a stamp the record does not know, and a later Discard could not tell by stamp that the
  // file came from the pack.
  EXPECT_EQ(file_stamp(game / "config" / "c.txt"), again[0].stamp);
}

// Overrides whose folder lies on another drive are named by the intent before the first copy beside them is made. A
// failure after it removes the copies made (never what lies at a name it could not take) and withdraws the intent;
// a copy it can no longer tell for its own keeps the intent, for a Discard to finish.
TEST_F(PackFolders, AFailureAfterTheIntentRemovesTheCopiesMadeBesideTheirTargetsAndThenWithdrawsIt) {
  const OtherDrive drive(scratch.path());
  if (drive.path().empty()) GTEST_SKIP() << "no second file system";
  // name_taken puts a foreign file at one of the announced names, so making that copy fails.
  // record_refuses lets the copies be made and then fails the record. copy_changed swaps one
  // finished copy for a foreign file and fails the record after that.
  enum class Fault { name_taken, record_refuses, copy_changed };
  const struct Case {
    std::string what;
    Fault fault;
    bool withdrawn;
  } cases[] = {
      {"a file appears at a copy's name before it is made", Fault::name_taken, true},
      {"the record refuses", Fault::record_refuses, true},
      {"a copy changes before the record refuses", Fault::copy_changed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both sides are rebuilt for each case, because the check at the end compares everything that
    // lies on the other drive.
    fs::remove_all(scratch.path() / "game");
    fs::remove_all(drive.path());
    fs::create_directories(scratch.path() / "game");
    fs::create_directory(drive.path());
    const fs::path game = scratch.path() / "game";
    // With `config` leading to another file system, a rename from the staging folder cannot reach
    // the targets. This is what makes extract_overrides announce and make copies beside them.
    fs::create_directory_symlink(drive.path(), game / "config");
    std::vector<fs::path> named;
    bool withdrawn = false;
    BesideIntent beside;
    beside.intend = [&](const std::vector<StagedOverride>& staged) -> Result<void> {
      for (const StagedOverride& file : staged) {
        EXPECT_TRUE(file.staged_beside && is_staged_beside_name(*file.staged_beside)) << file.relative;
        // The intent has to come before the copy. Were it the other way round, a process killed
        // between the two would leave a file beside the target that no record names.
        EXPECT_FALSE(fs::exists(file.staged)) << "named before it is made";
        named.push_back(file.staged);
      }
      // The last announced name is taken, not the first, so that there is a copy to be made before
      // the failure comes. That copy has to be gone at the end while this file stays.
      if (c.fault == Fault::name_taken) test::write_file(named.back(), "not the launcher's");
      return {};
    };
    beside.withdraw = [&] { withdrawn = true; };
    const RecordOverridesFn record = [&](std::vector<StagedOverride>& staged) -> Result<void> {
      EXPECT_NE(c.fault, Fault::name_taken) << "nothing is recorded past a copy that failed";
      if (c.fault == Fault::copy_changed) {
        // Removed and written anew, so another file now lies at the recorded name. The cleanup may
        // not delete it, since it can no longer be told for the launcher's, and the intent has to
        // stay for the same reason.
        fs::remove(staged.front().staged);
        test::write_file(staged.front().staged, "not the launcher's");
      }
      return fail(CoreError::io(staged.front().staged, std::make_error_code(std::errc::no_space_on_device)));
    };
    auto count =
        extract_overrides(archive({{"overrides/config/a.txt", "pack a"}, {"overrides/config/b.txt", "pack b"}}), dirs,
                          game, scratch.path() / "staging", free_disk_space, record, {}, beside);
    ASSERT_FALSE(count);
    ASSERT_EQ(named.size(), 2u);
    // Withdrawing says that nothing announced is left to clear. That holds for the first two cases
    // and not for the third, where a file still lies under an announced name.
    EXPECT_EQ(withdrawn, c.withdrawn);
    std::map<std::string, std::string> left;
    // What may remain on the drive: nothing when the record merely refused, the foreign file at
    // the last name when that was taken, and the foreign file at the first name when the first
    // copy was swapped.
    if (c.fault != Fault::record_refuses)
      left[(c.fault == Fault::name_taken ? named.back() : named.front()).filename().string()] = "not the launcher's";
    EXPECT_EQ(files_below(drive.path()), left);
  }
}

TEST_F(PackFolders, EntriesThatWouldLeaveTheFolderStopTheExtractionBeforeTheyAreWritten) {
  // Each name leaves the game folder in its own way once "overrides/" is cut off: one or two
  // levels up, the same with backslashes, a drive prefix, a path that starts with "/" and would
  // replace the folder it is joined to, and one that first goes down into "a" and then up past it.
  const std::string names[] = {"overrides/../escaped.txt",       "overrides/../../escaped.txt",
                               R"(overrides\..\..\escaped.txt)", "overrides/C:/escaped.txt",
                               "overrides//escaped.txt",         "overrides/a/../../../escaped.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path root = scratch.path() / fmt::format("case{}", made);
    // The game folder lies two levels below `root`, so an escape by one level would land in
    // root/inst and one by two levels in `root`. Both are still inside the scratch folder, where
    // the loop below can look for the file.
    const fs::path game = root / "inst" / "game";
    auto count = extract_overrides(archive({{name, "gotcha"}}), dirs, game, root / "inst" / "staging");
    ASSERT_FALSE(count);
    std::string shown = name;
    // The message shows the path with forward slashes even for the entry written with backslashes,
    // so the expected text is converted in the same way.
    std::ranges::replace(shown, '\\', '/');
    EXPECT_EQ(count.error().display(), "archive error: pack contains an unsafe path: " + shown);
    for (const fs::path& place : {root / "escaped.txt", root / "inst" / "escaped.txt", game / "escaped.txt"}) {
      EXPECT_FALSE(fs::exists(place)) << place;
    }
  }
}

TEST_F(PackFolders, AnEntryThatInflatesAbsurdlyIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::string bytes;
    bool refused;
  };
  std::string varied;  // text as configuration files hold it: compresses a few times, not hundreds
  // Multiplying and taking the remainder scatters the values: i = 13 gives 102947, and i = 14
  // gives 110866 - 104729 = 6137. Neighbouring lines therefore differ in more than a counter and
  // the text does not shrink as far as zeros do.
  for (long long i = 0; varied.size() < (5u << 20); ++i) varied += fmt::format("key{}={}\n", i, i * 7919 % 104729);
  // Size and ratio count together. 5 MiB of zeros is refused, 3 MiB of zeros passes although it
  // shrinks just as well, and 5 MiB of varied text passes although it is as large.
  const Case cases[] = {
      {"5 MiB of zeros", std::string(5u << 20, '\0'), true},
      {"3 MiB of zeros: too small to matter", std::string(3u << 20, '\0'), false},
      {"5 MiB of varied text", varied, false},
  };
  for (const Case& c : cases) {
    const fs::path root = scratch.path() / fmt::format("case{}", made);
    const fs::path game = root / "game";
    // The harmless entry stands first in the archive. If entries were checked one at a time while
    // unpacking, it would already lie in the game folder when the large one was refused.
    auto count = extract_overrides(archive({{"overrides/config/a.txt", "small"}, {"overrides/big.bin", c.bytes}}), dirs,
                                   game, root / "staging");
    EXPECT_EQ(!count, c.refused) << c.what;
    if (c.refused) {
      EXPECT_TRUE(count.error().display().starts_with("archive error: pack entry overrides/big.bin would unpack to"))
          << count.error().display();
      EXPECT_FALSE(fs::exists(game / "config" / "a.txt")) << "nothing is written before every entry is checked";
    }
  }
}

TEST_F(PackFolders, OverridesLargerThanTheFreeSpaceAreRefusedBeforeAnythingIsWritten) {
  const fs::path game = scratch.path() / "game";
  const fs::path staging = scratch.path() / "staging";
  const auto entries = archive({{"overrides/config/a.txt", std::string(1000, 'a')}});
  // The free space is asked through a function passed in, so the test can name a figure without
  // filling a disk. The same archive, game folder and staging folder are used for both calls.
  auto full = extract_overrides(entries, dirs, game, staging, [](const fs::path&) -> Result<std::uint64_t> {
    return 1500;  // enough for the staging copy, not for the game folder's as well
  });
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, ErrorKind::io);
  EXPECT_EQ(full.error().os_error, std::make_error_code(std::errc::no_space_on_device));
  EXPECT_FALSE(fs::exists(game / "config" / "a.txt"));
  // 2000 is exactly the 1000 bytes counted twice, so the limit itself is still enough. The call
  // also shows that the refusal before it left nothing behind that hinders a second attempt.
  auto roomy =
      extract_overrides(entries, dirs, game, staging, [](const fs::path&) -> Result<std::uint64_t> { return 2000; });
  ASSERT_TRUE(roomy) << roomy.error().display();
  EXPECT_EQ(test::read_file(game / "config" / "a.txt"), std::string(1000, 'a'));
}

// Goes through the same functions a player's install uses, over a home folder of its own. The
// tests here need no server: their packs list no files, list files already in the store, or are
// meant to fail before a download.
class PackInstances : public ::testing::Test {
 protected:
  PackInstances() {
    context.home = home.path();
    HttpClientOptions options;
    options.clock = std::make_shared<ManualClock>();
    context.http = build_http_client(options);
    context.clock = std::make_shared<ManualClock>();
    // Built without a CurseForge key, so a CurseForge pack that lists files ends in
    // not_configured. PackCatalogue replaces this client with one that has a key.
    client = provider_client(context);
  }
  // The default name ends in neither .mrpack nor .zip, so the kind has to be found from the
  // content. A second call under the same name overwrites the archive, which does no harm to
  // instances already made: a resume reads the copy kept in the instance's own meta folder.
  fs::path pack(const Entries& entries, std::string_view name = "pick.bin") {
    const fs::path path = scratch.path() / std::string(name);
    test::write_zip(path, entries);
    return path;
  }
  Result<Instance> create(const fs::path& path, PackOptions options = {}) {
    // The reporter is read from the member at the time of the call, so a test can swap it before
    // create() to act in the middle of an install.
    return create_pack_instance(context, client, path, options, CancelToken::never(), *reporter);
  }
  Result<Instance> resume(std::string_view id) {
    return resume_pack(context, client, id, CancelToken::never(), *reporter);
  }
  // Reads the record back from disk, to be compared with the one an install returned. Both results
  // are used unchecked, so the instance must exist.
  Instance stored(std::string_view id) { return *load_instance(*InstanceDir::make(home.path(), id)); }
  // The record of an install that did not finish, as a failed download leaves it: a resume installs the pack again.
  void unfinish(std::string_view id) {
    // An ASSERT that fails inside a helper ends the helper and not the test that called it; the
    // test goes on with the record as it was.
    ASSERT_TRUE(modify_instance(*InstanceDir::make(home.path(), id), [](Instance& record) -> Result<void> {
      record.state = InstallState::incomplete("a download failed");
      return {};
    }));
  }

  // Members are destroyed in reverse order, so the two folders, declared first, outlive the
  // context and the client that work in them. `home` is the launcher's data, `scratch` holds the
  // archives a player would have picked.
  test::ScratchDir home;
  test::ScratchDir scratch;
  CoreContext context;
  ProviderClient client;
  std::shared_ptr<ProgressReporter> reporter = ProgressReporter::create("pack", [](const ProgressSnapshot&) {});
};

TEST_F(PackInstances, LoaderDecidesWhetherTheFilesAreInstalled) {
  struct Case {
    std::string dependencies;
    InstallState state;
  };
  // Minecraft alone and Minecraft with Fabric can be installed. For Quilt, Forge and NeoForge the
  // instance is still created, with the loader's name and number in its state.
  const Case cases[] = {
      {R"({"minecraft":"1.20.1"})", InstallState::of(InstallStatus::ready)},
      {R"({"minecraft":"1.20.1","fabric-loader":"0.15.0"})", InstallState::of(InstallStatus::ready)},
      {R"({"minecraft":"1.20.1","quilt-loader":"0.20.0"})", InstallState::unsupported_loader("Quilt", "0.20.0")},
      {R"({"minecraft":"1.20.1","forge":"47.2.17"})", InstallState::unsupported_loader("Forge", "47.2.17")},
      {R"({"minecraft":"1.20.1","neoforge":"21.1.216"})", InstallState::unsupported_loader("NeoForge", "21.1.216")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dependencies);
    auto created = create(
        pack({{"modrinth.index.json", mrpack_index("[]", c.dependencies)}, {"overrides/config/o.txt", "override"}}));
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(created->state, c.state);
    EXPECT_EQ(stored(created->id).state, c.state);
    const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
    // The archive and the options are kept for an unsupported loader too, so the instance holds
    // what a later resume reads.
    EXPECT_TRUE(fs::exists(dir.meta() / "pack.mrpack"));
    EXPECT_TRUE(fs::exists(dir.meta() / "pack-options.json"));
    // The override is the sign that the install really ran: for an unsupported loader nothing of
    // the pack may reach the game folder.
    EXPECT_EQ(fs::exists(dir.game() / "config" / "o.txt"), c.state.status == InstallStatus::ready);
    EXPECT_EQ(created->preset, std::nullopt);
    EXPECT_TRUE(created->perf_profiles.empty());
    EXPECT_FALSE(created->companion);

    // A resume installs what can be installed and leaves a pack for another loader as it is.
    auto resumed = resume(created->id);
    EXPECT_EQ(resumed.has_value(), c.state.status == InstallStatus::ready);
    if (!resumed) {
      EXPECT_EQ(resumed.error().kind, ErrorKind::unsupported);
      EXPECT_EQ(resumed.error().display(), fmt::format("This pack needs {} {}. Only Fabric and Vanilla can be "
                                                       "installed right now.",
                                                       c.state.loader, c.state.version));
    }
    // The refused resume must leave the stored state as it was and not turn "unsupported loader"
    // into some other failure.
    EXPECT_EQ(stored(created->id).state, c.state);
    EXPECT_EQ(fs::exists(dir.game() / "config" / "o.txt"), c.state.status == InstallStatus::ready);
  }
}

TEST_F(PackInstances, AResumeNeverMovesAnOverrideOverThePlayersFileUnkeptAndAWholePackLeavesItAlone) {
  const struct Case {
    std::string what;
    InstallStatus before;
    bool replaced;  // the pack's bytes go back, the player's kept under a durable record
  } cases[] = {{"an unfinished install", InstallStatus::incomplete, true},
               {"a pack installed whole", InstallStatus::ready, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto created = create(pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})")},
                                {"overrides/config/a.txt", "pack config"},
                                {"overrides/options.txt", "pack options"},
                                {"overrides/mods/over.jar", "pack jar"}}));
    ASSERT_TRUE(created) << created.error().display();
    const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
    // An install of this small pack ends ready, so the state the case starts from is written into
    // the record by hand. It is the state, not the files, that decides whether resume() places the
    // overrides again.
    ASSERT_TRUE(modify_instance(dir, [&](Instance& instance) -> Result<void> {
      instance.state = c.before == InstallStatus::ready ? InstallState::of(InstallStatus::ready)
                                                        : InstallState::incomplete("a download failed");
      return {};
    }));
    // Three kinds of place: a file in a subfolder, one directly in the game folder, and a jar in
    // `mods`, which the install has also entered in the content lock.
    const std::map<std::string, std::string> mine = {
        {"config/a.txt", "my config"}, {"options.txt", "my options"}, {"mods/over.jar", "my jar"}};
    for (const auto& [path, bytes] : mine) {
      // Removed first so that the player's bytes go into a new file. A placed jar can share its
      // inode with the store's file, and writing into it would change the pack's bytes in the
      // store as well.
      fs::remove(dir.game() / path);
      test::write_file(dir.game() / path, bytes);
    }

    auto resumed = resume(created->id);
    ASSERT_TRUE(resumed) << resumed.error().display();
    const std::vector<KeptRecord> kept = read_kept_records(dir).value();
    // One record for each replaced file in the unfinished case, and none for a whole pack, where
    // nothing was replaced.
    EXPECT_EQ(kept.size(), c.replaced ? mine.size() : 0u);
    for (const auto& [path, bytes] : mine) {
      SCOPED_TRACE(path);
      if (!c.replaced) {
        EXPECT_EQ(test::read_file(dir.game() / path), bytes);
        continue;
      }
      EXPECT_NE(test::read_file(dir.game() / path), bytes);
      // The record must name the path and the hash of the player's bytes; the next check then
      // finds those bytes in the store under that hash. Without either half the file could not be
      // put back.
      EXPECT_TRUE(std::ranges::any_of(
          kept, [&](const KeptRecord& record) { return record.path == path && record.sha1 == sha1_hex(bytes); }));
      EXPECT_EQ(test::read_file(store_path(home.path(), sha1_hex(bytes))), bytes);
    }
  }
}

// A player's config folder linked to another drive takes the pack's overrides as writable files of their own (copied
// beside each target first: a rename from the staging folder can't reach it), and the player's files at the names
// an earlier build copied through (the target's ".part" and its temporary name) stay byte for byte.
TEST_F(PackInstances, OverridesIntoAFolderOnAnotherDriveArePlacedWithoutTouchingThePlayersFilesBesideThem) {
  // Installed once on the ordinary drive, so that the archive, the options and the lock exist
  // before `config` is exchanged for a link.
  auto created = create(pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})")},
                              {"overrides/config/a.txt", "pack a"},
                              {"overrides/config/sub/b.txt", "pack b"},
                              {"overrides/options.txt", "pack options"}}));
  ASSERT_TRUE(created) << created.error().display();
  const OtherDrive drive(home.path());
  if (drive.path().empty()) GTEST_SKIP() << "no second file system";
  const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
  unfinish(created->id);
  fs::remove_all(dir.game() / "config");
  fs::create_directory_symlink(drive.path(), dir.game() / "config");
  // The two names the player's notes take, a.txt.part and a.txt.part.tmp, are the ones a careless
  // copy to a.txt would write through. The expected map below spells them out.
  const fs::path part = part_path(drive.path() / "a.txt");
  test::write_file(part, "my notes");
  test::write_file(atomic_temp_path(part), "my other notes");

  auto resumed = resume(created->id);
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(resumed->state, InstallState::of(InstallStatus::ready));
  EXPECT_EQ(files_below(drive.path()), (std::map<std::string, std::string>{{"a.txt", "pack a"},
                                                                           {"a.txt.part", "my notes"},
                                                                           {"a.txt.part.tmp", "my other notes"},
                                                                           {"sub/b.txt", "pack b"}}));
  for (const char* path : {"a.txt", "sub/b.txt"}) {
    // symlink_status looks at the entry itself, so a link put there in place of a copy would fail
    // the check. The owner must also be able to write the file, since these are configuration
    // files the player and the game change.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive.path() / path))) << path;
    EXPECT_NE(fs::status(drive.path() / path).permissions() & fs::perms::owner_write, fs::perms::none) << path;
  }
  EXPECT_EQ(test::read_file(dir.game() / "options.txt"), "pack options");
  EXPECT_FALSE(journal_pending(dir));
}

// An install into a folder on another drive, killed between its two journal writes or after the second, or failing
// between them: every copy beside a target lies under a name the journal gave it before it was made; Discard or
// Resume clears them and touches nothing else, and the install then finishes.
TEST_F(PackInstances, AnInstallIntoAFolderOnAnotherDriveCutShortLeavesOnlyCopiesItsJournalNames) {
  const OtherDrive drive(home.path());
  if (drive.path().empty()) GTEST_SKIP() << "no second file system";
  // These must match the installer's progress messages word for word. If a message were reworded,
  // the child below would run to its end and exit with 1, and the check on its exit status would
  // say which point was not reached.
  const std::string copying = "Copying pack overrides to another drive";
  const std::string placing = "Placing pack overrides";
  const struct Case {
    std::string what;
    std::string stop;  // the progress message the install is killed at; none: it fails (the store refuses a copy)
    bool resume;       // a Resume clears what it left, else a Discard
  } cases[] = {
      {"killed once the copies are named, then discarded", copying, false},
      {"killed once the copies are named, then resumed", copying, true},
      {"killed once the copies are stamped, then discarded", placing, false},
      {"killed once the copies are stamped, then resumed", placing, true},
      {"failing between the two writes", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive.path());
    fs::create_directory(drive.path());
    auto created = create(pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})")},
                                {"overrides/config/a.txt", "pack a"},
                                {"overrides/config/sub/b.txt", "pack b"}}));
    ASSERT_TRUE(created) << created.error().display();
    const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
    unfinish(created->id);
    fs::remove_all(dir.game() / "config");
    fs::create_directory_symlink(drive.path(), dir.game() / "config");
    // The player's own bytes at an override's name, kept in the store before the override replaces them.
    test::write_file(drive.path() / "a.txt", "my a");
    test::write_file(drive.path() / "mine.txt", "mine");
    // The state to which Discard or replay must bring the drive back, taken after the player's two
    // files were written and before the install runs.
    const std::map<std::string, std::string> theirs = files_below(drive.path());

    if (c.stop.empty()) {
      // With a plain file where the store folder belongs, the player's a.txt cannot be saved
      // there. The install may not replace a file it could not keep, so it fails after the copies
      // were announced and before they were recorded as ready.
      fs::remove_all(home.path() / "store");
      test::write_file(home.path() / "store", "no folder");
      EXPECT_FALSE(resume(created->id));
      EXPECT_FALSE(journal_pending(dir)) << "no change is left unfinished for nothing";
    } else {
      // The child shares the folders on disk but has its own memory, so it can be stopped at any
      // point while the parent goes on and inspects the result.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const auto stopping = ProgressReporter::create("pack", [&](const ProgressSnapshot& snapshot) {
          // _Exit runs no destructors and unwinds nothing, so the install gets no chance to clean
          // up, as with a kill. It also keeps the child from destroying its copies of ScratchDir
          // and OtherDrive, which would remove the folders the parent still needs.
          if (snapshot.message == c.stop) std::_Exit(0);
        });
        (void)resume_pack(context, client, created->id, CancelToken::never(), *stopping);
        // Reached only if the message did not come; 1 tells the parent that the install was not
        // stopped where the case wanted it.
        std::_Exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the install reached " << c.stop;
      ASSERT_TRUE(journal_pending(dir));
      const Journal journal = read_journal(dir).value();
      std::set<std::string> named;
      for (const PathBefore& record : *journal.before) {
        if (!record.staged_beside) continue;
        EXPECT_TRUE(is_staged_beside_name(*record.staged_beside)) << *record.staged_beside;
        // The first journal write gives the names alone and the second adds the stamps of the
        // finished copies. So `placed` is empty when stopped at the copying message and set when
        // stopped at the placing one.
        EXPECT_EQ(record.placed.has_value(), c.stop == placing) << record.path;
        // Journal paths are relative to the game folder, while staged_below gives paths relative
        // to the drive. For config/sub/b.txt the parent joined with the staged name is
        // config/sub/<name>, and taking off "config" leaves sub/<name>.
        named.insert((fs::path(record.path).parent_path() / *record.staged_beside).lexically_relative("config"));
      }
      EXPECT_EQ(named.size(), 2u) << "each override on the other drive";
      const std::set<std::string> lying = staged_below(drive.path());
      EXPECT_TRUE(std::ranges::includes(named, lying)) << "no copy lies unnamed";
      // Named before the first is made; all made before their stamps are recorded.
      EXPECT_EQ(lying, c.stop == placing ? named : std::set<std::string>{});
      // The claim is local to this branch, so it is gone before resume() is called further down.
      const InstanceClaim claim = claim_instance(dir).value();
      if (c.resume) {
        // Replaying clears the copies but does not place the overrides: the comparison after the
        // branch expects the drive as it was before the install. The resume() that follows is what
        // installs them.
        auto resumed = replay_journal(context, claim, dir, CancelToken::never(), *reporter);
        ASSERT_TRUE(resumed) << resumed.error().display();
      } else {
        ASSERT_TRUE(discard_pending_change(context, claim, dir));
      }
      EXPECT_FALSE(journal_pending(dir));
    }
    EXPECT_EQ(files_below(drive.path()), theirs) << "no copy is left, and nothing else changed";

    // The plain file standing in for the store has to go before the install can make the folder
    // again and keep the player's a.txt in it.
    if (c.stop.empty()) fs::remove(home.path() / "store");
    auto finished = resume(created->id);
    ASSERT_TRUE(finished) << finished.error().display();
    EXPECT_EQ(files_below(drive.path()),
              (std::map<std::string, std::string>{{"a.txt", "pack a"}, {"mine.txt", "mine"}, {"sub/b.txt", "pack b"}}));
    EXPECT_EQ(test::read_file(store_path(home.path(), sha1_hex("my a"))), "my a");
    EXPECT_FALSE(journal_pending(dir));
  }
}

// The page's Install on a pack installed whole installs nothing again: the player's jar beside the pack stays theirs,
// the pin and the switch they set stay, and a change of theirs cut short is finished as Play finishes it.
TEST_F(PackInstances, TheInstallOfAReadyPackKeepsItsLockPinsAndThePlayersFilesAndFinishesAPendingChange) {
  const struct Case {
    std::string what;
    bool pending;  // the player's change was cut short before it placed anything
  } cases[] = {{"nothing pending", false}, {"a change of the player's pending", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pack's name differs between the cases, so the second gets an instance of its own and
    // does not meet the first one's id.
    const fs::path archive =
        pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})", c.pending ? "Cut" : "Whole")},
              {"overrides/mods/packed.jar", "the pack's jar"},
              {"overrides/config/a.txt", "pack config"}});
    auto created = create(archive);
    ASSERT_TRUE(created) << created.error().display();
    ASSERT_EQ(created->state, InstallState::of(InstallStatus::ready));
    const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
    ContentLock mine = read_content_lock(dir).value();
    // One item: packed.jar lies in a content folder, while config/a.txt does not and is left out
    // of the lock.
    ASSERT_EQ(mine.items.size(), 1u);
    mine.items[0].pinned = true;
    mine.items[0].enabled = false;
    CancelToken cut;
    if (c.pending) cut.cancel();  // stops before the first file is placed, its journal written
    // The claim is a temporary of this statement and no longer exists when resume() runs. With the
    // token already cancelled, the call fails after its journal is written, which leaves the
    // pinned, switched-off lock as a pending change.
    auto changed = apply_content(context, claim_instance(dir).value(), dir, mine, "toggle", cut, *reporter, 2);
    ASSERT_EQ(changed.has_value(), !c.pending);
    ASSERT_EQ(journal_pending(dir), c.pending);
    // Put straight into the folder without going through the lock, as a player would do by hand. A
    // second install that scanned `mods` for the pack's content would wrongly adopt it as the
    // pack's item.
    test::write_file(dir.game() / "mods/mine.jar", "the player's own jar");
    fs::remove(dir.game() / "config/a.txt");
    test::write_file(dir.game() / "config/a.txt", "my config");

    auto again = resume(created->id);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->state, InstallState::of(InstallStatus::ready));
    EXPECT_EQ(stored(created->id).state, InstallState::of(InstallStatus::ready));
    EXPECT_FALSE(journal_pending(dir));
    // The lock must equal the one the player asked for. In the pending case this also shows that
    // the cut-short change was finished and not rolled back.
    EXPECT_EQ(test::lock_as_text(dir), content_lock_text(mine)) << "the pack's item pinned and switched off, no other";
    // Switching an item off renames its file: packed.jar becomes packed.jar.disabled, and the
    // plain name must be gone.
    EXPECT_EQ(test::read_file(dir.game() / "mods/packed.jar.disabled"), "the pack's jar");
    EXPECT_FALSE(fs::exists(dir.game() / "mods/packed.jar"));
    EXPECT_EQ(test::read_file(dir.game() / "mods/mine.jar"), "the player's own jar");
    EXPECT_EQ(test::read_file(dir.game() / "config/a.txt"), "my config");
    EXPECT_TRUE(read_kept_records(dir).value().empty());
  }
}

// Start-up takes a pack install a kill left "installing" for cut short, and only that.
TEST_F(PackInstances, StartUpMarksOnlyAPacksInstallLeftInstallingAsCutShort) {
  const InstallState cut_short = InstallState::incomplete(std::string(kCutShortPackInstall));
  const struct Case {
    std::string what;
    bool pack;
    InstallState state;
    InstallState after;
  } cases[] = {
      {"a pack left installing", true, InstallState::of(InstallStatus::installing), cut_short},
      {"a pack installed whole", true, InstallState::of(InstallStatus::ready), InstallState::of(InstallStatus::ready)},
      {"a pack left incomplete", true, InstallState::incomplete("a download failed"),
       InstallState::incomplete("a download failed")},
      {"a game install left installing", false, InstallState::of(InstallStatus::installing),
       InstallState::of(InstallStatus::installing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance record = default_instance();
    record.name = c.what;
    record.minecraft = "1.20.1";
    record.state = c.state;
    // The pack origin is what separates the first three cases from the last: a game install left
    // in the same "installing" state has none and is not touched.
    if (c.pack) record.pack = PackOrigin{"local", {}, {}, "Pack", "1.0", {}};
    auto created = create_instance(context, record);
    ASSERT_TRUE(created) << created.error().display();
    const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
    auto marked = mark_cut_short_pack_install(dir);
    ASSERT_TRUE(marked) << marked.error().display();
    // The result says whether the record was changed. The expected value is derived from the
    // table, where only the first case has `after` different from `state`.
    EXPECT_EQ(*marked, c.after != c.state);
    EXPECT_EQ(stored(created->id).state, c.after);
  }
}

TEST_F(PackInstances, ABrandNewInstanceKeepsNoSnapshotOfItsEmptyLockAndAResumeKeepsOneOfThePacksLock) {
  auto created = create(pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})")},
                              {"overrides/resourcepacks/Faithful.zip", "pack bytes"}}));
  ASSERT_TRUE(created) << created.error().display();
  const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
  // A snapshot of an empty lock would offer the player a way back to nothing, so a first install
  // does not even create the history folder.
  EXPECT_FALSE(fs::exists(dir.history()));
  unfinish(created->id);
  ASSERT_TRUE(resume(created->id));
  // The resume replaces a lock that holds the resource pack, and that lock is what the single
  // snapshot keeps.
  EXPECT_EQ(list_history(dir).size(), 1u);
}

TEST_F(PackInstances, NamesOriginsAndTheKeptArchive) {
  // A CurseForge archive, recognisable by its manifest.json, under a name that ends in .mrpack.
  // The kept copy is still called pack.zip.
  const fs::path cf = pack({{"manifest.json", R"({"minecraft":{"version":"1.20.1"},"name":"Trade Pack","version":"3",)"
                                              R"("author":"ann"})"}},
                           "download.mrpack");
  PackOptions blank;
  // A name of blanks counts as no name, so the instance takes the pack's own: "Trade Pack" with
  // the id "trade-pack".
  blank.name = " \t ";
  auto first = create(cf, blank);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->id, "trade-pack");
  EXPECT_EQ(first->name, "Trade Pack");
  EXPECT_EQ(first->pack, (PackOrigin{"local", std::nullopt, std::nullopt, "Trade Pack", "3", "ann"}));
  const InstanceDir dir = *InstanceDir::make(home.path(), first->id);
  EXPECT_TRUE(fs::exists(dir.meta() / "pack.zip")) << "the content decides the kept name, not the picked file's";
  EXPECT_EQ(test::read_file(dir.meta() / "pack.zip"), test::read_file(cf));
  // The options are stored as given, blanks and escaped tab included; falling back to the pack's
  // name happens when the name is used and not in the file.
  EXPECT_TRUE(test::read_file(dir.meta() / "pack-options.json").starts_with("{\n  \"name\": \" \\t \","));

  PackOptions named;
  // A name with some text in it is kept with its spaces, while the id is made from the trimmed,
  // lower-case form, "spaced".
  named.name = "  Spaced ";
  named.origin_provider = Provider::modrinth;
  named.project_id = "abc";
  auto second = create(cf, named);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "  Spaced ");
  EXPECT_EQ(second->id, "spaced");
  EXPECT_EQ(second->pack->provider, "modrinth");
  // The player's choice of a name changes the instance and not the origin, which goes on naming
  // the pack as its manifest does.
  EXPECT_EQ(second->pack->name, "Trade Pack");
  auto third = create(cf);
  ASSERT_TRUE(third);
  // "trade-pack" belongs to the first instance, so the same pack gets the next free id by a number
  // at the end.
  EXPECT_EQ(third->id, "trade-pack-2");

  // Here the fallback has nothing to offer either, since the pack's own name is a blank. The
  // install is refused before anything is created: the list still holds the three instances from
  // above.
  const fs::path nameless = pack({{"manifest.json", R"({"minecraft":{"version":"1.20.1"},"name":" "})"}}, "x.zip");
  auto refused = create(nameless, blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "instance name cannot be empty");
  EXPECT_EQ(list_instances(context).size(), 3u);
}

TEST_F(PackInstances, ResumeNeedsTheKeptArchiveAndValidOptionsAndChangesNothingWithout) {
  auto created = create(pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})")}}));
  ASSERT_TRUE(created);
  const InstanceDir dir = *InstanceDir::make(home.path(), created->id);

  // Valid JSON without the required `exclude_optional`. The instance is ready and has nothing to
  // install, yet the error is still reported and the state stays as it was.
  test::write_file(dir.meta() / "pack-options.json", R"({"name":"no set"})");
  auto bad_options = resume(created->id);
  ASSERT_FALSE(bad_options);
  EXPECT_EQ(bad_options.error().kind, ErrorKind::json);
  EXPECT_EQ(stored(created->id).state, InstallState::of(InstallStatus::ready));

  // Both archives: the Modrinth one is installed, here one whose overrides show it.
  test::write_zip(dir.meta() / "pack.mrpack", {{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1"})")},
                                               {"overrides/which.txt", "mrpack"}});
  test::write_zip(dir.meta() / "pack.zip",
                  {{"manifest.json", R"({"minecraft":{"version":"1"}})"}, {"overrides/which.txt", "zip"}});
  // Taking the damaged file away is enough to go on, because absent options read as defaults.
  // unfinish() follows because a resume of a ready pack would not place which.txt.
  fs::remove(dir.meta() / "pack-options.json");
  unfinish(created->id);
  auto both = resume(created->id);
  ASSERT_TRUE(both) << both.error().display();
  EXPECT_EQ(test::read_file(dir.game() / "which.txt"), "mrpack");

  fs::remove(dir.meta() / "pack.mrpack");
  fs::remove(dir.meta() / "pack.zip");
  auto missing = resume(created->id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "the original pack archive is missing; import the pack again");
  // An id without an instance gets an error of its own and is not mistaken for a missing archive.
  auto nobody = resume("nobody");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().display(), "instance nobody does not exist");
}

// A game that runs from the folder (started by any launcher, which may be gone) holds its lock: a resume is refused
// before it writes anything, and goes on once the game has ended.
TEST_F(PackInstances, AResumeIsRefusedWhileAGameRunsFromTheFolderAndWritesNothing) {
  auto created = create(pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})")},
                              {"overrides/which.txt", "the pack's"}}));
  ASSERT_TRUE(created) << created.error().display();
  const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
  unfinish(created->id);
  test::write_file(dir.game() / "which.txt", "the running game's");
  // The lock lasts as long as the descriptor held here. Wrapping it in an optional lets the test
  // end the "game" by reset() at a chosen moment instead of at the end of the scope.
  std::optional<UniqueFd> game(hold_game_lock(dir).value());

  auto refused = resume(created->id);
  ASSERT_FALSE(refused);
  // Checked together with the file and the stored state, so the refusal is shown to come before
  // any write and not after a partial one.
  EXPECT_EQ(refused.error().display(), kGameRunsMessage);
  EXPECT_EQ(test::read_file(dir.game() / "which.txt"), "the running game's");
  EXPECT_EQ(stored(created->id).state, InstallState::incomplete("a download failed"));

  game.reset();
  auto resumed = resume(created->id);
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(stored(created->id).state, InstallState::of(InstallStatus::ready));
}

TEST_F(PackInstances, ContentTheOverridesBringBecomesPackItemsDescribedByTheirJars) {
  const fs::path mods = fs::path(KAVRO_TEST_FIXTURES) / "mods";
  const std::string fabric = test::read_file(mods / "bcc-fabric-1.0.0_metadata-only.jar");
  // Packs just the metadata file into a jar, which is enough for the install to read the title,
  // the mod id and the loader it was built for.
  test::write_zip(scratch.path() / "forge.jar",
                  {{"META-INF/mods.toml", test::read_file(mods / "attributefix-forge-1.18.2_mods.toml")}});
  const std::string forge = test::read_file(scratch.path() / "forge.jar");
  // Two override folders both feed the lock. readme.txt lies in `mods` but must not become an
  // item, so three items are expected from four entries.
  auto created = create(pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})")},
                              {"overrides/mods/bcc-fabric-1.0.0.jar", fabric},
                              {"client-overrides/mods/AttributeFix-1.18.2.jar", forge},
                              {"overrides/mods/readme.txt", "not content"},
                              {"overrides/resourcepacks/Faithful.zip.disabled", "pack bytes"}}));
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->state, InstallState::of(InstallStatus::ready));
  const InstanceDir dir = *InstanceDir::make(home.path(), created->id);

  struct Case {
    std::string file_name;
    std::string bytes;
    std::string title;
    std::vector<std::string> mod_ids;
    bool enabled;
    // Set where the install itself switched an item off, as with the Forge jar in a pack without a
    // loader that runs it. The resource pack has none although it is off too: its name in the
    // archive already ended in .disabled.
    std::optional<std::string> review;
    std::string placed;
  };
  const Case cases[] = {
      {"bcc-fabric-1.0.0.jar",
       fabric,
       "BetterCompatibilityChecker",
       {"bcc"},
       true,
       std::nullopt,
       "mods/bcc-fabric-1.0.0.jar"},
      {"AttributeFix-1.18.2.jar",
       forge,
       "AttributeFix",
       {"attributefix"},
       false,
       "Built for forge, not Fabric",
       "mods/AttributeFix-1.18.2.jar.disabled"},
      {"Faithful.zip", "pack bytes", "Faithful", {}, false, std::nullopt, "resourcepacks/Faithful.zip.disabled"},
  };
  // A resume finds the same files again: they replace the pack's items instead of adding to them.
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed" : "installed");
    if (resumed) {
      unfinish(created->id);
      ASSERT_TRUE(resume(created->id));
    }
    const ContentLock lock = read_content_lock(dir).value();
    ASSERT_EQ(lock.items.size(), std::size(cases));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file_name);
      // Items are looked up by their plain file name, without .disabled, so the same lookup serves
      // those switched on and off. Their order in the lock is not relied on.
      const auto item = std::ranges::find(lock.items, c.file_name, &ContentItem::file_name);
      ASSERT_NE(item, lock.items.end());
      EXPECT_EQ(item->provider, Provider::local);
      EXPECT_EQ(item->origin, Origin::modpack);
      EXPECT_EQ(item->title, c.title);
      EXPECT_EQ(item->mod_ids, c.mod_ids);
      EXPECT_EQ(item->enabled, c.enabled);
      EXPECT_EQ(item->review, c.review);
      EXPECT_EQ(item->sha1, sha1_hex(c.bytes));
      EXPECT_EQ(test::read_file(store_path(home.path(), item->sha1)), c.bytes);
      EXPECT_EQ(test::read_file(dir.game() / c.placed), c.bytes);
      // For an item that is off the plain name must be absent; a jar lying under both names would
      // still be loaded by the game.
      EXPECT_EQ(fs::exists(dir.game() / content_kind_folder(item->kind) / c.file_name), c.enabled);
    }
  }
}

TEST_F(PackInstances, TwoRowsOfTheSameBytesUnderTwoPathsAreBothInstalled) {
  const std::string bytes = "the same unnamed jar";
  const std::string sha1 = sha1_hex(bytes);
  // Stored under its hash before the install, so both rows are served from the store and the
  // addresses in the index need not answer.
  test::write_file(store_path(home.path(), sha1), bytes);
  std::string files = "[";
  for (const std::string name : {"a.jar", "b.jar"}) {
    // The string starts as "[", so a length above 1 means that a row is already there and a comma
    // is due.
    if (files.size() > 1) files += ",";
    files += fmt::format(R"({{"path":"mods/{}","hashes":{{"sha1":"{}"}},"downloads":["https://cdn.modrinth.com/{}"],)"
                         R"("fileSize":{}}})",
                         name, sha1, name, bytes.size());
  }
  files += "]";
  auto created = create(pack({{"modrinth.index.json", mrpack_index(files, R"({"minecraft":"1.20.1"})")}}));
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->state, InstallState::of(InstallStatus::ready));
  const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
  const ContentLock lock = read_content_lock(dir).value();
  std::vector<std::string> names;
  for (const ContentItem& item : lock.items) names.push_back(item.file_name);
  std::ranges::sort(names);
  // One stored file stands behind both rows, so an install that told its items apart by hash alone
  // would lose one of them.
  EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "b.jar"}));
  EXPECT_EQ(test::read_file(dir.game() / "mods/a.jar"), bytes);
  EXPECT_EQ(test::read_file(dir.game() / "mods/b.jar"), bytes);
}

TEST_F(PackInstances, ARenameWhileThePackInstallsSurvivesTheInstall) {
  // The player renames the instance while the overrides unpack, as the rename command would.
  reporter = ProgressReporter::create("pack", [&](const ProgressSnapshot& snapshot) {
    // The message picks the moment after the instance exists and before the install ends. Should
    // it be reworded, the rename would not take place and the name check at the end would fail.
    if (snapshot.message != "Applying pack overrides") return;
    auto renamed = modify_instance(*InstanceDir::make(home.path(), "tiny"), [](Instance& record) -> Result<void> {
      record.name = "Renamed";
      return {};
    });
    ASSERT_TRUE(renamed) << renamed.error().display();
  });
  auto created = create(pack({{"modrinth.index.json", mrpack_index("[]", R"({"minecraft":"1.20.1"})")},
                              {"overrides/config/o.txt", "override"}}));
  ASSERT_TRUE(created) << created.error().display();
  ASSERT_EQ(created->id, "tiny");
  // The final state has to be written into the record as it is then on disk. Saving a copy held
  // since the start of the install would bring the name "Tiny" back.
  EXPECT_EQ(stored("tiny").name, "Renamed");
  EXPECT_EQ(stored("tiny").state, InstallState::of(InstallStatus::ready));
  EXPECT_EQ(created->name, "Renamed");
}

TEST_F(PackInstances, FilesWithoutAUsableDigestAreRefusedAndTheInstanceIsIncomplete) {
  struct Case {
    std::string hashes;
    std::string reason;
  };
  // A file's hash is both its check and its place in the store, since store_path is built from it.
  // A row without SHA-1 is therefore refused, as is a value that reads as a path or holds letters
  // that are no hexadecimal digits.
  const Case cases[] = {
      {R"({"sha512":"00"})", "mods/a.jar has no SHA-1 hash in the pack; refusing to install unverifiable files"},
      {R"({"sha1":"../../../../etc/passwd"})",
       "mods/a.jar has an invalid SHA-1 hash in the pack; refusing to install unverifiable files"},
      {R"({"sha1":"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"})",
       "mods/a.jar has an invalid SHA-1 hash in the pack; refusing to install unverifiable files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hashes);
    const std::string files = fmt::format(
        R"([{{"path":"mods/a.jar","hashes":{},"downloads":["https://cdn.modrinth.com/a.jar"],"fileSize":1}}])",
        c.hashes);
    auto created = create(pack({{"modrinth.index.json", mrpack_index(files, R"({"minecraft":"1.20.1"})")}}));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().display(), c.reason);
    // The failed create() returns no id, so the instance it left is found through the list. It is
    // the only one there because each round removes its own folder at the end.
    const Instance record = list_instances(context).front();
    EXPECT_EQ(record.state, InstallState::incomplete(c.reason));
    fs::remove_all(home.path() / "instances" / record.id);
  }
}

TEST_F(PackInstances, CurseForgePackWithFilesNeedsAKeyAndWithoutFilesDoesNot) {
  // With no files there is nothing to ask the catalogue about, so the missing key does not matter
  // and the pack becomes ready.
  auto empty = create(pack({{"manifest.json", R"({"minecraft":{"version":"1.20.1"},"name":"Empty"})"}}));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->state, InstallState::of(InstallStatus::ready));
  auto keyless = create(pack({{"manifest.json", R"({"minecraft":{"version":"1.20.1"},"name":"Keyed",)"
                                                R"("files":[{"projectID":1,"fileID":2}]})"}}));
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().kind, ErrorKind::provider);
  EXPECT_EQ(keyless.error().provider_code, ProviderErrorCode::not_configured);
  // The instance remains and is marked incomplete, so it can be resumed once a key is there.
  EXPECT_EQ(stored("keyed").state.status, InstallStatus::incomplete);
}

// PackInstances with a catalogue behind it: endpoints and client lead to the fake server, which
// answers for both providers and serves the files to download.
class PackCatalogue : public PackInstances {
 protected:
  // The server is started once for a suite and shared by its tests. gtest runs this before it
  // constructs the first fixture, so the constructor below may use `server`.
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }
  PackCatalogue() {
    // Runs after the base constructor and replaces the client built there, because that one was
    // made with the default endpoints and without a key.
    context.endpoints = *load_endpoints(server->home());
    client = provider_client(context, std::string(test::kFakeCurseForgeKey));
  }
  // Clears the request log and the faults a test added, which would otherwise be seen by the next
  // test on the shared server.
  void SetUp() override { server->reset(); }
  fs::path cf_pack(std::string_view files) {
    // `files` is put in as a raw JSON array. The quadrupled look of the braces comes from fmt
    // again: "{{" stands for one "{", and the single "{}" takes the files.
    return pack({{"manifest.json", fmt::format(R"({{"minecraft":{{"version":"1.19.2","modLoaders":[{{"id":)"
                                               R"("fabric-0.14.21"}}]}},"name":"Catalogue","files":{}}})",
                                               files)}});
  }
  static test::Fakes* server;
};

test::Fakes* PackCatalogue::server = nullptr;

TEST_F(PackCatalogue, FileIdsGoOutTwoHundredToARequestAndVanishedFilesAreNamed) {
  std::string refs = "[";
  // 201 rows, one more than fits into a request of 200, so a second request with a single id has
  // to follow. The rows are identical, which shows that ids are sent as listed, repeats included.
  for (int i = 0; i < 201; ++i) refs += std::string(i ? "," : "") + R"({"projectID":238222,"fileID":4087656})";
  refs += "]";
  auto created = create(cf_pack(refs));
  ASSERT_TRUE(created) << created.error().display();
  std::vector<std::size_t> batches;
  for (const json::Value& request : server->requests("/curseforge/v1/mods/files")) {
    // The log holds each request's body as a string, so it is parsed a second time to count the
    // ids in it.
    const json::Value body = *json::parse(*request.find("body")->as_string());
    batches.push_back(body.find("fileIds")->as_array()->size());
  }
  EXPECT_EQ(batches, (std::vector<std::size_t>{200, 1}));
  const ContentLock lock = *read_content_lock(*InstanceDir::make(home.path(), created->id));
  // The 201 equal rows come down to one item in the lock.
  ASSERT_EQ(lock.items.size(), 1u);
  EXPECT_EQ(lock.items[0].title, "Just Enough Items (JEI)");
  EXPECT_EQ(lock.items[0].project_id, "238222");

  // One file is found and one is not. The pack fails as a whole, and the message names file and
  // project so the player can tell which row it was.
  auto gone = create(cf_pack(R"([{"projectID":238222,"fileID":4087656},{"projectID":238222,"fileID":999}])"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "curseforge: CurseForge file 999 (project 238222) no longer exists");
}

TEST_F(PackCatalogue, AnOptionalFileIsLeftOutByItsProjectAndFileIds) {
  struct Case {
    std::string name;
    std::set<std::string> exclude;
    bool installed;
  };
  // The key is provider, project and file id joined by colons, and it must match in full: the same
  // project with file 1 leaves nothing out, and neither does an empty string.
  const Case cases[] = {
      {"nothing left out", {}, true},
      {"the empty path of an unresolved row names nothing", {""}, true},
      {"another file of the project", {"curseforge:238222:1"}, true},
      {"its ids", {"curseforge:238222:4087656"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the request log, so the check at the end of the round sees the requests of this case
    // alone.
    server->reset();
    PackOptions options;
    options.name = "Optional";
    options.exclude_optional = c.exclude;
    auto created = create(cf_pack(R"([{"projectID":238222,"fileID":4087656,"required":false}])"), options);
    ASSERT_TRUE(created) << created.error().display();
    const ContentLock lock = *read_content_lock(*InstanceDir::make(home.path(), created->id));
    EXPECT_EQ(lock.items.size(), c.installed ? 1u : 0u);
    EXPECT_EQ(server->requests("/curseforge/v1/mods/files").empty(), !c.installed)
        << "a left-out file is not looked up";
  }
}

TEST_F(PackCatalogue, AFileWhoseProjectIsUnknownIsAModTitledByItsDisplayName) {
  // The file exists but belongs to project 238222, while the row claims 999999, which the
  // catalogue does not know. The file's own data has to do: it is taken for a mod, has no slug,
  // and bears its display name instead of the project's title.
  auto created = create(cf_pack(R"([{"projectID":999999,"fileID":4087656,"required":false}])"));
  ASSERT_TRUE(created) << created.error().display();
  const ContentLock lock = *read_content_lock(*InstanceDir::make(home.path(), created->id));
  ASSERT_EQ(lock.items.size(), 1u);
  EXPECT_EQ(lock.items[0].kind, ContentKind::mod);
  EXPECT_EQ(lock.items[0].slug, std::nullopt);
  EXPECT_NE(lock.items[0].title, "Just Enough Items (JEI)");
  EXPECT_FALSE(lock.items[0].title.empty());
}

TEST_F(PackCatalogue, TwoFilesOfOneProjectAreBothInstalledTheLaterKeyedByItsFile) {
  struct Case {
    std::uint64_t file_id;
    std::string file_name;
    std::uint64_t size;
  };
  const Case cases[] = {{4087656, "jei-1.19.2-fabric-11.4.0.286.jar", 1068892},
                        {4087658, "jei-1.19.2-forge-11.4.0.286.jar", 1046401}};
  auto created = create(cf_pack(R"([{"projectID":238222,"fileID":4087656},{"projectID":238222,"fileID":4087658}])"));
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->state, InstallState::of(InstallStatus::ready));
  const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
  std::map<std::string, std::string> keys;  // by file name
  const ContentLock lock = read_content_lock(dir).value();
  for (const ContentItem& item : lock.items) keys[item.file_name] = content_item_key(item);
  // mirror_bytes gives the same bytes for the same seed and size as the server sends, so the
  // expected hash can be computed here without a download.
  const std::string later = fakes::mirror_bytes(fmt::format("curseforge-{}", cases[1].file_id), cases[1].size);
  // The first file keeps the short key of its project. A second file under that key would collide
  // with it, so it is keyed by its hash and path instead.
  EXPECT_EQ(keys, (std::map<std::string, std::string>{
                      {cases[0].file_name, "curseforge:238222"},
                      {cases[1].file_name, fmt::format("file:{}:mods/{}", sha1_hex(later), cases[1].file_name)}}));
  for (const Case& c : cases) {
    ASSERT_TRUE(fs::exists(dir.game() / "mods" / c.file_name)) << c.file_name;
    EXPECT_EQ(test::read_file(dir.game() / "mods" / c.file_name),
              fakes::mirror_bytes(fmt::format("curseforge-{}", c.file_id), c.size))
        << c.file_name;
  }
}

TEST_F(PackCatalogue, OneCatalogueFileUnderTwoPathsGivesTwoKeysAndTheRemovePlanRemovesTheFileItNames) {
  // Plan Demo 1.0.0's file as the catalogue serves it, listed under two names.
  const std::string seed = "modrinth-PlnDmV01-0";
  // The seed and the size 5000 have to agree with the address built below, since both the served
  // bytes and their hash follow from them.
  const std::string bytes = fakes::mirror_bytes(seed, 5000);
  const std::string sha1 = sha1_hex(bytes);
  json::Array files;
  for (const std::string name : {"plan-demo-a.jar", "plan-demo-b.jar"})
    files.push_back(
        json::Object{{"path", "mods/" + name},
                     {"hashes", json::Object{{"sha1", sha1}}},
                     {"downloads", json::Array{json::Value(server->url(fakes::mirror_path(seed, 5000, name)))}},
                     {"fileSize", bytes.size()}});
  auto created =
      create(pack({{"modrinth.index.json", mrpack_index(json::write_compact(json::Value(std::move(files))),
                                                        R"({"minecraft":"1.19.2","fabric-loader":"0.14.21"})")}}));
  ASSERT_TRUE(created) << created.error().display();
  const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
  const ContentLock lock = read_content_lock(dir).value();
  std::map<std::string, std::string> keys;  // by file name
  for (const ContentItem& item : lock.items) keys[item.file_name] = content_item_key(item);
  // The rows give no project, yet the first item is keyed by one, so it was recognised in the
  // catalogue. The second is the same file and would take the same key, hence the form with hash
  // and path.
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"plan-demo-a.jar", "modrinth:PlnDemo1"},
                                                      {"plan-demo-b.jar", "file:" + sha1 + ":mods/plan-demo-b.jar"}}));

  auto plan = build_remove_plan(lock, keys["plan-demo-b.jar"], false);
  ASSERT_TRUE(plan) << plan.error().display();
  // Were both items under one key, a removal by key could not tell which was meant. The plan has
  // to name plan-demo-b.jar alone, and applying it must leave the other file with its bytes.
  EXPECT_EQ(plan->changes, (std::vector<PlanChange>{change::Remove{"plan-demo-b", "plan-demo-b.jar"}}));
  auto applied = apply_content(context, claim_instance(created->id).value(), dir, plan->target, "remove",
                               CancelToken::never(), *reporter, 2);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(test::read_file(dir.game() / "mods" / "plan-demo-a.jar"), bytes);
  EXPECT_FALSE(fs::exists(dir.game() / "mods" / "plan-demo-b.jar"));
}

TEST_F(PackCatalogue, APathListedWithTwoDifferentFilesInstallsTheLastAndSaysWhichWasLeftOut) {
  struct Row {
    std::string path;
    std::string seed;
  };
  struct Case {
    std::string name;
    std::vector<Row> rows;
    InstallState state;
    std::string installed_seed;  // whose bytes lie at the path
  };
  const std::string jar = "mods/plan-demo.jar";
  const std::string config = "config/demo.toml";
  // The last listing decides which file is installed, and the count in the message is of different
  // files, not of rows: first, second, first makes 2 and installs "first". Two equal rows are no
  // conflict, and the pack is ready.
  const Case cases[] = {
      {"two files of one name",
       {{jar, "first"}, {jar, "second"}},
       InstallState::incomplete(
           "The pack lists 2 different files as mods/plan-demo.jar; only the last one listed was installed"),
       "second"},
      {"three listings of two files",
       {{jar, "first"}, {jar, "second"}, {jar, "first"}},
       InstallState::incomplete(
           "The pack lists 2 different files as mods/plan-demo.jar; only the last one listed was installed"),
       "first"},
      {"a file that is not content",
       {{config, "first"}, {config, "second"}},
       InstallState::incomplete(
           "The pack lists 2 different files as config/demo.toml; only the last one listed was installed"),
       "second"},
      {"the same file listed twice", {{jar, "first"}, {jar, "first"}}, InstallState::of(InstallStatus::ready), "first"},
  };
  // All files have the same size, so those from different seeds differ in their bytes and hash
  // alone and cannot be told apart by length.
  constexpr std::uint64_t kSize = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Array files;
    for (const Row& row : c.rows) {
      const std::string bytes = fakes::mirror_bytes(row.seed, kSize);
      files.push_back(
          json::Object{{"path", row.path},
                       {"hashes", json::Object{{"sha1", sha1_hex(bytes)}}},
                       {"downloads", json::Array{json::Value(server->url(fakes::mirror_path(row.seed, kSize, "f")))}},
                       {"fileSize", kSize}});
    }
    PackOptions options;
    options.name = c.name;
    auto created =
        create(pack({{"modrinth.index.json", mrpack_index(json::write_compact(json::Value(std::move(files))),
                                                          R"({"minecraft":"1.19.2","fabric-loader":"0.14.21"})")}}),
               options);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(created->state, c.state);
    EXPECT_EQ(stored(created->id).state, c.state);
    const InstanceDir dir = *InstanceDir::make(home.path(), created->id);
    const std::string installed = fakes::mirror_bytes(c.installed_seed, kSize);
    EXPECT_EQ(test::read_file(dir.game() / c.rows.front().path), installed);
    const ContentLock lock = read_content_lock(dir).value();
    // A path outside the content folders, such as config/demo.toml, is installed as a plain file
    // and must not appear in the lock.
    if (pack_path_kind(c.rows.front().path)) {
      ASSERT_EQ(lock.items.size(), 1u);
      EXPECT_EQ(lock.items[0].sha1, sha1_hex(installed));
    } else {
      EXPECT_TRUE(lock.items.empty());
    }
  }
}

TEST_F(PackCatalogue, AFileToFetchByHandListedTwiceIsOneFileToFetch) {
  // The catalogue offers no download for this file, so the player has to fetch it. Both rows name
  // the same file, and the count in the message and the list of pending files must both say one.
  auto created = create(cf_pack(R"([{"projectID":667389,"fileID":4802504},{"projectID":667389,"fileID":4802504}])"));
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->state, InstallState::incomplete("1 file(s) must be downloaded manually from CurseForge"));
  ASSERT_EQ(created->pending_manual.size(), 1u);
  EXPECT_EQ(created->pending_manual[0].file_id, "4802504");
}

// A pack of three mods from the mirror and a bundled jar, whose first install is cut short or fails at a download.
class PackFirstInstall : public PackCatalogue {
 protected:
  static constexpr std::string_view kBundled = "the pack's bundled jar";
  fs::path three_mods() {
    json::Array files;
    // Seeds first0 to first2 with sizes 3000 to 3002. fail_one_download and whole_pack build the
    // same names and sizes again, so a change here has to be made there too.
    for (int i = 0; i < 3; ++i) {
      const std::string seed = fmt::format("first{}", i);
      const std::string name = seed + ".jar";
      files.push_back(
          json::Object{{"path", "mods/" + name},
                       {"hashes", json::Object{{"sha1", fakes::mirror_digest(seed, 3000 + i)}}},
                       {"downloads", json::Array{json::Value(server->url(fakes::mirror_path(seed, 3000 + i, name)))}},
                       {"fileSize", 3000 + i}});
    }
    return pack({{"modrinth.index.json", mrpack_index(json::write_compact(json::Value(std::move(files))),
                                                      R"({"minecraft":"1.20.1","fabric-loader":"0.15.0"})", "First")},
                 {"overrides/mods/bundled.jar", std::string(kBundled)},
                 {"overrides/config/a.txt", "pack config"}});
  }
  void fail_one_download() {
    // Answers for the mod with i = 1 with an error, so its address must be built from the same
    // seed, size and name as in three_mods. The others still arrive, which leaves an install that
    // is partly done. server->reset() takes the fault away.
    server->add({.path = fakes::mirror_path("first1", 3001, "first1.jar"), .times = -1, .status = 503});
  }
  // A new home holding the pack "first" as its first install left it.
  InstanceDir fresh_first_pack() {
    server->reset();
    fs::remove_all(home.path() / "instances");
    fs::remove_all(home.path() / "store");
    PackOptions named;
    named.name = "First";
    auto created = create(three_mods(), named);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. Callers check HasFailure() before they go on.
    EXPECT_TRUE(created) << created.error().display();
    return *InstanceDir::make(home.path(), "first");
  }
  // The pack's files installed again over the instance, as a pack installed whole (`whole`) or an unfinished one.
  Result<std::vector<std::string>> install_again(const InstanceDir& dir, bool whole) {
    Instance instance = stored("first");
    const fs::path archive = *pack_archive_path(dir);
    const PackInfo pack = read_pack(archive, pack_download_hosts(context.endpoints)).value();
    const PackOptions options = read_pack_options_file(pack_options_path(dir.meta())).value();
    // Called directly instead of through resume_pack, which would decide by the stored state. Here
    // the test itself says whether the pack counts as installed whole. The claim is a temporary
    // that lasts for the call.
    return install_pack_files(context, claim_instance(dir).value(), client, archive, instance, pack, options,
                              CancelToken::never(), *reporter, nullptr, whole);
  }
  // The pack's lock as a whole install leaves it: the three mods and the bundled jar.
  std::map<std::string, std::string> whole_pack() const {
    std::map<std::string, std::string> files{{"mods/bundled.jar", std::string(kBundled)}};
    for (int i = 0; i < 3; ++i)
      files[fmt::format("mods/first{}.jar", i)] = fakes::mirror_bytes(fmt::format("first{}", i), 3000 + i);
    return files;
  }
  std::map<std::string, std::string> mods(const InstanceDir& dir) const {
    std::map<std::string, std::string> files;
    // The prefix is put back on, so that the result can be compared with whole_pack() and with
    // paths in the journal, both of which start at the game folder.
    for (const auto& [path, bytes] : files_below(dir.game() / "mods")) files["mods/" + path] = bytes;
    return files;
  }
  // Every file in the content folders but the player's is one the pending journal names: by the stamp it placed, or
  // as what lay there when the change began.
  static void all_named(const InstanceDir& dir) {
    const Journal journal = read_journal(dir).value();
    ASSERT_TRUE(journal.before);
    std::map<std::string, const PathBefore*> records;
    // The map points into `journal.before`, which lives until the end of this function.
    for (const PathBefore& record : *journal.before) records.emplace(record.path, &record);
    for (const auto& [path, bytes] : files_below(dir.game() / "mods")) {
      const std::string relative = "mods/" + path;
      if (relative == "mods/own.jar") continue;
      const std::optional<FileStamp> now = file_stamp(dir.game() / relative);
      const auto record = records.find(relative);
      // `placed` covers a file that this change put there, `found` one that it has not touched
      // yet. A file matching neither could be taken for the player's by a Discard and would stay
      // behind.
      EXPECT_TRUE(record != records.end() && (record->second->placed == now || record->second->found == now))
          << relative << " lies in the game folder and no record names it";
    }
  }
};

// Killed the moment its instance appears, the pack is not whole: Play's install refuses it (and says the Install that
// finishes it) rather than marking it ready with no mods, whether or not a start marked it cut short in between.
TEST_F(PackFirstInstall, KilledOnceItsInstanceAppearsItIsNeverTakenForWholeByPlay) {
  const InstallState cut_short = InstallState::incomplete(std::string(kCutShortPackInstall));
  for (const bool started_between : {true, false}) {
    SCOPED_TRACE(started_between ? "a start in between" : "no start in between");
    // Each round needs the id "first" to be free. The instance of the last round is left standing
    // for the resume after the loop.
    fs::remove_all(home.path() / "instances");
    const fs::path archive = three_mods();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The first word of the install once the instance is there: nothing of the pack is placed yet.
      const auto stopping = ProgressReporter::create("pack", [&](const ProgressSnapshot& snapshot) {
        // Any progress report will do once instance.json exists, so the child ends at the earliest
        // point at which other code can see the instance. As in the other killed installs, _Exit
        // leaves no room for cleaning up.
        if (fs::exists(home.path() / "instances" / "first" / "instance.json")) std::_Exit(0);
        (void)snapshot;
      });
      (void)create_pack_instance(context, client, archive, {}, CancelToken::never(), *stopping);
      std::_Exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the instance appeared";
    const InstanceDir dir = *InstanceDir::make(home.path(), "first");
    if (started_between) {
      ASSERT_TRUE(mark_cut_short_pack_install(dir));
    }
    // Must hold with and without the start in between, so it cannot depend on the state having
    // been rewritten to incomplete.
    EXPECT_TRUE(pack_install_unfinished(dir, stored("first")));

    const InstanceClaim claim = claim_instance(dir).value();
    auto played = ensure_installed(context, claim, dir, std::nullopt, *reporter, CancelToken::never());
    ASSERT_FALSE(played) << "Play made a pack whole that holds none of its mods";
    EXPECT_EQ(played.error().kind, ErrorKind::invalid);
    EXPECT_EQ(played.error().display(), fmt::format("Installation is incomplete: {}", kCutShortPackInstall));
    // The same record is expected in both rounds: without a start in between it is Play's own call
    // that has to leave the cut-short state behind.
    EXPECT_EQ(stored("first").state, cut_short);
    EXPECT_TRUE(mods(dir).empty());
  }
  // The page's Install finishes it, and then nothing stands in Play's way.
  auto finished = resume("first");
  ASSERT_TRUE(finished) << finished.error().display();
  EXPECT_EQ(finished->state, InstallState::of(InstallStatus::ready));
  const InstanceDir dir = *InstanceDir::make(home.path(), "first");
  EXPECT_EQ(mods(dir), whole_pack());
  EXPECT_FALSE(pack_install_unfinished(dir, stored("first")));
  // With the mark gone, the pack is judged by its state again. A mark that outlived the install
  // would make Play refuse a complete pack.
  EXPECT_FALSE(fs::exists(dir.pack_unfinished()));
}

// Only the mark makes an instance's install a pack's unfinished one: a new instance never installed, with no
// .kavro folder at all, plays (its install runs) whatever its state short of ready says.
TEST_F(PackFirstInstall, AnInstanceWithoutTheMarkIsNeverAnUnfinishedPack) {
  fs::create_directories(home.path() / "instances" / "plain");
  const InstanceDir dir = *InstanceDir::make(home.path(), "plain");
  ASSERT_FALSE(fs::exists(dir.meta()));
  for (const InstallStatus status : {InstallStatus::new_, InstallStatus::installing, InstallStatus::incomplete}) {
    Instance record;
    record.state = InstallState::of(status);
    EXPECT_FALSE(pack_install_unfinished(dir, record)) << static_cast<int>(status);
  }
  // An existing but empty meta folder must not be read as the mark either.
  fs::create_directories(dir.meta());
  Instance record;
  record.state = InstallState::of(InstallStatus::new_);
  EXPECT_FALSE(pack_install_unfinished(dir, record));
}

// The files of a first install that arrived before a download failed lie nowhere in the game folder unnamed; a Resume
// that fails again or is stopped keeps that record, as the page's Install (pack_resume) does, and a Discard then
// takes away every file of the pack, the bundled jar the install adopted too, and calls none of them the player's.
TEST_F(PackFirstInstall, AfterAFailedFirstInstallResumeAndDiscardGoByTheRecordAndLeaveNothingOfThePack) {
  enum class Then { resume_fails, resume_stopped, install_fails, install_stopped };
  const struct Case {
    std::string what;
    Then then;
    int stop_at = 1;  // the placing pass (of those the step runs) it is stopped in
  } cases[] = {{"a Resume that fails", Then::resume_fails},
               {"a Resume stopped while it places", Then::resume_stopped},
               {"the page's Install failing", Then::install_fails},
               {"the page's Install stopped while it finishes the cut-short change", Then::install_stopped},
               {"the page's Install stopped while it places its own change", Then::install_stopped, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->reset();
    fs::remove_all(home.path() / "instances");
    fs::remove_all(home.path() / "store");
    fail_one_download();
    PackOptions options;
    options.name = "First";
    auto created = create(three_mods(), options);
    ASSERT_FALSE(created) << "a download failed";
    const InstanceDir dir = *InstanceDir::make(home.path(), "first");
    EXPECT_EQ(stored("first").state.status, InstallStatus::incomplete);
    ASSERT_TRUE(journal_pending(dir));
    all_named(dir);
    test::write_file(dir.game() / "mods/own.jar", "the player's own jar");

    const bool stopped = c.then == Then::resume_stopped || c.then == Then::install_stopped;
    // For the stopped cases the mirror answers again, so that the cancelled token is the one thing
    // that can end the install. The failing cases keep the fault and run into it a second time.
    if (stopped) server->reset();
    CancelToken cancel;
    const auto ticks = std::make_shared<ManualClock>();
    // Stopped once the first file of the chosen placing pass is in place (each tick let through by the clock).
    int passes = 0;
    const auto stopping = ProgressReporter::create(
        "pack",
        [&](const ProgressSnapshot& snapshot) {
          if (!stopped || snapshot.stage != "Installing files") return;
          // No item done and no message marks the start of a placing pass. The clock is moved on
          // by a second here, since the reporter holds back reports that follow each other too
          // closely and the one for the first file would be lost.
          if (snapshot.done_items == 0 && snapshot.message.empty()) {
            ++passes;
            ticks->advance(std::chrono::seconds(1));
          }
          // One file is in place and more are to come, so the change is cut in its middle. With
          // stop_at = 2 the first pass, which finishes the change left by the failed install, runs
          // through, and the cut falls into the pass of the new install.
          if (snapshot.done_items == 1 && passes == c.stop_at) cancel.cancel();
        },
        ticks);
    if (c.then == Then::resume_fails || c.then == Then::resume_stopped) {
      // The Resume cases only replay the journal; the others go through resume_pack, which first
      // deals with the pending change and then installs the pack again.
      auto resumed = replay_journal(context, claim_instance(dir).value(), dir, cancel, *stopping);
      ASSERT_FALSE(resumed);
    } else {
      auto installed = resume_pack(context, client, "first", cancel, *stopping);
      ASSERT_FALSE(installed);
    }
    ASSERT_TRUE(journal_pending(dir));
    all_named(dir);
    EXPECT_TRUE(pack_install_unfinished(dir, stored("first")));

    auto discarded = discard_unfinished_change(context, claim_instance(dir).value(), dir);
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(discarded->notice, std::nullopt);
    EXPECT_FALSE(journal_pending(dir));
    // Only the change cut short is undone: a Resume the Install ran to its end first has landed the pack's lock.
    const bool landed = c.stop_at == 2;
    std::map<std::string, std::string> left{{"mods/own.jar", "the player's own jar"}};
    if (landed) left.merge(whole_pack());
    EXPECT_EQ(mods(dir), left) << "nothing of the pack stays as the player's";
    EXPECT_TRUE(read_kept_records(dir).value().empty());
    // Four items are the three mods and the bundled jar. When the first change was never finished,
    // its lock did not land and the Discard leaves an empty one.
    EXPECT_EQ(read_content_lock(dir).value().items.size(), landed ? 4u : 0u);

    // Takes the fault away for the cases that still had it, so that the last resume can complete
    // the pack.
    server->reset();
    auto finished = resume("first");
    ASSERT_TRUE(finished) << finished.error().display();
    std::map<std::string, std::string> expected = whole_pack();
    expected["mods/own.jar"] = "the player's own jar";
    EXPECT_EQ(mods(dir), expected);
    EXPECT_EQ(read_content_lock(dir).value().items.size(), 4u) << "the player's jar stays theirs";
  }
}

// A player's symbolic link at an override's path (their config kept elsewhere, say) is theirs like their own file, and
// is never read through: a pack installed whole leaves it where it is; an unfinished install keeps where it points
// under a durable record before the override replaces it (before, it was renamed over and where it pointed was lost),
// so the content view lists it and puts it back, and a Discard of the install cut short makes it again. The file it
// leads to is never touched.
TEST_F(PackFirstInstall, AnOverrideAtThePlayersLinkLeavesItOrKeepsWhereItPointsFirst) {
  const struct Case {
    std::string what;
    bool whole;  // the install runs over a pack installed whole
    bool fails;  // a download of the install fails after its overrides are placed; the install is then discarded
  } cases[] = {{"a pack installed whole", true, false},
               {"an unfinished install, then the content view's put back", false, false},
               {"an unfinished install failing after its overrides, then discarded", false, true}};
  const std::string config = "my config, kept elsewhere";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InstanceDir dir = fresh_first_pack();
    if (HasFailure()) return;
    const fs::path link = dir.game() / "config/a.txt";
    const fs::path points_to = home.path() / "elsewhere" / "my-a.txt";
    test::write_file(points_to, config);
    fs::remove(link);
    fs::create_symlink(points_to, link);
    if (c.fails) {
      // Its mod comes again from the mirror, which now fails.
      fs::remove_all(home.path() / "store");
      fs::remove(dir.game() / "mods/first1.jar");
      fail_one_download();
    }

    auto installed = install_again(dir, c.whole);
    ASSERT_EQ(installed.has_value(), !c.fails) << (installed ? "" : installed.error().display());
    // Neither replacing the link nor saving it may write to the file it leads to; it is checked
    // once more after the link has been put back.
    EXPECT_EQ(test::read_file(points_to), config);
    const std::vector<KeptRecord> kept = read_kept_records(dir).value();
    if (c.whole) {
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), points_to);
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(link), "pack config");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "config/a.txt");
    // A link is kept by where it points and not by the bytes behind it, so the record has no hash
    // and `link` holds the target.
    EXPECT_EQ(kept[0].sha1, "");
    EXPECT_EQ(kept[0].link, points_to.string());
    if (c.fails) {
      ASSERT_TRUE(journal_pending(dir));
      auto discarded = discard_unfinished_change(context, claim_instance(dir).value(), dir);
      ASSERT_TRUE(discarded) << discarded.error().display();
      EXPECT_FALSE(journal_pending(dir));
    } else {
      // Takes the override away, so the put back finds the path free. In the failing case the
      // Discard does this on its own.
      fs::remove(link);
      auto restored = restore_kept_file(home.path(), dir, "config/a.txt", "");
      ASSERT_TRUE(restored) << restored.error().display();
    }
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), points_to);
    EXPECT_EQ(test::read_file(points_to), config);
    EXPECT_TRUE(read_kept_records(dir).value().empty()) << "put back, no longer only kept";
  }
}

// A folder or a named pipe the player made at an override's path holds nothing the store could keep: nothing is ever
// renamed over it. A pack installed whole leaves it; an unfinished install stops before placing anything and names it.
TEST_F(PackFirstInstall, AnOverrideAtThePlayersFolderOrPipeLeavesItAndAnUnfinishedInstallSaysSo) {
  const struct Case {
    std::string what;
    bool whole;
    bool pipe;  // else a folder
  } cases[] = {{"a folder, pack installed whole", true, false},
               {"a named pipe, pack installed whole", true, true},
               {"a folder, unfinished install", false, false},
               {"a named pipe, unfinished install", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InstanceDir dir = fresh_first_pack();
    if (HasFailure()) return;
    const fs::path at = dir.game() / "config/a.txt";
    fs::remove(at);
    if (c.pipe) {
      // Opening a pipe for reading waits until someone writes to it. An install that tried to read
      // or hash what lies at the path would hang here, so it has to look at the kind of entry
      // first.
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    } else {
      fs::create_directory(at);
      test::write_file(at / "mine.txt", "the player's");
    }
    const auto before = file_stamp(at);

    auto installed = install_again(dir, c.whole);
    // Compares the entry itself, not just its presence: a folder or pipe removed and made again
    // under the same name would have another stamp.
    EXPECT_EQ(file_stamp(at), before) << "what the player made stays that very entry";
    if (!c.pipe) {
      EXPECT_EQ(test::read_file(at / "mine.txt"), "the player's");
    }
    EXPECT_TRUE(read_kept_records(dir).value().empty());
    if (c.whole) {
      EXPECT_TRUE(installed) << installed.error().display();
      continue;
    }
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, ErrorKind::conflict);
    // The path and the kind of entry both appear in the message, so the player knows what to move
    // out of the way.
    EXPECT_NE(
        installed.error().display().find(std::string("config/a.txt is ") + (c.pipe ? "a named pipe" : "a folder")),
        std::string::npos)
        << installed.error().display();
    EXPECT_FALSE(journal_pending(dir)) << "stopped before its record was written";
  }
}

// An install that failed after placing its overrides, its instance folder then copied away and back (new inodes, as
// cp -a or rsync leave them): no stamp of its journal names a file there, so the Discard knows each override by the
// bytes its record names. It takes them away and puts back the player's file one replaced (before, every override
// stayed, untracked, as if the player had made it, and the player's own file stayed only kept).
TEST_F(PackFirstInstall, ADiscardInACopiedFolderTakesAwayTheOverridesHoldingTheBytesTheyPlaced) {
  const struct Case {
    std::string what;
    bool first;  // the first install fails; else an install over the player's own config
  } cases[] = {{"a first install", true}, {"an install over the player's config", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->reset();
    fs::remove_all(home.path() / "instances");
    fs::remove_all(home.path() / "store");
    PackOptions named;
    named.name = "First";
    // Made before the instance exists; it serves as the path under which both branches then create
    // "first".
    const InstanceDir dir = *InstanceDir::make(home.path(), "first");
    if (c.first) {
      fail_one_download();
      ASSERT_FALSE(create(three_mods(), named));
    } else {
      ASSERT_TRUE(create(three_mods(), named));
      // The second case needs a pack that was whole, a config of the player's in place of the
      // override, and a download that fails on the resume. The store and first1.jar are removed
      // because either could supply the mod without a download.
      unfinish("first");
      test::write_file(dir.game() / "config/a.txt", "my config");
      fs::remove_all(home.path() / "store");
      fs::remove(dir.game() / "mods/first1.jar");
      fail_one_download();
      ASSERT_FALSE(resume("first"));
    }
    ASSERT_TRUE(journal_pending(dir));
    // Confirms the starting point: the override is in place although the install failed later, so
    // there is something for the Discard to take away.
    ASSERT_EQ(test::read_file(dir.game() / "config/a.txt"), "pack config");
    const fs::path away = scratch.path() / "away";
    fs::remove_all(away);
    // Copied out, removed and copied back: paths and bytes are the same afterwards, but each file
    // is a new one, so no stamp in the journal fits any more.
    fs::copy(dir.path(), away, fs::copy_options::recursive);
    fs::remove_all(dir.path());
    fs::copy(away, dir.path(), fs::copy_options::recursive);

    auto discarded = discard_unfinished_change(context, claim_instance(dir).value(), dir);
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(discarded->notice, std::nullopt);
    EXPECT_FALSE(journal_pending(dir));
    if (c.first) {
      // Not even the mods that did arrive may remain, so the whole game folder is compared and not
      // just the overrides.
      EXPECT_EQ(files_below(dir.game()), (std::map<std::string, std::string>{})) << "nothing of the pack stays";
    } else {
      EXPECT_EQ(test::read_file(dir.game() / "config/a.txt"), "my config");
      EXPECT_TRUE(read_kept_records(dir).value().empty()) << "put back, no longer only kept";
    }
  }
}

TEST(PackRemoteChoice, NewestReleaseFirstThenThePackFile) {
  const auto version = [](std::string id, std::string type, std::string published) {
    ProviderVersion v;
    v.version_id = std::move(id);
    v.release_type = std::move(type);
    v.published = std::move(published);
    return v;
  };
  // The beta is the newest, so sorting by date alone would put it first; releases come before it
  // whatever their date. 2.0 and 2.0-twin share a date and keep the order they were given in,
  // which needs both a comparison that calls them equal and a stable sort.
  std::vector<ProviderVersion> versions{
      version("2.1", "beta", "2024-03-01T00:00:00Z"), version("2.0", "release", "2024-02-01T00:00:00Z"),
      version("1.9", "release", "2024-01-01T00:00:00Z"), version("2.0-twin", "release", "2024-02-01T00:00:00Z")};
  std::ranges::stable_sort(versions, compare_release_then_newest);
  std::vector<std::string> order;
  for (const ProviderVersion& v : versions) order.push_back(v.version_id);
  EXPECT_EQ(order, (std::vector<std::string>{"2.0", "2.0-twin", "1.9", "2.1"}));

  const auto files = [](std::vector<std::pair<std::string, bool>> named) {
    ProviderVersion v;
    for (auto& [name, primary] : named) v.files.push_back(ProviderFile{std::nullopt, name, {}, {}, {}, 0, primary});
    return v;
  };
  // The primary file is taken if it is a pack. In the second case the primary is a text file, so
  // the pack beside it is chosen. In the third the ending is in capitals, which does not match,
  // and nothing is chosen.
  const std::pair<ProviderVersion, std::string> cases[] = {
      {files({{"server.zip", false}, {"client.mrpack", true}}), "client.mrpack"},
      {files({{"readme.txt", true}, {"pack.zip", false}}), "pack.zip"},
      {files({{"Pack.MRPACK", true}}), ""},
  };
  for (const auto& [v, chosen] : cases) {
    // Points into the version it was given, or is null when no file is a pack; the empty string in
    // the table stands for null.
    const ProviderFile* file = choose_pack_file(v);
    EXPECT_EQ(file ? file->file_name : "", chosen);
  }
  // Slashes of both kinds in the id and the file name become "_": "v/1" turns into "v_1" and
  // "a/b\c.mrpack" into "a_b_c.mrpack". The result is a single file name directly in the packs
  // folder, whatever the provider sent.
  EXPECT_EQ(pack_cache_path("/h", Provider::modrinth, "v/1", R"(a/b\c.mrpack)"),
            cache_dir("/h") / "packs" / "modrinth-v_1-a_b_c.mrpack");
}

}  // namespace
}  // namespace kavro
