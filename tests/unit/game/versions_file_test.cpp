/*
 * Checks how the version table is chosen, read and queried. The fixture writes a replacement file
 * under a scratch home and loads it through a context pointing there, so each case runs the real
 * path from JSON text to VersionsFile. Small helpers assemble that text from raw members, and a
 * C++ twin of the same data serves as the expected value. An unusable replacement must give the
 * complete built-in list, and a usable one must displace it completely. The remaining tests cover
 * the lookups: version to target, version to companion jar name, and jar name to a path in an
 * ordered list of folders.
 */
#include "core/game/versions_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/app/context.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

using Members = std::vector<std::pair<std::string, std::string>>;

// An object text from members given as key and raw JSON value.
std::string object(const Members& members) {
  // Values go in as raw JSON and nothing is escaped, so callers supply the quotes of texts
  // themselves. The opening brace makes the size 1, which is how the first member is told from
  // later ones: a=1 and b=2 give {"a": 1, "b": 2}.
  std::string out = "{";
  for (const auto& [key, value] : members) out += (out.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
  return out + "}";
}

// Works on a by-value copy, so the shared constants stay intact for the next case. A key that is
// not present leaves the list unchanged, and a misspelt key would therefore yield a valid file.
Members without(Members members, std::string_view key) {
  std::erase_if(members, [&](const auto& member) { return member.first == key; });
  return members;
}

// Replaces the value in place, keeping the member order, or appends the member when the key is
// new. Because the value is raw text, it can also smuggle in further members, which the duplicate
// label case relies on.
Members with(Members members, std::string key, std::string value) {
  for (auto& member : members)
    if (member.first == key) {
      // The early return ensures that value is moved from only once and that the append below runs
      // only when no key matched.
      member.second = std::move(value);
      return members;
    }
  members.emplace_back(std::move(key), std::move(value));
  return members;
}

// JSON form of target_nine(), in the same order as that initializer. The two must be changed
// together, or the tests expecting nine() fail.
const Members kTarget = {{"minecraft", R"("9.9")"},
                         {"label", R"("Nine")"},
                         {"loaders", R"(["fabric"])"},
                         {"fabric_loader", R"("0.1.0")"},
                         {"perf_manifest", R"("perf-9.9.json")"},
                         {"companion_jar", R"("c-9.9.jar")"},
                         {"java_major", "17"},
                         {"data_version", "100"}};
// JSON form of the companion in nine(). None of its versions is the target's 9.9, so the two lists
// do not overlap here.
const Members kCompanion = {{"jar", R"("c-old.jar")"}, {"minecraft", R"(["9.1", "9.2"])"}};

// A replacement file with one target and one companion, the given members changed.
std::string file_with(const Members& target, const Members& companion = kCompanion,
                      std::string default_version = R"("9.9")") {
  // The default is raw JSON as well, hence the quotes inside the default argument. Both lists get
  // exactly one element.
  return object({{"default", default_version},
                 {"targets", "[" + object(target) + "]"},
                 {"companions", "[" + object(companion) + "]"}});
}

Target target_nine() { return Target{"9.9", "Nine", {"fabric"}, "0.1.0", "perf-9.9.json", "c-9.9.jar", 17, 100}; }
// The value expected when file_with(kTarget) is loaded unchanged.
VersionsFile nine() { return VersionsFile{"9.9", {target_nine()}, {Companion{"c-old.jar", {"9.1", "9.2"}}}}; }

// Gives each test its own home folder, with no replacement file in it until load_with writes one.
class VersionsFileLoad : public ::testing::Test {
 protected:
  // Puts the text in the replacement's place, then loads. The file stays there afterwards, so
  // later loads in the same test see it until it is overwritten or removed.
  VersionsFile load_with(std::string_view text) {
    write_file(bundled_file(), text);
    return load_versions_file(context);
  }
  // Must name the place under the context's home where load_versions_file looks. Otherwise the
  // replacements would go unnoticed and the tests expecting the built-in list would pass for the
  // wrong reason.
  fs::path bundled_file() const { return home / "bundled" / "versions.json"; }

  // Declared before context because members are initialized in declaration order and the context's
  // initializer reads home.path().
  ScratchDir home;
  CoreContext context = [this] {
    CoreContext c;
    c.home = home.path();
    return c;
  }();
};

TEST(BuiltinVersionsFile, HoldsTheShippedTable) {
  const VersionsFile builtin = builtin_versions_file();
  EXPECT_EQ(builtin.default_version, "1.21.11");
  // Stops the test on a wrong size, since the lines below index both elements.
  ASSERT_EQ(builtin.targets.size(), 2u);
  EXPECT_EQ(builtin.targets[0], (Target{"1.21.11",
                                        "Minecraft 1.21.11",
                                        {"fabric", "vanilla"},
                                        "0.20.1",
                                        "perf-1.21.11-fabric.json",
                                        "videruzurav-1.21.11.jar",
                                        21,
                                        4671}));
  // This target carries no data version, so the field is empty rather than zero.
  EXPECT_EQ(builtin.targets[1], (Target{"1.8.9",
                                        "Minecraft 1.8.9 (Legacy Fabric)",
                                        {"fabric", "vanilla"},
                                        "0.20.1",
                                        "perf-1.8.9-fabric.json",
                                        "videruzurav-1.8.9.jar",
                                        8,
                                        std::nullopt}));
  // Vector equality also compares order, which matters because companion lookup takes the first
  // match. Each jar is named after the last version it lists: the 1.21.8 jar serves 1.21.6, 1.21.7
  // and 1.21.8.
  const std::vector<Companion> companions = {{"videruzurav-1.20.1.jar", {"1.20", "1.20.1"}},
                                             {"videruzurav-1.20.2.jar", {"1.20.2"}},
                                             {"videruzurav-1.20.4.jar", {"1.20.3", "1.20.4"}},
                                             {"videruzurav-1.20.6.jar", {"1.20.5", "1.20.6"}},
                                             {"videruzurav-1.21.1.jar", {"1.21", "1.21.1"}},
                                             {"videruzurav-1.21.3.jar", {"1.21.2", "1.21.3"}},
                                             {"videruzurav-1.21.4.jar", {"1.21.4"}},
                                             {"videruzurav-1.21.5.jar", {"1.21.5"}},
                                             {"videruzurav-1.21.8.jar", {"1.21.6", "1.21.7", "1.21.8"}},
                                             {"videruzurav-1.21.10.jar", {"1.21.9", "1.21.10"}}};
  EXPECT_EQ(builtin.companions, companions);
}

// One context is used throughout, so a result remembered from an earlier call would fail here: the
// list goes from built-in to replacement and back as the file appears and disappears.
TEST_F(VersionsFileLoad, WithoutAReplacementTheBuiltinListIsUsedAndChangesTakeEffectAtTheNextCall) {
  EXPECT_EQ(load_versions_file(context), builtin_versions_file());
  EXPECT_EQ(load_with(file_with(kTarget)), nine());
  // The path must be free before a folder can be created there.
  fs::remove(bundled_file());
  EXPECT_EQ(load_versions_file(context), builtin_versions_file());
  // A folder in the file's place cannot be read.
  fs::create_directories(bundled_file());
  EXPECT_EQ(load_versions_file(context), builtin_versions_file());
}

TEST_F(VersionsFileLoad, AnInvalidReplacementLeavesTheBuiltinList) {
  const std::string valid = file_with(kTarget);
  // Most cases spoil one thing in an otherwise valid file, so a failure points at one rule. The
  // empty target list in some of them is itself allowed. 4294967296 is 2^32, one more than 32
  // unsigned bits hold. The "two labels" value expands to "label": "A", "label": "B", a repeated
  // key. Companions may be left out but not be null.
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"white space only", " \t\r\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + valid},
      {"not JSON", "targets: []"},
      {"text after the value", valid + " x"},
      {"a second value", valid + "{}"},
      {"form feed after the value", valid + "\f"},
      {"no default", object({{"targets", "[]"}})},
      {"no targets", object({{"default", R"("9.9")"}})},
      {"null default", object({{"default", "null"}, {"targets", "[]"}})},
      {"null targets", object({{"default", R"("9.9")"}, {"targets", "null"}})},
      {"null companions", object({{"default", R"("9.9")"}, {"targets", "[]"}, {"companions", "null"}})},
      {"target without minecraft", file_with(without(kTarget, "minecraft"))},
      {"target without label", file_with(without(kTarget, "label"))},
      {"target without loaders", file_with(without(kTarget, "loaders"))},
      {"target without fabric_loader", file_with(without(kTarget, "fabric_loader"))},
      {"target without perf_manifest", file_with(without(kTarget, "perf_manifest"))},
      {"target without companion_jar", file_with(without(kTarget, "companion_jar"))},
      {"target without java_major", file_with(without(kTarget, "java_major"))},
      {"companion without jar", file_with(kTarget, without(kCompanion, "jar"))},
      {"companion without minecraft", file_with(kTarget, without(kCompanion, "minecraft"))},
      {"java_major 21.0", file_with(with(kTarget, "java_major", "21.0"))},
      {"java_major 2.1e1", file_with(with(kTarget, "java_major", "2.1e1"))},
      {"java_major -1", file_with(with(kTarget, "java_major", "-1"))},
      {"java_major as text", file_with(with(kTarget, "java_major", R"("21")"))},
      {"java_major 4294967296", file_with(with(kTarget, "java_major", "4294967296"))},
      {"java_major null", file_with(with(kTarget, "java_major", "null"))},
      {"data_version -1", file_with(with(kTarget, "data_version", "-1"))},
      {"data_version 4671.5", file_with(with(kTarget, "data_version", "4671.5"))},
      {"label null", file_with(with(kTarget, "label", "null"))},
      {"a loader that is no text", file_with(with(kTarget, "loaders", R"(["fabric", 1])"))},
      {"two labels", file_with(with(kTarget, "label", R"("A", "label": "B")"))},
      {"two defaults", object({{"default", R"("9.9")"}, {"default", R"("9.8")"}, {"targets", "[]"}})},
      {"top level is a list of the wrong values", R"(["9.9", "not a list"])"},
  };
  // Comparing with the complete built-in list also shows that no valid part of a rejected file is
  // kept.
  for (const auto& [name, text] : cases) EXPECT_EQ(load_with(text), builtin_versions_file()) << name;
}

TEST_F(VersionsFileLoad, AValidReplacementIsTakenAsItIs) {
  // Applies one edit to a fresh copy of the target and wraps it in the same default and companion
  // as nine(), so an expectation states only what differs.
  const auto target_with = [](auto edit) {
    Target t = target_nine();
    edit(t);
    return VersionsFile{"9.9", {t}, {Companion{"c-old.jar", {"9.1", "9.2"}}}};
  };
  // Shows what the reader tolerates. Absent companions give an empty list, and a data_version that
  // is null or absent gives no value. 4294967295 is 2^32 - 1, the largest java_major accepted.
  // Unknown members are ignored at the top level, in targets and in companions, and JSON white
  // space may surround the value.
  const std::pair<std::string, VersionsFile> cases[] = {
      {object({{"default", R"("9.9")"}, {"targets", "[" + object(kTarget) + "]"}}),
       VersionsFile{"9.9", {target_nine()}, {}}},
      {object({{"default", R"("0.0")"}, {"targets", "[]"}}), VersionsFile{"0.0", {}, {}}},
      {file_with(with(kTarget, "data_version", "null")), target_with([](Target& t) { t.data_version.reset(); })},
      {file_with(without(kTarget, "data_version")), target_with([](Target& t) { t.data_version.reset(); })},
      {file_with(with(kTarget, "java_major", "4294967295")),
       target_with([](Target& t) { t.java_major = 4294967295u; })},
      {file_with(with(kTarget, "loaders", R"(["anything", "Fabric"])")), target_with([](Target& t) {
         // Loader names are not checked against a known set, and their case is kept.
         t.loaders = {"anything", "Fabric"};
       })},
      {file_with(with(kTarget, "extra", R"({"deep": [null, 1.5]})"), with(kCompanion, "x", "null")) + " \r\n\t",
       nine()},
      {"\n" + object({{"schema", "99"},
                      {"default", R"("9.9")"},
                      {"targets", "[" + object(kTarget) + "]"},
                      {"companions", "[" + object(kCompanion) + "]"},
                      {"notes", R"("x")"}}),
       nine()},
      // Records may be written as arrays of their values in declaration order.
      {R"(["9.9", [["9.9", "Nine", ["fabric"], "0.1.0", "perf-9.9.json", "c-9.9.jar", 17, 100]], [["c-old.jar", ["9.1", "9.2"]]]])",
       nine()},
  };
  // These cases have no names, so the JSON text itself identifies a failure.
  for (const auto& [text, expected] : cases) EXPECT_EQ(load_with(text), expected) << text;
}

TEST_F(VersionsFileLoad, AReplacementTakesThePlaceOfTheWholeBuiltinList) {
  const VersionsFile loaded = load_with(file_with(kTarget, kCompanion, R"("1.2.3")"));
  EXPECT_EQ(loaded.default_version, "1.2.3");  // no rule ties the default to a target
  // This version and the 1.20.1 below are in the built-in list, so finding either would mean the
  // two lists had been merged.
  EXPECT_EQ(find_target(loaded, "1.21.11"), nullptr);
  EXPECT_EQ(companion_jar_for(loaded, "1.20.1"), std::nullopt);
  // Guards the dereference on the next line.
  ASSERT_NE(find_target(loaded, "9.9"), nullptr);
  EXPECT_EQ(find_target(loaded, "9.9")->label, "Nine");
}

TEST(FindTarget, MatchesWholeTextsExactlyAndTheFirstWins) {
  const VersionsFile builtin = builtin_versions_file();
  // The expected values are addresses inside builtin, because find_target returns a pointer into
  // the file it is given, not to a copy. Such a pointer is valid only while that file lives and
  // its targets are not reallocated.
  const std::pair<std::string, const Target*> cases[] = {
      {"1.21.11", &builtin.targets[0]},
      {"1.8.9", &builtin.targets[1]},
      {"1.21", nullptr},
      {"1.21.1", nullptr},
      {"1.21.11 ", nullptr},
      {" 1.21.11", nullptr},
      {"1.21.110", nullptr},
      {"", nullptr},
      {"1.20.1", nullptr},  // companions are no targets
  };
  for (const auto& [version, expected] : cases) EXPECT_EQ(find_target(builtin, version), expected) << version;

  // Both targets get the same version, so only their position can decide which is found.
  VersionsFile twice{"x", {target_nine(), target_nine()}, {}};
  twice.targets[0].minecraft = "1.21-Pre1";
  twice.targets[1].minecraft = "1.21-Pre1";
  twice.targets[1].label = "second";
  EXPECT_EQ(find_target(twice, "1.21-Pre1"), &twice.targets[0]);
  // Differs from the stored text only in the case of one letter, which is enough for no match.
  EXPECT_EQ(find_target(twice, "1.21-pre1"), nullptr);
  EXPECT_EQ(find_target(VersionsFile{}, "1.21.11"), nullptr);
}

TEST(CompanionJarFor, TakesTheTargetFirstThenTheFirstCompanionListingTheVersion) {
  const VersionsFile builtin = builtin_versions_file();
  // The jar's name need not contain the version asked for: 1.20 is served by the 1.20.1 jar.
  // 1.21.1 and 1.21.10 lead to different jars, so a shared prefix does not count as a match.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1.21.11", "videruzurav-1.21.11.jar"},
      {"1.8.9", "videruzurav-1.8.9.jar"},
      {"1.20", "videruzurav-1.20.1.jar"},
      {"1.21.7", "videruzurav-1.21.8.jar"},
      {"1.21.10", "videruzurav-1.21.10.jar"},
      {"1.21.1", "videruzurav-1.21.1.jar"},
      {"1.19.4", std::nullopt},
      {"1.21.8 ", std::nullopt},
  };
  for (const auto& [version, jar] : cases) EXPECT_EQ(companion_jar_for(builtin, version), jar) << version;

  // 9.9 is both the target and listed by first.jar, so it shows that targets come first. 9.1 is
  // listed by both companions, so it shows that the earlier one wins.
  const VersionsFile overlapping{"9.9", {target_nine()}, {{"first.jar", {"9.9", "9.1"}}, {"second.jar", {"9.1"}}}};
  EXPECT_EQ(companion_jar_for(overlapping, "9.9"), "c-9.9.jar");
  EXPECT_EQ(companion_jar_for(overlapping, "9.1"), "first.jar");
}

TEST(FindCompanionJar, TheEarliestFolderHoldingAnEntryOfThatNameWins) {
  ScratchDir scratch;
  const fs::path a = scratch / "a", b = scratch / "b", c = scratch / "c", missing = scratch / "missing";
  // This folder exists but holds no mod.jar, unlike the missing one, which is not created at all.
  // The search must pass over both.
  fs::create_directories(a);
  write_file(b / "mod.jar", "b");
  write_file(c / "mod.jar", "c");
  fs::create_directories(a / "folder.jar");
  // The link's destination does not exist, so the entry is present in the folder but leads
  // nowhere.
  fs::create_symlink(scratch / "nowhere", a / "dangling.jar");
  write_file(c / "dangling.jar", "c");

  EXPECT_EQ(find_companion_jar({}, "mod.jar"), std::nullopt);
  EXPECT_EQ(find_companion_jar({missing, a, b, c}, "mod.jar"), b / "mod.jar");
  // With the folders swapped the other file wins, so the order of the argument decides.
  EXPECT_EQ(find_companion_jar({c, b}, "mod.jar"), c / "mod.jar");
  EXPECT_EQ(find_companion_jar({missing, a}, "mod.jar"), std::nullopt);
  // The entry need not be a regular file: a folder of that name is returned as well.
  EXPECT_EQ(find_companion_jar({a}, "folder.jar"), a / "folder.jar");
  // Joining a folder with an empty name yields a path to that folder, which exists, so an
  // existence check alone would report a match.
  EXPECT_EQ(find_companion_jar({a, b}, ""), std::nullopt);  // not the folder itself
  // The dangling link in the first folder does not count as a hit, and the search goes on to the
  // real file in the second.
  EXPECT_EQ(find_companion_jar({a, c}, "dangling.jar"), c / "dangling.jar");
  // An absolute name stands for itself, whatever the folder.
  EXPECT_EQ(find_companion_jar({missing}, (b / "mod.jar").string()), b / "mod.jar");
}

}  // namespace
}  // namespace kavro
