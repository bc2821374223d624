/*
 * Runs presets against instance folders in scratch directories and compares the resulting option
 * files, backups, recorded state and reported rows with fixed expectations. An application reads
 * the three option files, makes a backup, writes the files, and records the values it applied; the
 * tests make one step fail at a time to pin that order. The recorded values carry over to the next
 * application, which compares them with the files to tell a player's edit from a value an earlier
 * preset left. The later tests cover the helpers underneath: value rendering, dotted JSON paths,
 * file reading and the data version in a client jar. The last fixture goes through the entry point
 * used after an install, which applies a preset at most once per instance.
 */
#include "core/instance/preset_apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/instance/option_edits.hpp"
#include "core/instance/presets.hpp"
#include "core/json/json_record.hpp"
#include "support/archives.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// An empty "from" in a PresetChange means that the key had no value in the file before the
// application; it is written as null in JSON.
std::optional<std::string> none() { return std::nullopt; }

// What "competitive" writes into an instance that has none of the files.
constexpr std::string_view kCompetitiveOptions =
    "graphicsPreset:\"custom\"\n"
    "renderDistance:10\n"
    "simulationDistance:6\n"
    "enableVsync:false\n"
    "maxFps:260\n"
    "prioritizeChunkUpdates:0\n"
    "rawMouseInput:true\n"
    "biomeBlendRadius:0\n"
    "entityShadows:false\n"
    "particles:1\n"
    "renderClouds:\"false\"\n"
    "cutoutLeaves:false\n"
    "improvedTransparency:false\n"
    "mipmapLevels:0\n"
    "textureFiltering:0\n"
    "weatherRadius:5\n"
    "chunkSectionFadeInTime:0.0\n"
    "vignette:false\n"
    "bobView:false\n"
    "fovEffectScale:0.0\n"
    "menuBackgroundBlurriness:0\n"
    "inactivityFpsLimit:\"minimized\"\n";

// Compared byte for byte, so the two-space indent, the ascending member order and the missing
// newline after the last brace are part of the expectation.
constexpr std::string_view kCompetitiveSodium = R"({
  "advanced": {
    "cpu_render_ahead_limit": 2
  },
  "performance": {
    "animate_only_visible_textures": true,
    "chunk_build_defer_mode": "ALWAYS",
    "use_block_face_culling": true,
    "use_entity_culling": true,
    "use_fog_occlusion": true
  }
})";

constexpr std::string_view kCompetitiveSodiumExtra = R"({
  "extra_settings": {
    "toasts": false
  },
  "particle_settings": {
    "rain_splash": false
  }
})";

// Keys are the file's name, a colon and the key within that file; values are the rendered text, so
// a string keeps its own quotes, as in "\"custom\"". The entries ascend by byte, which puts
// "sodium-extra:" ahead of "sodium:" because '-' sorts before ':'. There are 22 options, 2
// sodium-extra and 6 sodium entries, 30 together.
constexpr std::string_view kCompetitiveState = R"({
  "preset": "competitive",
  "applied": {
    "options:biomeBlendRadius": "0",
    "options:bobView": "false",
    "options:chunkSectionFadeInTime": "0.0",
    "options:cutoutLeaves": "false",
    "options:enableVsync": "false",
    "options:entityShadows": "false",
    "options:fovEffectScale": "0.0",
    "options:graphicsPreset": "\"custom\"",
    "options:improvedTransparency": "false",
    "options:inactivityFpsLimit": "\"minimized\"",
    "options:maxFps": "260",
    "options:menuBackgroundBlurriness": "0",
    "options:mipmapLevels": "0",
    "options:particles": "1",
    "options:prioritizeChunkUpdates": "0",
    "options:rawMouseInput": "true",
    "options:renderClouds": "\"false\"",
    "options:renderDistance": "10",
    "options:simulationDistance": "6",
    "options:textureFiltering": "0",
    "options:vignette": "false",
    "options:weatherRadius": "5",
    "sodium-extra:extra_settings.toasts": "false",
    "sodium-extra:particle_settings.rain_splash": "false",
    "sodium:advanced.cpu_render_ahead_limit": "2",
    "sodium:performance.animate_only_visible_textures": "true",
    "sodium:performance.chunk_build_defer_mode": "\"ALWAYS\"",
    "sodium:performance.use_block_face_culling": "true",
    "sodium:performance.use_entity_culling": "true",
    "sodium:performance.use_fog_occlusion": "true"
  }
})";

std::string fixture(const char* name) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "game" / name); }

// Counts direct entries without descending. A path that is missing or is not a folder counts as 0,
// so a test for "no backup" passes whether the backups folder was never made or is empty, and also
// when a plain file stands in its place.
std::size_t entry_count(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The pointer refers into the caller's vector and lasts as long as that vector does. Null means
// that no row names the key, which the tests use to assert that the application did not report it.
const PresetChange* row(const std::vector<PresetChange>& rows, std::string_view key) {
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const PresetChange& c) { return c.key == key; });
  return found == rows.end() ? nullptr : &*found;
}

// GoogleTest builds a new fixture object for each test, so the folder and the clock are not shared
// between tests. Within one test, repeated calls of instance() lead back to the same folder, which
// lets a second application find the first one's state.
class ApplyPreset : public ::testing::Test {
 protected:
  InstanceDir instance() const { return test::instance_folder(dir_.path()); }
  fs::path path(PresetTarget kind) const { return option_file_path(kind, instance()); }
  std::string text(PresetTarget kind) const { return test::read_file(path(kind)); }

  // For tests that expect success: an error is reported without ending the test, and an empty
  // result is returned, so the checks after it still run. Tests that expect an error call
  // try_apply and look at the result themselves.
  PresetApplyResult apply(std::string_view id, bool reset = false, std::optional<std::uint32_t> data_version = {}) {
    auto result = try_apply(id, reset, data_version);
    if (!result) {
      ADD_FAILURE() << result.error().display();
      return {};
    }
    return std::move(*result);
  }
  Result<PresetApplyResult> try_apply(std::string_view id, bool reset = false,
                                      std::optional<std::uint32_t> data_version = {}) {
    clock_.advance(milliseconds(1));  // one backup name per application
    return apply_preset(instance(), id, reset, data_version, clock_);
  }
  // The player's own edit of options.txt.
  void edit_option(std::string_view key, std::optional<std::string_view> value) {
    // Parses and renders the whole file, so the lines that are not edited go through the same
    // round trip as in an application. The recorded state is left alone, and that difference
    // between file and state is what marks the value as the player's.
    GameOptions options = parse_game_options(text(PresetTarget::options));
    // No value stands for a deleted line; erase_if removes each pair with that key, should it
    // occur more than once.
    if (value)
      options.set(key, *value);
    else
      std::erase_if(options.pairs, [&](const auto& pair) { return pair.first == key; });
    test::write_file(path(PresetTarget::options), render_game_options(options));
  }
  // Returns the value as it stands in the file, quotes included. The "<absent>" marker keeps a
  // missing key apart from a key whose value is empty.
  std::string option(std::string_view key) const {
    const GameOptions options = parse_game_options(text(PresetTarget::options));
    const std::string* value = options.find(key);
    return value ? *value : "<absent>";
  }

  test::ScratchDir dir_;
  ManualClock clock_;
};

TEST_F(ApplyPreset, AFreshInstanceGetsEveryFileAndTheStateInTheirByteForm) {
  const auto result = apply("competitive", false, 4671);
  // The given data version becomes the first line of a new options.txt, ahead of the preset's own
  // keys.
  EXPECT_EQ(text(PresetTarget::options), "version:4671\n" + std::string(kCompetitiveOptions));
  EXPECT_EQ(text(PresetTarget::sodium), kCompetitiveSodium);
  EXPECT_EQ(text(PresetTarget::sodium_extra), kCompetitiveSodiumExtra);
  EXPECT_EQ(test::read_file(preset_state_path(instance())), kCompetitiveState);

  EXPECT_EQ(result.preset, "competitive");
  // The result holds the backup folder's bare name, to be joined to the backups folder. A backup
  // is made even here, where there was no option file to copy.
  EXPECT_TRUE(fs::is_directory(preset_backups_dir(instance()) / result.backup));
  EXPECT_TRUE(result.backup.ends_with("-before-competitive")) << result.backup;
  EXPECT_TRUE(result.kept_overrides.empty());
  // 22 options.txt keys, 6 for sodium and 2 for sodium-extra. It is an ASSERT because the checks
  // below index up to row 29.
  ASSERT_EQ(result.changed.size(), 30u);
  EXPECT_TRUE(std::all_of(result.changed.begin(), result.changed.end(), [](const auto& c) { return !c.from; }));
  EXPECT_EQ(result.changed[0], (PresetChange{"Graphics preset", "options:graphicsPreset", none(), "\"custom\""}));
  // A sodium key at index 7, although options.txt alone has 22 keys, shows that the rows are not
  // grouped by target file; code that reads them must go by the key's prefix.
  EXPECT_EQ(result.changed[7],
            (PresetChange{"Defer chunk updates", "sodium:performance.chunk_build_defer_mode", none(), "\"ALWAYS\""}));
  EXPECT_EQ(result.changed[29], (PresetChange{"Toasts", "sodium-extra:extra_settings.toasts", none(), "false"}));
  // "to" is the rendered text, so the number 10 appears as the string "10".
  EXPECT_EQ(json::write_compact(result.changed[1]),
            R"({"label":"Render distance","key":"options:renderDistance","from":null,"to":"10"})");
  EXPECT_EQ(read_preset_state(instance()).applied.size(), 30u);
}

// PresetLabel::set makes the application write the preset's name into the instance record,
// replacing "quality" here. The later call omits the argument, so the record's label and the
// applied state may name different presets.
TEST_F(ApplyPreset, NamingThePresetSetsTheRecordsLabelAndLeavesNoMarkForStartUp) {
  Instance record = default_instance();
  record.id = instance().id();
  record.preset = "quality";
  ASSERT_TRUE(save_instance(instance(), record));
  // This test calls apply_preset directly, without try_apply, and so has to move the clock itself.
  clock_.advance(milliseconds(1));
  ASSERT_TRUE(apply_preset(instance(), "competitive", false, std::nullopt, clock_, PresetLabel::set));
  EXPECT_EQ(load_instance(instance()).value().preset, "competitive");
  // The comparison is with false and not with an error: the call must succeed and report that it
  // had nothing to undo.
  EXPECT_EQ(undo_interrupted_option_change(instance()), false) << "no rewrite is left to undo";
  EXPECT_EQ(read_preset_state(instance()).preset, "competitive");

  (void)apply("balanced");
  EXPECT_EQ(load_instance(instance()).value().preset, "competitive") << "the label is kept unless asked for";
}

TEST_F(ApplyPreset, WithoutADataVersionANewOptionsFileHoldsOnlyThePresetKeys) {
  apply("competitive");
  EXPECT_EQ(text(PresetTarget::options), kCompetitiveOptions);
}

// The instance is at 4671 while the file says 3465. The file's version line must survive, existing
// keys must keep their places, and missing preset keys go to the end.
TEST_F(ApplyPreset, AnExistingOptionsFileIsChangedInPlaceAndKeepsItsVersionLine) {
  const std::string original = fixture("options_1.20.1.txt");
  test::write_file(path(PresetTarget::options), original);
  const auto result = apply("competitive", false, 4671);
  const GameOptions before = parse_game_options(original);
  const GameOptions after = parse_game_options(text(PresetTarget::options));
  // Guards the loop below, which indexes "after" by the length of "before".
  ASSERT_GE(after.pairs.size(), before.pairs.size());
  EXPECT_EQ(after.pairs.front(), (std::pair<std::string, std::string>{"version", "3465"}));
  for (std::size_t i = 0; i < before.pairs.size(); ++i) EXPECT_EQ(after.pairs[i].first, before.pairs[i].first);
  const std::string written = text(PresetTarget::options);
  EXPECT_TRUE(written.starts_with("version:3465\r\n")) << "the game's own lines stay as it wrote them";
  // Equal counts of LF and CR show that no line was added or rewritten with a bare LF in a file
  // that uses CR LF.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), std::count(written.begin(), written.end(), '\r'))
      << "changed and added lines take the file's CR LF";
  EXPECT_EQ(option("renderDistance"), "10");
  EXPECT_EQ(option("renderClouds"), "\"false\"");
  EXPECT_EQ(option("key_key.attack"), "key.mouse.left");
  // The last key of the preset is also the last line of the file, so the added keys follow the
  // preset's own order after the game's lines.
  EXPECT_EQ(after.pairs.back(), (std::pair<std::string, std::string>{"inactivityFpsLimit", "\"minimized\""}));

  EXPECT_EQ(*row(result.changed, "options:renderDistance"),
            (PresetChange{"Render distance", "options:renderDistance", "12", "10"}));
  EXPECT_EQ(*row(result.changed, "options:renderClouds"),
            (PresetChange{"Clouds", "options:renderClouds", "\"true\"", "\"false\""}));
  // Already as the preset wants it and never applied before: quietly recorded.
  EXPECT_EQ(row(result.changed, "options:rawMouseInput"), nullptr);
  EXPECT_EQ(read_preset_state(instance()).applied.at("options:rawMouseInput"), "true");
}

// A missing key is added to a versioned file when that version is lower than the instance's, as
// with 3465 against 4671. With equal versions, or with no version to compare, the game is taken
// not to know the key, and it is left out of the file, the rows and the recorded state alike.
TEST_F(ApplyPreset, KeysTheGamesOwnFileLacksAreNotAdded) {
  // Written by 1.20.1 (data version 3465), which has no "inactivityFpsLimit" nor the 1.21.11 graphics keys.
  const std::string original = fixture("options_1.20.1.txt");
  struct Case {
    const char* name;
    std::optional<std::uint32_t> data_version;
    bool added;
  };
  const Case cases[] = {
      {"the file is of the instance's version", 3465, false},
      {"no data version known", std::nullopt, false},
      {"the file is older than the instance's version", 4671, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // State from the case before would change how missing or differing keys are judged, so each
    // case begins as a first application on the original file.
    fs::remove_all(instance().meta());
    test::write_file(path(PresetTarget::options), original);
    const auto result = apply("competitive", false, c.data_version);
    const GameOptions after = parse_game_options(text(PresetTarget::options));
    EXPECT_EQ(after.find("inactivityFpsLimit") != nullptr, c.added);
    EXPECT_EQ(after.find("cutoutLeaves") != nullptr, c.added);
    EXPECT_EQ(row(result.changed, "options:inactivityFpsLimit") != nullptr, c.added);
    EXPECT_EQ(read_preset_state(instance()).applied.contains("options:inactivityFpsLimit"), c.added);
    if (!c.added) {
      // The preset's other values may change, but the number of lines must not.
      EXPECT_EQ(after.pairs.size(), parse_game_options(original).pairs.size());
    }
    EXPECT_EQ(option("renderDistance"), "10");
  }
}

// The presets are applied one after another to the same instance with no clean-up between them, so
// each later one also has to take over values that its predecessor recorded.
TEST_F(ApplyPreset, EveryPresetAppliesToAGamesOwnFileOfThousandsOfLines) {
  // Modded key binds make files of this size; a file this long once crashed the version check.
  std::string original = "version:4671\nrenderDistance:12\nmaxFps:120\n";
  // The numbers run from 0 to 2499; the last one is looked up below to show that the end of the
  // file was not cut off.
  for (int i = 0; i < 2500; ++i) original += "key_key.modded_action_" + std::to_string(i) + ":key.keyboard.unknown\n";
  test::write_file(path(PresetTarget::options), original);
  const GameOptions before = parse_game_options(original);
  for (const Preset& preset : builtin_presets()) {
    SCOPED_TRACE(preset.id);
    // 4671 equals the file's own version line, which is the case where missing keys are not added.
    const auto result = try_apply(preset.id, false, 4671);
    ASSERT_TRUE(result) << result.error().display();
    const GameOptions after = parse_game_options(text(PresetTarget::options));
    // The file is the game's own for this version: keys it lacks are not added, and every line keeps its place.
    ASSERT_EQ(after.pairs.size(), before.pairs.size());
    for (std::size_t i = 0; i < before.pairs.size(); ++i) EXPECT_EQ(after.pairs[i].first, before.pairs[i].first);
    EXPECT_EQ(option("version"), "4671");
    EXPECT_EQ(option("key_key.modded_action_2499"), "key.keyboard.unknown");
    const PresetState state = read_preset_state(instance());
    EXPECT_EQ(state.preset, preset.id);
    // With no player's edit in between, the recorded value and the file must agree. at() throws if
    // a built-in preset does not set renderDistance, so this also requires the key of each one.
    EXPECT_EQ(state.applied.at("options:renderDistance"), option("renderDistance"));
  }
}

TEST_F(ApplyPreset, AFailedFirstWriteLeavesNoBackup) {
  // A folder holding a file where options.txt's temporary file belongs: options.txt cannot be written.
  test::write_file(fs::path(path(PresetTarget::options).string() + ".tmp") / "x", "x");
  // The entry inside the ".tmp" folder keeps it from being empty, so it can neither be opened as a
  // file nor be removed as an empty folder.
  const auto result = try_apply("competitive");
  ASSERT_FALSE(result);
  // The backup comes before the first write, so a count of 0 means that it was taken away again
  // once that write had failed and nothing was changed.
  EXPECT_EQ(entry_count(preset_backups_dir(instance())), 0u);
  EXPECT_FALSE(fs::exists(preset_state_path(instance())));
}

// The preset's members are merged into the existing objects: its own values change, while
// quad_splitting_mode and the quality section, which it does not set, stay.
TEST_F(ApplyPreset, AnExistingSodiumFileKeepsItsOtherMembersInKeyOrder) {
  test::write_file(path(PresetTarget::sodium), fixture("sodium-options_fabric.json"));
  const auto result = apply("competitive");
  const auto sodium = json::parse(text(PresetTarget::sodium)).value();
  EXPECT_EQ(*sodium.find("advanced")->find("cpu_render_ahead_limit"), json::Value(2));
  EXPECT_EQ(*sodium.find("performance")->find("use_fog_occlusion"), json::Value(true));
  EXPECT_EQ(*sodium.find("performance")->find("quad_splitting_mode"), json::Value("OFF"));
  EXPECT_EQ(*sodium.find("quality")->find("weather_quality"), json::Value("DEFAULT"));
  // Parsing the file and printing it again gives the same bytes, which pins both the layout and
  // the member order.
  EXPECT_EQ(text(PresetTarget::sodium), json::write_pretty(sodium)) << "members in ascending key order";

  EXPECT_EQ(*row(result.changed, "sodium:advanced.cpu_render_ahead_limit"),
            (PresetChange{"CPU render-ahead", "sodium:advanced.cpu_render_ahead_limit", "4", "2"}));
  EXPECT_EQ(*row(result.changed, "sodium:performance.use_fog_occlusion"),
            (PresetChange{"Fog occlusion", "sodium:performance.use_fog_occlusion", "false", "true"}));
  EXPECT_EQ(row(result.changed, "sodium:performance.chunk_build_defer_mode"), nullptr);
}

TEST_F(ApplyPreset, ASecondApplicationWithoutEditsChangesNothingButStillBacksUpAndRewrites) {
  const auto first = apply("competitive", false, 4671);
  // Blank lines before the version line and at the end check that the rewrite keeps what is not a
  // key and value pair.
  test::write_file(path(PresetTarget::options), "\n" + text(PresetTarget::options) + "\n\n");
  const auto second = apply("competitive", false, 4671);
  EXPECT_TRUE(second.changed.empty());
  EXPECT_TRUE(second.kept_overrides.empty());
  // Different names keep the second backup from landing in the first one's folder.
  EXPECT_NE(second.backup, first.backup);
  EXPECT_EQ(entry_count(preset_backups_dir(instance())), 2u);
  EXPECT_EQ(text(PresetTarget::options), "\nversion:4671\n" + std::string(kCompetitiveOptions) + "\n\n")
      << "rewritten with the same bytes, blank lines included";
  // A backup also holds the state as it was before its application, here the one written by the
  // first call.
  EXPECT_EQ(test::read_file(preset_backups_dir(instance()) / second.backup / "preset-state.json"), kCompetitiveState);
}

// The state says 10 and the file says 14, so the 14 must be the player's. Without reset it stays
// and the row goes to kept_overrides; with reset the file gets 10 and the same row goes to
// changed.
TEST_F(ApplyPreset, APlayersEditIsKeptUnlessOverridesAreReset) {
  struct Case {
    const char* name;
    bool reset;
    std::vector<PresetChange> changed;
    std::vector<PresetChange> kept;
    const char* file_value;
  };
  // The row reads the same in both lists: "from" is what the file holds and "to" is what the
  // preset wants, whether or not it was written.
  const PresetChange render{"Render distance", "options:renderDistance", "14", "10"};
  const Case cases[] = {
      {"kept", false, {}, {render}, "14"},
      {"reset", true, {render}, {}, "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(instance().meta());
    fs::remove_all(instance().game());
    apply("competitive");
    edit_option("renderDistance", "14");
    const auto result = apply("competitive", c.reset);
    EXPECT_EQ(result.changed, c.changed);
    EXPECT_EQ(result.kept_overrides, c.kept);
    EXPECT_EQ(option("renderDistance"), c.file_value);
    // The state holds the preset's 10 even when the file keeps 14. Recording 14 instead would make
    // the edit look like an applied value the next time.
    EXPECT_EQ(read_preset_state(instance()).applied.at("options:renderDistance"), "10");
  }
  // The kept edit is recognised again on the next application.
  fs::remove_all(instance().meta());
  fs::remove_all(instance().game());
  apply("competitive");
  edit_option("renderDistance", "14");
  apply("competitive");
  // The third application still finds 14 in the file against 10 in the state, so keeping an edit
  // once does not turn it into an accepted preset value.
  EXPECT_EQ(apply("competitive").kept_overrides, std::vector<PresetChange>{render});
}

// A recorded key whose line is gone does not count as an edit to keep: it comes back as a change
// from nothing, and at the end of the file, not at its former place.
TEST_F(ApplyPreset, ADeletedLineIsWrittenAgainAtTheEnd) {
  apply("competitive");
  edit_option("vignette", std::nullopt);
  const auto result = apply("competitive");
  EXPECT_EQ(result.changed, (std::vector<PresetChange>{{"Vignette", "options:vignette", none(), "false"}}));
  EXPECT_TRUE(text(PresetTarget::options).ends_with("inactivityFpsLimit:\"minimized\"\nvignette:false\n"));
}

// Ownership is decided by the recorded value, not by the new preset's. The state has 10, the
// player wrote 12 and balanced also wants 12, so the row is kept with 12 on both sides and the
// state stays at 10.
TEST_F(ApplyPreset, AnEditEqualToTheNextPresetsValueIsStillThePlayers) {
  apply("competitive");
  edit_option("renderDistance", "12");
  const auto result = apply("balanced");
  EXPECT_EQ(result.kept_overrides,
            (std::vector<PresetChange>{{"Render distance", "options:renderDistance", "12", "12"}}));
  EXPECT_EQ(row(result.changed, "options:renderDistance"), nullptr);
  EXPECT_EQ(read_preset_state(instance()).applied.at("options:renderDistance"), "10");
}

// The new state lists the new preset's keys and forgets the rest, but the files are not restored:
// a value that only the old preset set remains as an ordinary value.
TEST_F(ApplyPreset, SwitchingPresetsDropsTheOldKeysFromTheStateOnly) {
  apply("competitive");
  // Compact JSON is used on purpose: a rewrite would print it with indents, so the byte comparison
  // below shows that a file without keys in the new preset is left alone.
  test::write_file(path(PresetTarget::sodium_extra), R"({"extra_settings":{"toasts":true}})");
  const auto result = apply("balanced");
  const PresetState state = read_preset_state(instance());
  EXPECT_EQ(state.preset, "balanced");
  EXPECT_EQ(state.applied.size(), 23u);
  EXPECT_FALSE(state.applied.contains("options:vignette"));
  EXPECT_TRUE(std::none_of(state.applied.begin(), state.applied.end(),
                           [](const auto& entry) { return entry.first.starts_with("sodium-extra:"); }));
  EXPECT_EQ(text(PresetTarget::sodium_extra), R"({"extra_settings":{"toasts":true}})") << "not rewritten";
  EXPECT_EQ(option("vignette"), "false") << "a value only the old preset set stays";
  // The file still holds the "false" that competitive recorded, so it is no edit and balanced may
  // replace it.
  EXPECT_EQ(*row(result.changed, "options:renderClouds"),
            (PresetChange{"Clouds", "options:renderClouds", "\"false\"", "\"fast\""}));
  EXPECT_EQ(*row(result.changed, "options:chunkSectionFadeInTime"),
            (PresetChange{"Chunk fade-in", "options:chunkSectionFadeInTime", "0.0", "0.75"}));
  EXPECT_EQ(option("chunkSectionFadeInTime"), "0.75");
}

// A root of the wrong type is replaced whole, while a wrong inner value is replaced at its own
// level: extra_settings turns from 7 into an object and its neighbour "other" stays.
TEST_F(ApplyPreset, ASodiumFileThatIsNotAnObjectIsReplacedByThePresetsMembers) {
  test::write_file(path(PresetTarget::sodium), "[1,2]");
  test::write_file(path(PresetTarget::sodium_extra), R"({"extra_settings":7,"other":1})");
  const auto result = apply("competitive");
  EXPECT_EQ(text(PresetTarget::sodium), kCompetitiveSodium);
  EXPECT_EQ(json::parse(text(PresetTarget::sodium_extra)).value(),
            json::parse(R"({"extra_settings":{"toasts":false},"other":1,"particle_settings":{"rain_splash":false}})")
                .value());
  // None of the 30 keys had a usable earlier value, so each one is reported as changed.
  EXPECT_EQ(result.changed.size(), 30u);
}

// Ids are matched with case. The lookup fails before anything is created on disk, so neither the
// meta nor the game folder exists afterwards.
TEST_F(ApplyPreset, AnUnknownPresetTouchesNothing) {
  const auto result = try_apply("Competitive");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::invalid);
  EXPECT_EQ(result.error().detail, "unknown preset Competitive");
  EXPECT_FALSE(fs::exists(instance().meta()));
  EXPECT_FALSE(fs::exists(instance().game()));
}

TEST_F(ApplyPreset, AFileThatCannotBeReadStopsTheApplicationBeforeTheBackup) {
  struct Case {
    const char* name;
    const char* preset;
    PresetTarget damaged;
    std::string content;
    ErrorKind kind;
  };
  // Text that is not UTF-8 gives an io error, while text that does not parse gives a json error.
  // The third case shows that sodium-extra's file is read and must parse even though balanced sets
  // nothing in it.
  const Case cases[] = {
      {"options.txt not UTF-8", "competitive", PresetTarget::options, "maxFps:\xff\xfe\n", ErrorKind::io},
      {"sodium not JSON", "competitive", PresetTarget::sodium, "{", ErrorKind::json},
      {"sodium extra not JSON, preset without it", "balanced", PresetTarget::sodium_extra, "nope", ErrorKind::json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case, apart from the fixture's own, so that files from one case cannot satisfy
    // or upset the checks of the next.
    test::ScratchDir home;
    const InstanceDir dir = test::instance_folder(home.path());
    const fs::path damaged = option_file_path(c.damaged, dir);
    test::write_file(damaged, c.content);
    clock_.advance(milliseconds(1));
    const auto result = apply_preset(dir, c.preset, false, 4671, clock_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    // The message has to name the damaged file, since three files are read and the error kind does
    // not tell them apart.
    EXPECT_NE(result.error().display().find(damaged.string()), std::string::npos) << result.error().display();
    EXPECT_EQ(entry_count(preset_backups_dir(dir)), 0u);
    for (PresetTarget kind : {PresetTarget::options, PresetTarget::sodium, PresetTarget::sodium_extra}) {
      if (kind == c.damaged) continue;
      EXPECT_FALSE(fs::exists(option_file_path(kind, dir)));
    }
    EXPECT_EQ(test::read_file(damaged), c.content);
    EXPECT_FALSE(fs::exists(preset_state_path(dir)));
  }
}

TEST_F(ApplyPreset, AFailedBackupStopsBeforeAnyFileIsWritten) {
  // A plain file at this path keeps the backups folder from being created, so the failure comes
  // after reading and before writing.
  test::write_file(preset_backups_dir(instance()), "a file where the backups folder belongs");
  test::write_file(path(PresetTarget::options), "maxFps:60\n");
  const auto result = try_apply("competitive");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_EQ(text(PresetTarget::options), "maxFps:60\n");
  EXPECT_FALSE(fs::exists(path(PresetTarget::sodium)));
  EXPECT_FALSE(fs::exists(preset_state_path(instance())));
}

TEST(OptionValues, RenderedForOptionsTxt) {
  struct Case {
    json::Value value;
    const char* text;
  };
  // Strings get quotes around them but no escapes within: a"b\c becomes "a"b\c". Doubles keep a
  // decimal point, so 2.0 stays "2.0" while the integer 260 has none, and 1e20 is written out in
  // digits without an exponent. Arrays and objects become compact JSON with ascending keys.
  const Case cases[] = {
      {"custom", "\"custom\""},
      {"a\"b\\c", "\"a\"b\\c\""},
      {"", "\"\""},
      {0.0, "0.0"},
      {2.0, "2.0"},
      {-3.0, "-3.0"},
      {0.75, "0.75"},
      {1e20, "100000000000000000000.0"},
      {260, "260"},
      {-4, "-4"},
      {true, "true"},
      {false, "false"},
      {nullptr, "null"},
      {json::Array{1, "x"}, "[1,\"x\"]"},
      {json::Object{{"b", 1}, {"a", true}}, "{\"a\":true,\"b\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_option_value(c.value), c.text) << json::write_compact(c.value);
}

TEST(OptionValues, SetJsonPathMakesObjectsOnTheWay) {
  struct Case {
    const char* root;
    const char* key;
    const char* expected;
  };
  // The key is split at its dots, and a step that is missing or is not an object becomes one, the
  // root included. Empty parts count as names: "" sets a member with an empty name, and "a..b"
  // makes one between a and b.
  const Case cases[] = {
      {"{}", "performance.use_entity_culling", R"({"performance":{"use_entity_culling":true}})"},
      {"[1,2]", "performance.use_entity_culling", R"({"performance":{"use_entity_culling":true}})"},
      {R"({"performance":5,"z":0})", "performance.use_entity_culling",
       R"({"performance":{"use_entity_culling":true},"z":0})"},
      {R"({"performance":{"use_entity_culling":false,"a":1}})", "performance.use_entity_culling",
       R"({"performance":{"a":1,"use_entity_culling":true}})"},
      {R"({"a":1})", "b", R"({"a":1,"b":true})"},
      {"null", "", R"({"":true})"},
      {"{}", "a..b", R"({"a":{"":{"b":true}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + std::string(" ") + c.key);
    json::Value root = json::parse(c.root).value();
    set_json_path(root, c.key, true);
    EXPECT_EQ(json::write_compact(root), c.expected);
  }
}

TEST(OptionFilesRead, PathsAndMissingFiles) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  EXPECT_EQ(option_file_path(PresetTarget::options, dir), dir.path() / "minecraft" / "options.txt");
  EXPECT_EQ(option_file_path(PresetTarget::sodium, dir), dir.path() / "minecraft" / "config" / "sodium-options.json");
  EXPECT_EQ(option_file_path(PresetTarget::sodium_extra, dir),
            dir.path() / "minecraft" / "config" / "sodium-extra-options.json");

  // Missing files are not an error: the two JSON files read as empty objects, and options.txt as a
  // lone version line, or as nothing when no data version is given.
  auto empty = read_options_txt(dir, 3953).value();
  EXPECT_EQ(render_game_options(empty.options), "version:3953\n");
  EXPECT_EQ(empty.sodium, json::Value::object());
  EXPECT_EQ(empty.sodium_extra, json::Value::object());
  EXPECT_TRUE(read_options_txt(dir, std::nullopt).value().options.pairs.empty());

  test::write_file(option_file_path(PresetTarget::options, dir), "maxFps:60\n");
  test::write_file(option_file_path(PresetTarget::sodium_extra, dir), "[]");
  auto existing = read_options_txt(dir, 3953).value();
  EXPECT_EQ(render_game_options(existing.options), "maxFps:60\n") << "no version line added to an existing file";
  // Reading hands back an array root unchanged; it becomes an object later, when a member is set
  // in it.
  EXPECT_EQ(existing.sodium_extra, json::Value::array());
}

class WorldVersion : public ::testing::Test {
 protected:
  // The counter gives each jar a new name, so a test can build several without overwriting an
  // earlier one.
  fs::path jar(const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path path = dir_ / ("client" + std::to_string(++count_) + ".jar");
    test::write_zip(path, entries);
    return path;
  }
  test::ScratchDir dir_;
  int count_ = 0;
};

TEST_F(WorldVersion, ReadFromTheJarsVersionFile) {
  struct Case {
    const char* name;
    std::optional<std::string> version_json;  // none: no such entry
    std::optional<std::uint32_t> expected;
  };
  // The number is cut to its low 32 bits: 4294967297 is 2^32 + 1 and gives 1. Zero is a real value
  // and differs from none. Negative numbers, fractions and numbers in quotes give none, as do a
  // missing entry and broken JSON.
  const Case cases[] = {
      {"real shape", R"({"id":"1.21.11","world_version":4671,"protocol_version":774})", 4671u},
      {"zero", R"({"world_version":0})", 0u},
      {"low 32 bits", R"({"world_version":4294967297})", 1u},
      {"no entry", std::nullopt, std::nullopt},
      {"not JSON", "world_version=4671", std::nullopt},
      {"negative", R"({"world_version":-1})", std::nullopt},
      {"fraction", R"({"world_version":1.5})", std::nullopt},
      {"text", R"({"world_version":"4671"})", std::nullopt},
      {"missing member", R"({"id":"1.21.11"})", std::nullopt},
      {"root not an object", "[4671]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The class entry keeps the archive from being empty in the case without version.json, so that
    // case tests a missing entry in an otherwise ordinary jar.
    std::vector<std::pair<std::string, std::string>> entries{{"net/minecraft/client/main/Main.class", "x"}};
    if (c.version_json) entries.emplace_back("version.json", *c.version_json);
    EXPECT_EQ(read_world_version(jar(entries)), c.expected);
  }
  // Missing and malformed archives give none as well, so a caller cannot tell them from a jar
  // without a version.
  EXPECT_EQ(read_world_version(dir_ / "missing.jar"), std::nullopt);
  test::write_file(dir_ / "not-a-zip.jar", "PK but not really");
  EXPECT_EQ(read_world_version(dir_ / "not-a-zip.jar"), std::nullopt);
}

TEST_F(WorldVersion, AnEntryWithABadChecksumGivesNone) {
  // With a single entry, its local header starts at byte 0 and the first central directory record
  // belongs to it, which the fixed offsets below rely on.
  const fs::path path = jar({{"version.json", R"({"world_version":4671})"}});
  // Proves that the jar reads properly first, so that the later none comes from the altered
  // checksum.
  ASSERT_EQ(read_world_version(path), 4671u);
  std::string bytes = test::read_file(path);
  // Spoil the stored CRC-32 in the local header (offset 14) and in the central directory record (offset 16).
  bytes[14] = static_cast<char>(bytes[14] ^ 0x5A);
  // These four bytes are the signature that opens a central directory record in the ZIP format.
  // Both stored checksums are altered with the same mask, so neither copy is left with the right
  // value.
  const auto central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 0x5A);
  test::write_file(path, bytes);
  EXPECT_EQ(read_world_version(path), std::nullopt);
}

// The context shares the clock object with the fixture, so advancing clock_ in a test moves the
// time the context sees. The default initialiser of clock_ runs before the constructor's body,
// where the pointer is copied.
class AfterInstall : public ::testing::Test {
 protected:
  AfterInstall() {
    context_.home = home_.path();
    context_.clock = clock_;
  }

  // Builds a record in memory without saving it; the function under test gets the Minecraft
  // version and the preset from this argument.
  Instance instance(std::string minecraft, std::optional<std::string> preset) const {
    Instance instance = default_instance();
    instance.id = "inst";
    instance.name = "inst";
    instance.minecraft = std::move(minecraft);
    instance.preset = std::move(preset);
    return instance;
  }
  InstanceDir folder() const { return test::instance_folder(home_.path(), "inst"); }

  test::ScratchDir home_;
  CoreContext context_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

// The jar sits at versions/<version>/<version>.jar under the home folder, and its world_version of
// 4671 ends up as the version line. A later call with another preset does nothing, because the
// instance already has an applied state.
TEST_F(AfterInstall, AppliesOnceWithTheClientJarsDataVersion) {
  fs::create_directories(home_ / "versions/1.21.11");
  test::write_zip(home_ / "versions/1.21.11/1.21.11.jar", {{"version.json", R"({"world_version":4671})"}});
  const auto first = apply_preset_after_install(context_, folder(), instance("1.21.11", "balanced"));
  ASSERT_TRUE(first) << first.error().display();
  // Two layers are checked: the outer result says that no error occurred, and the inner optional
  // says that a preset was applied.
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->preset, "balanced");
  EXPECT_EQ((*first)->changed.size(), 23u);
  EXPECT_TRUE(test::read_file(option_file_path(PresetTarget::options, folder())).starts_with("version:4671\n"));
  EXPECT_EQ(read_preset_state(folder()).preset, "balanced");

  // A wrongly repeated application would now get a backup name of its own, so the count of 1 below
  // would catch it.
  clock_->advance(seconds(1));
  const auto second = apply_preset_after_install(context_, folder(), instance("1.21.11", "competitive"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_preset_state(folder()).preset, "balanced");
  EXPECT_EQ(entry_count(preset_backups_dir(folder())), 1u);
}

TEST_F(AfterInstall, DoesNothingForLegacyVersionsInstancesWithoutAPresetOrAnAppliedState) {
  struct Case {
    const char* name;
    const char* minecraft;
    std::optional<std::string> preset;
    bool state;
  };
  // The last case's state file is just "{}" and names no preset: its being there is enough to stop
  // the application. The three cases count as success with nothing applied, not as errors.
  const Case cases[] = {
      {"legacy", "1.8.9", "competitive", false},
      {"no preset", "1.21.11", std::nullopt, false},
      {"state exists", "1.21.11", "competitive", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder().path());
    if (c.state) test::write_file(preset_state_path(folder()), "{}");
    const auto result = apply_preset_after_install(context_, folder(), instance(c.minecraft, c.preset));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_FALSE(*result);
    // Deciding to do nothing must leave no trace, so neither the game folder nor a backup is
    // created.
    EXPECT_FALSE(fs::exists(folder().game()));
    EXPECT_FALSE(fs::exists(preset_backups_dir(folder())));
  }
}

// A missing client jar is not an error here: the preset is applied without a data version, and
// options.txt begins with the first preset key.
TEST_F(AfterInstall, WithoutAJarTheVersionLineIsLeftOutAndAnUnknownPresetFails) {
  const auto applied = apply_preset_after_install(context_, folder(), instance("1.21.11", "quality"));
  ASSERT_TRUE(applied && *applied);
  EXPECT_TRUE(test::read_file(option_file_path(PresetTarget::options, folder())).starts_with("graphicsPreset:"));

  // Clears the state of the first application, since an instance that has one is passed over and
  // the unknown name would not be put to the test.
  fs::remove_all(folder().path());
  const auto unknown = apply_preset_after_install(context_, folder(), instance("1.21.11", "ultra"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().detail, "unknown preset ultra");
}

}  // namespace
}  // namespace kavro
