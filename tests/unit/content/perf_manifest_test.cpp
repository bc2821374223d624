/*
 * Tests reading performance manifests, the JSON lists of mods for a game version, from the
 * built-in set or from a replacement in the home's `bundled` folder. `mod_text` and
 * `manifest_text` build a small valid manifest, which the tests damage in one place at a time to
 * see the error kind and message. The loader tests share a fixture that gives each one a fresh
 * home, so a replacement written by one does not reach another. The last tests go below the
 * loader: they read single records in array form and take the stack's items out of a list.
 */
#include "core/content/perf_manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/app/context.hpp"
#include "core/json/json_record.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

std::vector<std::string> slugs(const PerfManifest& manifest) {
  std::vector<std::string> out;
  for (const PerfMod& mod : manifest.mods) out.push_back(mod.slug);
  return out;
}

// One mod in the object form, `extra` spliced in before its closing brace.
std::string mod_text(std::string_view extra = "") {
  // The size is the first place where the digits 12 occur, ahead of the key `sha512`. The cases
  // that damage the size search for the first "12", so keep those digits out of the fields before
  // it.
  return std::string(R"({"slug":"sodium","title":"Sodium","profile":"base","reason":"r","project_id":"AANobbMI",)"
                     R"("version_id":"v1","version_number":"1.0","file_name":"sodium.jar","url":"http://x/s.jar",)"
                     R"("size":12,"sha1":"","sha512":"","license":"MIT","project_url":"p",)"
                     R"("fabric":{"mod_id":"sodium","depends":{"minecraft":">=1.21","fabric":["0.8.x"]}},)"
                     R"("dependencies":[{"project_id":"P7","kind":"required"}])") +
         std::string(extra) + "}";
}

// `extra` goes in after the `mods` array and has to bring its own leading comma. `profiles` is
// already in the text, so an `extra` that names it again makes a duplicate field.
std::string manifest_text(std::string_view mods, std::string_view extra = "") {
  return std::string(R"({"schema":2,"id":"m","minecraft":"9.9","loader":"fabric","loader_version":"0.1",)"
                     R"("generated_at":"t","profiles":{"base":["sodium"]},"conflicts":[],"mods":[)") +
         std::string(mods) + "]" + std::string(extra) + "}";
}

class PerfManifestLoad : public ::testing::Test {
 protected:
  ScratchDir home;
  // Must stay declared after `home`: members are initialised in the order of declaration, and this
  // initialiser reads the path of `home`.
  CoreContext context = [this] {
    CoreContext c;
    c.home = home.path();
    return c;
  }();
};

TEST_F(PerfManifestLoad, BuiltinManifestsCarryTheStackAndNeverInventAValue) {
  const auto modern = load_perf_manifest(context, "perf-1.21.11-fabric.json");
  ASSERT_TRUE(modern) << modern.error().display();
  EXPECT_EQ(modern->id, "perf-1.21.11-fabric");
  // The order matters as well as the content. The tests pick mods by position, such as 1 for
  // Sodium, 2 for Lithium and 11 for Iris, here and in the merge tests.
  EXPECT_EQ(slugs(*modern),
            (std::vector<std::string>{"fabric-api", "sodium", "lithium", "ferrite-core", "immediatelyfast",
                                      "entityculling", "moreculling", "cloth-config", "sodium-extra",
                                      "reeses-sodium-options", "modmenu", "iris", "vulkanmod"}));
  // Eleven of the thirteen mods; Iris and VulkanMod belong to other profiles.
  EXPECT_EQ(modern->profiles.at("base").size(), 11u);
  EXPECT_EQ(modern->replaces.at("vulkan").size(), 6u);
  ASSERT_EQ(modern->conflicts.size(), 5u);
  EXPECT_EQ(modern->conflicts.back().with, std::nullopt);

  // Genuine catalogue values where the data has them; the unknown ones stay empty, never made up.
  const PerfMod& lithium = modern->mods[2];
  EXPECT_TRUE(lithium.sha1.starts_with("203bdcb2"));
  EXPECT_EQ(lithium.sha1.size(), 40u);
  EXPECT_EQ(lithium.sha512.size(), 128u);
  EXPECT_EQ(lithium.size, 900462u);
  const PerfMod& sodium = modern->mods[1];
  // Sodium has a SHA-512 but neither SHA-1 nor size. Such an item cannot be installed as it
  // stands, and the tests that fill items from the catalogue depend on this gap.
  EXPECT_EQ(sodium.sha1, "");
  EXPECT_EQ(sodium.size, 0u);
  EXPECT_EQ(sodium.sha512.size(), 128u);
  EXPECT_EQ(modern->mods[11].dependencies.at(0).version_id, sodium.version_id) << "iris needs this sodium build";

  const auto legacy = load_perf_manifest(context, "perf-1.8.9-fabric.json");
  ASSERT_TRUE(legacy) << legacy.error().display();
  EXPECT_EQ(slugs(*legacy), (std::vector<std::string>{"legacy-fabric-api", "phosphor-legacy", "windows-priority-boost",
                                                      "menufpsunlocker"}));
  EXPECT_EQ(legacy->mods[3].fabric.mod_id, "mfpu");
  EXPECT_EQ(legacy->mods[0].sha1, "");
}

TEST_F(PerfManifestLoad, AReplacementFileWinsWholeAndAFaultyOneIsReportedWithItsPath) {
  const fs::path replacement = home / "bundled" / "perf-1.21.11-fabric.json";
  write_file(replacement, manifest_text(mod_text()));
  auto loaded = load_perf_manifest(context, "perf-1.21.11-fabric.json");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->id, "m");
  // The built-in manifest of this name has a `replaces` entry for `vulkan`. An empty map here
  // shows that nothing of it is mixed into the replacement.
  EXPECT_TRUE(loaded->replaces.empty());
  // A requirement keeps its JSON shape, here an array with one string; it is flattened to text
  // only when a content item is made from the mod.
  EXPECT_EQ(loaded->mods.at(0).fabric.depends.at("fabric"), json::Value(json::Array{json::Value("0.8.x")}));

  struct Case {
    std::string name;
    std::string text;
    std::string message;  // the reader's message, after the path
  };
  // An empty message means that only the error kind and the path are checked. A size of 1.0 is
  // refused although its value is whole, and a repeated field is refused even when both values are
  // null. The text without `generated_at` has no `schema` either, yet the error names
  // `generated_at`.
  const std::vector<Case> cases = {
      {"truncated", manifest_text(mod_text()).substr(0, 40), ""},
      {"text after the object", manifest_text(mod_text()) + " x", ""},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest_text(mod_text()), ""},
      {"no generated_at",
       R"({"id":"m","minecraft":"9","loader":"f","loader_version":"0","profiles":{},)"
       R"("conflicts":[],"mods":[]})",
       "missing field `generated_at`"},
      {"size as text", manifest_text(mod_text().replace(mod_text().find("12"), 2, "\"12\"")), ""},
      {"size with a fraction", manifest_text(mod_text().replace(mod_text().find("12"), 2, "1.0")), ""},
      {"two sha1", manifest_text(mod_text(R"(,"sha1":"")")), "duplicate field `sha1`"},
      {"two icon_url, null both times", manifest_text(mod_text(R"(,"icon_url":null,"icon_url":null)")),
       "duplicate field `icon_url`"},
      {"profiles twice", manifest_text(mod_text(), R"(,"profiles":{})"), "duplicate field `profiles`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten for each case, so the loader has to read it anew on every call; a
    // cached result would fail here.
    write_file(replacement, c.text);
    const auto failed = load_perf_manifest(context, "perf-1.21.11-fabric.json");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::json);
    const std::string display = failed.error().display();
    EXPECT_TRUE(display.starts_with("invalid JSON in " + replacement.string() + ": ")) << display;
    if (!c.message.empty()) {
      EXPECT_NE(display.find(c.message), std::string::npos) << display;
    }
  }

  fs::remove(replacement);
  // A folder at the replacement's name is a read error. The loader does not fall back to the
  // built-in manifest, which would hide from the user that the replacement is not in use.
  fs::create_directories(home / "bundled" / "perf-1.8.9-fabric.json");
  const auto folder = load_perf_manifest(context, "perf-1.8.9-fabric.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::io);
}

TEST_F(PerfManifestLoad, UnknownAndUnsafeNamesAreRefusedWithoutTouchingOtherFolders) {
  // A valid manifest exactly where `bundled/../elsewhere.json` would lead, so the refusal below
  // cannot come from the file being absent or faulty.
  write_file(home / "elsewhere.json", manifest_text(mod_text()));
  struct Case {
    std::string name;
    ErrorKind kind;
    std::string message;
  };
  // Two kinds of refusal: a well-formed name that matches no manifest is unsupported, and the
  // match is case-sensitive, while a path or an empty name is invalid.
  const std::vector<Case> cases = {
      {"Perf-1.21.11-fabric.json", ErrorKind::unsupported, "no performance manifest named Perf-1.21.11-fabric.json"},
      {"../elsewhere.json", ErrorKind::invalid, "bad performance manifest name ../elsewhere.json"},
      {"", ErrorKind::invalid, "bad performance manifest name "},
  };
  for (const Case& c : cases) {
    const auto loaded = load_perf_manifest(context, c.name);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind, c.kind) << c.name;
    EXPECT_EQ(loaded.error().display(), c.message);
  }
}

TEST_F(PerfManifestLoad, TheVersionsListChoosesTheManifestByExactVersion) {
  // The result has two layers: the outer one fails when a manifest cannot be read, the inner one
  // is empty when no manifest is listed for the version. Both have to be checked before the
  // manifest is used.
  auto found = perf_manifest_for_version(context, "1.21.11");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "perf-1.21.11-fabric");
  // A shorter version, a trailing space or a suffix does not match. Each of these is a success
  // without a manifest, not an error.
  for (const std::string version : {"1.21", "1.20.1", "1.21.11 ", "1.21.11-pre1"}) {
    auto none = perf_manifest_for_version(context, version);
    ASSERT_TRUE(none) << version;
    EXPECT_FALSE(*none) << version;
  }
  // A listed manifest that cannot be parsed must fail. Reported as none, it would look as if the
  // version simply had no stack.
  write_file(home / "bundled" / "perf-1.8.9-fabric.json", "{");
  const auto broken = perf_manifest_for_version(context, "1.8.9");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::json);
}

TEST(PerfModRecord, ReadsTheArrayFormAndDefaultsOnlyTheOptionalFields) {
  const std::string dep = R"(["P7", null, null, "required"])";
  // All 19 fields in order, with the nested records in array form too. `["s"]` gives a
  // `FabricInfo` with only its mod id, the rest taking defaults.
  const std::string array = R"(["s","S","base","r","p","v","n","f.jar","u",1,"","","MIT",null,null,"pu",null,)"
                            R"(["s"],[)" +
                            dep + "]]";
  const auto read = json::read<PerfMod>(array);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->fabric, (FabricInfo{"s", {}, {}, {}}));
  EXPECT_EQ(read->dependencies, (std::vector<PerfDep>{{"P7", std::nullopt, std::nullopt, "required"}}));

  const auto short_mod = json::read<PerfMod>(R"(["s","S","base"])");
  ASSERT_FALSE(short_mod);
  EXPECT_NE(short_mod.error().message.find("struct PerfMod with 19 elements"), std::string::npos)
      << short_mod.error().message;
  // Null is accepted for the two middle fields, but the fourth element may not be left out.
  // Likewise an empty array fails for `FabricInfo`, which needs its mod id.
  EXPECT_FALSE(json::read<PerfDep>(R"(["P7", null, null])"));
  EXPECT_FALSE(json::read<FabricInfo>("[]"));
  // `mod_text` already has a `fabric` object, so this adds a second one.
  EXPECT_FALSE(json::read<PerfMod>(mod_text(R"(,"fabric":null)")));
}

TEST(RemovePerfStackItems, KeepsTheOtherItemsInOrder) {
  const auto item = [](std::string title, Origin origin) {
    ContentItem out;
    out.title = std::move(title);
    out.origin = origin;
    return out;
  };
  // A companion is not a stack item: only `b` and `d` go, and `a` and `c` keep their order.
  std::vector<ContentItem> items = {item("a", Origin::user), item("b", Origin::perf_stack),
                                    item("c", Origin::companion), item("d", Origin::perf_stack)};
  remove_perf_stack_items(items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, "a");
  EXPECT_EQ(items[1].title, "c");
}

}  // namespace
}  // namespace kavro
