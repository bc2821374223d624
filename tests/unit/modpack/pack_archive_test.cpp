/*
 * Checks how a modpack archive is read into a PackInfo, for Modrinth index files and CurseForge
 * manifests. Most tests write a small zip into a scratch folder, pass it to read_pack with the
 * list of allowed download hosts, and then examine the result or the error. Real indexes and a
 * real export cover the normal path, and generated rows and archives cover the refusals. Faults in
 * a single file row become warnings while the pack still reads; faults in the archive or its
 * manifest fail the whole read.
 */
#include "core/modpack/pack_archive.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_record.hpp"
#include "core/net/endpoints.hpp"
#include "support/archives.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Opened in binary mode because one fixture is a zip. A file that cannot be opened gives an empty
// string, so the failure shows up later, in the test's own assertions.
std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(KAVRO_TEST_FIXTURES) / "modpack" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The hosts for the default endpoints, shared by the tests; the last test relies on the loopback
// address not being among them.
const std::vector<std::string> kHosts = pack_download_hosts(Endpoints{});

// A Modrinth index around the given file list and dependencies.
std::string index_with(std::string_view files, std::string_view dependencies = R"({"minecraft":"1.21.1"})") {
  // Both arguments are pasted in as raw JSON, so callers pass complete arrays and objects. Doubled
  // braces are how fmt writes a literal brace.
  return fmt::format(R"({{"formatVersion":1,"game":"minecraft","versionId":"1.0","name":"Hostile","files":{},)"
                     R"("dependencies":{}}})",
                     files, dependencies);
}

std::string file_row(std::string_view path, std::string_view url = "https://cdn.modrinth.com/data/a/b.jar") {
  // The path goes in unescaped: a backslash in it must already be doubled by the caller to survive
  // JSON parsing as one.
  return fmt::format(R"({{"path":"{}","hashes":{{"sha1":"{}"}},"downloads":["{}"],"fileSize":5}})", path,
                     std::string(40, 'a'), url);
}

class PackArchiveTest : public ::testing::Test {
 protected:
  // The counter gives each archive its own name, so one test can write several without replacing
  // an earlier one. The .mrpack extension is used for CurseForge content too, since the format is
  // decided by the entries inside.
  fs::path write(const Entries& entries) {
    const fs::path path = dir.path() / fmt::format("pack{}.mrpack", ++made);
    test::write_zip(path, entries);
    return path;
  }
  test::ScratchDir dir;
  int made = 0;
};

// Every real index packed with overrides reads to what the index says, row by row; the expectation is built from
// the generic JSON value, not through the reader's records.
TEST_F(PackArchiveTest, RealModrinthIndexesReadRowByRow) {
  struct Case {
    std::string file;
    std::string name;
    std::string version;
    std::string minecraft;
    std::string loader;
    std::string loader_version;
    std::size_t rows;
    std::size_t optional_rows;
  };
  const Case cases[] = {
      {"mrpack_index_fabric_1.19.4_monumenta.json", "Provi's Monumenta Modpack", "1.0.0", "1.19.4", "fabric", "0.14.22",
       46, 0},
      {"mrpack_index_fabric_1.21.9_qol.json", "Felix QOL Modpack", "3.6.0", "1.21.9", "fabric", "0.18.1", 34, 0},
      {"mrpack_index_forge_1.20.1_vanilla-pudding.json", "Vanilla Pudding", "1.0.0-beta5", "1.20.1", "forge", "47.2.17",
       174, 6},
      {"mrpack_index_neoforge_1.21.1_create-19th.json", "Create 19th", "1.0.3a", "1.21.1", "neoforge", "21.1.216", 105,
       35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string index = fixture(c.file);
    // Around the real index go entries that test the override count: two that count, in different
    // override folders, and three that must not.
    const fs::path path = write({{"modrinth.index.json", index},
                                 {"overrides/", ""},
                                 {"overrides/config/a.json", "{}"},
                                 {"client-overrides/options.txt", "fov:0.5\n"},
                                 {"overrides\\config\\b.json", "{}"},
                                 {"other/c.txt", "x"}});
    auto info = read_pack(path, kHosts);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->format, PackFormat::mrpack);
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->version, c.version);
    EXPECT_EQ(info->minecraft, c.minecraft);
    // The loader is compared in its JSON spelling, hence the added quotes.
    EXPECT_EQ(json::write_compact(json::to_value(info->loader)), "\"" + c.loader + "\"");
    EXPECT_EQ(info->loader_version, c.loader_version);
    EXPECT_EQ(info->author, std::nullopt);
    EXPECT_EQ(info->override_dirs, (std::vector<std::string>{"overrides", "client-overrides"}));
    EXPECT_EQ(info->override_count, 2u);  // the folder entry, the backslash name and other/ do not count
    EXPECT_TRUE(info->warnings.empty());
    // Has to stop the test on a mismatch, because the loop below indexes info->files by position
    // in the JSON array.
    ASSERT_EQ(info->files.size(), c.rows);

    // The same index text is parsed a second time as a plain value. The dereferences assume the
    // real fixtures have these fields, so a new fixture must have them too.
    const json::Value value = *json::read<json::Value>(index);
    const json::Object& object = *value.as_object();
    std::size_t optional_rows = 0;
    const json::Array& files = *object.find("files")->as_array();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const json::Object& file = *files[i].as_object();
      const PackFileEntry& row = info->files[i];
      EXPECT_EQ(row.path, *file.find("path")->as_string());
      std::vector<std::string> urls;
      for (const json::Value& url : *file.find("downloads")->as_array()) urls.push_back(*url.as_string());
      EXPECT_EQ(row.urls, urls);
      const json::Object& hashes = *file.find("hashes")->as_object();
      EXPECT_EQ(row.sha1, *hashes.find("sha1")->as_string());
      EXPECT_EQ(row.sha512, *hashes.find("sha512")->as_string());
      EXPECT_EQ(row.size, *file.find("fileSize")->as_u64());
      // A row without env, or with a null one, counts as required on the client.
      const json::Value* env = file.find("env");
      const std::string client =
          env == nullptr || env->is_null() ? std::string("required") : *env->as_object()->find("client")->as_string();
      EXPECT_EQ(pack_side_word(row.client), client);
      if (row.client == PackSide::optional) ++optional_rows;
      EXPECT_FALSE(row.cf);
    }
    // Counted from the rows read and compared with the table, so the fixtures with 6 and 35
    // optional rows prove that the word is really taken from env.
    EXPECT_EQ(optional_rows, c.optional_rows);
    // Dependencies of a Modrinth pack keep the keys of the index as written, unlike the CurseForge
    // case below, where the loader's short name is the key.
    std::map<std::string, std::string> dependencies;
    for (const auto& [key, text] : *object.find("dependencies")->as_object()) dependencies[key] = *text.as_string();
    EXPECT_EQ(info->dependencies, dependencies);
  }
}

// The real CurseForge export answers exactly this.
TEST_F(PackArchiveTest, RealCurseForgePackAnswersItsManifest) {
  const fs::path path = dir.path() / "export.zip";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // read_pack opens the file.
  std::ofstream(path, std::ios::binary) << fixture("cf_modpack_fabric_1.18.1_v2.0.0.zip");
  auto info = read_pack(path, kHosts);
  ASSERT_TRUE(info) << info.error().display();
  const std::string text = pack_info_json(*info);
  // The manifest names files only by project and file number, so path, addresses, digests and size
  // stay empty and the key is built from the two numbers. An empty author is kept as an empty
  // string, whereas the absent summary becomes null.
  EXPECT_TRUE(text.starts_with(
      R"({"format":"curseforge","name":"The Client Mod's 1.18.1 (2.0.0) [Fabric]","version":"2.0.0","author":"",)"
      R"("summary":null,"minecraft":"1.18.1","loader":"fabric","loader_version":"0.12.11",)"
      R"("dependencies":{"fabric":"0.12.11","minecraft":"1.18.1"},"files":[{"path":"","urls":[],"sha1":null,)"
      R"("sha512":null,"size":0,"client":"required","server":"required","cf":[551894,3557340],)"
      R"("key":"curseforge:551894:3557340","name":"CurseForge project 551894, file 3557340"},)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(],"override_dirs":["overrides"],"override_count":0,"warnings":[]})")) << text;
  // The text checks above cover only the beginning and the end, so the number of rows is compared
  // with the manifest to show that none between them was lost.
  const json::Value manifest = *json::read<json::Value>(*test::zip_entry(path, "manifest.json"));
  EXPECT_EQ(info->files.size(), manifest.as_object()->find("files")->as_array()->size());
}

// Optional rows of a CurseForge pack have no path until resolved: each keeps a key and a name of its own.
TEST_F(PackArchiveTest, EachFileRowHasItsOwnKeyAndName) {
  PackInfo info;
  PackFileEntry modrinth;
  modrinth.path = "mods/a.jar";
  modrinth.client = PackSide::optional;
  PackFileEntry first;
  first.cf = std::pair<std::uint64_t, std::uint64_t>{238222, 4087656};
  first.client = PackSide::optional;
  // The same project with another file number, so a key made from the project alone would clash.
  PackFileEntry second = first;
  second.cf = std::pair<std::uint64_t, std::uint64_t>{238222, 4087657};
  // Once a path is known it serves as key and name, even though the CurseForge numbers are still
  // there.
  PackFileEntry resolved = first;
  resolved.path = "mods/jei.jar";
  info.files = {modrinth, first, second, resolved};
  const json::Value answer = *json::parse(pack_info_json(info));
  std::vector<std::pair<std::string, std::string>> rows;
  for (const json::Value& row : *answer.find("files")->as_array())
    rows.emplace_back(*row.find("key")->as_string(), *row.find("name")->as_string());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"mods/a.jar", "mods/a.jar"},
                      {"curseforge:238222:4087656", "CurseForge project 238222, file 4087656"},
                      {"curseforge:238222:4087657", "CurseForge project 238222, file 4087657"},
                      {"mods/jei.jar", "mods/jei.jar"},
                  }));
}

// Hostile and odd rows: each gives its warning, or passes, and nothing else about the pack changes.
TEST_F(PackArchiveTest, FileRowsOutsideTheRulesAreLeftOutWithTheirWarning) {
  struct Case {
    std::string row;
    std::string warning;  // empty: the row is kept
  };
  const Case cases[] = {
      {file_row("../escape.jar"), "Skipped unsafe path ../escape.jar"},
      {file_row("mods/../../escape.jar"), "Skipped unsafe path mods/../../escape.jar"},
      {file_row("/etc/cron.d/job"), "Skipped unsafe path /etc/cron.d/job"},
      {file_row(R"(\\server\\share.jar)"), R"(Skipped unsafe path \server\share.jar)"},
      {file_row("C:/Windows/evil.dll"), "Skipped unsafe path C:/Windows/evil.dll"},
      {file_row("./."), "Skipped unsafe path ./."},
      {file_row(""), "Skipped unsafe path "},
      {file_row("mods/a.jar", "https://evil.example.com/a.jar"),
       "Skipped mods/a.jar: download host is not on Modrinth's allow list"},
      {file_row("mods/a.jar", "https://x.cdn.modrinth.com/a.jar"),
       "Skipped mods/a.jar: download host is not on Modrinth's allow list"},
      {file_row("mods/a.jar", "cdn.modrinth.com/a.jar"),
       "Skipped mods/a.jar: download host is not on Modrinth's allow list"},
      {file_row("mods/a.jar", "file:///etc/passwd"),
       "Skipped mods/a.jar: download host is not on Modrinth's allow list"},
      {file_row("mods/a.jar", "https://CDN.Modrinth.com/a.jar"), ""},
      {file_row("mods/a.jar", "https://raw.githubusercontent.com/o/r/a.jar"), ""},
      {file_row(R"(.\\config\\odd name ü.txt)"), ""},
      {R"({"path":"mods/z.jar","hashes":{"sha1":"not-hex!"},"env":null,"downloads":["https://gitlab.com/z.jar"],)"
       R"("fileSize":1})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // Each row is the only one in its pack, so the single warning or the single kept file can only
    // come from it.
    auto info = read_pack(write({{"modrinth.index.json", index_with("[" + c.row + "]")}}), kHosts);
    ASSERT_TRUE(info) << info.error().display();
    if (c.warning.empty()) {
      EXPECT_TRUE(info->warnings.empty());
      EXPECT_EQ(info->files.size(), 1u);
    } else {
      // Exactly one warning, with the path as it reads after JSON parsing, and no entry left
      // behind for the row.
      EXPECT_EQ(info->warnings, std::vector<std::string>{c.warning});
      EXPECT_TRUE(info->files.empty());
    }
  }
  // One allowed and one refused address keep the allowed one; digests are passed on as written.
  auto mixed = read_pack(write({{"modrinth.index.json",
                                 index_with(R"([{"path":"mods/m.jar","hashes":{"sha1":"XYZ"},)"
                                            R"("downloads":["https://evil.example/m.jar","https://github.com/m.jar"],)"
                                            R"("env":{"client":"Optional","server":"unsupported"},"fileSize":3}])")}}),
                         kHosts);
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->files.size(), 1u);
  // The refused address is dropped without losing the row; a row is skipped only when no address
  // remains.
  EXPECT_EQ(mixed->files[0].urls, std::vector<std::string>{"https://github.com/m.jar"});
  EXPECT_EQ(mixed->files[0].sha1, "XYZ");
  // Side words are matched with their letter case: Optional is not the known word and falls back
  // to required, while unsupported is recognised.
  EXPECT_EQ(mixed->files[0].client, PackSide::required);
  EXPECT_EQ(mixed->files[0].server, PackSide::unsupported);
}

// Whole-archive faults: the error of the first failure, or the format the content decides.
TEST_F(PackArchiveTest, DamagedOrAmbiguousArchivesFailOrPickTheirFormat) {
  // The second loader is marked primary, so it must win over the forge entry listed first.
  const std::string manifest = R"({"minecraft":{"version":"1.20.1","modLoaders":[{"id":"forge-47.1.0"},)"
                               R"({"id":"fabric-0.15.0-beta-2","primary":true}]}})";
  struct Case {
    std::string label;
    Entries entries;
    // Errors are compared as prefixes, so cases that end in a colon leave the parser's own wording
    // open.
    std::string error;  // display text, or the format word when it reads
  };
  // The Modrinth index wins when both manifests are present, but one that is not UTF-8 is passed
  // over in favour of manifest.json. Entry names must match exactly, at the top level and in lower
  // case. A byte-order mark, a repeated key and a negative size each make the index invalid. A
  // loader id is cut at its first dash, so rift-1 names rift and -1 names an empty loader.
  const Case cases[] = {
      {"both manifests", {{"manifest.json", manifest}, {"modrinth.index.json", index_with("[]")}}, "mrpack"},
      {"index not UTF-8", {{"modrinth.index.json", "{\"name\":\"\xff\"}"}, {"manifest.json", manifest}}, "curseforge"},
      {"index in a folder",
       {{"pack/modrinth.index.json", index_with("[]")}},
       "archive contains neither modrinth.index.json nor a CurseForge manifest.json"},
      {"index name in capitals",
       {{"Modrinth.Index.json", index_with("[]")}},
       "archive contains neither modrinth.index.json nor a CurseForge manifest.json"},
      {"damaged index",
       {{"modrinth.index.json", R"({"formatVersion":1,"game":"minecraft",)"}},
       "invalid JSON in modrinth.index.json: "},
      {"byte-order mark",
       {{"modrinth.index.json", "\xEF\xBB\xBF" + index_with("[]")}},
       "invalid JSON in modrinth.index.json: "},
      {"repeated key",
       {{"modrinth.index.json", R"({"game":"minecraft","game":"minecraft"})"}},
       "invalid JSON in modrinth.index.json: duplicate field `game`"},
      {"negative size",
       {{"modrinth.index.json", index_with(R"([{"path":"a","hashes":{},"downloads":[],"fileSize":-1}])")}},
       "invalid JSON in modrinth.index.json: "},
      {"format 2",
       {{"modrinth.index.json", R"({"formatVersion":2,"game":"minecraft","versionId":"1","name":"n","files":[],)"
                                R"("dependencies":{"minecraft":"1.20.1"}})"}},
       "unsupported .mrpack (game minecraft, format 2)"},
      {"no game version",
       {{"modrinth.index.json", index_with("[]", R"({"fabric-loader":"0.15.0"})")}},
       "pack does not declare a Minecraft version"},
      {"manifest type",
       {{"manifest.json", R"({"minecraft":{"version":"1"},"manifestType":"MinecraftModpack"})"}},
       "unsupported CurseForge manifest type MinecraftModpack"},
      {"unknown loader",
       {{"manifest.json", R"({"minecraft":{"version":"1","modLoaders":[{"id":"rift-1"}]}})"}},
       "unknown mod loader rift"},
      {"loader id starting with a dash",
       {{"manifest.json", R"({"minecraft":{"version":"1","modLoaders":[{"id":"-1"}]}})"}},
       "unknown mod loader "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto info = read_pack(write(c.entries), kHosts);
    // The two format words mark the cases that must succeed; other texts are error prefixes.
    if (c.error == "mrpack" || c.error == "curseforge") {
      ASSERT_TRUE(info) << info.error().display();
      EXPECT_EQ(pack_format_word(info->format), c.error);
    } else {
      ASSERT_FALSE(info);
      EXPECT_TRUE(info.error().display().starts_with(c.error)) << info.error().display();
    }
  }
  auto primary = read_pack(write({{"manifest.json", manifest}}), kHosts);
  ASSERT_TRUE(primary);
  // Only the first dash separates loader and version: fabric-0.15.0-beta-2 gives fabric and
  // 0.15.0-beta-2, with the later dashes kept.
  EXPECT_EQ(primary->loader, Loader::fabric);
  EXPECT_EQ(primary->loader_version, "0.15.0-beta-2");
  // The manifest has no name, so the reader supplies this one.
  EXPECT_EQ(primary->name, "CurseForge pack");
  // The dependencies are built from the chosen loader and the game version; the forge entry that
  // was not primary leaves no trace.
  EXPECT_EQ(primary->dependencies,
            (std::map<std::string, std::string>{{"fabric", "0.15.0-beta-2"}, {"minecraft", "1.20.1"}}));
}

// An index that inflates past the cap is not read into memory, and the error says so rather than that it is absent.
TEST_F(PackArchiveTest, IndexThatInflatesPastTheCapIsRefusedAsTooLarge) {
  // Leading spaces are valid JSON whitespace, so the content would parse and only its size can
  // cause the refusal. The cap is 64 * 1024 * 1024 = 67108864 bytes, passed by the spaces alone.
  std::string bomb(kMaxPackIndexBytes + 1, ' ');
  bomb += index_with("[]");
  // Both manifest names are tried, since the cap must hold for either format.
  for (const char* name : {"modrinth.index.json", "manifest.json"}) {
    auto info = read_pack(write({{name, bomb}}), kHosts);
    ASSERT_FALSE(info) << name;
    EXPECT_EQ(info.error().display(), fmt::format("archive error: the entry {} is larger than 67108864 bytes", name));
  }
}

// A file that exists but is no zip is an archive error naming its path, while one that is missing
// is an io error, so callers can tell the two apart by kind.
TEST_F(PackArchiveTest, FilesThatAreNoArchiveFailWithTheirKind) {
  const fs::path text = dir.path() / "notes.mrpack";
  std::ofstream(text) << "not a zip";
  auto not_zip = read_pack(text, kHosts);
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind, ErrorKind::archive);
  EXPECT_TRUE(
      not_zip.error().display().starts_with("archive error: " + path_display(text) + " is not a valid pack archive: "))
      << not_zip.error().display();
  auto missing = read_pack(dir.path() / "missing.mrpack", kHosts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
}

// A loopback Modrinth endpoint adds its host to the list, which lets plain http and a port through
// for local test services. An endpoint on another host adds nothing, even over https, and the
// default list refuses the loopback address.
TEST(PackAllowList, LoopbackModrinthEndpointJoinsTheListAndNothingElseDoes) {
  const Endpoints test_services = endpoints_under("http://127.0.0.1:4321");
  EXPECT_TRUE(is_allowed_pack_url("http://127.0.0.1:4321/mirror/a.jar", pack_download_hosts(test_services)));
  Endpoints elsewhere;
  elsewhere.modrinth_api = "https://mirror.example.com/v2";
  EXPECT_FALSE(is_allowed_pack_url("https://mirror.example.com/a.jar", pack_download_hosts(elsewhere)));
  EXPECT_FALSE(is_allowed_pack_url("http://127.0.0.1:4321/a.jar", kHosts));
}

}  // namespace
}  // namespace kavro
