/*
 * Feeds the readers of the game's JSON documents both recorded real documents and short inline
 * ones, and checks the records that come out or the exact error. The real documents also pass into
 * later stages: id lists and cache text for the manifest, download lists for assets, lookup and
 * file layout for Java runtimes. Fixtures are read from disk, and tests that write files do so
 * below a scratch directory of their own. In the last groups, names taken from a document either
 * turn into paths below a home folder or are refused. Marking runtime executables needs its order:
 * plan the layout, put the files in place, then set the bits.
 */
#include "core/game/mojang.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "core/base/hash.hpp"
#include "core/game/libraries.hpp"
#include "core/platform/platform.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

// The root comes from a macro that the build has to define. The argument must be a relative path,
// because joining an absolute one with operator/ would replace the root.
std::string fixture(std::string_view relative) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / relative); }

// std::get throws std::bad_variant_access when the entry is a plain string, so a wrong index ends
// the test with an exception. The reference points into the argument passed in, so the decoded
// document has to outlive it.
const ConditionalArgument& conditional(const Argument& argument) { return std::get<ConditionalArgument>(argument); }

// Everything but the id keeps its default. Comparing a decoded file with this record as a whole
// therefore also shows that no other field was filled in.
VersionJson version_with_id(std::string id) {
  VersionJson version;
  version.id = std::move(id);
  return version;
}

// ---------------------------------------------------------------------------------------------------------------
// Real documents.

TEST(RealDocuments, ModernVersionFile) {
  // Stopping with ASSERT is needed here, since the lines below dereference the result. The same
  // pattern recurs in the other tests: ASSERT before a dereference or a fixed index, EXPECT for
  // independent values.
  auto version = decode_version_json(fixture("mojang/version_1.20.1.json"));
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(version->id, "1.20.1");
  EXPECT_EQ(version->type, "release");
  EXPECT_EQ(version->main_class, "net.minecraft.client.main.Main");
  // The modern form has an arguments block and no minecraftArguments string; the legacy test below
  // finds exactly the reverse. An optional field that the document leaves out stays empty and is
  // not turned into an empty string.
  EXPECT_FALSE(version->inherits_from);
  EXPECT_FALSE(version->minecraft_arguments);
  EXPECT_EQ(version->assets, "5");
  EXPECT_EQ(version->libraries.size(), 88u);

  ASSERT_TRUE(version->arguments);
  const Arguments& arguments = *version->arguments;
  // Both sizes are asserted because the checks below index straight into the lists: game entries
  // 22 and 23, and jvm entries 2 and 10. A list mixes plain strings and conditional entries in
  // document order, so an index counts both kinds.
  ASSERT_EQ(arguments.game.size(), 28u);
  ASSERT_EQ(arguments.jvm.size(), 11u);
  EXPECT_EQ(std::get<std::string>(arguments.game[0]), "--username");
  const ConditionalArgument& demo = conditional(arguments.game[22]);
  // The flag next to the texts records how the value was written: true for a bare string, false
  // for a JSON array. One text alone does not tell them apart, so "--demo" is {{"--demo"}, true}
  // while the four window size texts of the next entry carry false.
  EXPECT_EQ(demo.value, (StringOrList{{"--demo"}, true}));
  ASSERT_EQ(demo.rules.size(), 1u);
  EXPECT_EQ(demo.rules[0].features, (std::map<std::string, bool>{{"is_demo_user", true}}));
  EXPECT_EQ(conditional(arguments.game[23]).value,
            (StringOrList{{"--width", "${resolution_width}", "--height", "${resolution_height}"}, false}));
  const ConditionalArgument& xss = conditional(arguments.jvm[2]);
  // The members of OsRule are given by position: the name comes first and the version pattern
  // last. Here only the middle one is set, so the rule depends on neither the system's name nor
  // its version.
  EXPECT_EQ(xss.rules[0].os, (OsRule{std::nullopt, "x86", std::nullopt}));
  EXPECT_EQ(std::get<std::string>(arguments.jvm[10]), "${classpath}");

  EXPECT_EQ(
      version->asset_index,
      (AssetIndexRef{"5", "0c8375b5fa13127620776dbb498a4cbcc833f2f4", 413067,
                     "https://piston-meta.mojang.com/v1/packages/0c8375b5fa13127620776dbb498a4cbcc833f2f4/5.json"}));
  EXPECT_EQ(
      version->downloads->client,
      (Artifact{std::nullopt, "0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838", 23028853,
                "https://piston-data.mojang.com/v1/objects/0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838/client.jar"}));
  EXPECT_EQ(version->java_version, (JavaVersionRef{"java-runtime-gamma", 17}));
  ASSERT_TRUE(version->logging && version->logging->client);
  EXPECT_EQ(version->logging->client->argument, "-Dlog4j.configurationFile=${path}");
  EXPECT_EQ(version->logging->client->file.id, "client-1.12.xml");
  EXPECT_EQ(version->logging->client->file.size, 888u);

  // In this style the natives are a library of their own: the name ends in a natives-linux
  // classifier, a rule limits the entry to linux, and the jar is the ordinary artifact. The
  // natives map is therefore absent, unlike in the 1.12.2 file, where one library carries a map
  // and a set of classifier jars.
  const Library& natives = version->libraries[46];
  EXPECT_EQ(natives.name, "org.lwjgl:lwjgl-jemalloc:3.3.1:natives-linux");
  ASSERT_TRUE(natives.rules);
  EXPECT_EQ(*natives.rules, (std::vector<Rule>{Rule{RuleAction::allow, OsRule{"linux", {}, {}}, std::nullopt}}));
  EXPECT_EQ(natives.downloads->artifact->path, "org/lwjgl/lwjgl-jemalloc/3.3.1/lwjgl-jemalloc-3.3.1-natives-linux.jar");
  EXPECT_FALSE(natives.natives);
}

TEST(RealDocuments, LegacyVersionFileWithNatives) {
  auto version = decode_version_json(fixture("mojang/version_1.12.2.json"));
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(version->id, "1.12.2");
  EXPECT_FALSE(version->arguments);
  // The legacy arguments stay one unsplit string, and the ${...} placeholders are kept as they
  // stand. Decoding neither fills them in nor cuts the string at its spaces.
  EXPECT_EQ(version->minecraft_arguments,
            "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir "
            "${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} "
            "--userType ${user_type} --versionType ${version_type}");
  ASSERT_EQ(version->libraries.size(), 39u);
  const Library& platform = version->libraries[30];
  EXPECT_EQ(platform.name, "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209");
  // The map leads from a system name to a classifier, and that classifier is the key into
  // downloads->classifiers. For windows the path is "windows", then "natives-windows", then the
  // artifact whose digest is checked below.
  EXPECT_EQ(platform.natives, (std::map<std::string, std::string>{
                                  {"linux", "natives-linux"}, {"osx", "natives-osx"}, {"windows", "natives-windows"}}));
  ASSERT_TRUE(platform.downloads && platform.downloads->classifiers);
  EXPECT_EQ(platform.downloads->classifiers->size(), 3u);
  EXPECT_EQ(platform.downloads->classifiers->at("natives-windows").sha1, "b84d5102b9dbfabfeb5e43c7e2828d98a7fc80e0");
  // Comparing vectors also checks the order of the rules: the allow without conditions stays ahead
  // of the disallow for osx. A reader that sorted or merged rules would fail here.
  EXPECT_EQ(*platform.rules, (std::vector<Rule>{Rule{RuleAction::allow, std::nullopt, std::nullopt},
                                                Rule{RuleAction::disallow, OsRule{"osx", {}, {}}, std::nullopt}}));
  EXPECT_EQ(version->java_version, (JavaVersionRef{"jre-legacy", 8}));
}

TEST(RealDocuments, FabricProfile) {
  auto profile = decode_version_json(fixture("fabric/fabric-loader-0.16.10-1.21.4_profile.json"));
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(profile->id, "fabric-loader-0.16.10-1.21.4");
  EXPECT_EQ(profile->inherits_from, "1.21.4");
  EXPECT_EQ(profile->main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  // The game list is empty and the jvm list holds one plain string. The space after the equals
  // sign and the one at the end belong to the value, so a reader that trimmed strings would change
  // the argument.
  EXPECT_EQ(profile->arguments, (Arguments{{}, {Argument{"-DFabricMcEmu= net.minecraft.client.main.Main "}}}));
  ASSERT_EQ(profile->libraries.size(), 8u);
  // Fabric puts the repository url, digest and size on the library itself rather than in a
  // downloads block. The last library of the profile shows that digest and size may both be
  // missing while the url is present, so code using these entries can't count on having a digest.
  EXPECT_EQ(profile->libraries[0],
            (Library{"org.ow2.asm:asm:9.7.1", std::nullopt, "https://maven.fabricmc.net/",
                     "f0ed132a49244b042cd0e15702ab9f2ce3cc8436", 126093, std::nullopt, std::nullopt}));
  EXPECT_EQ(
      profile->libraries[7],
      (Library{"net.fabricmc:fabric-loader:0.16.10", std::nullopt, "https://maven.fabricmc.net/", {}, {}, {}, {}}));
  // The profile lacks these parts although it names a version to inherit from. Decoding looks at
  // one document alone and does not fill gaps from the parent.
  EXPECT_FALSE(profile->asset_index || profile->downloads || profile->java_version || profile->logging);
}

TEST(RealDocuments, ManifestAndItsCacheCopy) {
  auto manifest = decode_version_manifest(fixture("mojang/version_manifest_v2.json"));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->latest, (Latest{"26.2", "26.3-snapshot-9"}));
  ASSERT_EQ(manifest->versions.size(), 907u);
  EXPECT_EQ(manifest->versions.back(),
            (ManifestEntry{"rd-132211", "old_alpha",
                           "https://piston-meta.mojang.com/v1/packages/d090f5d3766a28425316473d9ab6c37234d48b02/"
                           "rd-132211.json",
                           "d090f5d3766a28425316473d9ab6c37234d48b02", "2009-05-13T20:11:00+00:00"}));
  // With false only the entries of type release are listed, 102 of the 907; with true all of them
  // are. The order of the document is kept, so the first id of the filtered list is 26.2, the same
  // id that latest names as the release.
  EXPECT_EQ(manifest_version_ids(*manifest, false).size(), 102u);
  EXPECT_EQ(manifest_version_ids(*manifest, true).size(), 907u);
  EXPECT_EQ(manifest_version_ids(*manifest, false).front(), "26.2");
  // An unknown id gives a null pointer and not an error, so callers have to test the result before
  // they use it. ASSERT_NE does that here for the dereference on the next line.
  ASSERT_NE(find_manifest_entry(*manifest, "1.20.1"), nullptr);
  EXPECT_EQ(find_manifest_entry(*manifest, "1.20.1")->type, "release");
  EXPECT_EQ(find_manifest_entry(*manifest, "1.20.99"), nullptr);

  // The copy holds only the record's keys; its digest was worked out from the sample with an independent writer.
  const std::string copy = manifest_cache_text(*manifest);
  // The length is compared before the digest because it gives a first hint when the text changes.
  // The digest covers every byte, so a different key order, indent, escape or final line break
  // fails the test, though it can't tell where the difference lies.
  EXPECT_EQ(copy.size(), 256893u);
  EXPECT_EQ(sha1_hex(copy), "7393e764eda2463f3996db707a4e09fbec1e2045");
  const std::string head =
      "{\n"
      "  \"latest\": {\n"
      "    \"release\": \"26.2\",\n"
      "    \"snapshot\": \"26.3-snapshot-9\"\n"
      "  },\n"
      "  \"versions\": [\n"
      "    {\n"
      "      \"id\": \"26.3-snapshot-9\",\n"
      "      \"type\": \"snapshot\",\n"
      "      \"url\": \"https://piston-meta.mojang.com/v1/packages/cc88c84a24aa6e73ec4b0c7b2237a36056b23563/"
      "26.3-snapshot-9.json\",\n"
      "      \"sha1\": \"cc88c84a24aa6e73ec4b0c7b2237a36056b23563\",\n"
      "      \"releaseTime\": \"2026-08-17T11:46:16+00:00\"\n"
      "    },\n"
      "    {\n  ";
  // This repeats part of what the digest covers, but in readable form: on a mismatch the two texts
  // are printed side by side. The sample runs into the second entry, so it also covers the
  // separator between entries.
  EXPECT_EQ(copy.substr(0, head.size()), head);
}

TEST(RealDocuments, AssetIndex) {
  const std::string bytes = fixture("mojang/asset_index_1.12.json");
  EXPECT_EQ(sha1_hex(bytes), "a21e1ded1a24ea1548dd8db0cf30b6acb02655a9");  // the published file, byte for byte
  auto index = decode_asset_index(bytes);
  ASSERT_TRUE(index) << index.error().text();
  // Names are counted here, not contents. The index has 1305 names, 15 of which repeat a content
  // already listed, so the download list further down has 1305 - 15 = 1290 entries.
  EXPECT_EQ(index->objects.size(), 1305u);
  EXPECT_FALSE(index->map_to_resources);
  EXPECT_FALSE(index->virtual_);
  EXPECT_EQ(index->objects.at("icons/icon_16x16.png"), (AssetObject{"5ff04807c356f1beed0b86ccf659b44b9983e3fa", 781}));

  test::ScratchDir home;
  auto downloads = asset_object_downloads(*index, home.path(), "https://resources.download.minecraft.net");
  ASSERT_TRUE(downloads);
  EXPECT_EQ(downloads->size(), 1290u);  // 15 names share their content with another name
  std::uint64_t bytes_total = 0;
  // The size of a download is optional, and the dereference relies on asset downloads having one.
  // Each distinct content is in the list once, so the total is what has to be fetched and not the
  // sum over all names.
  for (const FileDownload& d : *downloads) bytes_total += *d.size;
  EXPECT_EQ(bytes_total, 129367550u);
  const auto icon = std::find_if(downloads->begin(), downloads->end(), [](const FileDownload& d) {
    return d.sha1 == "5ff04807c356f1beed0b86ccf659b44b9983e3fa";
  });
  ASSERT_NE(icon, downloads->end());
  // The first two digits of the hash name the folder, in the url as well as on disk: 5ff04807...
  // goes to 5f/5ff04807.... The asset's own name, icons/icon_16x16.png, shows up in neither.
  EXPECT_EQ(*icon, (FileDownload{"https://resources.download.minecraft.net/5f/5ff04807c356f1beed0b86ccf659b44b9983e3fa",
                                 home / "assets/objects/5f/5ff04807c356f1beed0b86ccf659b44b9983e3fa", 781,
                                 "5ff04807c356f1beed0b86ccf659b44b9983e3fa"}));
}

TEST(RealDocuments, RuntimeIndexForBothProfiles) {
  auto index = decode_runtime_index(fixture("mojang/java_runtime_all.json"));
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_EQ(index->size(), 8u);

  // The lookup takes two steps: the platform selects one of the index's 8 entries, then the
  // component name selects a runtime within it. The same index serves both platforms, so one
  // machine can test the choice for either.
  auto windows = find_runtime(*index, windows_platform(), "jre-legacy");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->version.name, "8u51-cacert462b08");
  EXPECT_EQ(windows->manifest,
            (RuntimeManifestRef{"03828bb8455f3cef94869286a0d941dd16933239", 80031,
                                "https://piston-meta.mojang.com/v1/packages/03828bb8455f3cef94869286a0d941dd16933239/"
                                "manifest.json"}));
  auto linux_gamma = find_runtime(*index, linux_platform(), "java-runtime-gamma");
  ASSERT_TRUE(linux_gamma);
  EXPECT_EQ(linux_gamma->version.name, "17.0.15");
  EXPECT_EQ(linux_gamma->manifest.sha1, "71651340afda9fe593026fa7c56b1d9e2dbc1292");

  // Listed with an empty list, not listed at all, and an unknown platform.
  for (const auto& [platform, component] : std::vector<std::pair<const Platform*, std::string>>{
           {&linux_platform(), "minecraft-java-exe"}, {&linux_platform(), "jre-modern"}}) {
    auto missing = find_runtime(*index, *platform, component);
    ASSERT_FALSE(missing);
    // Both cases end in the same message, so a caller need not tell an empty list from a missing
    // key. An empty list must not be read as a runtime without data.
    EXPECT_EQ(missing.error().display(), "Mojang does not publish " + component + " for linux");
  }
  // This makes a copy, so the change to runtime_key stays out of the platform record the other
  // checks use. The key is what the lookup goes by and also what the message prints, hence "for
  // solaris".
  Platform elsewhere = linux_platform();
  elsewhere.runtime_key = "solaris";
  EXPECT_EQ(find_runtime(*index, elsewhere, "jre-legacy").error().display(),
            "Mojang does not publish jre-legacy for solaris");
}

TEST(RealDocuments, RuntimeManifestLaidOutPerProfile) {
  auto manifest = decode_runtime_manifest(fixture("mojang/java_runtime_manifest_jre-legacy_1.8.0_202_x64.json"));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->files.size(), 391u);
  const RuntimeFile& java = manifest->files.at("bin/java");
  EXPECT_TRUE(java.executable);
  EXPECT_EQ(java.downloads->raw,
            (RuntimeArtifact{"3d20560fb5d1a49cb689c2226972e92e06d27ba6", 8464,
                             "https://launcher.mojang.com/v1/objects/3d20560fb5d1a49cb689c2226972e92e06d27ba6/java"}));
  // A link entry decodes without downloads and with the executable flag false. There is nothing to
  // fetch for it, which matters for the counts below: 88 directories and 300 files make 388, 3
  // fewer than the 391 entries, while the skipped list stays empty.
  const RuntimeFile& link = manifest->files.at("bin/ControlPanel");
  EXPECT_EQ(link.type, "link");
  EXPECT_FALSE(link.executable);
  EXPECT_FALSE(link.downloads);

  // Nothing creates this folder, and the plan does not need it: the layout is worked out from the
  // manifest, the folder's path and the platform given. That is why the Windows layout can be
  // checked on any host.
  const fs::path folder = "/home/p/runtimes/jre-legacy";
  const RuntimeLayout on_linux = plan_runtime_files(*manifest, folder, linux_platform());
  EXPECT_EQ(on_linux.directories.size(), 88u);
  ASSERT_EQ(on_linux.files.size(), 300u);
  EXPECT_TRUE(on_linux.skipped.empty());
  std::size_t executables = 0;
  std::uint64_t bytes = 0;
  for (const RuntimeFileDownload& file : on_linux.files) {
    // The flag is a bool and adds 0 or 1, so the sum is the number of files marked executable.
    executables += file.executable;
    bytes += *file.download.size;
  }
  EXPECT_EQ(executables, 79u);
  EXPECT_EQ(bytes, 235129362u);
  const auto java_file = std::find_if(on_linux.files.begin(), on_linux.files.end(), [&](const RuntimeFileDownload& f) {
    return f.download.path == folder / "bin/java";
  });
  ASSERT_NE(java_file, on_linux.files.end());
  EXPECT_TRUE(java_file->executable);
  EXPECT_EQ(java_file->download.sha1, "3d20560fb5d1a49cb689c2226972e92e06d27ba6");

  // The same 300 files are planned for Windows, but none is marked executable, even where the
  // document says so, as it does for bin/java. The flag in the layout is thus the document's flag
  // combined with the platform.
  const RuntimeLayout on_windows = plan_runtime_files(*manifest, folder, windows_platform());
  EXPECT_EQ(on_windows.files.size(), 300u);
  for (const RuntimeFileDownload& file : on_windows.files) EXPECT_FALSE(file.executable);
}

// ---------------------------------------------------------------------------------------------------------------
// Reading rules on small documents.

TEST(VersionFileReading, AcceptedShapes) {
  // The id is the one field a version file must have. Comparing whole records shows that the rest
  // stays at its default.
  auto minimal = decode_version_json(R"({"id":"x"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, version_with_id("x"));

  // A record may also be written as an array whose elements fill the fields by position, with the
  // id first. Optional fields at the end may be left off, so ["x"] equals {"id":"x"}. An array
  // that stops before a required field is refused, as DamagedFiles checks with [] and with ["c"]
  // for javaVersion.
  auto array_form = decode_version_json(R"(["x"])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, version_with_id("x"));

  // White space is accepted on both sides of the document. Anything else after the closing brace
  // is an error, which DamagedFiles covers with a second object.
  auto trailing_space = decode_version_json("\n {\"id\":\"x\"} \n\r\t\n");
  ASSERT_TRUE(trailing_space);

  // null and a missing key are both absent; {} is present with two empty lists.
  EXPECT_FALSE(decode_version_json(R"({"id":"x","arguments":null})")->arguments);
  EXPECT_EQ(decode_version_json(R"({"id":"x","arguments":{}})")->arguments, Arguments{});
  // Logging is present in both cases, but without a client. Code that reads the client has to
  // check two levels, the logging block and the client inside it.
  EXPECT_EQ(decode_version_json(R"({"id":"x","logging":{}})")->logging, Logging{});
  EXPECT_EQ(decode_version_json(R"({"id":"x","logging":{"client":null}})")->logging, Logging{});
  EXPECT_EQ(decode_version_json(R"({"id":"x","assetIndex":{"id":"a","sha1":"s","size":0,"url":"u"}})")->asset_index,
            (AssetIndexRef{"a", "s", 0, "u"}));

  // Order does not matter; unknown keys at any depth are skipped whatever their value.
  auto reordered = decode_version_json(
      R"({"releaseTime":{"deep":[1,2,{"x":null}]},"type":"release","libraries":[{"extract":{"exclude":["META-INF/"]},)"
      R"("name":"a:b:1","downloads":{"artifact":{"url":"u","size":1,"sha1":"s","extra":true},"more":[]}}],"id":"y"})");
  ASSERT_TRUE(reordered) << reordered.error().text();
  EXPECT_EQ(reordered->type, "release");
  EXPECT_EQ(reordered->libraries[0].downloads->artifact, (Artifact{std::nullopt, "s", 1, "u"}));

  // An empty name is a value and not a missing field, so {"name":""} decodes to a default Library.
  // For size and rules null means absent, while "rules":[] is present and empty. A key repeated
  // inside a map such as natives is allowed and the last one wins, so windows ends as "b"; a field
  // repeated in a record is an error instead.
  auto library = decode_version_json(
      R"({"id":"x","libraries":[{"name":""},{"name":"n","size":null,"rules":null,"natives":{"windows":"a","windows":"b"}},)"
      R"({"name":"m","rules":[],"downloads":{"artifact":{"path":"","sha1":"s","size":2,"url":""}}}]})");
  ASSERT_TRUE(library) << library.error().text();
  EXPECT_EQ(library->libraries[0], Library{});
  EXPECT_EQ(library->libraries[1].natives, (std::map<std::string, std::string>{{"windows", "b"}}));
  EXPECT_FALSE(library->libraries[1].size);
  EXPECT_FALSE(library->libraries[1].rules);
  EXPECT_EQ(library->libraries[2].rules, std::vector<Rule>{});
  EXPECT_EQ(library->libraries[2].downloads->artifact->path, "");

  // Rule actions in the word and the object form, OS version patterns kept, arguments with extra keys.
  auto rules = decode_version_json(
      R"({"id":"x","libraries":[{"name":"n","rules":[{"action":{"disallow":null},"os":{"name":"osx","version":"^10\\.5"}}]}],)"
      R"("arguments":{"game":[{"rules":[],"value":[]},{"rules":[{"action":{"allow":null},"os":null,"features":null}],)"
      R"("value":"v","note":1}]}})");
  ASSERT_TRUE(rules) << rules.error().text();
  EXPECT_EQ((*rules->libraries[0].rules)[0],
            (Rule{RuleAction::disallow, OsRule{"osx", std::nullopt, "^10\\.5"}, std::nullopt}));
  // An empty array is a valid value: it gives no texts and the flag false. In the next entry null
  // for os and features counts as absent, which leaves a rule with nothing but its action.
  EXPECT_EQ(rules->arguments->game[0], Argument(ConditionalArgument{{}, StringOrList{{}, false}}));
  EXPECT_EQ(rules->arguments->game[1],
            Argument(ConditionalArgument{{Rule{RuleAction::allow, {}, {}}}, StringOrList{{"v"}, true}}));
}

struct Damaged {
  std::string text;
  std::string message;
};

// The auto parameter makes this a template, so decoders with different result types can share it.
// ASSERT_FALSE returns from this function only: the cases left in the list are not run, but the
// calling test goes on. The input is printed with each failure because all cases share the same
// source lines.
void expect_failures(const std::vector<Damaged>& cases, auto decode) {
  for (const Damaged& c : cases) {
    auto result = decode(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
    // Lines count from 1, so a zero would mean that the position was never filled in. This holds
    // for the empty document too.
    EXPECT_GT(result.error().line, 0u) << c.text;
  }
}

// Another tool rewrote Mojang's 1.21.1 file and dropped an entry's rules: the entry reads and always applies.
TEST(VersionFileReading, AnArgumentWithoutRulesAlwaysApplies) {
  std::string text = fixture("mojang/version_1.21.1.json");
  const std::string demo_rules =
      R"("rules": [
                    {
                        "action": "allow",
                        "features": {
                            "is_demo_user": true
                        }
                    }
                ],
                "value": "--demo")";
  const std::size_t at = text.find(demo_rules);
  // The raw string has to match the fixture down to its indentation. If the fixture is ever
  // reformatted, find returns npos and the replace would throw; this check fails with a clear
  // cause instead.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, demo_rules.size(), R"("value": "--demo")");
  auto version = decode_version_json(text);
  ASSERT_TRUE(version) << version.error().message;
  ASSERT_TRUE(version->arguments);
  // get_if gives null for plain string arguments, so the search passes over them. The entry has to
  // be found by its text, since the test wants it to remain a conditional entry and not become a
  // plain string.
  const auto demo = std::find_if(version->arguments->game.begin(), version->arguments->game.end(), [](const auto& a) {
    const auto* conditional = std::get_if<ConditionalArgument>(&a);
    return conditional && conditional->value.texts == std::vector<std::string>{"--demo"};
  });
  ASSERT_NE(demo, version->arguments->game.end());
  const auto& entry = std::get<ConditionalArgument>(*demo);
  // A missing rules key reads as an empty list, and an empty list allows the argument even in a
  // default context. "rules":null is not treated this way: DamagedFiles expects it to be refused.
  EXPECT_TRUE(entry.rules.empty());
  EXPECT_TRUE(rules_allow(entry.rules, RuleContext{}));
}

TEST(VersionFileReading, DamagedFiles) {
  // An argument may be a string or an object, and when neither form fits, the reader reports only
  // that. The actual cause deeper inside, such as a misspelled action or a number among the texts,
  // is not named. Broken syntax is the exception: a missing comma still gets its own message, as
  // the last case shows.
  const std::string argument = "data did not match any variant of untagged enum Argument";
  // These two wrap a fragment as the single element of its list in an otherwise valid file, so the
  // error can only come from the fragment.
  const auto game = [](std::string element) { return R"({"id":"x","arguments":{"game":[)" + element + "]}}"; };
  const auto library = [](std::string body) { return R"({"id":"x","libraries":[)" + body + "]}"; };
  // Some cases sit right at a limit. 4294967296 is 2^32, one more than a u32 holds; 17.0 is
  // refused for its type although its value is whole. The long array has 13 elements for a record
  // of 12, so the extra one counts as trailing characters. A field given twice is an error even if
  // its first value was null. Null stands for absent only in optional fields, so lists such as
  // libraries and jvm refuse it.
  expect_failures(
      {
          {"", "EOF while parsing a value"},
          {" \n\t", "EOF while parsing a value"},
          {"{}", "missing field `id`"},
          {R"({"id":null})", "invalid type: null, expected a string"},
          {R"({"id":"x","type":null,"type":"release"})", "duplicate field `type`"},
          {R"({"id":"x"} {"id":"y"})", "trailing characters"},
          {R"(["x",null,null,null,null,[],null,null,null,null,null,null,null])", "trailing characters"},
          {"[]", "invalid length 0, expected struct VersionJson with 12 elements"},
          {"5", "invalid type: integer `5`, expected struct VersionJson"},
          {"\xEF\xBB\xBF{\"id\":\"x\"}", "expected value"},
          {R"({"id":"x","libraries":null})", "invalid type: null, expected a sequence"},
          {R"({"id":"x","arguments":{"jvm":null}})", "invalid type: null, expected a sequence"},
          {R"({"id":"x","javaVersion":{"majorVersion":17}})", "missing field `component`"},
          {R"({"id":"x","javaVersion":{"component":"c","majorVersion":17.0}})",
           "invalid type: floating point `17.0`, expected u32"},
          {R"({"id":"x","javaVersion":{"component":"c","majorVersion":4294967296}})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"id":"x","javaVersion":["c"]})", "invalid length 1, expected struct JavaVersionRef with 2 elements"},
          {R"({"id":"x","assetIndex":{"id":"a","sha1":"s","size":-1,"url":"u"}})",
           "invalid value: integer `-1`, expected u64"},
          {R"({"id":"x","assetIndex":{"id":"a","sha1":"s","size":1}})", "missing field `url`"},
          {R"({"id":"x","downloads":{}})", "missing field `client`"},
          {R"({"id":"x","downloads":[]})", "invalid length 0, expected struct VersionDownloads with 1 element"},
          {R"({"id":"x","logging":{"client":{"file":{"id":"i","sha1":"s","size":1,"url":"u"}}}})",
           "missing field `argument`"},
          {R"({"id":"x","logging":{"client":{"argument":"a","file":["i","s"]}}})",
           "invalid length 2, expected struct LoggingFile with 4 elements"},
          {R"({"id":"x","logging":{"client":{"argument":"a","file":{"id":"i","sha1":"s","size":1.5,"url":"u"}}}})",
           "invalid type: floating point `1.5`, expected u64"},
          {R"({"id":"x","logging":{"client":{"argument":"a","file":null}}})",
           "invalid type: null, expected struct LoggingFile"},
          {library(R"({"downloads":{}})"), "missing field `name`"},
          {library(R"({"name":"n","name":"n"})"), "duplicate field `name`"},
          {library(R"({"name":"n","size":-1})"), "invalid value: integer `-1`, expected u64"},
          {library(R"({"name":"n","size":1.5})"), "invalid type: floating point `1.5`, expected u64"},
          {library(R"({"name":"n","downloads":{"artifact":{"sha1":"s","size":null,"url":"u"}}})"),
           "invalid type: null, expected u64"},
          {library(R"({"name":"n","downloads":{"artifact":{"sha1":"s","size":1}}})"), "missing field `url`"},
          {library(R"({"name":"n","downloads":{"classifiers":{"c":null}}})"),
           "invalid type: null, expected struct Artifact"},
          {library(R"({"name":"n","rules":[{"action":"Allow"}]})"),
           "unknown variant `Allow`, expected `allow` or `disallow`"},
          {library(R"({"name":"n","rules":[{"os":{"name":"osx"}}]})"), "missing field `action`"},
          {library(R"({"name":"n","rules":[{"action":"allow","features":{"is_demo_user":"yes"}}]})"),
           "invalid type: string \"yes\", expected a boolean"},
          {library(R"({"name":"n","rules":[{"action":"allow","os":{"name":"a","name":"b"}}]})"),
           "duplicate field `name`"},
          {library(R"({"name":"n","rules":[[]]})"), "invalid length 0, expected struct Rule with 3 elements"},
          {library(R"(["n","d"])"), "invalid type: string \"d\", expected struct LibraryDownloads"},
          {game("5"), argument},
          {game("true"), argument},
          {game("null"), argument},
          {game(R"(["a"])"), argument},
          {game(R"({"rules":null,"value":"x"})"), argument},
          {game(R"({"rules":[{"action":"Allow"}],"value":"x"})"), argument},
          {game(R"({"rules":[{"action":"allow","features":{"a":"yes"}}],"value":"x"})"), argument},
          {game(R"({"rules":[{"action":"allow","os":{"name":1}}],"value":"x"})"), argument},
          {game(R"({"rules":[],"value":[1]})"), argument},
          {game(R"({"rules":[],"value":null})"), argument},
          {game(R"({"rules":[],"value":"x","value":"y"})"), argument},
          {game(R"({"rules":[{"action":"allow","action":"allow"}],"value":"x"})"), argument},
          {game(R"([[],"x"])"), argument},
          {game(R"({"rules":[] "value":"x"})"), "expected `,` or `}`"},
      },
      decode_version_json);
}

TEST(VersionFileReading, ParseNamesTheFile) {
  test::ScratchDir dir;
  test::write_file(dir / "1.0.json", "{}");
  auto damaged = parse_version_json(dir / "1.0.json");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ErrorKind::json);
  EXPECT_EQ(damaged.error().display(),
            "invalid JSON in " + (dir / "1.0.json").string() + ": missing field `id` at line 1 column 2");

  // A file that can't be read is an io error carrying its path, which keeps it apart from a file
  // that was read but is damaged.
  auto missing = parse_version_json(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
  EXPECT_EQ(missing.error().path(), (dir / "absent.json").string());

  // The file is called 1.1.json but holds version 1.12.2, and it still reads. The id comes from
  // the content and is not compared with the file name.
  test::write_file(dir / "1.1.json", fixture("mojang/version_1.12.2.json"));
  auto read = parse_version_json(dir / "1.1.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "1.12.2");
}

TEST(ManifestReading, DamagedDocuments) {
  // A valid latest block shared by the cases, so that their errors arise in the versions part.
  const std::string latest = R"("latest":{"release":"a","snapshot":"b"})";
  expect_failures(
      {
          {R"({"latest":{"release":"a"},"versions":[]})", "missing field `snapshot`"},
          {R"({"latest":null,"versions":[]})", "invalid type: null, expected struct Latest"},
          {"{" + latest + "}", "missing field `versions`"},
          {"{" + latest + R"(,"versions":null})", "invalid type: null, expected a sequence"},
          {"{" + latest + R"(,"versions":[{"id":"1","type":"release","url":"u","sha1":"s"}]})",
           "missing field `releaseTime`"},
          {"{" + latest + R"(,"versions":[{"id":"1","type":null,"url":"u","sha1":"s","releaseTime":"t"}]})",
           "invalid type: null, expected a string"},
          {R"({"latest":["a"],"versions":[]})", "invalid length 1, expected struct Latest with 2 elements"},
          {"[]", "invalid length 0, expected struct VersionManifest with 2 elements"},
          {R"({"latest":{"release":"a","snapshot":"b","snapshot":"c"},"versions":[]})", "duplicate field `snapshot`"},
          {"null", "invalid type: null, expected struct VersionManifest"},
      },
      decode_version_manifest);

  // An empty list is valid, while a missing or null one is an error. Callers therefore have to
  // cope with a manifest that lists no versions.
  auto empty = decode_version_manifest("{" + latest + R"(,"versions":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(manifest_version_ids(*empty, true).empty());
}

TEST(ManifestReading, TypeAndOrderOfListedVersions) {
  // Types are compared exactly, so "Release" with a capital does not count as a release and b
  // drops out of the filtered list. Repeated ids are kept in the lists, which is why a appears
  // twice, and the lookup returns the first match, the entry with u3.
  auto manifest = decode_version_manifest(R"({"latest":{"release":"b","snapshot":"c"},"versions":[)"
                                          R"({"id":"c","type":"snapshot","url":"u1","sha1":"s","releaseTime":"t"},)"
                                          R"({"id":"b","type":"Release","url":"u2","sha1":"s","releaseTime":"t"},)"
                                          R"({"id":"a","type":"release","url":"u3","sha1":"s","releaseTime":"t"},)"
                                          R"({"id":"a","type":"release","url":"u4","sha1":"s","releaseTime":"t"}]})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest_version_ids(*manifest, false), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(manifest_version_ids(*manifest, true), (std::vector<std::string>{"c", "b", "a", "a"}));
  EXPECT_EQ(find_manifest_entry(*manifest, "a")->url, "u3");
}

TEST(AssetIndexReading, ShapesAndDamage) {
  auto empty = decode_asset_index(R"({"objects":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AssetIndex{});
  // Object names are map keys, so the second "a" replaces the first instead of raising an error.
  // Size 0 is valid, as an asset may be empty.
  auto twice =
      decode_asset_index(R"({"virtual":true,"objects":{"a":{"hash":"1","size":1},"a":{"hash":"2","size":0}}})");
  ASSERT_TRUE(twice);
  EXPECT_TRUE(twice->virtual_);
  EXPECT_EQ(twice->objects.at("a"), (AssetObject{"2", 0}));

  // The virtual flag may be left out and then reads as false, but null is not accepted in its
  // place. Objects must always be there, even if empty.
  expect_failures(
      {
          {R"({"virtual":true})", "missing field `objects`"},
          {R"({"objects":{},"virtual":null})", "invalid type: null, expected a boolean"},
          {R"({"objects":{"a":{"size":1}}})", "missing field `hash`"},
          {R"({"objects":{"a":{"hash":"h","size":-5}}})", "invalid value: integer `-5`, expected u64"},
          {R"({"objects":{"a":null}})", "invalid type: null, expected struct AssetObject"},
          {R"({"objects":null})", "invalid type: null, expected a map"},
          {"null", "invalid type: null, expected struct AssetIndex"},
          {R"({"objects":{}} x)", "trailing characters"},
      },
      decode_asset_index);
}

TEST(RuntimeReading, DamagedDocuments) {
  const std::string ref = R"({"sha1":"s","size":1,"url":"u"})";
  // The first case has its damage under linux, ahead of an intact windows-x64 entry: the index is
  // decoded as a whole, so one bad platform fails it for all. The index is a map and not a record,
  // so [] is a wrong type here and not an array that is too short.
  expect_failures(
      {
          {R"({"linux":{"jre":[{"manifest":)" + ref + R"(}]},"windows-x64":{}})", "missing field `version`"},
          {R"({"windows-x64":{"jre":[{"manifest":{"sha1":"s","size":1},"version":{"name":"8"}}]}})",
           "missing field `url`"},
          {R"({"windows-x64":{"jre":null}})", "invalid type: null, expected a sequence"},
          {"[]", "invalid type: sequence, expected a map"},
      },
      decode_runtime_index);
  expect_failures(
      {
          {R"({"files":{"bin/java":{"type":"file","downloads":{}}}})", "missing field `raw`"},
          {R"({"files":{"bin/java":{"type":"file","executable":null}}})", "invalid type: null, expected a boolean"},
          {R"({"files":{"a":{"type":"file","type":"file"}}})", "duplicate field `type`"},
          {R"({"files":{"a":{"type":"file","downloads":{"raw":{"sha1":"s","size":1.5,"url":"u"}}}}})",
           "invalid type: floating point `1.5`, expected u64"},
          {"{}", "missing field `files`"},
      },
      decode_runtime_manifest);

  // A file entry needs no downloads to decode, and null counts as absent. If downloads is present,
  // though, raw is required, and other encodings such as lzma are skipped whatever they contain. A
  // missing executable key means false, and the target of a link is not kept.
  auto lenient = decode_runtime_manifest(
      R"({"files":{"a":{"type":"link","target":"b"},"b":{"type":"file"},"c":{"type":"file","downloads":null},)"
      R"("d":{"type":"file","downloads":{"lzma":{"x":1},"raw":{"sha1":"s","size":2,"url":"u"}}}}})");
  ASSERT_TRUE(lenient) << lenient.error().text();
  EXPECT_EQ(lenient->files.at("a"), (RuntimeFile{"link", false, std::nullopt}));
  EXPECT_FALSE(lenient->files.at("c").downloads);
  EXPECT_EQ(lenient->files.at("d").downloads->raw, (RuntimeArtifact{"s", 2, "u"}));
}

// ---------------------------------------------------------------------------------------------------------------
// The manifest fetch's ending and the cache copy.

const std::string kManifestText =
    R"({"latest":{"release":"1.0","snapshot":"1.1-pre"},"versions":[)"
    R"({"id":"1.1-pre","type":"snapshot","url":"https://x/1.1-pre.json","sha1":"aa","time":"t","releaseTime":"r1",)"
    R"("complianceLevel":1},{"id":"1.0","type":"release","url":"https://x/1.0.json","sha1":"bb","releaseTime":"r0"}]})";

// The time and complianceLevel keys of the first entry are gone, and the others come in a fixed
// order with two spaces of indent per level. There is no line break after the last brace; the
// tests compare the file byte for byte.
const std::string kManifestCopy =
    "{\n"
    "  \"latest\": {\n"
    "    \"release\": \"1.0\",\n"
    "    \"snapshot\": \"1.1-pre\"\n"
    "  },\n"
    "  \"versions\": [\n"
    "    {\n"
    "      \"id\": \"1.1-pre\",\n"
    "      \"type\": \"snapshot\",\n"
    "      \"url\": \"https://x/1.1-pre.json\",\n"
    "      \"sha1\": \"aa\",\n"
    "      \"releaseTime\": \"r1\"\n"
    "    },\n"
    "    {\n"
    "      \"id\": \"1.0\",\n"
    "      \"type\": \"release\",\n"
    "      \"url\": \"https://x/1.0.json\",\n"
    "      \"sha1\": \"bb\",\n"
    "      \"releaseTime\": \"r0\"\n"
    "    }\n"
    "  ]\n"
    "}";

// settle_version_manifest is handed the outcome of a fetch, so the tests pass a body or an error
// directly. The address serves as the label in error messages.
constexpr std::string_view kAddress = "https://meta.test/mc/game/version_manifest_v2.json";

TEST(ManifestCache, GoodBodyIsCachedExactly) {
  test::ScratchDir home;
  // Nothing in the test makes the cache folder, so settling has to create it along with the file.
  // The cached text is the rewritten copy and not the body that was received.
  auto manifest = settle_version_manifest(kManifestText, kAddress, home.path());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->versions.size(), 2u);
  EXPECT_EQ(test::read_file(manifest_cache_path(home.path())), kManifestCopy);
  EXPECT_EQ(manifest_cache_path(home.path()), home / "cache/version_manifest_v2.json");

  // An empty list is written as [] on one line, without a line break between the brackets.
  auto empty = decode_version_manifest(R"({"latest":{"release":"a","snapshot":"b"},"versions":[]})");
  EXPECT_EQ(manifest_cache_text(*empty),
            "{\n  \"latest\": {\n    \"release\": \"a\",\n    \"snapshot\": \"b\"\n  },\n  \"versions\": []\n}");
}

TEST(ManifestCache, FallsBackToTheCopy) {
  test::ScratchDir home;
  // This body is well-formed JSON but lacks the snapshot field. That is noticed at the brace
  // closing latest, the 25th character, which gives the column in the message below.
  const std::string broken = R"({"latest":{"release":"a"},"versions":[]})";
  const CoreError offline = CoreError::network(std::string(kAddress), "could not connect");

  // Nothing cached yet: the fetch's own error, or the body's json error labelled with the address.
  auto no_copy = settle_version_manifest(fail(offline), kAddress, home.path());
  ASSERT_FALSE(no_copy);
  EXPECT_EQ(no_copy.error().kind, ErrorKind::network);
  auto bad_body = settle_version_manifest(broken, kAddress, home.path());
  ASSERT_FALSE(bad_body);
  EXPECT_EQ(bad_body.error().display(),
            std::string("invalid JSON in ") + std::string(kAddress) + ": missing field `snapshot` at line 1 column 25");
  // Neither failure may leave a file behind. A bad body stored here would later be taken for a
  // copy to fall back on.
  EXPECT_FALSE(fs::exists(manifest_cache_path(home.path())));

  ASSERT_TRUE(settle_version_manifest(kManifestText, kAddress, home.path()));
  // By now a good copy is in place, and both kinds of failure have to return it: a body that can't
  // be decoded and a fetch that brought none. The caller gets a normal result and no sign that it
  // came from the cache.
  for (const Result<std::string>& fetched : {Result<std::string>(broken), Result<std::string>(fail(offline))}) {
    auto cached = settle_version_manifest(fetched, kAddress, home.path());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->latest.release, "1.0");
    EXPECT_EQ(test::read_file(manifest_cache_path(home.path())), kManifestCopy);  // not rewritten
  }

  // A damaged copy is no fallback: the fetch's error stands.
  test::write_file(manifest_cache_path(home.path()), "{");
  auto damaged_copy = settle_version_manifest(fail(offline), kAddress, home.path());
  ASSERT_FALSE(damaged_copy);
  // The kind is network and not json: the user learns why the fetch failed, not that the cached
  // file is damaged as well.
  EXPECT_EQ(damaged_copy.error().kind, ErrorKind::network);
}

// ---------------------------------------------------------------------------------------------------------------
// Names from documents become paths only when safe.

TEST(DocumentNames, UnsafeNamesAreRefused) {
  const fs::path home = "/h";
  // The id is used twice, as the folder and as the stem of the file, so a bad id would affect both
  // parts of the path.
  EXPECT_EQ(*version_json_path(home, "1.20.1"), fs::path("/h/versions/1.20.1/1.20.1.json"));
  EXPECT_EQ(*client_jar_path(home, "fabric-loader-0.16.10-1.21.4"),
            fs::path("/h/versions/fabric-loader-0.16.10-1.21.4/fabric-loader-0.16.10-1.21.4.jar"));
  EXPECT_EQ(*asset_index_path(home, "1.12"), fs::path("/h/assets/indexes/1.12.json"));
  EXPECT_EQ(*log_config_path(home, "client-1.12.xml"), fs::path("/h/assets/log_configs/client-1.12.xml"));
  // Upper-case digits are accepted and kept as written, in the folder 5F as well as in the file
  // name. The path is not brought to lower case.
  EXPECT_EQ(*asset_object_path(home, "5FF04807c356f1beed0b86ccf659b44b9983e3fa"),
            fs::path("/h/assets/objects/5F/5FF04807c356f1beed0b86ccf659b44b9983e3fa"));

  // Backslash and colon are refused on every platform, since they separate paths or name drives on
  // Windows. The last name contains a zero byte; it needs the explicit length of 3, because a
  // string built from the plain literal would end after "a". The empty name, "." and ".." have no
  // forbidden character in the middle and need to be caught on their own.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "c:x", std::string("a\0b", 3)}) {
    // The four functions have the same signature, which lets one list of pointers hold them. A new
    // path function with that signature can be added here to get the same checks.
    for (auto* make : {&version_json_path, &client_jar_path, &asset_index_path, &log_config_path}) {
      auto path = make(home, bad);
      ASSERT_FALSE(path) << bad;
      EXPECT_EQ(path.error().kind, ErrorKind::invalid);
    }
  }
  EXPECT_EQ(version_json_path(home, "../x").error().display(), "version id \"../x\" cannot be used as a file name");
  // A hash has to pass a stricter test than a file name. The last case differs from the valid hash
  // above only in its first character, z, which is not a hex digit, so checking the length alone
  // would not be enough.
  for (const std::string& bad : std::vector<std::string>{"", "5f", "../../../../etc/passwd/aaaaaaaaaaaaaaaaaaaaaaaaa",
                                                         "zff04807c356f1beed0b86ccf659b44b9983e3fa"})
    EXPECT_FALSE(asset_object_path(home, bad)) << bad;

  AssetIndex index;
  index.objects["ok"] = AssetObject{"5ff04807c356f1beed0b86ccf659b44b9983e3fa", 1};
  index.objects["evil"] = AssetObject{"../../x", 1};
  // One bad hash fails the whole list, although the other object is fine. The caller gets no
  // partial list, and the error quotes the hash and not the asset's name.
  auto downloads = asset_object_downloads(index, home, "https://a");
  ASSERT_FALSE(downloads);
  EXPECT_EQ(downloads.error().display(), "asset hash \"../../x\" is not a SHA-1");
}

TEST(DocumentNames, FilesAVersionNames) {
  auto version = decode_version_json(fixture("mojang/version_1.12.2.json"));
  ASSERT_TRUE(version);
  const fs::path home = "/h";
  // These functions return an optional inside a result, which gives three outcomes: an error,
  // nothing to fetch, or a download. The star removes the result only, and the optional is then
  // compared with the expected download.
  EXPECT_EQ(
      *client_jar_download(*version, home),
      (FileDownload{"https://piston-data.mojang.com/v1/objects/0f275bc1547d01fa5f56ba34bdc87d981ee12daf/client.jar",
                    "/h/versions/1.12.2/1.12.2.jar", 10180113, "0f275bc1547d01fa5f56ba34bdc87d981ee12daf"}));
  EXPECT_EQ(
      *asset_index_download(*version, home),
      (FileDownload{"https://piston-meta.mojang.com/v1/packages/a21e1ded1a24ea1548dd8db0cf30b6acb02655a9/1.12.json",
                    "/h/assets/indexes/1.12.json", 143136, "a21e1ded1a24ea1548dd8db0cf30b6acb02655a9"}));
  EXPECT_EQ(*logging_download(*version, home),
            (FileDownload{"https://piston-data.mojang.com/v1/objects/bd65e7d2e3c237be76cfbef4c2405033d7f91521/"
                          "client-1.12.xml",
                          "/h/assets/log_configs/client-1.12.xml", 888, "bd65e7d2e3c237be76cfbef4c2405033d7f91521"}));

  // A merged profile fetches the client jar of the version it inherits from.
  version->id = "fabric-loader-x";
  // The path now follows inherits_from and no longer the id, so profiles built on one version
  // share a single jar. With fabric-loader-x as the id, the jar is still 1.12.2.jar in the 1.12.2
  // folder.
  version->inherits_from = "1.12.2";
  EXPECT_EQ((*client_jar_download(*version, home))->path, fs::path("/h/versions/1.12.2/1.12.2.jar"));

  // A version that names no files is not an error: the result succeeds and holds an empty
  // optional. The same goes for a logging block without a client.
  const VersionJson bare = version_with_id("x");
  EXPECT_EQ(*client_jar_download(bare, home), std::nullopt);
  EXPECT_EQ(*asset_index_download(bare, home), std::nullopt);
  VersionJson without_client = version_with_id("x");
  without_client.logging = Logging{};
  EXPECT_EQ(*logging_download(without_client, home), std::nullopt);

  // The inherited id also comes from a document and ends up in the path, so it is held to the same
  // name rules as the version's own id.
  version->inherits_from = "../../bin";
  EXPECT_FALSE(client_jar_download(*version, home));
}

TEST(RuntimeLayoutPlan, UnsafePathsSkippedAndBitsSet) {
  auto manifest = decode_runtime_manifest(
      R"({"files":{"../escape":{"type":"file","downloads":{"raw":{"sha1":"s","size":1,"url":"u"}}},)"
      R"("/abs":{"type":"directory"},"bin":{"type":"directory"},)"
      R"("bin/java":{"type":"file","executable":true,"downloads":{"raw":{"sha1":"s","size":4,"url":"u"}}},)"
      R"("lib/x":{"type":"file","executable":false,"downloads":{"raw":{"sha1":"t","size":4,"url":"v"}}}}})");
  ASSERT_TRUE(manifest);
  // A real directory is needed in this test, because marking the executables changes permissions
  // on disk.
  test::ScratchDir dir;
  const fs::path folder = dir / "runtimes/jre";
  const RuntimeLayout layout = plan_runtime_files(*manifest, folder, linux_platform());
  // Paths that lead out of the folder are put on the skipped list and the plan goes on, unlike a
  // bad asset hash, which fails its whole list. The check applies to directories as well as files:
  // /abs is refused although nothing would be downloaded for it.
  EXPECT_EQ(layout.skipped, (std::vector<std::string>{"../escape", "/abs"}));
  EXPECT_EQ(layout.directories, std::vector<fs::path>{folder / "bin"});
  ASSERT_EQ(layout.files.size(), 2u);
  EXPECT_EQ(layout.files[0], (RuntimeFileDownload{FileDownload{"u", folder / "bin/java", 4, "s"}, true}));
  EXPECT_EQ(layout.files[1], (RuntimeFileDownload{FileDownload{"v", folder / "lib/x", 4, "t"}, false}));

  test::write_file(folder / "bin/java", "java");
  test::write_file(folder / "lib/x", "data");
  // The execute bit is taken away explicitly, so the check below can pass only if marking the
  // layout sets it.
  fs::permissions(folder / "bin/java", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(mark_runtime_executables(layout));
  EXPECT_NE(fs::status(folder / "bin/java").permissions() & fs::perms::owner_exec, fs::perms::none);
  // Files without the flag must keep their permissions, so the call may not simply mark everything
  // in the layout.
  EXPECT_EQ(fs::status(folder / "lib/x").permissions() & fs::perms::owner_exec, fs::perms::none);

  // Marking relies on the files being there, so it has to run after the downloads are complete. A
  // missing file is reported with its path and not passed over, since a runtime without bin/java
  // would not start.
  fs::remove(folder / "bin/java");
  auto missing = mark_runtime_executables(layout);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path(), (folder / "bin/java").string());
}

}  // namespace
}  // namespace kavro
