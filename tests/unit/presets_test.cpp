/*
 * Checks the backups made of an instance's option files and the reading of its saved preset state.
 * A backup's folder name joins the clock's time with a slug, so the fixture uses a ManualClock and
 * can expect exact names. Tests that make several backups move the clock on in between to give
 * each its own stamp. The state tests need no clock, only a fresh folder per case.
 */
#include "core/presets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2026-03-05 07:08:09.0127 UTC.
system_clock::time_point sample_time() {
  // 12700 microseconds are 12.7 ms. The stamp ends in 012 and not 013, so the fraction is cut off,
  // not rounded.
  return sys_days{year(2026) / March / 5} + hours(7) + minutes(8) + seconds(9) + microseconds(12700);
}

// Pads to two digits, 7 becoming "07", so that the generated names sort by text in the same order
// as by number.
std::string fmt_two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Sorted because a directory is listed in no particular order. A folder that doesn't exist throws,
// so calling this also proves that the folder is there.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PresetBackups : public ::testing::Test {
 protected:
  fs::path instance() const { return dir_.path(); }
  test::ScratchDir dir_;
  ManualClock clock_{Clock::Instant{}, sample_time()};
};

TEST_F(PresetBackups, NamesCarryTheUtcStampAndTheSlug) {
  EXPECT_EQ(preset_backup_stamp(sample_time()), "20260305-070809012");
  // Times before 1970 are raised to the epoch: five hours earlier still gives the first moment of
  // 1970.
  EXPECT_EQ(preset_backup_stamp(system_clock::time_point{} - hours(5)), "19700101-000000000");
  // The label becomes a slug: lower case, other characters turned into dashes, none left at the
  // end, and at most 40 characters. "Before Restore!" gives "before-restore", and an empty label
  // gives "instance".
  EXPECT_EQ(backup_option_files(instance(), "set-maxFps", clock_).value(), "20260305-070809012-set-maxfps");
  clock_.advance(milliseconds(1));
  EXPECT_EQ(backup_option_files(instance(), "", clock_).value(), "20260305-070809013-instance");
  clock_.advance(milliseconds(1));
  EXPECT_EQ(backup_option_files(instance(), "Before Restore!", clock_).value(), "20260305-070809014-before-restore");
  clock_.advance(milliseconds(1));
  EXPECT_EQ(backup_option_files(instance(), std::string(50, 'q'), clock_).value(),
            "20260305-070809015-" + std::string(40, 'q'));
}

TEST_F(PresetBackups, CopiesTheOptionFilesThatExistFlat) {
  test::write_file(game_dir(instance()) / "options.txt", "maxFps:120\n");
  test::write_file(config_dir(instance()) / "sodium-options.json", "{}");
  test::write_file(meta_dir(instance()) / "preset-state.json", "{\"preset\":\"x\"}");
  const auto name = backup_option_files(instance(), "resource-packs", clock_);
  ASSERT_TRUE(name) << name.error().display();
  const auto folder = preset_backups_dir(instance()) / *name;
  // The files come from three different folders and land side by side in one, so their names must
  // not collide.
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"options.txt", "preset-state.json", "sodium-options.json"}));
  EXPECT_EQ(test::read_file(folder / "options.txt"), "maxFps:120\n");
  EXPECT_EQ(test::read_file(folder / "preset-state.json"), "{\"preset\":\"x\"}");
}

TEST_F(PresetBackups, AnInstanceWithoutFilesGetsAnEmptyBackup) {
  // Missing option files aren't an error: the call returns a name, and its folder exists but is
  // empty.
  const auto name = backup_option_files(instance(), "auto-tune", clock_);
  ASSERT_TRUE(name);
  EXPECT_TRUE(entries(preset_backups_dir(instance()) / *name).empty());
}

TEST_F(PresetBackups, KeepsTheThirtyLargestNames) {
  const auto backups = preset_backups_dir(instance());
  // Together with the 28 below, these make 30 folders, so the next backup is the 31st and one must
  // go. The choice follows the name alone: "00-notes" sorts first and is removed although it is no
  // backup, while "zzz" sorts last and stays.
  fs::create_directories(backups / "00-notes");
  fs::create_directories(backups / "zzz");
  for (int i = 0; i < 28; ++i) fs::create_directories(backups / ("20250101-0000000" + fmt_two(i) + "-old"));
  const auto name = backup_option_files(instance(), "new", clock_);
  ASSERT_TRUE(name);
  auto kept = entries(backups);
  EXPECT_EQ(kept.size(), 30u);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "00-notes"), 0);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "zzz"), 1);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), *name), 1);
  EXPECT_EQ(kept.front(), "20250101-000000000-old");

  clock_.advance(seconds(1));
  ASSERT_TRUE(backup_option_files(instance(), "newer", clock_));
  kept = entries(backups);
  EXPECT_EQ(kept.size(), 30u);
  // The second backup again makes 31, and this time the smallest name is the one ending its stamp
  // in 000.
  EXPECT_EQ(kept.front(), "20250101-000000001-old");
}


TEST(PresetState, ReadsTheStateOrNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    PresetState expected;
  };
  const PresetState empty{};
  // The state is taken whole or not at all: one value of the wrong type, or a missing field,
  // discards the good parts too. A null preset is the exception, being valid and keeping its
  // applied values. Unknown fields such as "x" are ignored.
  const Case cases[] = {
      {"no file", std::nullopt, empty},
      {"full", R"({"preset":"competitive","applied":{"sodium:a.b":"true","options:maxFps":"260"},"x":1})",
       PresetState{"competitive", {{"options:maxFps", "260"}, {"sodium:a.b", "true"}}}},
      {"preset missing", R"({"applied":{}})", empty},
      {"preset null", R"({"preset":null,"applied":{"options:x":"1"}})", PresetState{std::nullopt, {{"options:x", "1"}}}},
      {"applied missing", R"({"preset":"p"})", empty},
      {"applied not an object", R"({"preset":"p","applied":[]})", empty},
      {"a value not a string", R"({"preset":"p","applied":{"options:x":1}})", empty},
      {"not JSON", "{", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    if (c.text) test::write_file(preset_state_path(dir.path()), *c.text);
    EXPECT_EQ(read_preset_state(dir.path()), c.expected);
  }
  test::ScratchDir dir;
  // A folder stands where the file should be, so the path exists but can't be read as a file. That
  // too must give the empty state and not an error.
  fs::create_directories(preset_state_path(dir.path()));
  EXPECT_EQ(read_preset_state(dir.path()), empty);
}

}  // namespace
}  // namespace kavro
