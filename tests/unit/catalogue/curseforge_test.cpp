/*
 * Checks the CurseForge code from raw bytes to the provider-neutral types. Fingerprints are
 * compared with a second implementation kept here, JSON texts are read into Mod, File and Envelope
 * values or must fail with an exact message, and the results are then converted to versions,
 * search hits and project infos. The reading tests are tables that start from a minimal valid
 * object and change one thing per row, so the JSON text and the matching builder function must be
 * edited together. Recorded answers from the fixture folder run the same readers on full-size
 * input, and the error tests pin the wording that a failed request is turned into.
 */
#include "core/catalogue/curseforge.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/json/json_record.hpp"
#include "support/read_cases.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using curseforge::File;
using curseforge::Mod;
using test::check_reads;
using test::ReadCase;

// Binary mode hands the bytes over unchanged, which the hash tests rely on. The stream state is
// not checked, so a file that can't be opened comes back as an empty string and has to be noticed
// by the caller's own assertions.
std::string fixture(const fs::path& name) {
  std::ifstream in(fs::path(KAVRO_TEST_FIXTURES) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// MurmurHash2 as Appleby published it (32-bit, aligned reads through memcpy, tail by fall-through), run over
// the bytes left after dropping tab, line feed, carriage return and space.
std::uint32_t reference_fingerprint(std::string_view input) {
  // Filtering comes first because the hash depends on the length and on how bytes group into
  // fours, and both must be those of the kept bytes. "a b\r\nc" becomes "abc", so the length is 3,
  // not 6.
  std::string data;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') data.push_back(c);
  const std::uint32_t m = 0x5bd1e995;
  const int r = 24;
  std::uint32_t len = static_cast<std::uint32_t>(data.size());
  // The seed 1 is mixed with the filtered length. With no bytes left, h stays 1 and only the final
  // mixing runs: 1 * m = 1540483477, and the shift by 15 turns that into 1540447798, the value the
  // table below expects for empty and all-blank input.
  std::uint32_t h = 1 ^ len;
  // Unsigned bytes matter for the tail: a plain char of 0xff could be negative, and widening it
  // would set all the upper bits of h.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  while (len >= 4) {
    std::uint32_t k;
    std::memcpy(&k, p, 4);  // the machine is little-endian, as the definition reads
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }
  // Here len is 0 to 3, and the three tests overlap on purpose. For "abc" all of them apply: 'c'
  // goes in at bit 16, 'b' at bit 8, 'a' at bit 0, and then one multiplication follows. With no
  // tail byte that multiplication must be skipped as well.
  if (len == 3) h ^= std::uint32_t(p[2]) << 16;
  if (len >= 2) h ^= std::uint32_t(p[1]) << 8;
  if (len >= 1) {
    h ^= p[0];
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// Fixed numbers come first, so that a mistake shared by the tested function and the reference
// would still show. The first three inputs all reduce to "abc" and the last two to nothing, hence
// the repeated values.
TEST(CurseForgeFingerprint, KnownVectorsWhiteSpaceAndEveryTailLength) {
  struct Case {
    std::string bytes;
    std::uint32_t expected;
  } cases[] = {
      {"abc", 1621425345u}, {"a b\r\nc", 1621425345u},    {"\tabc\n", 1621425345u},
      {"", 1540447798u},    {" \t\r\n  \n", 1540447798u},
  };
  for (const Case& c : cases) EXPECT_EQ(curseforge_fingerprint(c.bytes), c.expected) << c.bytes;

  // Every tail length, non-ASCII bytes and white space mixed in, against the reference.
  std::mt19937 random(7);
  // The fixed seed gives the same bytes on each run, so the length printed on failure is enough to
  // reproduce it. Lengths here count bytes before filtering; the hashed length is often shorter.
  for (std::size_t length = 0; length < 40; ++length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
      // Only the first four of these nine are dropped. The vertical tab must be kept although
      // isspace counts it as white space, and the zero byte must not end the input early.
      const char pick[] = {'\t', '\n', '\r', ' ', '\x0b', '\xff', '\x80', 'z', '\0'};
      // Positions 0, 3, 6 and so on draw from the list, which scatters dropped bytes between kept
      // ones and moves the four-byte groups. The other positions take the low eight bits of a
      // random number.
      bytes.push_back(i % 3 == 0 ? pick[random() % std::size(pick)] : static_cast<char>(random()));
    }
    EXPECT_EQ(curseforge_fingerprint(bytes), reference_fingerprint(bytes)) << length;
  }
}

TEST(CurseForgeFingerprint, RealJarMatchesTheReference) {
  const std::string jar = fixture("mods/bcc-fabric-1.0.0_metadata-only.jar");
  // Guards against a missing or truncated fixture: two hashes of an empty string would agree and
  // the test would pass without having read a jar.
  ASSERT_GT(jar.size(), 100u);
  EXPECT_EQ(curseforge_fingerprint(jar), reference_fingerprint(jar));
  // The same content passed as a span of std::byte must give the same result as the text form.
  EXPECT_EQ(curseforge_fingerprint(std::as_bytes(std::span<const char>(jar.data(), jar.size()))),
            reference_fingerprint(jar));
}

constexpr std::string_view kMinimalMod = R"({"id": 1, "name": "N", "slug": "s"})";

// The value that kMinimalMod has to read as. Fields not set here keep the defaults of Mod, so a
// comparison with it also checks what an absent key turns into.
Mod minimal_mod() {
  Mod mod;
  mod.id = 1;
  mod.name = "N";
  mod.slug = "s";
  return mod;
}

TEST(CurseForgeModRead, DefaultsNullsDuplicatesAndArrayForms) {
  // Doubled braces are literal ones to fmt, and the single pair takes the extra text. The argument
  // "classId": null yields {"id": 1, "name": "N", "slug": "s", "classId": null}. The extra must
  // not be empty, as the comma before it is always written.
  const auto mod_with = [](std::string_view extra) {
    return fmt::format(R"({{"id": 1, "name": "N", "slug": "s", {}}})", extra);
  };
  // Each row has a label and a text, then either a function that builds the expected value or
  // nullptr and the expected error. Absent and null are different things: downloadCount, summary,
  // links and categories may be left out but not be null, while logo and classId accept both.
  // 4294967296 is 2^32, one more than a u32 can hold. A repeated key fails even when its first
  // value was null.
  const ReadCase<Mod> cases[] = {
      {"only id, name, slug", std::string(kMinimalMod), minimal_mod},
      {"no name nor slug", R"({"id": 1})", nullptr, "missing field `name`"},
      {"Name in capitals", R"({"id": 1, "Name": "N", "slug": "s"})", nullptr, "missing field `name`"},
      {"id quoted", R"({"id": "1", "name": "N", "slug": "s"})", nullptr, "invalid type: string \"1\", expected u64"},
      {"id 123.0", R"({"id": 123.0, "name": "N", "slug": "s"})", nullptr,
       "invalid type: floating point `123.0`, expected u64"},
      {"id -1", R"({"id": -1, "name": "N", "slug": "s"})", nullptr, "invalid value: integer `-1`, expected u64"},
      {"downloads 12.5", mod_with(R"("downloadCount": 12.5)"),
       test::edited<Mod>(minimal_mod, [](Mod& m) { m.downloadCount = 12.5; })},
      {"downloads null", mod_with(R"("downloadCount": null)"), nullptr, "invalid type: null, expected f64"},
      {"summary null", mod_with(R"("summary": null)"), nullptr, "invalid type: null, expected a string"},
      {"links null", mod_with(R"("links": null)"), nullptr, "invalid type: null, expected struct Links"},
      {"logo null", mod_with(R"("logo": null)"), minimal_mod},
      {"classId too large", mod_with(R"("classId": 4294967296)"), nullptr,
       "invalid value: integer `4294967296`, expected u32"},
      {"classId null", mod_with(R"("classId": null)"), minimal_mod},
      {"isAvailable quoted", mod_with(R"("isAvailable": "true")"), nullptr,
       "invalid type: string \"true\", expected a boolean"},
      {"isAvailable false", mod_with(R"("isAvailable": false)"),
       test::edited<Mod>(minimal_mod, [](Mod& m) { m.isAvailable = false; })},
      {"screenshot without url", mod_with(R"("screenshots": [{"title": "t"}])"), nullptr, "missing field `url`"},
      {"category with another key", mod_with(R"("categories": [{"name": "Magic", "id": 5}])"),
       test::edited<Mod>(minimal_mod, [](Mod& m) { m.categories = {{"Magic"}}; })},
      {"categories null", mod_with(R"("categories": null)"), nullptr, "invalid type: null, expected a sequence"},
      {"index without loader", mod_with(R"("latestFilesIndexes": [{"gameVersion": "1.20.1"}])"),
       test::edited<Mod>(minimal_mod,
                         [](Mod& m) {
                           // The loader is optional within an index entry and stays empty when
                           // absent, whereas the next row shows that the game version is required.
                           m.latestFilesIndexes = {{"1.20.1", std::nullopt}};
                         })},
      {"index without version", mod_with(R"("latestFilesIndexes": [{"modLoader": 4}])"), nullptr,
       "missing field `gameVersion`"},
      {"id twice", R"({"id": 1, "id": 2, "name": "N", "slug": "s"})", nullptr, "duplicate field `id`"},
      {"logo twice", mod_with(R"("logo": null, "logo": {"url": "u"})"), nullptr, "duplicate field `logo`"},
      {"asset of one text", mod_with(R"("logo": ["u"])"), nullptr,
       "invalid length 2, expected struct Asset with 3 elements"},
      {"asset array", mod_with(R"("logo": [null, null, "u"])"),
       test::edited<Mod>(minimal_mod,
                         [](Mod& m) {
                           // An asset may also be an array, read by position with the url third.
                           // In the row before, ["u"] fills only the first position, and the 2 in
                           // its message is the zero-based position of the missing url, not the
                           // number of elements given.
                           m.logo = curseforge::Asset{std::nullopt, std::nullopt, "u"};
                         })},
  };
  check_reads<Mod>(cases);
  // One bad mod fails the whole list.
  EXPECT_FALSE(json::read<std::vector<Mod>>(fmt::format(R"([{}, {{"id": 2}}])", kMinimalMod)));
}

// Counterpart of the text built by file_with in the next test. The length is not set, so its
// default has to equal the "fileLength": 0 written there.
File minimal_file() {
  File file;
  file.id = 9;
  file.modId = 1;
  file.displayName = "D";
  file.fileName = "f.jar";
  file.releaseType = 1;
  file.fileDate = "T";
  return file;
}

TEST(CurseForgeFileRead, DefaultsNullsAndNumberRanges) {
  // Holds the required keys except fileLength. A row that needs another value for one of these
  // keys must spell out its whole object, since adding the key again would make it a duplicate.
  const std::string base =
      R"("id": 9, "modId": 1, "displayName": "D", "fileName": "f.jar", "releaseType": 1, "fileDate": "T")";
  // The length is a parameter so that a row can replace it without repeating the key:
  // file_with("", "-1") ends in "fileLength": -1}. The comma is written only when there is extra
  // text, because a trailing one would be invalid JSON.
  const auto file_with = [&](std::string_view extra, std::string_view length = "0") {
    return fmt::format(R"({{{}, "fileLength": {}{}{}}})", base, length, extra.empty() ? "" : ", ", extra);
  };
  // Null is accepted for downloadUrl and reads like an absent key, but fileFingerprint rejects it
  // although it too may be left out.
  const ReadCase<File> cases[] = {
      {"required keys only", file_with(""), minimal_file},
      {"download address null", file_with(R"("downloadUrl": null)"), minimal_file},
      {"fingerprint null", file_with(R"("fileFingerprint": null)"), nullptr, "invalid type: null, expected u64"},
      {"no names", R"({"id": 9, "modId": 1, "releaseType": 1, "fileDate": "T", "fileLength": 0})", nullptr,
       "missing field `displayName`"},
      {"release type too large",
       R"({"id": 9, "modId": 1, "displayName": "D", "fileName": "f", "releaseType": 4294967296, "fileDate": "T",
           "fileLength": 0})",
       nullptr, "invalid value: integer `4294967296`, expected u32"},
      {"length -1", file_with("", "-1"), nullptr, "invalid value: integer `-1`, expected u64"},
      {"length 1.5", file_with("", "1.5"), nullptr, "invalid type: floating point `1.5`, expected u64"},
      {"game version a number", file_with(R"("gameVersions": ["1.20.1", 7])"), nullptr,
       "invalid type: integer `7`, expected a string"},
      {"hash without algo", file_with(R"("hashes": [{"value": "ab"}])"), nullptr, "missing field `algo`"},
      {"hash of algo 99", file_with(R"("hashes": [{"value": "ab", "algo": 99}])"),
       test::edited<File>(minimal_file,
                          [](File& f) {
                            // An algorithm number without a known meaning is kept as read, not
                            // refused, so one unfamiliar hash doesn't cost the whole file.
                            f.hashes = {{"ab", 99}};
                          })},
      {"unknown relations",
       file_with(R"("dependencies": [{"modId": 2, "relationType": 4}, {"modId": 3, "relationType": 7}])"),
       test::edited<File>(minimal_file,
                          [](File& f) {
                            // Relation numbers are stored as they come, in the order modId,
                            // relationType. Sorting out the ones that have no neutral kind is left
                            // to the conversion, which drops both 4 and 7.
                            f.dependencies = {{2, 4}, {3, 7}};
                          })},
      {"unavailable", file_with(R"("isAvailable": false)"),
       test::edited<File>(minimal_file, [](File& f) { f.isAvailable = false; })},
      {"availability quoted", file_with(R"("isAvailable": "false")"), nullptr,
       "invalid type: string \"false\", expected a boolean"},
      {"two values", R"([9, 1])", nullptr, "invalid length 2, expected struct File with 13 elements"},
  };
  check_reads<File>(cases);

  // A missing exactMatches means no match and unknown keys are skipped, but null is an error. A
  // fault in a nested file fails the whole result, with the message of the inner field.
  const ReadCase<curseforge::FingerprintResult> results[] = {
      {"no matches key", R"({"exactFingerprints": [1]})", [] { return curseforge::FingerprintResult{}; }},
      {"matches null", R"({"exactMatches": null})", nullptr, "invalid type: null, expected a sequence"},
      {"match without date",
       fmt::format(R"({{"exactMatches": [{{"id": 1, "file": {}}}]}})",
                   R"({"id": 9, "modId": 1, "displayName": "D", "fileName": "f", "releaseType": 1, "fileLength": 0})"),
       nullptr, "missing field `fileDate`"},
  };
  check_reads<curseforge::FingerprintResult>(results);
}

// data is required in every form, while pagination may be absent or null with the same outcome. If
// pagination is given, its totalCount must be there and fit a u64. In array form the elements go
// by position, so [[]] is an empty data list without pagination.
TEST(CurseForgeEnvelope, DataRequiredPaginationOptionalTextNotNull) {
  using Mods = curseforge::Envelope<std::vector<Mod>>;
  struct Case {
    std::string text;
    bool ok;
    std::string error;
  } cases[] = {
      {R"({"data": [], "pagination": null})", true, ""},
      {R"({"data": []})", true, ""},
      {R"({"pagination": {"totalCount": 1}})", false, "missing field `data`"},
      {R"({"data": [], "pagination": {"index": 0}})", false, "missing field `totalCount`"},
      {R"({"data": [], "pagination": {"totalCount": -1}})", false, "invalid value: integer `-1`, expected u64"},
      {R"({"data": [], "extra": {"a": [1]}})", true, ""},
      {R"([])", false, "invalid length 0, expected struct Envelope with 2 elements"},
      {R"([[]])", true, ""},
      {R"({"data": [], "data": []})", false, "duplicate field `data`"},
  };
  for (const Case& c : cases) {
    const auto read = json::read<Mods>(c.text);
    EXPECT_EQ(bool(read), c.ok) << c.text;
    if (!read) {
      EXPECT_EQ(read.error().message, c.error) << c.text;
    } else {
      // One check serves all the good rows because each has an empty list and either no pagination
      // or a null one.
      EXPECT_TRUE(read->data.empty() && !read->pagination);
    }
  }
  // Null is judged by the type inside the envelope: a plain string refuses it, so a missing text
  // can't pass for an empty one.
  const auto text = json::read<curseforge::Envelope<std::string>>(R"({"data": null})");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "invalid type: null, expected a string");
}

TEST(CurseForgeCaptures, EveryRealAnswerDecodes) {
  for (const char* name : {"cf_get_mod_238222_jei.json", "cf_get_mod_31054.json", "cf_get_mod_667389.json"}) {
    const auto mod = json::read<curseforge::Envelope<Mod>>(fixture(fs::path("curseforge") / name));
    ASSERT_TRUE(mod) << name << mod.error().text();
    // Decoding alone proves little here, as unknown keys are skipped and absent ones take
    // defaults. A non-empty list shows that the key and its entries were really picked up.
    EXPECT_FALSE(mod->data.latestFilesIndexes.empty()) << name;
  }
  for (const char* name : {"cf_get_mod_file_238222_4593548.json", "cf_get_mod_file_31054_3677516.json"}) {
    const auto file = json::read<curseforge::Envelope<File>>(fixture(fs::path("curseforge") / name));
    ASSERT_TRUE(file) << name << file.error().text();
  }
  const auto search = json::read<curseforge::Envelope<std::vector<Mod>>>(fixture("curseforge/cf_search_mods_a.json"));
  ASSERT_TRUE(search) << search.error().text();
  // Must be an assertion that ends the test, as must the one before it, so that later lines don't
  // use the answer of a failed read.
  ASSERT_EQ(search->data.size(), 1u);
  EXPECT_EQ(search->pagination->totalCount, 1u);
  const auto rows = json::read<curseforge::Envelope<std::vector<curseforge::CategoryRow>>>(
      fixture("curseforge/cf_categories_classes.json"));
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(rows->data.size(), 7u);

  // The real WorldGuard file as a neutral version.
  auto file = json::read<curseforge::Envelope<File>>(fixture("curseforge/cf_get_mod_file_31054_3677516.json"));
  const ProviderVersion version = curseforge_to_provider_version(
      std::move(file->data), "https://www.curseforge.com/minecraft/bukkit-plugins/worldguard");
  // Comparing the written text pins the key order and the explicit nulls for absent values as well
  // as the content. The x in the raw string delimiter is needed: the version name ends in a
  // parenthesis followed by a quote, which would close a plain raw string.
  EXPECT_EQ(
      json::write_compact(version),
      R"x({"provider":"curseforge","project_id":"31054","version_id":"3677516","name":"WorldGuard 7.0.7 (MC 1.17.1-1.18.2)",)x"
      R"x("version_number":"WorldGuard 7.0.7 (MC 1.17.1-1.18.2)","game_versions":["1.18.1","1.17","1.18.2"],"loaders":[],)x"
      R"x("release_type":"release","published":"2022-03-06T14:03:24.497Z","files":[{"file_id":"3677516",)x"
      R"x("file_name":"worldguard-bukkit-7.0.7-dist.jar","url":"{{request.baseUrl}}/files/worldguard-bukkit-7.0.7-dist.jar",)x"
      R"x("sha1":"1f46cd9d227ce28cd4890f55ffd79d2f6d3ce731","sha512":null,"size":1168769,"primary":true}],)x"
      R"x("dependencies":[{"provider":"curseforge","project_id":"31043","version_id":null,"kind":"required"}],)x"
      R"x("changelog":null,"manual_url":"https://www.curseforge.com/minecraft/bukkit-plugins/worldguard/files/3677516"})x");
}

// Covers both outcomes of the mapping. Network failures and the statuses 401, 403, 404 and 503
// become provider errors with a text for the user, while status 400, rate limits and JSON errors
// must come back unchanged, so their rows repeat the input as the output.
TEST(CurseForgeErrorMessage, MapsUnreachableKeyMissingAndOutages) {
  const auto provider = [](std::string message, ProviderErrorCode code) {
    return CoreError::provider("curseforge", std::move(message), code);
  };
  const std::string url = "https://api.curseforge.com/v1/mods/1";
  struct Case {
    CoreError in;
    CoreError out;
  } cases[] = {
      {CoreError::network(url, "Connection refused"),
       provider("CurseForge is unreachable: Connection refused", ProviderErrorCode::outage)},
      {CoreError::http(url, "", 401),
       provider("CurseForge rejected the API key. Check it in Settings → Providers.", ProviderErrorCode::unauthorized)},
      {CoreError::http(url, "", 403),
       provider("CurseForge rejected the API key. Check it in Settings → Providers.", ProviderErrorCode::unauthorized)},
      {CoreError::http(url, "", 404),
       provider("The project or file is no longer available on CurseForge.", ProviderErrorCode::not_found)},
      {CoreError::http(url, "", 503),
       provider("CurseForge is having problems (HTTP 503). Modrinth remains available.", ProviderErrorCode::outage)},
      {CoreError::http(url, "body", 400), CoreError::http(url, "body", 400)},
      {CoreError::rate_limited("curseforge", 9), CoreError::rate_limited("curseforge", 9)},
      {CoreError::json(url, "missing field `data`"), CoreError::json(url, "missing field `data`")},
  };
  for (const Case& c : cases) {
    const CoreError out = curseforge_error_message(c.in);
    // Names the input error in each failure below, since the three comparisons alone wouldn't tell
    // which row they belong to.
    SCOPED_TRACE(c.in.display());
    EXPECT_EQ(out.kind, c.out.kind);
    EXPECT_EQ(out.display(), c.out.display());
    EXPECT_EQ(out.provider_code, c.out.provider_code);
  }
  // A default-constructed client must be refused before any request, with a code of its own that
  // separates a missing key from a rejected one.
  const auto refused = require_curseforge(ProviderClient{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().provider_code, ProviderErrorCode::not_configured);
  EXPECT_EQ(refused.error().detail,
            "CurseForge is not configured. Add your CurseForge API key in Settings → Providers.");
}

TEST(CurseForgeVersionConversion, VersionsLoadersReleaseDigestsAndManualPage) {
  File file = minimal_file();
  // Versions and loaders arrive in one list and have to be told apart. "1.20.1" and "1.20" are
  // taken as versions; the loader names match in either case and come out in lower case, with the
  // second "fabric" kept. "Client", "Java 17", the empty text and the accented "Fabríc" end up in
  // neither list.
  file.gameVersions = {"1.20.1", "Fabric", "Forge", "Client", "NeoForge", "Java 17", "1.20", "", "FABRIC", "Fabríc"};
  // Only algorithm 1 supplies the sha1. The first entry is skipped for its algorithm, the second
  // wins and is lowered to "abcdef0123", and the third comes too late.
  file.hashes = {{"AB12", 2}, {"ABCDEF0123", 1}, {"ffff", 1}};
  // Pairs are project and relation. 3 becomes required, 2 optional, 5 incompatible, and both 1 and
  // 6 embedded; 4 and 7 are left out. Project 0 is treated like the others, and the order is kept.
  file.dependencies = {{5, 3}, {6, 4}, {7, 1}, {8, 7}, {0, 6}, {9, 2}, {10, 5}};
  // An empty address counts as none: the file is still listed, but its url is unset.
  file.downloadUrl = "";
  // Both trailing slashes are removed before "/files/9" is appended; the 9 is the id from
  // minimal_file.
  const ProviderVersion version = curseforge_to_provider_version(file, "https://site/minecraft/mc-mods/x//");
  EXPECT_EQ(version.game_versions, (std::vector<std::string>{"1.20.1", "1.20"}));
  EXPECT_EQ(version.loaders, (std::vector<std::string>{"fabric", "forge", "neoforge", "fabric"}));
  ASSERT_EQ(version.files.size(), 1u);
  EXPECT_EQ(version.files[0].sha1, "abcdef0123");
  EXPECT_EQ(version.files[0].url, std::nullopt);
  EXPECT_EQ(version.manual_url, "https://site/minecraft/mc-mods/x/files/9");
  EXPECT_EQ(version.dependencies,
            (std::vector<DepRef>{{Provider::curseforge, "5", std::nullopt, DepKind::required},
                                 {Provider::curseforge, "7", std::nullopt, DepKind::embedded},
                                 {Provider::curseforge, "0", std::nullopt, DepKind::embedded},
                                 {Provider::curseforge, "9", std::nullopt, DepKind::optional},
                                 {Provider::curseforge, "10", std::nullopt, DepKind::incompatible}}));

  // Only 1 and 2 have words of their own apart from alpha. Numbers outside the known range, such
  // as 0 and 9, fall back to alpha, the most cautious label.
  const std::pair<std::uint32_t, std::string_view> releases[] = {
      {1, "release"}, {2, "beta"}, {3, "alpha"}, {0, "alpha"}, {9, "alpha"}};
  for (const auto& [type, word] : releases) {
    File f = minimal_file();
    f.releaseType = type;
    EXPECT_EQ(curseforge_to_provider_version(f, std::nullopt).release_type, word) << type;
  }
  // With only an algorithm 2 hash the sha1 stays unset instead of taking the wrong digest, and
  // without a project page there is no manual address to build.
  File bare = minimal_file();
  bare.hashes = {{"ab", 2}};
  const ProviderVersion plain = curseforge_to_provider_version(bare, std::nullopt);
  EXPECT_EQ(plain.manual_url, std::nullopt);
  EXPECT_EQ(plain.files[0].sha1, std::nullopt);
  EXPECT_EQ(curseforge_file_page_url("https://a/b", 0), "https://a/b/files/0");
}

TEST(CurseForgeHitAndProjectConversion, IndexesLoadersDownloadsAndLinks) {
  Mod mod = minimal_mod();
  // The hit drops only neighbouring repeats of a version, so the second "1.21.1" vanishes but the
  // one after "1.20.1" stays. The project info sorts them and lists each once. For loaders, 4
  // gives fabric and 1 gives forge, while an absent loader and 0 add nothing.
  mod.latestFilesIndexes = {{"1.21.1", 4}, {"1.21.1", 1}, {"1.20.1", 4}, {"1.21.1", std::nullopt}, {"1.19.2", 0}};
  mod.logo = curseforge::Asset{"t", std::nullopt, "https://logo"};
  // The hit's gallery prefers the small picture and falls back to the full one when there is none;
  // the project info uses the full picture with its title.
  mod.screenshots = {{"s1", "https://thumb1", "https://one"}, {std::nullopt, std::nullopt, "https://two"}};
  // The fraction is cut off, not rounded, so the hit shows 1234.
  mod.downloadCount = 1234.9;
  mod.classId = 4471;

  // The hit is given its kind by the caller, whereas the project info below works it out from
  // classId. As the mod has no website address of its own, the project address is built from the
  // base address and the slug.
  const SearchHit hit = curseforge_to_search_hit(mod, ContentKind::modpack, "https://site");
  EXPECT_EQ(hit.game_versions, (std::vector<std::string>{"1.21.1", "1.20.1", "1.21.1", "1.19.2"}));
  EXPECT_EQ(hit.loaders, (std::vector<std::string>{"fabric", "forge"}));
  EXPECT_EQ(hit.downloads, 1234u);
  EXPECT_EQ(hit.author, "");
  EXPECT_EQ(hit.icon_url, "https://logo");
  EXPECT_EQ(hit.project_url, "https://site/minecraft/mc-mods/s");
  EXPECT_EQ(hit.gallery, (std::vector<std::string>{"https://thumb1", "https://two"}));

  const ProjectInfo info = curseforge_to_project_info(mod, "<p>x</p>", "https://site");
  EXPECT_EQ(info.kind, ContentKind::modpack);
  EXPECT_EQ(info.game_versions, (std::vector<std::string>{"1.19.2", "1.20.1", "1.21.1"}));
  EXPECT_EQ(info.loaders, (std::vector<std::string>{"fabric", "forge"}));
  EXPECT_EQ(info.gallery, (std::vector<GalleryImage>{{"https://one", "s1"}, {"https://two", std::nullopt}}));
  EXPECT_EQ(info.body_format, "html");
  // An unset permission must stay unknown and not turn into a refusal.
  EXPECT_EQ(info.distribution_allowed, std::nullopt);

  // A class that isn't recognised, such as 17, and a missing one both count as a mod.
  const std::pair<std::optional<std::uint32_t>, ContentKind> kinds[] = {{6552, ContentKind::shaderpack},
                                                                        {12, ContentKind::resourcepack},
                                                                        {6, ContentKind::mod},
                                                                        {17, ContentKind::mod},
                                                                        {std::nullopt, ContentKind::mod}};
  for (const auto& [class_id, kind] : kinds) {
    Mod m = minimal_mod();
    m.classId = class_id;
    m.links.websiteUrl = "";
    const ProjectInfo p = curseforge_to_project_info(m, "", "https://site");
    EXPECT_EQ(p.kind, kind);
    EXPECT_EQ(p.project_url, "");  // a given address is used as it is, even empty
  }
  // Converting a double that doesn't fit the integer type is undefined in C++, so the limits must
  // be handled before the cast. Negative numbers and NaN give 0. 18446744073709551616 is 2^64, one
  // above UINT64_MAX, and is the first value that has to be capped.
  const std::pair<double, std::uint64_t> counts[] = {
      {-5, 0}, {0.9, 0}, {std::nan(""), 0}, {1e300, UINT64_MAX}, {18446744073709551616.0, UINT64_MAX}, {4096.0, 4096}};
  for (const auto& [count, expected] : counts) EXPECT_EQ(curseforge_download_count(count), expected) << count;
}

}  // namespace
}  // namespace kavro
