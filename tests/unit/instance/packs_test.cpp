/*
 * Checks the listing of resource packs, shader packs and screenshots in an instance folder, and
 * the writes that choose packs. Tests plant files through the Packs fixture, which Shaders and
 * Screenshots extend with their own paths. list_packs joins a scan of the pack folders with
 * options.txt and iris.properties, which say what is switched on; set_resource_packs and
 * set_shader_pack change those two files, and the tests then compare the bytes or list again. A
 * refused change must leave the file as it was, and a settings file that cannot be read must still
 * let the packs be listed.
 */
#include "core/instance/packs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <map>

#include "core/app/paths.hpp"
#include "core/app/state_files.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/instance/options.hpp"
#include "core/instance/presets.hpp"
#include "core/json/json_record.hpp"
#include "support/archives.hpp"
#include "support/bytes_read.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

std::string fixture(std::string_view name) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "game" / name); }

// Takes raw JSON, so a plain text needs its own quotes, as in mcmeta("\"x\""). That lets a test
// pass an object or broken bytes as the description too.
std::string mcmeta(std::string_view description_json) {
  return std::string(R"({"pack":{"pack_format":15,"description":)") + std::string(description_json) + "}}";
}

// Keeps the order of the rows, so one comparison checks both the selection and the sorting.
std::vector<std::string> files_of(const std::vector<PackEntry>& rows) {
  std::vector<std::string> files;
  for (const auto& row : rows) files.push_back(row.file);
  return files;
}

// Each test gets a scratch folder and a clock of its own. The helpers work out their paths from
// that folder on each call, so they agree on one instance without storing it.
class Packs : public ::testing::Test {
 protected:
  InstanceDir instance() const { return test::instance_folder(dir_.path()); }
  fs::path resource(std::string_view name) const { return resourcepacks_dir(instance()) / name; }
  // Relies on write_file to make the missing folders, as the pack's own folder does not exist yet.
  void folder_pack(std::string_view name, std::string_view meta = mcmeta("\"x\"")) const {
    test::write_file(resource(name) / "pack.mcmeta", meta);
  }
  void zip_pack(std::string_view name,
                std::vector<std::pair<std::string, std::string>> entries = {{"pack.mcmeta", mcmeta("\"x\"")}}) const {
    fs::create_directories(resourcepacks_dir(instance()));
    test::write_zip(resource(name), entries);
  }
  void options(std::string_view text) const { test::write_file(options_file_path(instance()), text); }
  std::string options_text() const { return test::read_file(options_file_path(instance())); }
  // A choice of resource packs, with a backup name of its own.
  Result<void> choose(const std::vector<std::string>& names) {
    // The manual clock stands still by itself. Without this step two choices in one test would
    // happen at the same instant, and their backups could not be told apart by time.
    clock_.advance(std::chrono::milliseconds(1));
    return set_resource_packs(instance(), names, clock_);
  }
  // A backup folder that does not exist sets the error and gives 0 rather than throwing, which the
  // tests that expect no backup depend on.
  std::size_t backups() const {
    std::error_code error;
    std::size_t n = 0;
    for (fs::directory_iterator it(preset_backups_dir(instance()), error); !error && it != fs::directory_iterator();
         ++it)
      ++n;
    return n;
  }
  test::ScratchDir dir_;
  ManualClock clock_;
};

TEST(PackText, DescriptionsFlattenAndLoseFormatCodes) {
  struct Case {
    std::string json;
    std::string text;
  };
  // A "text" member wins over "translate" even when it is empty. Otherwise a string "fallback" is
  // shown before the key, and the fallback 5 is passed over because it is a number. A fallback
  // without a key gives nothing. "extra" is added after that and may be a bare string, so
  // ["a",null,true,{"extra":"x"}] gives "ax".
  const Case cases[] = {
      {R"("§6Gold §rpack")", "Gold pack"},
      {R"({"text":"A","extra":[{"text":"B"},"C"]})", "ABC"},
      {R"({"translate":"pack.key"})", "pack.key"},
      {R"({"text":"","translate":"pack.key"})", ""},
      {R"({"translate":"pack.key","fallback":"Shown","extra":["!"]})", "Shown!"},
      {R"({"translate":"pack.key","fallback":5})", "pack.key"},
      {R"({"fallback":"no key"})", ""},
      {R"(5)", ""},
      {R"([])", ""},
      {R"(["a",null,true,{"extra":"x"}])", "ax"},
      {R"("  §§x  ")", "x"},
      {R"("end§")", "end"},
      {R"("§😀ok")", "ok"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value) << c.json;
    // A section sign goes together with the one whole character after it: "§§x" leaves "x", and
    // "§😀ok" leaves "ok" without cutting the emoji into bytes. A sign at the very end goes alone.
    EXPECT_EQ(strip_format_codes(flatten_text_component(*value)), c.text) << c.json;
  }
}

TEST(PackText, DisplayNamesDropZipEndingsOfOneCaseAtATime) {
  EXPECT_EQ(pack_display_name("A.ZIP"), "A");
  EXPECT_EQ(pack_display_name("B.Zip"), "B.Zip");
  // Lowercase endings are taken off first, as often as they occur, and uppercase ones after that.
  // "D.ZIP.zip" therefore loses both, while "E.zip.ZIP" loses only ".ZIP", since the lowercase
  // step has already passed. The mixed case of "B.Zip" matches neither.
  EXPECT_EQ(pack_display_name("C.zip.zip"), "C");
  EXPECT_EQ(pack_display_name("D.ZIP.zip"), "D");
  EXPECT_EQ(pack_display_name("E.zip.ZIP"), "E.zip");
  EXPECT_EQ(pack_display_name("§aGreen.zip"), "Green");
}

TEST(PackText, PropertiesAreReadAsIrisReadsThem) {
  // Differs from Java's own properties format in two ways: "!" does not start a comment, and ":"
  // does not separate, so "a:b=c" has the key "a:b". A line without "=" is skipped, while "empty="
  // gives an empty value. The backslashes before the colon and the space are dropped, and the
  // outer spaces and the CR are trimmed.
  const auto pairs = parse_properties(
      "#comment\n  # indented comment\n!bang=1\nkey = value \\: x\\ y \r\nno separator\n a:b=c\nempty=\n");
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"!bang", "1"}, {"key", "value : x y"}, {"a:b", "c"}, {"empty", ""}}));
}

TEST_F(Packs, EmptyInstanceGivesAnEmptyView) {
  for (const auto& folder : {instance(), test::instance_folder(dir_.path(), "missing")}) {
    const auto view = list_packs(folder, false).value();
    EXPECT_TRUE(view.resourcepacks.empty());
    EXPECT_TRUE(view.shaderpacks.empty());
    EXPECT_EQ(view.active_shader, std::nullopt);
    EXPECT_FALSE(view.shaders_enabled);
    EXPECT_FALSE(view.iris_installed);
    // Fixes the member names and their order for whoever reads this JSON. The absent shader is
    // written as null, and the view's problems do not appear here.
    EXPECT_EQ(
        json::write_compact(view),
        R"({"resourcepacks":[],"shaderpacks":[],"active_shader":null,"shaders_enabled":false,"iris_installed":false})");
  }
}

TEST_F(Packs, ScanSelectsArchivesAndPackFolders) {
  zip_pack("A.ZIP");
  zip_pack("B.Zip");
  zip_pack("C.zip.zip");
  test::write_file(resource("notes.txt"), "text");
  // The ending alone gets a file listed. Its content only decides whether a description and an
  // icon can be shown.
  test::write_file(resource("broken.zip"), "not a zip at all");
  // Without a pack.mcmeta a folder is no resource pack. The folder of the same name among the
  // shader packs is listed, since no such file is asked for there.
  fs::create_directories(resource("no meta"));
  folder_pack("Folder.zip", mcmeta("\"in a folder\""));
  fs::create_directories(shaderpacks_dir(instance()) / "no meta");
  test::write_file(shaderpacks_dir(instance()) / "Shader.zip", "never opened");

  const auto view = list_packs(instance(), false).value();
  // Case is ignored in the order, and "B.Zip" comes before "broken.zip" because a dot sorts before
  // the letter r.
  EXPECT_EQ(files_of(view.resourcepacks),
            (std::vector<std::string>{"A.ZIP", "B.Zip", "broken.zip", "C.zip.zip", "Folder.zip"}));
  std::vector<std::string> names;
  for (const auto& row : view.resourcepacks) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B.Zip", "broken", "C", "Folder"}));
  const auto& broken = view.resourcepacks[2];
  EXPECT_EQ(broken.description, "");
  EXPECT_EQ(broken.icon, std::nullopt);
  // The length of "not a zip at all": the size is that of the file on disk, whether or not it
  // opens as an archive.
  EXPECT_EQ(broken.size, 16u);
  EXPECT_FALSE(broken.folder);
  EXPECT_TRUE(view.resourcepacks[4].folder);
  EXPECT_EQ(view.resourcepacks[4].description, "in a folder");
  EXPECT_EQ(files_of(view.shaderpacks), (std::vector<std::string>{"no meta", "Shader.zip"}));
  EXPECT_EQ(view.shaderpacks[1].size, 12u);
}

TEST_F(Packs, NamesSortByUnicodeLowercaseAndStayStable) {
  // The two Greek names are one word in capitals and in small letters. They compare equal only if
  // the capital sigma at the end of the word becomes the final form ς, which lowercasing letter by
  // letter would miss.
  for (const char* name : {"beta", "Alpha", "alpha pack", "ΟΔΟΣ", "οδος"}) folder_pack(name);
  const auto rows = scan_pack_folder(resourcepacks_dir(instance()), PackKind::resource);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].file, "Alpha");
  EXPECT_EQ(rows[1].file, "alpha pack");
  EXPECT_EQ(rows[2].file, "beta");
  EXPECT_TRUE(compare_pack_names(rows[0], rows[1]));
  // False in both directions means equal. The sort then has to leave the two in the order the scan
  // found them, so no fixed order is expected for them here.
  EXPECT_FALSE(compare_pack_names(rows[3], rows[4]));  // equal once lowercase
  EXPECT_FALSE(compare_pack_names(rows[4], rows[3]));
}

TEST_F(Packs, IconsAndDescriptionsComeFromFoldersAndArchives) {
  // 409600 bytes is 400 KiB. An icon one byte below that is shown, and the icon of exactly that
  // size in large.zip is left out while its description still appears.
  zip_pack("small.zip", {{"pack.mcmeta", mcmeta("\"§6Gold §rpack\"")}, {"pack.png", std::string(409599, 'p')}});
  // Byte order marks before the JSON are skipped in an archive, even two of them. In a folder a
  // single mark already leaves the description empty, as "bom folder" shows.
  zip_pack("large.zip",
           {{"pack.mcmeta", "\xEF\xBB\xBF\xEF\xBB\xBF" + mcmeta("\"bom\"")}, {"pack.png", std::string(409600, 'p')}});
  // An icon file of no bytes gives an empty string, which is not the same as having no icon.
  zip_pack("empty icon.zip",
           {{"pack.mcmeta", mcmeta("{\"text\":\"A\",\"extra\":[{\"text\":\"B\"},\"C\"]}")}, {"pack.png", ""}});
  folder_pack("bom folder", "\xEF\xBB\xBF" + mcmeta("\"bom\""));
  test::write_file(resource("bom folder") / "pack.png", "png");
  zip_pack("no meta.zip", {{"pack.png", "png"}});
  // Deeply nested arrays with no pack object in them: the pack must still be listed, with an empty
  // description.
  zip_pack("deep.zip", {{"pack.mcmeta", std::string(127, '[') + std::string(127, ']')}});
  // The byte 0xE9 is é in Latin-1 but is not valid UTF-8 on its own. It becomes the replacement
  // character and the rest of the text is kept.
  zip_pack("invalid utf8.zip", {{"pack.mcmeta", mcmeta("\"caf\xE9\"")}});

  const auto rows = scan_pack_folder(resourcepacks_dir(instance()), PackKind::resource);
  // Looking rows up by file name keeps these checks free of the sort order.
  std::map<std::string, PackEntry> by_file;
  for (const auto& row : rows) by_file[row.file] = row;
  EXPECT_EQ(by_file["small.zip"].description, "Gold pack");
  EXPECT_EQ(by_file["small.zip"].icon, base64_encode(std::string(409599, 'p')));
  EXPECT_EQ(by_file["large.zip"].description, "bom");
  EXPECT_EQ(by_file["large.zip"].icon, std::nullopt);
  EXPECT_EQ(by_file["empty icon.zip"].description, "ABC");
  EXPECT_EQ(by_file["empty icon.zip"].icon, "");
  EXPECT_EQ(by_file["bom folder"].description, "");
  // Base64 of the three bytes "png", which fill one group of four characters and need no padding.
  EXPECT_EQ(by_file["bom folder"].icon, "cG5n");
  EXPECT_EQ(by_file["no meta.zip"].description, "");
  EXPECT_EQ(by_file["no meta.zip"].icon, "cG5n");
  EXPECT_EQ(by_file["deep.zip"].description, "");
  EXPECT_EQ(by_file["invalid utf8.zip"].description, "caf\uFFFD");
}

// Real pack.mcmeta files, as archives and as folders.
TEST_F(Packs, RealPackDescriptions) {
  struct Case {
    const char* file;
    std::string description;
  };
  const Case cases[] = {
      {"pack_faithful32x_supported_formats.mcmeta", "The go-to 32x resource pack.\nNovember 2024 Pre-release"},
      {"pack_slimefun_compact.mcmeta", "Slimefun Resourcepack Remake\nVerison Beta v1.0.12"},
      // Fabulously Optimized's packs: a translation key with a fallback, CRLF line ends.
      {"pack_fo_chat_reporting_helper_fallback.mcmeta", "Explains chat reporting with simple phrases and icons"},
      {"pack_fo_fast_better_grass_fallback.mcmeta", "OptiFine's Better Grass (fast)\nMust be the first to work"},
  };
  for (const Case& c : cases) {
    zip_pack(std::string(c.file) + ".zip", {{"pack.mcmeta", fixture(c.file)}});
    folder_pack(c.file, fixture(c.file));
  }
  const auto rows = scan_pack_folder(resourcepacks_dir(instance()), PackKind::resource);
  // Each of the four samples is there twice, as an archive and as a folder, which makes eight
  // rows. Both forms must give the same description.
  ASSERT_EQ(rows.size(), 2 * std::size(cases));
  for (const Case& c : cases) {
    for (const auto& row : rows)
      if (row.file == c.file || row.file == std::string(c.file) + ".zip") {
        EXPECT_EQ(row.description, c.description) << row.file;
      }
  }
}

TEST_F(Packs, ZipEntriesAreReadUpToOneMebibyte) {
  // JSON allows spaces after its end, so the padding brings the entry to exactly 1048576 bytes
  // without changing its meaning. In over.zip one more space is the only difference, so an empty
  // description there can only come from the limit.
  const std::string exact = mcmeta("\"exact\"") + std::string(1048576 - mcmeta("\"exact\"").size(), ' ');
  zip_pack("exact.zip", {{"pack.mcmeta", exact}});
  zip_pack("over.zip", {{"pack.mcmeta", exact + " "}});
  EXPECT_EQ(read_pack_meta(resource("exact.zip"), false).description, "exact");
  EXPECT_EQ(read_pack_meta(resource("over.zip"), false).description, "");
}

TEST_F(Packs, ActivePacksComeFirstInReverseListOrder) {
  zip_pack("A.zip");
  folder_pack("B");
  zip_pack("C.zip");
  folder_pack("D");
  // The view reverses this list. A.zip stands in it twice and its first place counts: A.zip is
  // before B in the file, so B is before A.zip in the view. If the last place counted, A.zip would
  // lead. "vanilla" has no file in the folder and gives no row, and the packs that are off follow
  // by name.
  options("resourcePacks:[\"vanilla\",\"file/A.zip\",\"file/B\",\"file/A.zip\"]\n");
  const auto view = list_packs(instance(), false).value();
  EXPECT_EQ(files_of(view.resourcepacks), (std::vector<std::string>{"B", "A.zip", "C.zip", "D"}));
  EXPECT_TRUE(view.resourcepacks[0].active);
  EXPECT_TRUE(view.resourcepacks[1].active);
  EXPECT_FALSE(view.resourcepacks[2].active);

  // The value counts only as an array made up of strings. The number in the second value also
  // costs the valid "file/A.zip" beside it.
  for (const char* value : {"not json", "[\"file/A.zip\",1]", "{}"}) {
    options(std::string("resourcePacks:") + value + "\n");
    const PacksView listed = list_packs(instance(), false).value();
    for (const auto& row : listed.resourcepacks) EXPECT_FALSE(row.active) << value;
  }
}

TEST_F(Packs, ChoosingPacksRewritesOnlyTheirKeysAfterABackup) {
  zip_pack("A.zip");
  folder_pack("B");
  zip_pack("Old.zip");
  // Mixed line ends, a blank line and a last line without a colon are here to show that the write
  // touches nothing beyond the two pack keys.
  options(
      "maxFps:120\r\n\r\nresourcePacks:[\"vanilla\",\"file/Old.zip\",\"P\"]\nincompatibleResourcePacks:[\"file/A.zip\","
      "\"file/Old.zip\"]\nlast\n");
  // The names come with the top pack first and are written in reverse, after the entries that are
  // not files of this folder. "vanilla" and "P" stay, "file/Old.zip" goes, Missing.zip is skipped
  // because no such pack exists, and then A.zip and B follow. The incompatible list keeps only
  // packs that are still chosen, which leaves A.zip.
  ASSERT_TRUE(choose({"B", "A.zip", "Missing.zip"}));
  EXPECT_EQ(options_text(),
            "maxFps:120\r\n\r\nresourcePacks:[\"vanilla\",\"P\",\"file/A.zip\",\"file/B\"]\n"
            "incompatibleResourcePacks:[\"file/A.zip\"]\nlast\n");
  EXPECT_EQ(backups(), 1u);
  EXPECT_EQ(files_of(list_packs(instance(), false).value().resourcepacks),
            (std::vector<std::string>{"B", "A.zip", "Old.zip"}));

  // Choosing nothing keeps both keys. Entries without the "file/" prefix survive, and the
  // incompatible list becomes an empty array.
  ASSERT_TRUE(choose({}));
  EXPECT_EQ(options_text(),
            "maxFps:120\r\n\r\nresourcePacks:[\"vanilla\",\"P\"]\nincompatibleResourcePacks:[]\nlast\n");
  EXPECT_EQ(backups(), 2u);
}

TEST_F(Packs, AMissingOptionsFileGetsOnlyThePackKeys) {
  folder_pack("B");
  ASSERT_TRUE(choose({"B", "B"}));
  // "vanilla" comes first even with no old list to take it from, and a name given twice is written
  // twice. No other setting is made up.
  EXPECT_EQ(options_text(), "resourcePacks:[\"vanilla\",\"file/B\",\"file/B\"]\nincompatibleResourcePacks:[]\n");
}

TEST_F(Packs, PackNamesAreWrittenAsCompactJsonStrings) {
  // The quotes and the backslash must be escaped in the JSON, while Ü is written as it is. Listing
  // the pack as active afterwards shows that the escaped name reads back to the same file name.
  zip_pack("Ü \"q\" \\.zip");
  ASSERT_TRUE(choose({"Ü \"q\" \\.zip"}));
  EXPECT_EQ(options_text(),
            "resourcePacks:[\"vanilla\",\"file/Ü \\\"q\\\" \\\\.zip\"]\nincompatibleResourcePacks:[]\n");
  EXPECT_TRUE(list_packs(instance(), false).value().resourcepacks[0].active);
}

TEST_F(Packs, GameWrittenOptionsKeepEveryOtherLine) {
  const auto original = fixture("options_fabric_modpack_full.txt");
  options(original);
  folder_pack("Menu buttons");
  zip_pack("Extra.zip");
  ASSERT_TRUE(choose({"Extra.zip", "Menu buttons"}));
  const auto before = parse_game_options(original);
  const auto after = parse_game_options(options_text());
  ASSERT_EQ(before.pairs.size(), after.pairs.size());
  // Comparing by position also proves that no line moved, since both pack keys are changed where
  // they stood.
  for (std::size_t i = 0; i < before.pairs.size(); ++i) {
    if (before.pairs[i].first == "resourcePacks") {
      EXPECT_EQ(after.pairs[i].second, R"(["vanilla","file/Menu buttons","file/Extra.zip"])");
    } else if (before.pairs[i].first == "incompatibleResourcePacks") {
      // The old incompatible list is only filtered down to the chosen packs. Extra.zip is chosen
      // too but is not added to it.
      EXPECT_EQ(after.pairs[i].second, R"(["file/Menu buttons"])");
    } else {
      EXPECT_EQ(after.pairs[i], before.pairs[i]);
    }
  }
  // One choice was made, so the first entry found is its backup. It must hold the text from before
  // the change, byte for byte.
  const auto backup_folder = fs::directory_iterator(preset_backups_dir(instance()))->path();
  EXPECT_EQ(test::read_file(backup_folder / "options.txt"), original);
}

TEST_F(Packs, AnOptionsFileThatCannotBeReadIsNeverOverwritten) {
  folder_pack("B");
  // The bytes 0xFF and 0xFE are not UTF-8. Rewriting from what could be read would lose the
  // settings, so the call fails before it even makes a backup.
  const std::string broken = "maxFps:120\nname:\xFF\xFE\n";
  options(broken);
  auto result = choose({"B"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_EQ(options_text(), broken);
  EXPECT_EQ(backups(), 0u);
}

// An options.txt that can't be read costs which packs are on alone: the packs are listed, none shown on, the view
// says why, and switching packs leaves the file as it is.
TEST_F(Packs, AnUnreadableOptionsFileCostsOnlyItsOwnLine) {
  folder_pack("B");
  const fs::path file = options_file_path(instance());
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string says;
  };
  // The oversized file begins with a valid line that switches B on. A reader that took only the
  // first part of the file would show B as active, so the check below also rules that out.
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directories(file); }, "directory"},
      {"far too large", [&] { options("resourcePacks:[\"file/B\"]\n" + std::string(kOptionsFileMaxBytes, '#')); },
       "more than this file ever holds"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the case before left at this path, be it a folder, a file or a FIFO. The
    // parent folder is then made sure of, because mkfifo does not create it.
    fs::remove_all(file);
    fs::create_directories(file.parent_path());
    c.make();
    const auto view = list_packs(instance(), false);
    ASSERT_TRUE(view) << view.error().display();
    // The packs come from scanning the folder, which does not need options.txt. Only the active
    // mark is lost.
    ASSERT_EQ(files_of(view->resourcepacks), std::vector<std::string>{"B"});
    EXPECT_FALSE(view->resourcepacks[0].active);
    ASSERT_EQ(view->problems.size(), 1u);
    EXPECT_TRUE(view->problems[0].starts_with("Which resource packs are on is not shown: ")) << view->problems[0];
    EXPECT_NE(view->problems[0].find("options.txt"), std::string::npos) << view->problems[0];
    EXPECT_NE(view->problems[0].find(c.says), std::string::npos) << view->problems[0];
    EXPECT_FALSE(choose({"B"}));
    EXPECT_EQ(backups(), 0u);
  }
}

TEST_F(Packs, AFailedBackupStopsTheRewrite) {
  folder_pack("B");
  options("maxFps:120\n");
  // A plain file at this path keeps the backup folder from being created. The backup has to come
  // before the write, so the failure must leave options.txt as it was.
  test::write_file(instance().meta() / "backups", "a file where the folder belongs");
  auto result = choose({"B"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_EQ(options_text(), "maxFps:120\n");
}

// Adds the path of iris.properties. These tests need the pack helpers as well, since one view
// reports both kinds.
class Shaders : public Packs {
 protected:
  fs::path iris() const { return iris_properties_path(instance()); }
};

TEST_F(Shaders, ChoosingAShaderKeepsEveryOtherLine) {
  const auto original = fixture("iris.properties");
  test::write_file(iris(), original);
  fs::create_directories(shaderpacks_dir(instance()) / "Complementary");
  test::write_file(shaderpacks_dir(instance()) / "SEUS PTGI HRR Test 2.1 GFME v1.13.1.zip", "zip");

  auto view = list_packs(instance(), false).value();
  // The file names a shader but has shaders switched off. The name is still reported, while no row
  // counts as active until both agree.
  EXPECT_EQ(view.active_shader, "SEUS PTGI HRR Test 2.1 GFME v1.13.1.zip");
  EXPECT_FALSE(view.shaders_enabled);
  for (const auto& row : view.shaderpacks) EXPECT_FALSE(row.active);

  ASSERT_TRUE(set_shader_pack(instance(), std::string("Complementary")));
  // The old lines for the two keys are taken out wherever they stand, and the new ones go to the
  // end. The remaining lines keep their order and are written with LF.
  std::string expected;
  for (const auto line : split_text_lines(original))
    if (!line.starts_with("shaderPack=") && !line.starts_with("enableShaders=")) expected += std::string(line) + "\n";
  expected += "shaderPack=Complementary\nenableShaders=true\n";
  EXPECT_EQ(test::read_file(iris()), expected);
  view = list_packs(instance(), false).value();
  EXPECT_EQ(view.active_shader, "Complementary");
  EXPECT_TRUE(view.shaders_enabled);
  EXPECT_EQ(files_of(view.shaderpacks)[0], "Complementary");
  EXPECT_TRUE(view.shaderpacks[0].active);
  EXPECT_FALSE(view.shaderpacks[1].active);
}

TEST_F(Shaders, NoneSwitchesShadersOffAndAMissingPackIsStillNamed) {
  ASSERT_TRUE(set_shader_pack(instance(), std::nullopt));
  // Switching off keeps both keys, with an empty name. The view reads the empty name back as no
  // shader at all, not as an empty string.
  EXPECT_EQ(test::read_file(iris()), "shaderPack=\nenableShaders=false\n");
  auto view = list_packs(instance(), false).value();
  EXPECT_EQ(view.active_shader, std::nullopt);
  EXPECT_FALSE(view.shaders_enabled);

  // Unlike set_resource_packs, which skips names it cannot find, this call writes the name without
  // asking for the file.
  auto missing = set_shader_pack(instance(), std::string("Not here.zip"));
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_FALSE(fs::exists(shaderpacks_dir(instance()) / "Not here.zip"));
  EXPECT_EQ(test::read_file(iris()), "shaderPack=Not here.zip\nenableShaders=true\n");
  view = list_packs(instance(), false).value();
  EXPECT_EQ(view.active_shader, "Not here.zip");
  EXPECT_TRUE(view.shaders_enabled);
  for (const auto& row : view.shaderpacks) EXPECT_FALSE(row.active) << row.file;
}

TEST_F(Shaders, NamesWithLineBreaksOrControlCharactersInjectNothing) {
  test::write_file(iris(), "shaderPack=A\n");
  // Each pair takes one line in the file, so the first name would add a setting of its own if
  // written as it is. The others hold a CR, a tab, an escape and a delete character, which are
  // refused in the same way.
  for (const std::string name : {"x.zip\nmaxShadowRenderDistance=999", "x.zip\r", "x\tz.zip", "x\x1b.zip", "x\x7f"}) {
    // Even a pack of that very name in the folder does not make it a safe line.
    test::write_file(shaderpacks_dir(instance()) / name, "zip");
    auto result = set_shader_pack(instance(), name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().display(), "A shader pack name cannot hold line breaks or control characters.");
  }
  EXPECT_EQ(test::read_file(iris()), "shaderPack=A\n");
}

TEST_F(Shaders, UnsafeNamesAndUnreadableFilesChangeNothing) {
  test::write_file(iris(), "shaderPack=A\n");
  // The message repeats the name it was given, so for the empty name it starts with the space
  // before "is".
  for (const char* name : {"..", "a/b", "c:d", "", "a\\b"}) {
    auto result = set_shader_pack(instance(), std::string(name));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().display(), std::string(name) + " is not a valid name");
  }
  EXPECT_EQ(test::read_file(iris()), "shaderPack=A\n");
  // Now the name is fine and the pack exists, but the file is not valid UTF-8. It cannot be
  // rewritten without losing something, so it keeps its bytes.
  test::write_file(iris(), "shaderPack=\xFF\n");
  fs::create_directories(shaderpacks_dir(instance()) / "B");
  EXPECT_EQ(set_shader_pack(instance(), std::string("B")).error().kind, ErrorKind::io);
  EXPECT_EQ(test::read_file(iris()), "shaderPack=\xFF\n");
}

// An iris.properties that can't be read costs the shader choice alone: the packs are listed and the view says why.
TEST_F(Shaders, AnUnreadableIrisPropertiesCostsOnlyItsOwnLine) {
  zip_pack("Pack.zip");
  test::write_file(shaderpacks_dir(instance()) / "Shader.zip", "zip");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directories(iris()); }, "directory"},
      {"far too large",
       [&] { test::write_file(iris(), "shaderPack=Shader.zip\n" + std::string(kOptionsFileMaxBytes, '#')); },
       "more than this file ever holds"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(iris().c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path can hold a folder, a file or a FIFO from the case before, and remove_all clears any
    // of them. The parent must exist for mkfifo.
    fs::remove_all(iris());
    fs::create_directories(iris().parent_path());
    c.make();
    const auto view = list_packs(instance(), true);
    ASSERT_TRUE(view) << view.error().display();
    EXPECT_EQ(files_of(view->resourcepacks), std::vector<std::string>{"Pack.zip"});
    EXPECT_EQ(files_of(view->shaderpacks), std::vector<std::string>{"Shader.zip"});
    // Nothing read from a refused file is shown: shaders count as off and no name is given, even
    // though Shader.zip is in the folder.
    EXPECT_FALSE(view->shaders_enabled);
    EXPECT_EQ(view->active_shader, std::nullopt);
    ASSERT_EQ(view->problems.size(), 1u);
    EXPECT_TRUE(view->problems[0].starts_with("The shader choice is not shown: ")) << view->problems[0];
    EXPECT_NE(view->problems[0].find("iris.properties"), std::string::npos) << view->problems[0];
    EXPECT_NE(view->problems[0].find(c.says), std::string::npos) << view->problems[0];
  }
}

// A link to / in a pack folder is listed as a link to a folder, never walked; a walk of a pack folder is bounded and
// the view says what it left out.
TEST_F(Shaders, NoWalkFollowsALinkAndEachIsBounded) {
  const fs::path shaders = shaderpacks_dir(instance());
  fs::create_directories(shaders);
  fs::create_directory_symlink("/", shaders / "Root");
  test::write_file(dir_.path() / "elsewhere.zip", "zip bytes");
  fs::create_symlink(dir_.path() / "elsewhere.zip", shaders / "Linked.zip");
  test::write_file(shaders / "Own/shaders/final.fsh", "void main() {}");
  fs::create_directories(resourcepacks_dir(instance()));
  fs::create_directory_symlink("/", resourcepacks_dir(instance()) / "Root");

  // Only the growth of this counter matters. Less than 1 MiB read for the whole listing shows that
  // the links to the root did not lead the scan into the file system.
  const std::uint64_t before = test::bytes_read();
  const auto view = list_packs(instance(), true).value();
  EXPECT_LT(test::bytes_read() - before, std::uint64_t{1} << 20);
  EXPECT_TRUE(view.problems.empty());
  EXPECT_TRUE(view.resourcepacks.empty()) << "no pack.mcmeta at /";
  ASSERT_EQ(files_of(view.shaderpacks), (std::vector<std::string>{"Linked.zip", "Own", "Root"}));
  const PackEntry& linked = view.shaderpacks[0];
  EXPECT_TRUE(linked.link);
  EXPECT_FALSE(linked.folder);
  // The length of "zip bytes": a link to a file reports the size of the file it leads to.
  EXPECT_EQ(linked.size, 9u);
  const PackEntry& own = view.shaderpacks[1];
  EXPECT_FALSE(own.link);
  // The length of the one shader file two folders down, so the size of a real folder is the sum
  // found by walking it.
  EXPECT_EQ(own.size, 14u);
  EXPECT_FALSE(own.size_partial);
  const PackEntry& root = view.shaderpacks[2];
  EXPECT_TRUE(root.link);
  EXPECT_TRUE(root.folder);
  EXPECT_EQ(root.size, 0u);
  // A linked folder is not measured. The flag tells this 0 apart from the size of a folder that is
  // really empty.
  EXPECT_TRUE(root.size_partial);

  // With the three entries from above this is five over the bound. The list must stop at exactly
  // the bound and say so once, as only the shader folder is crowded.
  for (std::uint64_t i = 0; i < kPackFolderEntriesMax + 2; ++i)
    test::write_file(shaders / fmt::format("pack-{}.zip", i), "");
  const auto crowded = list_packs(instance(), true).value();
  EXPECT_EQ(crowded.shaderpacks.size(), kPackFolderEntriesMax);
  ASSERT_EQ(crowded.problems.size(), 1u);
  // The number is spelled out here, so this line ties the wording to a bound of 5000 and has to
  // change along with the constant.
  EXPECT_EQ(crowded.problems[0],
            fmt::format("{} holds more than 5000 entries: only the first 5000 found are listed.", shaders.string()));
}

TEST_F(Shaders, TheFirstPairDecides) {
  struct Case {
    std::string text;
    std::optional<std::string> active;
    bool enabled;
  };
  // Spaces around "=" are trimmed, and an empty first shaderPack is not replaced by a later one.
  // Only the exact word "true" switches shaders on, so "TRUE" means off. When enableShaders is
  // missing, a named shader counts as on and an empty one as off.
  const Case cases[] = {
      {"shaderPack = X\n", "X", true},
      {"shaderPack=\nshaderPack=Y\n", std::nullopt, false},
      {"shaderPack=X\nenableShaders=TRUE\n", "X", false},
      {"enableShaders=true\n", std::nullopt, true},
      {"enableShaders=false\nenableShaders=true\nshaderPack=X\n", "X", false},
  };
  for (const auto& c : cases) {
    test::write_file(iris(), c.text);
    const auto view = list_packs(instance(), false).value();
    EXPECT_EQ(view.active_shader, c.active) << c.text;
    EXPECT_EQ(view.shaders_enabled, c.enabled) << c.text;
  }
  // A spaced line is kept by the writer and, being first, still names the shader.
  test::write_file(iris(), "shaderPack = X\n");
  fs::create_directories(shaderpacks_dir(instance()) / "Z");
  ASSERT_TRUE(set_shader_pack(instance(), std::string("Z")));
  // The writer takes out lines that begin with exactly "shaderPack=", and the space before the
  // sign keeps this one from matching. The reader trims the key and therefore meets X first.
  EXPECT_EQ(test::read_file(iris()), "shaderPack = X\nshaderPack=Z\nenableShaders=true\n");
  EXPECT_EQ(list_packs(instance(), false).value().active_shader, "X");
}

// utimes takes the access time first and the modification time second; both get the same value.
// The assertion ends only this helper, not the test that calls it.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Adds the path of a screenshot and otherwise needs only the scratch instance.
class Screenshots : public Packs {
 protected:
  fs::path shot(std::string_view name) const { return screenshots_dir(instance()) / name; }
};

TEST_F(Screenshots, ListsPngAndJpgNewestFirst) {
  EXPECT_TRUE(list_screenshots(instance()).empty());
  // Each file holds its own name, which makes the sizes below easy to check: 8 for "SHOT.PNG" and
  // 7 for "old.png". The endings png and jpg count in any mix of case, while jpeg, webp and a png
  // before another ending do not.
  for (const char* name : {"SHOT.PNG", "a.Jpg", "b.jpeg", "c.webp", "d.png.txt", "old.png", "pre1970.jpg"})
    test::write_file(shot(name), name);
  // A folder with a matching name is listed like a file.
  fs::create_directories(shot("e.png"));
  set_mtime(shot("SHOT.PNG"), 1700000300);
  set_mtime(shot("a.Jpg"), 1700000200);
  set_mtime(shot("e.png"), 1700000100);
  set_mtime(shot("old.png"), 1000);
  set_mtime(shot("pre1970.jpg"), -5000);

  const auto shots = list_screenshots(instance());
  std::vector<std::string> names;
  for (const auto& s : shots) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"SHOT.PNG", "a.Jpg", "e.png", "old.png", "pre1970.jpg"}));
  EXPECT_EQ(shots[0].modified, 1700000300);
  EXPECT_EQ(shots[0].size, 8u);
  EXPECT_EQ(shots[0].path, path_display(shot("SHOT.PNG")));
  // The time was set to 5000 seconds before 1970 and is reported as 0, so a reader never gets a
  // negative number.
  EXPECT_EQ(shots[4].modified, 0);
  EXPECT_EQ(json::write_compact(shots[3]),
            "{\"name\":\"old.png\",\"path\":\"" + path_display(shot("old.png")) + "\",\"modified\":1000,\"size\":7}");
}

TEST_F(Screenshots, EqualTimesKeepTheListingOrder) {
  for (const char* name : {"1.png", "2.png", "3.png", "4.png"}) {
    test::write_file(shot(name), "x");
    set_mtime(shot(name), 1700000000);
  }
  // The order of a directory walk is not defined, so it is recorded here and not assumed to be 1
  // to 4. Equal times must leave that order alone, which takes a stable sort.
  std::vector<std::string> raw;
  for (const auto& entry : fs::directory_iterator(screenshots_dir(instance())))
    raw.push_back(entry.path().filename().string());
  std::vector<std::string> names;
  for (const auto& s : list_screenshots(instance())) names.push_back(s.name);
  EXPECT_EQ(names, raw);
}

// A crowded screenshots folder is looked at up to its bound, never counted past it.
TEST_F(Screenshots, ACrowdedFolderIsListedUpToItsBound) {
  for (std::uint64_t i = 0; i < kScreenshotEntriesMax; ++i) test::write_file(shot(fmt::format("{}.png", i)), "");
  // Starts as true to show that the call also clears the flag. A folder holding exactly the bound
  // is complete, so nothing was left out.
  bool left_out = true;
  EXPECT_EQ(list_screenshots(instance(), &left_out).size(), kScreenshotEntriesMax);
  EXPECT_FALSE(left_out);
  test::write_file(shot("one more.png"), "");
  test::write_file(shot("and another.png"), "");
  // Two files too many still give exactly the bound. Which ones are missing depends on the walk,
  // so only the count and the flag are checked.
  EXPECT_EQ(list_screenshots(instance(), &left_out).size(), kScreenshotEntriesMax);
  EXPECT_TRUE(left_out);
}

TEST_F(Screenshots, DeleteTakesOneFileByName) {
  // The listing would not show this file, but deleting goes by name alone and does not look at the
  // ending.
  test::write_file(shot("notes.txt"), "x");
  fs::create_directories(shot("folder.png"));
  // Names that lead to another folder or hold a separator are turned down before anything is
  // deleted. An empty name is refused as well, because it would stand for the screenshots folder
  // itself.
  for (const char* name : {"..", "a/b", "a\\b", "a:b", ""}) {
    auto result = delete_screenshot(instance(), name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().display(), std::string(name) + " is not a valid name");
  }
  EXPECT_EQ(delete_screenshot(instance(), "missing.png").error().kind, ErrorKind::io);
  // The listing shows a folder with this ending, but deleting takes files only, and the folder
  // must still be there afterwards.
  EXPECT_EQ(delete_screenshot(instance(), "folder.png").error().kind, ErrorKind::io);
  EXPECT_TRUE(fs::exists(shot("folder.png")));
  ASSERT_TRUE(delete_screenshot(instance(), "notes.txt"));
  EXPECT_FALSE(fs::exists(shot("notes.txt")));
}

}  // namespace
}  // namespace kavro
