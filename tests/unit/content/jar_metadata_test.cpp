// Mod identity from jar descriptors: which descriptor wins, the Fabric record and its nested jars, the Quilt paths,
// the mods.toml line scan, and the four content-item fields filled from the result.
#include "core/content/jar_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/content/content.hpp"
#include "core/json/json.hpp"
#include "support/archives.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string zip_bytes(const Entries& entries) {
  test::ScratchDir dir;
  test::write_zip(dir / "a.jar", entries);
  return test::read_file(dir / "a.jar");
}

std::string fabric_jar(const std::string& descriptor, Entries more = {}) {
  more.insert(more.begin(), {"fabric.mod.json", descriptor});
  return zip_bytes(more);
}

std::string fixture(const std::string& name) {
  return test::read_file(std::string(KAVRO_TEST_FIXTURES) + "/mods/" + name);
}

// "loader:id", "loader:-" without an id, "absent" without a result.
std::string brief(const std::optional<JarMetadata>& meta) {
  if (!meta) return "absent";
  return meta->loader.value_or("?") + ":" + meta->id.value_or("-");
}

// Sets the CRC-32 of the named entry in the central directory to a wrong value.
std::string with_bad_crc(std::string archive, const std::string& name) {
  for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 4)) {
    const auto name_length = static_cast<unsigned char>(archive[at + 28]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(archive[at + 29])) << 8;
    if (archive.compare(at + 46, name_length, name) == 0) {
      archive[at + 16] = static_cast<char>(archive[at + 16] ^ 0x5A);
      return archive;
    }
  }
  ADD_FAILURE() << "no entry " << name;
  return archive;
}

const std::string kToml = "modLoader=\"javafml\"\n[[mods]]\nmodId=\"tomlmod\"\n";

TEST(JarMetadata, WhichDescriptorWins) {
  struct Row {
    const char* what;
    Entries entries;
    std::string expected;
  };
  const Row rows[] = {
      {"fabric before forge", {{"fabric.mod.json", R"({"id":"fab"})"}, {"META-INF/mods.toml", kToml}}, "fabric:fab"},
      {"fabric before quilt",
       {{"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}, {"fabric.mod.json", R"({"id":"fab"})"}},
       "fabric:fab"},
      {"a malformed fabric file ends the search",
       {{"fabric.mod.json", R"({"id":"fab",})"}, {"META-INF/mods.toml", kToml}},
       "absent"},
      {"a fabric file that is no UTF-8 counts as missing",
       {{"fabric.mod.json", "{\"id\":\"f\xFF\"}"}, {"META-INF/mods.toml", kToml}},
       "forge:tomlmod"},
      {"byte-order mark", {{"fabric.mod.json", "\xEF\xBB\xBF{\"id\":\"bom\"}"}}, "fabric:bom"},
      {"names are case-sensitive",
       {{"Fabric.mod.json", R"({"id":"fab"})"}, {"META-INF/mods.toml", kToml}},
       "forge:tomlmod"},
      {"quilt before the toml files",
       {{"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}, {"META-INF/neoforge.mods.toml", kToml}},
       "quilt:q"},
      {"a quilt file that is no JSON ends the search",
       {{"quilt.mod.json", "{"}, {"META-INF/mods.toml", kToml}},
       "absent"},
      {"neoforge before forge, even without an id line",
       {{"META-INF/mods.toml", kToml}, {"META-INF/neoforge.mods.toml", "modLoader=\"javafml\"\n"}},
       "neoforge:-"},
      {"forge alone", {{"META-INF/mods.toml", kToml}}, "forge:tomlmod"},
      {"no descriptor", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}, "absent"},
  };
  for (const Row& row : rows) EXPECT_EQ(brief(read_jar_metadata(zip_bytes(row.entries))), row.expected) << row.what;

  EXPECT_EQ(brief(read_jar_metadata("not a zip archive")), "absent");
  EXPECT_EQ(brief(read_jar_metadata("")), "absent");
}

TEST(JarMetadata, UnreadableEntriesCountAsMissing) {
  const std::string big = "{\"id\":\"big\"" + std::string(kJarDescriptorMaxBytes, ' ') + "}";
  EXPECT_EQ(brief(read_jar_metadata(zip_bytes({{"fabric.mod.json", big}, {"META-INF/mods.toml", kToml}}))),
            "forge:tomlmod");
  const std::string damaged =
      with_bad_crc(zip_bytes({{"fabric.mod.json", R"({"id":"fab","version":"1.0"})"}, {"META-INF/mods.toml", kToml}}),
                   "fabric.mod.json");
  EXPECT_EQ(brief(read_jar_metadata(damaged)), "forge:tomlmod");
}

TEST(JarMetadata, FabricRecord) {
  const auto meta = read_jar_metadata(fabric_jar(R"({
    "schemaVersion": 1, "id": "alpha", "version": "1.2.0", "name": "Alpha", "environment": "client",
    "custom": {"anything": [1, 2]},
    "provides": ["b", "a", "b"],
    "depends": {"fabricloader": ">=0.15", "minecraft": ["1.20.1", "1.20.2"], "modmenu": {"x": 1},
                "sodium": [], "java": null, "mixed": [3, ">=1", true, "<2"]},
    "breaks": {"optifabric": "*", "iris": 7}
  })"));
  ASSERT_TRUE(meta);
  JarMetadata expected;
  expected.loader = "fabric";
  expected.id = "alpha";
  expected.name = "Alpha";
  expected.version = "1.2.0";
  expected.provides = {"a", "b"};
  expected.depends = {{"fabricloader", ">=0.15"}, {"java", "*"},    {"minecraft", "1.20.1 || 1.20.2"},
                      {"mixed", ">=1 || <2"},     {"modmenu", "*"}, {"sodium", ""}};
  expected.breaks = {{"iris", "*"}, {"optifabric", "*"}};
  EXPECT_EQ(*meta, expected);

  // Nulls and missing keys give absent or empty fields; the array form holds the values in declaration order.
  const auto nulls = read_jar_metadata(fabric_jar(R"({"id":"n","version":null,"name":null,"environment":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, (JarMetadata{"fabric", "n", std::nullopt, std::nullopt, {}, {}, {}}));
  const auto array = read_jar_metadata(fabric_jar(R"(["arr", "2.0", null, ["p"]])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (JarMetadata{"fabric", "arr", std::nullopt, "2.0", {"p"}, {}, {}}));
}

TEST(JarMetadata, FabricFileThatBreaksTheRecordRulesGivesNothing) {
  const char* const rows[] = {
      R"({"id":"x"} // comment)",
      R"({"id":"x",})",
      R"({"id":"x"} {})",
      R"({"version":"1"})",
      R"({"id":"x","id":"y"})",
      R"({"id":"x","depends":{},"depends":{}})",
      R"({"id":7})",
      R"({"id":"x","version":1})",
      R"({"id":"x","provides":"a"})",
      R"({"id":"x","provides":["a",1]})",
      R"({"id":"x","depends":["a"]})",
      R"({"id":"x","environment":true})",
      R"({"id":"x","jars":[{"path":"a.jar"}]})",
      R"({"id":"x","jars":["a.jar"]})",
      R"([])",
      R"("x")",
  };
  for (const char* row : rows)
    EXPECT_EQ(brief(read_jar_metadata(fabric_jar(row, {{"META-INF/mods.toml", kToml}}))), "absent") << row;
}

TEST(JarMetadata, NestedJarsAddTheirIdsDownToTwoLevels) {
  const std::string level3 = fabric_jar(R"({"id":"level3","provides":["level3-extra"]})");
  const std::string level2 =
      fabric_jar(R"({"id":"level2","provides":["level2-extra"],"jars":[{"file":"l3.jar"}]})", {{"l3.jar", level3}});
  const std::string level1 = fabric_jar(
      R"({"id":"level1","depends":{"inner-dep":"*"},"jars":[{"file":"META-INF/jars/l2.jar"},["missing.jar"],
          {"file":"junk.jar"},{"file":"forge.jar"},{"file":"plain.jar"}]})",
      {{"META-INF/jars/l2.jar", level2},
       {"junk.jar", "not a zip"},
       {"forge.jar", zip_bytes({{"META-INF/mods.toml", "modId=\"forgeinside\""}})},
       {"plain.jar", zip_bytes({{"a.txt", "a"}})}});
  const auto top = read_jar_metadata(
      fabric_jar(R"({"id":"top","provides":["zz","top"],"depends":{"minecraft":"1.20.1"},"jars":[{"file":"l1.jar"}]})",
                 {{"l1.jar", level1}}));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->provides, (std::vector<std::string>{"forgeinside", "level1", "level2", "level2-extra", "top", "zz"}));
  EXPECT_EQ(top->depends, (std::map<std::string, std::string>{{"minecraft", "1.20.1"}}));
  EXPECT_EQ(jar_mod_ids(*top),
            (std::vector<std::string>{"top", "forgeinside", "level1", "level2", "level2-extra", "top", "zz"}));

  // Asked at depth 2, a jar opens none of its own nested jars.
  const auto at_depth_two = read_jar_mod_info(level2, 2);
  ASSERT_TRUE(at_depth_two);
  EXPECT_EQ(at_depth_two->provides, std::vector<std::string>{"level2-extra"});
  EXPECT_EQ(read_jar_mod_info(level2, 1)->provides,
            (std::vector<std::string>{"level2-extra", "level3", "level3-extra"}));
}

TEST(JarMetadata, OneReadOpensABoundedNumberOfNestedJars) {
  const std::string inner = fabric_jar(R"({"id":"inner"})");
  auto listing = [](std::size_t missing) {
    std::string jars;
    for (std::size_t i = 0; i < missing; ++i) jars += R"({"file":"gone.jar"},)";
    return R"({"id":"outer","jars":[)" + jars + R"({"file":"inner.jar"}]})";
  };
  EXPECT_EQ(read_jar_metadata(fabric_jar(listing(kNestedJarsMax - 1), {{"inner.jar", inner}}))->provides,
            std::vector<std::string>{"inner"});
  EXPECT_TRUE(read_jar_metadata(fabric_jar(listing(kNestedJarsMax), {{"inner.jar", inner}}))->provides.empty());
}

TEST(JarMetadata, QuiltPaths) {
  struct Row {
    const char* text;
    JarMetadata expected;
  };
  const Row rows[] = {
      {R"({"quilt_loader":{"id":"q","version":"1.0","metadata":{"name":"Q"},"depends":[{"id":"x"}],
           "provides":["p"],"jars":["j.jar"]}})",
       {"quilt", "q", "Q", "1.0", {}, {}, {}}},
      {R"({"quilt_loader":{"id":5,"version":["1"],"metadata":"Q"}})", {"quilt", {}, {}, {}, {}, {}, {}}},
      {R"({"schema_version":1})", {"quilt", {}, {}, {}, {}, {}, {}}},
      {R"([1,2])", {"quilt", {}, {}, {}, {}, {}, {}}},
      {"\xEF\xBB\xBF{\"quilt_loader\":{\"id\":\"bom\"}}", {"quilt", "bom", {}, {}, {}, {}, {}}},
  };
  for (const Row& row : rows) {
    const auto meta = read_jar_metadata(zip_bytes({{"quilt.mod.json", row.text}}));
    ASSERT_TRUE(meta) << row.text;
    EXPECT_EQ(*meta, row.expected) << row.text;
  }
}

TEST(JarMetadata, TomlLineScan) {
  struct Row {
    const char* text;
    std::optional<std::string> id;
  };
  const Row rows[] = {
      {"[[mods]]\nmodId=\"quoted\"\nversion=\"1\"\n", "quoted"},
      {"[[mods]]\n    modId  =   \"spaced\"  \r\n", "spaced"},
      {"modId = bare-id\n", "bare-id"},
      {"modId= =\"mixed\"", "mixed"},
      {"  modId  \n", ""},
      {"modId=\"commented\" # the id\n", "commented"},
      {"modId=\"examplemod\" #mandatory\n", "examplemod"},
      {"modId='single' # quoted\n", "single"},
      {"modIdentity=\"longer\"\n", "entity=\"longer"},
      {"[[dependencies.x]]\nmodId=\"first\"\n[[mods]]\nmodId=\"second\"\n", "first"},
      {"ModId=\"upper\"\n", std::nullopt},
      {"# modId=\"comment\"\nversion=\"1\"\n", std::nullopt},
      {"\xEF\xBB\xBFmodId=\"bom\"\n", std::nullopt},
      {"\u3000modId=\"\"\"\"\u3000\n", ""},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(toml_mod_id(row.text), row.id) << row.text;

  const auto meta = read_jar_metadata(zip_bytes({{"META-INF/neoforge.mods.toml", "modId = \"neo\"\nversion=\"3\"\n"}}));
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, (JarMetadata{"neoforge", "neo", std::nullopt, std::nullopt, {}, {}, {}}));
}

TEST(JarMetadata, JoinVersionPredicates) {
  struct Row {
    const char* json;
    std::string text;
  };
  const Row rows[] = {
      {R"(">=1.0 <2")", ">=1.0 <2"},
      {R"(["a","b","c"])", "a || b || c"},
      {R"([1,"a",null,["b"]])", "a"},
      {R"([])", ""},
      {R"([false])", ""},
      {"null", "*"},
      {"true", "*"},
      {"1.5", "*"},
      {R"({"a":"b"})", "*"},
  };
  for (const Row& row : rows) EXPECT_EQ(join_version_predicates(*json::parse(row.json)), row.text) << row.json;
}

TEST(JarMetadata, ApplyReplacesTheFourModFieldsOnly) {
  ContentItem item;
  item.title = "Title";
  item.version_name = "v1";
  item.review = "check";
  item.mod_ids = {"old"};
  item.mod_version = "0.1";
  item.depends = {{"old", "*"}};
  item.breaks = {{"old", "*"}};

  JarMetadata meta{"fabric", "self", "Name", "2.0", {"a", "self"}, {{"dep", ">=1"}}, {{"bad", "<3"}}};
  apply_jar_metadata(item, meta);
  EXPECT_EQ(item.mod_ids, (std::vector<std::string>{"self", "a", "self"}));
  EXPECT_EQ(item.mod_version, "2.0");
  EXPECT_EQ(item.depends, meta.depends);
  EXPECT_EQ(item.breaks, meta.breaks);
  EXPECT_EQ(item.title, "Title");
  EXPECT_EQ(item.version_name, "v1");
  EXPECT_EQ(item.review, "check");

  apply_jar_metadata(item, JarMetadata{});
  EXPECT_TRUE(item.mod_ids.empty());
  EXPECT_FALSE(item.mod_version);
  EXPECT_TRUE(item.depends.empty());
  EXPECT_TRUE(item.breaks.empty());
  EXPECT_EQ(item.title, "Title");
}

TEST(JarMetadata, RealDescriptors) {
  // A shipped jar read from its file.
  const auto bcc =
      read_jar_metadata_file(std::string(KAVRO_TEST_FIXTURES) + "/mods/bcc-fabric-1.0.0_metadata-only.jar");
  ASSERT_TRUE(bcc);
  EXPECT_EQ(*bcc,
            (JarMetadata{"fabric",
                         "bcc",
                         "BetterCompatibilityChecker",
                         "1.0.0",
                         {},
                         {{"fabric", "*"}, {"fabricloader", ">=0.11.3"}, {"java", ">=17"}, {"minecraft", "1.18.x"}},
                         {}}));

  const auto sodium = read_jar_metadata(fabric_jar(fixture("sodium_fabric.mod.json")));
  ASSERT_TRUE(sodium);
  EXPECT_EQ(sodium->provides, std::vector<std::string>{"indium"});
  EXPECT_EQ(sodium->depends.at("minecraft"), "1.21.4");
  EXPECT_EQ(sodium->breaks.size(), 23u);
  EXPECT_EQ(sodium->breaks.at("iris"), "<1.8.1");

  // Fabric API lists 46 nested modules; three are present here, the rest are skipped.
  Entries modules;
  for (const char* id : {"fabric-api-base", "fabric-biome-api-v1", "fabric-api-lookup-api-v1"})
    modules.emplace_back(std::string("META-INF/jars/") + id + "-0.57.0.jar",
                         fabric_jar(std::string(R"({"id":")") + id + R"("})"));
  const auto api = read_jar_metadata(fabric_jar(fixture("fabric-api-0.57.0+1.19_fabric.mod.json"), modules));
  ASSERT_TRUE(api);
  EXPECT_EQ(brief(api), "fabric:fabric");
  EXPECT_EQ(api->provides,
            (std::vector<std::string>{"fabric-api-base", "fabric-api-lookup-api-v1", "fabric-biome-api-v1"}));

  const auto quilt = read_jar_metadata(zip_bytes({{"quilt.mod.json", fixture("fastentitytransfer_quilt.mod.json")}}));
  ASSERT_TRUE(quilt);
  EXPECT_EQ(*quilt, (JarMetadata{"quilt", "fastentitytransfer", "Fast Entity Transfer", "${version}", {}, {}, {}}));

  EXPECT_EQ(brief(read_jar_metadata(zip_bytes({{"META-INF/neoforge.mods.toml", fixture("iris_neoforge.mods.toml")}}))),
            "neoforge:iris");
  EXPECT_EQ(
      brief(read_jar_metadata(zip_bytes({{"META-INF/mods.toml", fixture("attributefix-forge-1.18.2_mods.toml")}}))),
      "forge:attributefix");
  // The display names of Forge and NeoForge mods, which the crash card shows.
  EXPECT_EQ(
      read_jar_metadata(zip_bytes({{"META-INF/mods.toml", fixture("attributefix-forge-1.18.2_mods.toml")}}))->name,
      "AttributeFix");
  EXPECT_EQ(read_jar_metadata(zip_bytes({{"META-INF/neoforge.mods.toml", fixture("iris_neoforge.mods.toml")}}))->name,
            "Iris");

  // A 1.12-era jar describes itself only in mcmod.info.
  const auto legacy = read_jar_metadata(zip_bytes({{"mcmod.info", fixture("astralsorcery_mcmod.info")}}));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(*legacy, (JarMetadata{"forge", "astralsorcery", "Astral Sorcery", "${modVersion}", {}, {}, {}}));
}

TEST(JarMetadata, McmodInfoForms) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
    std::vector<std::string> provides;
  };
  const Case cases[] = {
      {R"([{"modid":"a","name":"A"},{"modid":"b"},{"modid":""}])", "a", {"b"}},
      {R"({"modListVersion":2,"modList":[{"modid":"c"}]})", "c", {}},
      {R"([{"name":"no id"}])", std::nullopt, {}},
      {"[]", std::nullopt, {}},
      {"{", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto meta = mcmod_info_metadata(c.text);
    EXPECT_EQ(meta ? meta->id : std::nullopt, c.id) << c.text;
    if (meta) {
      EXPECT_EQ(meta->provides, c.provides) << c.text;
    }
  }
}

// Forge reads mcmod.info leniently, and released jars rely on it; what Forge refuses stays refused.
TEST(JarMetadata, McmodInfoReadAsForgeReadsIt) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
    std::optional<std::string> name;
  };
  // The build expands '"mcversion": ${mcversion}",' into the jar as an unquoted word ending in a quote.
  std::string compact_solars = fixture("compactsolars_mcmod.info");
  compact_solars.replace(compact_solars.find("${mcversion}"), 12, "1.7.10");
  const Case cases[] = {
      {compact_solars, "CompactSolars", "Compact Solar Arrays"},
      // '"authorList": [EwyBoy", "JorVa", ...]'
      {fixture("engineersworkshop_mcmod.info"), "engineersworkshop", "Engineer's Workshop"},
      {"[{\"modid\": \"n\", \"description\": \"two\nlines\tand a tab\"}]", "n", std::nullopt},
      {R"([{"modid": "t", "authorList": ["a", "b",],},])", std::nullopt, std::nullopt},
      {R"([{"modid": "t", "authorList": ["a", "b",]},])", "t", std::nullopt},
      {R"([{"modid": unquoted, "version": 1.5}])", "unquoted", std::nullopt},
      {R"([{"modid": "cut")", std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF[{\"modid\": x\"}]", "x\"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto meta = mcmod_info_metadata(c.text);
    EXPECT_EQ(meta ? meta->id : std::nullopt, c.id) << c.text;
    EXPECT_EQ(meta ? meta->name : std::nullopt, c.name) << c.text;
  }
  // Inside a jar the same way.
  const auto jar = read_jar_metadata(zip_bytes({{"mcmod.info", compact_solars}}));
  ASSERT_TRUE(jar);
  EXPECT_EQ(*jar, (JarMetadata{"forge", "CompactSolars", "Compact Solar Arrays", "${version}", {}, {}, {}}));
}

TEST(JarMetadata, FilesThatCannotBeReadGiveNothing) {
  test::ScratchDir dir;
  EXPECT_FALSE(read_jar_metadata_file(dir / "missing.jar"));
  EXPECT_FALSE(read_jar_metadata_file(dir.path()));
  test::write_file(dir / "text.jar", "plain text");
  EXPECT_FALSE(read_jar_metadata_file(dir / "text.jar"));
  test::write_file(dir / "ok.jar", fabric_jar(R"({"id":"ok"})"));
  EXPECT_EQ(brief(read_jar_metadata_file(dir / "ok.jar")), "fabric:ok");
}

}  // namespace
}  // namespace kavro
