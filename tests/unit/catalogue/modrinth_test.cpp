/*
 * Checks how Modrinth requests are spelled, how its JSON answers are read, and how the records
 * read become the shared catalogue types, without sending a request. Each record has one complete
 * JSON text and one builder for the value it must read as; the two change together. Cases are
 * derived from that pair by cutting or swapping a piece of text with replaced and making the
 * matching change to the record with edited. The conversion tests start from the same builders, so
 * they do not depend on the reader. At the end, stored answers from disk go through reading and,
 * for some, conversion.
 */
#include "core/catalogue/modrinth.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "core/base/url.hpp"
#include "core/json/json_record.hpp"
#include "support/read_cases.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::check_reads;
using test::edited;
using test::ReadCase;

// A file that cannot be opened gives an empty string and no failure here, so a wrong name first
// shows where the caller reads the text as JSON. Binary mode keeps the bytes as stored on
// platforms that translate line endings.
std::string fixture(std::string_view name) {
  std::ifstream in(fs::path(KAVRO_TEST_FIXTURES) / "modrinth" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text with the first occurrence of `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Only the first match changes, so the search text must be long enough to hit the intended place
  // first. In kHit the plain "100" works because the downloads value comes before any other run of
  // those digits.
  const auto at = text.find(from);
  // An EXPECT is needed because ASSERT macros return without a value and cannot be used in a
  // function that returns a string. It catches a case whose search text no longer matches the base
  // JSON and would otherwise test the unchanged text.
  EXPECT_NE(at, std::string::npos) << from;
  // Calling replace at npos would throw std::out_of_range, so a miss hands the text back unchanged
  // after the failure above is recorded.
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Three inputs are reworded: a network failure and a status of 500 or 503 become an outage, and
// 404 becomes not_found. The rest must come back untouched. 499 sits just below the outage range,
// and 410 shows that a status close in meaning to 404 is not treated like it.
TEST(ModrinthErrorMessage, TranslatesUnreachableMissingAndOutagesOnly) {
  const auto provider = [](std::string message, ProviderErrorCode code) {
    return CoreError::provider("modrinth", std::move(message), code);
  };
  // The expected error is written out even where it equals the input, so one loop covers both
  // reworded and passed-through errors.
  struct Case {
    CoreError in;
    CoreError out;
  } cases[] = {
      {CoreError::network("https://api.modrinth.com/v2/search?query=x", "Could not connect to server"),
       provider("Modrinth is unreachable: Could not connect to server", ProviderErrorCode::outage)},
      {CoreError::http("https://api.modrinth.com/v2/project/x", "{\"error\":\"not_found\"}", 404),
       provider("The project or version no longer exists on Modrinth.", ProviderErrorCode::not_found)},
      {CoreError::http("https://api.modrinth.com/v2/project/x", "", 500),
       provider("Modrinth is having problems (HTTP 500). Try again later.", ProviderErrorCode::outage)},
      {CoreError::http("https://api.modrinth.com/v2/project/x", "", 503),
       provider("Modrinth is having problems (HTTP 503). Try again later.", ProviderErrorCode::outage)},
      {CoreError::http("https://api.modrinth.com/v2/project/x", "body", 499),
       CoreError::http("https://api.modrinth.com/v2/project/x", "body", 499)},
      {CoreError::http("https://api.modrinth.com/v2/search", "", 410),
       CoreError::http("https://api.modrinth.com/v2/search", "", 410)},
      {CoreError::rate_limited("modrinth", 17), CoreError::rate_limited("modrinth", 17)},
      {CoreError::json(std::string("https://api.modrinth.com/v2/search"), "missing field `hits` at line 1 column 2"),
       CoreError::json(std::string("https://api.modrinth.com/v2/search"), "missing field `hits` at line 1 column 2")},
      {CoreError::cancelled(), CoreError::cancelled()},
      {CoreError::invalid("The Modrinth project id is empty."),
       CoreError::invalid("The Modrinth project id is empty.")},
  };
  for (const Case& c : cases) {
    const CoreError out = modrinth_error_message(c.in);
    // The cases have no names, so the text of the input error identifies the failing one.
    SCOPED_TRACE(c.in.display());
    EXPECT_EQ(out.kind, c.out.kind);
    EXPECT_EQ(out.display(), c.out.display());
    EXPECT_EQ(out.target, c.out.target);
    EXPECT_EQ(out.detail, c.out.detail);
    EXPECT_EQ(out.number, c.out.number);
    // A code is given only when a provider error is built above, so the comparison is limited to
    // that kind.
    if (out.kind == ErrorKind::provider) {
      EXPECT_EQ(out.provider_code, c.out.provider_code);
    }
  }
  // The provider error carries neither the address nor the body it replaced.
  const CoreError outage = modrinth_error_message(CoreError::http("https://api.modrinth.com/v2/x?y", "secret", 502));
  EXPECT_EQ(outage.display(), "modrinth: Modrinth is having problems (HTTP 502). Try again later.");
}

TEST(ModrinthSearchPath, FacetsEncodingSortAndPaging) {
  // This is [["project_type:mod"]] in form encoding, where %5B and %5D are the brackets, %22 the
  // quote and %3A the colon. It is spelled out by hand so that at least these cases do not rely on
  // form_encode, which builds the other expected facets.
  const std::string kMods = "%5B%5B%22project_type%3Amod%22%5D%5D";
  // Takes the inner groups as plain JSON and adds the outer brackets before encoding, so a case
  // stays readable. The order of the groups matters, since the whole path is compared: project
  // type, game version, loader, category.
  const auto facets = [](std::string_view groups) { return form_encode(fmt::format("[{}]", groups)); };
  // The query is inserted as it stands, so cases must pass it already encoded: a space as +, & as
  // %26, and Ü as its two UTF-8 bytes %C3%9C.
  const auto path = [](std::string_view query, std::string_view facets, std::string_view rest) {
    return fmt::format("/search?query={}&facets={}&{}", query, facets, rest);
  };
  // The limit is held between 1 and 100: 0 becomes 1, 250 becomes 100, and 100 itself stays. The
  // offset has no such cap, and 4000000000, which is beyond a signed 32-bit integer, must be
  // printed unchanged.
  struct Case {
    // Fields a case leaves out keep their defaults: mods, sorted by relevance, offset 0, limit 20.
    // The loader facet depends on other fields. Fabric becomes legacy-fabric with 1.12.2 but stays
    // fabric with 1.20.1 or with no version, vanilla is sent as minecraft for a modpack, and
    // shader and resource packs drop the loader while the resource pack keeps its version.
    SearchQuery query;
    // A category that is empty or consists of digits, such as 423, adds no facet, while 4k does.
    // An empty game version is different: it is present, so it still yields "versions:". A quote
    // inside a category is escaped as JSON first and form-encoded afterwards.
    std::string path;
  } cases[] = {
      {SearchQuery{}, path("", kMods, "index=relevance&offset=0&limit=20")},
      {SearchQuery{.limit = 0}, path("", kMods, "index=relevance&offset=0&limit=1")},
      {SearchQuery{.offset = 4000000000u, .limit = 250},
       path("", kMods, "index=relevance&offset=4000000000&limit=100")},
      {SearchQuery{.limit = 100}, path("", kMods, "index=relevance&offset=0&limit=100")},
      {SearchQuery{.query = "fabric api & more", .sort = SearchSort::follows},
       path("fabric+api+%26+more", kMods, "index=follows&offset=0&limit=20")},
      {SearchQuery{.query = "Ünïcode*~"}, path("%C3%9Cn%C3%AFcode*%7E", kMods, "index=relevance&offset=0&limit=20")},
      {SearchQuery{.minecraft = "1.12.2", .loader = Loader::fabric},
       path("", facets(R"(["project_type:mod"],["versions:1.12.2"],["categories:legacy-fabric"])"),
            "index=relevance&offset=0&limit=20")},
      {SearchQuery{.minecraft = "1.20.1", .loader = Loader::fabric},
       path("", facets(R"(["project_type:mod"],["versions:1.20.1"],["categories:fabric"])"),
            "index=relevance&offset=0&limit=20")},
      {SearchQuery{.loader = Loader::fabric},
       path("", facets(R"(["project_type:mod"],["categories:fabric"])"), "index=relevance&offset=0&limit=20")},
      {SearchQuery{.kind = ContentKind::modpack, .loader = Loader::vanilla, .sort = SearchSort::downloads},
       path("", facets(R"(["project_type:modpack"],["categories:minecraft"])"), "index=downloads&offset=0&limit=20")},
      {SearchQuery{.kind = ContentKind::shaderpack, .loader = Loader::fabric, .sort = SearchSort::newest},
       path("", facets(R"(["project_type:shader"])"), "index=newest&offset=0&limit=20")},
      {SearchQuery{.kind = ContentKind::resourcepack,
                   .minecraft = "1.8.9",
                   .loader = Loader::forge,
                   .sort = SearchSort::updated},
       path("", facets(R"(["project_type:resourcepack"],["versions:1.8.9"])"), "index=updated&offset=0&limit=20")},
      {SearchQuery{.category = "423"}, path("", kMods, "index=relevance&offset=0&limit=20")},
      {SearchQuery{.category = ""}, path("", kMods, "index=relevance&offset=0&limit=20")},
      {SearchQuery{.category = "4k"},
       path("", facets(R"(["project_type:mod"],["categories:4k"])"), "index=relevance&offset=0&limit=20")},
      {SearchQuery{.minecraft = "", .loader = Loader::neoforge, .category = "a\"b"},
       path("", facets(R"(["project_type:mod"],["versions:"],["categories:neoforge"],["categories:a\"b"])"),
            "index=relevance&offset=0&limit=20")},
      {SearchQuery{
           .kind = ContentKind::modpack, .minecraft = "1.7.10", .loader = Loader::quilt, .category = "adventure"},
       path("", facets(R"(["project_type:modpack"],["versions:1.7.10"],["categories:quilt"],["categories:adventure"])"),
            "index=relevance&offset=0&limit=20")},
  };
  // The expected path doubles as the label of the case in a failure message.
  for (const Case& c : cases) EXPECT_EQ(modrinth_search_path(c.query), c.path) << c.path;
}

// The reader cases search this text for exact pieces, so changes to spacing or key order can break
// them. The license key has no counterpart in the record, which shows that unknown keys are
// skipped.
const std::string kHit =
    R"({"project_id": "AANobbMI", "project_type": "mod", "slug": "sodium", "author": "jellysquid3",
        "title": "Sodium", "description": "Fast", "categories": ["fabric", "optimization", "iris", "quilt"],
        "display_categories": ["optimization"], "versions": ["1.20.1", "1.21.1"], "downloads": 100,
        "follows": 5, "icon_url": "https://cdn/icon.png", "date_modified": "2024-05-01T10:00:00.123Z",
        "gallery": ["https://cdn/1.png"], "license": "LGPL-3.0-only"})";

// The fields are filled by position, and the "array of 13" case below relies on the same order.
// display_categories comes before categories here, although the JSON text has them the other way
// round.
modrinth::Hit full_hit() {
  return modrinth::Hit{"AANobbMI",
                       "sodium",
                       "Sodium",
                       "Fast",
                       "jellysquid3",
                       "https://cdn/icon.png",
                       100,
                       {"optimization"},
                       {"fabric", "optimization", "iris", "quilt"},
                       {"1.20.1", "1.21.1"},
                       "2024-05-01T10:00:00.123Z",
                       {"https://cdn/1.png"},
                       "mod"};
}

// A project type, the kind it reads as and the word of its page address: exact words only.
const struct KindCase {
  std::string type;
  // A type without an exact match falls back to mod, which includes the capitalised "Shader" as
  // well as "datapack" and "plugin".
  ContentKind kind;
  // The word follows the kind and not the incoming type, so a datapack is linked under /mod/. For
  // shaders it differs from the name of the kind: shaderpack, but /shader/.
  std::string word;
} kKinds[] = {{"mod", ContentKind::mod, "mod"},
              {"modpack", ContentKind::modpack, "modpack"},
              {"resourcepack", ContentKind::resourcepack, "resourcepack"},
              {"shader", ContentKind::shaderpack, "shader"},
              {"Shader", ContentKind::mod, "mod"},
              {"datapack", ContentKind::mod, "mod"},
              {"plugin", ContentKind::mod, "mod"}};

TEST(ModrinthHitRead, RequiredOptionalNullDuplicateAndArrayForms) {
  // A case holds a name, the text, then either a builder for the expected record or nullptr and
  // the error message. Lists may be absent and then read as empty, but a null list is refused. The
  // icon and the date may be absent or null, with the same result. A record may also come as an
  // array, which must hold all 13 values: 12 are refused even though the one left out is only the
  // last.
  const ReadCase<modrinth::Hit> cases[] = {
      {"every key", kHit, full_hit},
      {"required keys only",
       R"({"project_id": "p", "slug": "s", "title": "t", "description": "d", "author": "", "downloads": 0,
           "project_type": "datapack"})",
       [] { return modrinth::Hit{"p", "s", "t", "d", "", std::nullopt, 0, {}, {}, {}, std::nullopt, {}, "datapack"}; }},
      {"icon and date null",
       replaced(replaced(kHit, R"("https://cdn/icon.png")", "null"), R"("2024-05-01T10:00:00.123Z")", "null"),
       edited(full_hit, [](modrinth::Hit& h) { h.icon_url = h.date_modified = std::nullopt; })},
      {"categories null", replaced(kHit, R"(["fabric", "optimization", "iris", "quilt"])", "null"), nullptr,
       "invalid type: null, expected a sequence"},
      {"title null", replaced(kHit, R"("Sodium")", "null"), nullptr, "invalid type: null, expected a string"},
      {"without author", replaced(kHit, R"("author": "jellysquid3",)", ""), nullptr, "missing field `author`"},
      {"slug twice", replaced(kHit, R"("slug": "sodium",)", R"("slug": "a", "slug": "b",)"), nullptr,
       "duplicate field `slug`"},
      {"negative downloads", replaced(kHit, "100", "-1"), nullptr, "invalid value: integer `-1`, expected u64"},
      {"array of 13",
       R"(["AANobbMI", "sodium", "Sodium", "Fast", "jellysquid3", "https://cdn/icon.png", 100, ["optimization"],
           ["fabric", "optimization", "iris", "quilt"], ["1.20.1", "1.21.1"], "2024-05-01T10:00:00.123Z",
           ["https://cdn/1.png"], "mod"])",
       full_hit},
      {"array of 12", R"(["p", "s", "t", "d", "a", null, 0, [], [], [], null, []])", nullptr,
       "invalid length 12, expected struct Hit with 13 elements"},
      {"a number", "7", nullptr, "invalid type: integer `7`, expected struct Hit"},
  };
  check_reads<modrinth::Hit>(cases);

  // An error inside the list fails the whole page, so one good hit does not rescue a bad one. The
  // second hit lacks nearly all its keys, and the message names project_id, the first field of the
  // record.
  const ReadCase<modrinth::SearchResponse> responses[] = {
      {"no total", R"({"hits": []})", nullptr, "missing field `total_hits`"},
      {"hits null", R"({"hits": null, "total_hits": 0})", nullptr, "invalid type: null, expected a sequence"},
      {"one bad hit", R"({"hits": [)" + kHit + R"(, {"slug": "x"}], "total_hits": 2})", nullptr,
       "missing field `project_id`"},
  };
  for (const auto& c : responses) {
    const auto read = json::read<modrinth::SearchResponse>(c.text);
    // Stops before error() is called on a result that holds a value.
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.error) << c.name;
  }
  // total_hits is taken from the answer and not counted: it stays 9 although the page carries one
  // hit. The offset key is ignored.
  const auto page =
      json::read<modrinth::SearchResponse>(R"({"hits": [)" + kHit + R"(], "total_hits": 9, "offset": 0})");
  // The lines below dereference the page, so a failed read has to end the test here.
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->total_hits, 9u);
  EXPECT_EQ(page->hits, std::vector<modrinth::Hit>{full_hit()});
}

TEST(ModrinthHitConversion, CategoriesLoadersKindAndLink) {
  // Modrinth lists loaders among the categories. The conversion shows display_categories as the
  // categories and picks the loaders out of the full list, so "optimization" disappears from
  // fabric, optimization, iris, quilt.
  const SearchHit hit = modrinth_to_search_hit(full_hit(), "https://modrinth.com");
  EXPECT_EQ(hit, (SearchHit{Provider::modrinth,
                            ContentKind::mod,
                            "AANobbMI",
                            "sodium",
                            "Sodium",
                            "Fast",
                            "jellysquid3",
                            "https://cdn/icon.png",
                            100,
                            {"optimization"},
                            {"1.20.1", "1.21.1"},
                            {"fabric", "iris", "quilt"},
                            "2024-05-01T10:00:00.123Z",
                            "https://modrinth.com/mod/sodium",
                            {"https://cdn/1.png"}}));

  modrinth::Hit shader = full_hit();
  shader.project_type = "shader";
  // With no display categories the full list takes their place, loader names included.
  shader.display_categories.clear();
  // Loader names are matched in exact case and repeats are kept: "cartoon" and "Fabric" drop out,
  // and iris, optifine, iris remain in their order.
  shader.categories = {"iris", "cartoon", "optifine", "iris", "Fabric"};
  // An empty icon address counts as no icon, whereas the empty date set next is passed on as an
  // empty text.
  shader.icon_url = "";
  shader.date_modified = "";
  const SearchHit converted = modrinth_to_search_hit(shader, "https://modrinth.com");
  EXPECT_EQ(converted.kind, ContentKind::shaderpack);
  EXPECT_EQ(converted.project_url, "https://modrinth.com/shader/sodium");
  EXPECT_EQ(converted.categories, shader.categories);
  EXPECT_EQ(converted.loaders, (std::vector<std::string>{"iris", "optifine", "iris"}));
  EXPECT_EQ(converted.icon_url, std::nullopt);
  EXPECT_EQ(converted.updated, "");

  // The site address differs from the one above, which proves that the link is built from the
  // argument and not from a fixed host.
  for (const auto& k : kKinds) {
    modrinth::Hit typed = full_hit();
    typed.project_type = k.type;
    const SearchHit out = modrinth_to_search_hit(typed, "https://site");
    EXPECT_EQ(out.kind, k.kind) << k.type;
    EXPECT_EQ(out.project_url, "https://site/" + k.word + "/sodium") << k.type;
  }
  // A slug from the catalogue stays inside the project's page address.
  modrinth::Hit crafted = full_hit();
  // The slashes and the question mark are encoded, giving ..%2Fuser%2Fx%3Fy. Left as they are,
  // they would start new path segments and a query. The dots may stay, since they no longer form a
  // segment of their own.
  crafted.slug = "../user/x?y";
  EXPECT_EQ(modrinth_to_search_hit(crafted, "https://site").project_url, "https://site/mod/..%2Fuser%2Fx%3Fy");
}

// Kept apart from the version text so that a case can cut the whole files value or swap it for an
// empty list. file_type is not part of the record and is skipped.
const std::string kFiles =
    R"([{"hashes": {"sha1": "aa", "sha512": "bb", "md5": "cc"}, "url": "https://cdn/s.jar", "filename": "s.jar",
        "primary": true, "size": 1024, "file_type": null}])";
// Must be defined after kFiles: objects at namespace scope in one source file are initialised in
// the order of their definitions, and this one copies kFiles while it is built.
const std::string kVersion =
    R"({"id": "IZskON6d", "project_id": "AANobbMI", "name": "Sodium 0.6.0", "version_number": "mc1.21.1-0.6.0",
        "changelog": "Fixes", "dependencies": [{"project_id": "P7dR8mSH", "version_id": null,
        "dependency_type": "required", "file_name": null}], "game_versions": ["1.21", "1.21.1", "1.21"],
        "version_type": "release", "loaders": ["fabric", "quilt"], "date_published": "2024-09-01T12:00:00.5+02:00",
        "featured": true, "files": )" +
    kFiles + "}";

// The repeated "1.21" and the +02:00 offset are kept as they came, so reading neither removes
// duplicates nor converts times.
modrinth::Version full_version() {
  return modrinth::Version{
      "IZskON6d",
      "AANobbMI",
      "Sodium 0.6.0",
      "mc1.21.1-0.6.0",
      "Fixes",
      {modrinth::Dependency{"P7dR8mSH", std::nullopt, "required"}},
      {"1.21", "1.21.1", "1.21"},
      "release",
      {"fabric", "quilt"},
      "2024-09-01T12:00:00.5+02:00",
      {modrinth::File{{{"md5", "cc"}, {"sha1", "aa"}, {"sha512", "bb"}}, "https://cdn/s.jar", "s.jar", true, 1024}}};
}

TEST(ModrinthVersionRead, RequiredDefaultedNullAndSizeRules) {
  // Has to equal the dependencies value inside kVersion character for character, including the
  // line break and the indentation after it, or replaced finds nothing.
  const std::string kDeps = R"([{"project_id": "P7dR8mSH", "version_id": null,
        "dependency_type": "required", "file_name": null}])";
  // A changelog may be absent or null with the same result, but files must be present, even if
  // empty. A size must be written as an integer: 0 passes, -1 is outside u64, and 1e3 is refused
  // as the floating point number 1000.0 although it is whole.
  const ReadCase<modrinth::Version> cases[] = {
      {"every key", kVersion, full_version},
      {"without the three lists",
       replaced(replaced(replaced(kVersion, R"("dependencies": )" + kDeps + ",", ""),
                         R"("game_versions": ["1.21", "1.21.1", "1.21"],)", ""),
                R"("loaders": ["fabric", "quilt"],)", ""),
       edited(full_version,
              [](modrinth::Version& v) {
                // Each key is cut together with its comma, so the text remains valid JSON and the
                // missing lists are the only thing tested.
                v.dependencies.clear();
                v.game_versions.clear();
                v.loaders.clear();
              })},
      {"changelog null", replaced(kVersion, R"("Fixes")", "null"),
       edited(full_version, [](modrinth::Version& v) { v.changelog.reset(); })},
      {"without changelog", replaced(kVersion, R"("changelog": "Fixes",)", ""),
       edited(full_version, [](modrinth::Version& v) { v.changelog.reset(); })},
      {"dependencies null", replaced(kVersion, kDeps, "null"), nullptr, "invalid type: null, expected a sequence"},
      {"loaders null", replaced(kVersion, R"(["fabric", "quilt"])", "null"), nullptr,
       "invalid type: null, expected a sequence"},
      {"a loader that is no text", replaced(kVersion, R"(["fabric", "quilt"])", R"(["fabric", 1])"), nullptr,
       "invalid type: integer `1`, expected a string"},
      {"without files", replaced(kVersion, R"(, "files": )" + kFiles, ""), nullptr, "missing field `files`"},
      {"files empty", replaced(kVersion, kFiles, "[]"),
       edited(full_version, [](modrinth::Version& v) { v.files.clear(); })},
      {"version_type null", replaced(kVersion, R"("release")", "null"), nullptr,
       "invalid type: null, expected a string"},
      {"id twice", replaced(kVersion, R"("id": "IZskON6d",)", R"("id": "a", "id": "b",)"), nullptr,
       "duplicate field `id`"},
      {"dependency without a type", replaced(kVersion, R"("dependency_type": "required",)", ""), nullptr,
       "missing field `dependency_type`"},
      {"dependency as an array", replaced(kVersion, kDeps, R"([[null, "v", "embedded"]])"),
       edited(full_version,
              [](modrinth::Version& v) {
                // The array form follows the field order of the record: project id, version id,
                // type.
                v.dependencies = {{std::nullopt, "v", "embedded"}};
              })},
      {"size 0", replaced(kVersion, "1024", "0"),
       edited(full_version, [](modrinth::Version& v) { v.files[0].size = 0; })},
      {"size -1", replaced(kVersion, "1024", "-1"), nullptr, "invalid value: integer `-1`, expected u64"},
      {"size 1.5", replaced(kVersion, "1024", "1.5"), nullptr, "invalid type: floating point `1.5`, expected u64"},
      {"size 1e3", replaced(kVersion, "1024", "1e3"), nullptr, "invalid type: floating point `1000.0`, expected u64"},
      {"a digest name twice", replaced(kVersion, R"("md5": "cc")", R"("sha1": "dd")"),
       edited(full_version,
              [](modrinth::Version& v) {
                // Digest names are keys of a map, where the last value wins: the text now has sha1
                // as "aa" and then as "dd", and "dd" stays. A repeated record field, such as id or
                // hashes, is an error instead.
                v.files[0].hashes = {{"sha1", "dd"}, {"sha512", "bb"}};
              })},
      {"a digest that is no text", replaced(kVersion, R"("cc")", "null"), nullptr,
       "invalid type: null, expected a string"},
      {"file without primary", replaced(kVersion, R"("primary": true,)", ""), nullptr, "missing field `primary`"},
      {"file twice hashes", replaced(kVersion, R"("url": "https://cdn/s.jar",)", R"("hashes": {},)"), nullptr,
       "duplicate field `hashes`"},
  };
  check_reads<modrinth::Version>(cases);
}

TEST(ModrinthVersionConversion, FilesDigestsAndDependencies) {
  modrinth::Version version = full_version();
  // The release type is passed on as free text, so an unknown word has to come out unchanged.
  version.version_type = "Nightly build";
  // Six go in and five come out, because the first has no project id and is dropped even though it
  // names a version. Types match in exact case, and anything unknown becomes optional: "Required"
  // and the empty text both end up there, so neither is treated as required.
  version.dependencies = {
      {std::nullopt, "VERSION1", "required"}, {"A", std::nullopt, "Required"}, {"B", "v2", "incompatible"},
      {"C", std::nullopt, "embedded"},        {"D", std::nullopt, ""},         {"E", std::nullopt, "optional"}};
  modrinth::File second = version.files[0];
  // Without a sha1 entry the converted file has no sha1, and its sha512 is still taken over.
  second.hashes = {{"sha512", "only512"}};
  second.filename = "s-sources.jar";
  // Copied from the second file after its changes, so it shares the name s-sources.jar and differs
  // only in digests and size.
  modrinth::File third = second;
  third.hashes.clear();
  third.size = 0;
  // Digest names must match exactly, so "SHA1" and "sha-1" leave both digests empty.
  third.hashes = {{"SHA1", "upper"}, {"sha-1", "dash"}};
  version.files.push_back(second);
  version.files.push_back(third);

  const ProviderVersion out = modrinth_to_provider_version(version);
  EXPECT_EQ(out.provider, Provider::modrinth);
  EXPECT_EQ(out.project_id, "AANobbMI");
  EXPECT_EQ(out.version_id, "IZskON6d");
  EXPECT_EQ(out.name, "Sodium 0.6.0");
  EXPECT_EQ(out.version_number, "mc1.21.1-0.6.0");
  EXPECT_EQ(out.game_versions, (std::vector<std::string>{"1.21", "1.21.1", "1.21"}));
  EXPECT_EQ(out.loaders, (std::vector<std::string>{"fabric", "quilt"}));
  EXPECT_EQ(out.release_type, "Nightly build");
  EXPECT_EQ(out.published, "2024-09-01T12:00:00.5+02:00");
  EXPECT_EQ(out.changelog, "Fixes");
  EXPECT_EQ(out.manual_url, std::nullopt);
  // The files keep their order. All three are copies of a primary file and stay primary, so the
  // conversion does not pick one among them. The md5 digest of the first has no place in the
  // result.
  EXPECT_EQ(out.files, (std::vector<ProviderFile>{
                           {std::nullopt, "s.jar", "https://cdn/s.jar", "aa", "bb", 1024, true},
                           {std::nullopt, "s-sources.jar", "https://cdn/s.jar", std::nullopt, "only512", 1024, true},
                           {std::nullopt, "s-sources.jar", "https://cdn/s.jar", std::nullopt, std::nullopt, 0, true}}));
  EXPECT_EQ(out.dependencies, (std::vector<DepRef>{{Provider::modrinth, "A", std::nullopt, DepKind::optional},
                                                   {Provider::modrinth, "B", "v2", DepKind::incompatible},
                                                   {Provider::modrinth, "C", std::nullopt, DepKind::embedded},
                                                   {Provider::modrinth, "D", std::nullopt, DepKind::optional},
                                                   {Provider::modrinth, "E", std::nullopt, DepKind::optional}}));
}

// The licence cases below search for a piece that spans a line break, so the indentation of these
// lines is part of what they match. team is an unknown key and is skipped.
const std::string kProject =
    R"({"id": "AANobbMI", "slug": "sodium", "title": "Sodium", "description": "Fast", "body": "# Sodium",
        "project_type": "mod", "icon_url": "https://cdn/icon.png", "downloads": 5, "categories": ["optimization"],
        "game_versions": ["1.21.1"], "loaders": ["fabric"], "license": {"id": "LGPL-3.0-only", "name": "LGPL",
        "url": null}, "source_url": "https://src", "issues_url": null, "gallery": [{"url": "https://g/1.png",
        "title": "One", "featured": false}], "updated": "2024-01-01T00:00:00Z", "team": "x"})";

// The licence keeps only its id and a gallery image only its address and title; the remaining keys
// of both objects are ignored. A null issues_url reads as no value.
modrinth::Project full_project() {
  return modrinth::Project{"AANobbMI",
                           "sodium",
                           "Sodium",
                           "Fast",
                           "# Sodium",
                           "mod",
                           "https://cdn/icon.png",
                           5,
                           {"optimization"},
                           {"1.21.1"},
                           {"fabric"},
                           modrinth::License{"LGPL-3.0-only"},
                           "https://src",
                           std::nullopt,
                           {modrinth::Gallery{"https://g/1.png", "One"}},
                           "2024-01-01T00:00:00Z"};
}

TEST(ModrinthProjectRead, BodyLicenceGalleryAndDownloads) {
  // An absent body reads as empty text, but a null one is refused, unlike the changelog of a
  // version. A null licence means none, while a licence object must have an id and a bare text is
  // not accepted. The "gallery null" case moves the original array under an unknown key x, which
  // keeps the JSON valid without rewriting the rest.
  const ReadCase<modrinth::Project> cases[] = {
      {"every key", kProject, full_project},
      {"without body", replaced(kProject, R"("body": "# Sodium",)", ""),
       edited(full_project, [](modrinth::Project& p) { p.body.clear(); })},
      {"body null", replaced(kProject, R"("# Sodium")", "null"), nullptr, "invalid type: null, expected a string"},
      {"licence null",
       replaced(kProject, R"({"id": "LGPL-3.0-only", "name": "LGPL",
        "url": null})",
                "null"),
       edited(full_project, [](modrinth::Project& p) { p.license.reset(); })},
      {"licence without id", replaced(kProject, R"("id": "LGPL-3.0-only", )", ""), nullptr, "missing field `id`"},
      {"gallery title null", replaced(kProject, R"("One")", "null"),
       edited(full_project, [](modrinth::Project& p) { p.gallery[0].title.reset(); })},
      {"gallery null", replaced(kProject, R"("gallery": [)", R"("gallery": null, "x": [)"), nullptr,
       "invalid type: null, expected a sequence"},
      {"negative downloads", replaced(kProject, R"("downloads": 5)", R"("downloads": -5)"), nullptr,
       "invalid value: integer `-5`, expected u64"},
      {"fractional downloads", replaced(kProject, R"("downloads": 5)", R"("downloads": 5.5)"), nullptr,
       "invalid type: floating point `5.5`, expected u64"},
      {"without slug", replaced(kProject, R"("slug": "sodium",)", ""), nullptr, "missing field `slug`"},
      {"a licence that is a text",
       replaced(kProject, R"({"id": "LGPL-3.0-only", "name": "LGPL",
        "url": null})",
                R"("MIT")"),
       nullptr, "invalid type: string \"MIT\", expected struct License"},
  };
  check_reads<modrinth::Project>(cases);
}

TEST(ModrinthMembers, OwnersFirstInAnyCaseThenTheRest) {
  // Roles are compared without regard to case but otherwise exactly, so " owner" with its leading
  // space and "Co-owner" do not count as owners.
  const auto members = json::read<std::vector<modrinth::Member>>(
      R"([{"role": "Owner", "user": {"username": "A", "id": "1"}, "accepted": true},
          {"role": "Developer", "user": {"username": "B"}},
          {"role": "OWNER", "user": {"username": "C"}},
          {"role": " owner", "user": {"username": "D"}},
          {"role": "Co-owner", "user": {"username": "E"}},
          {"role": "owner", "user": {"username": "A"}}])");
  ASSERT_TRUE(members) << members.error().text();
  // Both groups keep the order of the input: the owners A, C, A come first, then B, D, E. The
  // second A is kept, so names are not made unique.
  EXPECT_EQ(modrinth_authors(*members), (std::vector<std::string>{"A", "C", "A", "B", "D", "E"}));
  EXPECT_TRUE(modrinth_authors({}).empty());

  // One member without a user fails the whole list, so no partial author list can come from it.
  const auto without_user = json::read<std::vector<modrinth::Member>>(
      R"([{"role": "Owner", "user": {"username": "A"}}, {"role": "Developer"}])");
  ASSERT_FALSE(without_user);
  EXPECT_EQ(without_user.error().message, "missing field `user`");
  // A single member object is not accepted where a list is expected.
  EXPECT_FALSE(json::read<std::vector<modrinth::Member>>(R"({"role": "Owner", "user": {"username": "A"}})"));

  const auto owner_a = [] { return modrinth::Member{"Owner", {"A"}}; };
  // The object and array forms can be mixed between levels: a member given as an array may hold
  // its user in either form.
  const ReadCase<modrinth::Member> cases[] = {
      {"array form", R"(["Owner", ["A"]])", owner_a},
      {"user as an object in an array", R"(["Owner", {"username": "A", "bio": null}])", owner_a},
      {"username null", R"({"role": "Owner", "user": {"username": null}})", nullptr,
       "invalid type: null, expected a string"},
      {"user null", R"({"role": "Owner", "user": null})", nullptr, "invalid type: null, expected struct User"},
      {"role twice", R"({"role": "Owner", "role": "Member", "user": {"username": "A"}})", nullptr,
       "duplicate field `role`"},
      {"array of one", R"(["Owner"])", nullptr, "invalid length 1, expected struct Member with 2 elements"},
  };
  check_reads<modrinth::Member>(cases);
}

TEST(ModrinthProjectConversion, KindLinkAndEveryField) {
  // The project record has no authors, so the caller passes them in separately.
  const ProjectInfo info = modrinth_to_project_info(full_project(), {"A", "B"}, "https://modrinth.com");
  // The two are compared as whole values, so any field not set below must still have its default
  // after the conversion.
  ProjectInfo expected;
  expected.provider = Provider::modrinth;
  expected.kind = ContentKind::mod;
  expected.project_id = "AANobbMI";
  expected.slug = "sodium";
  expected.title = "Sodium";
  expected.description = "Fast";
  expected.body = "# Sodium";
  // This and distribution_allowed have no source in the JSON; the conversion supplies the same
  // values itself.
  expected.body_format = "markdown";
  expected.authors = {"A", "B"};
  expected.icon_url = "https://cdn/icon.png";
  expected.gallery = {GalleryImage{"https://g/1.png", "One"}};
  expected.downloads = 5;
  expected.categories = {"optimization"};
  expected.game_versions = {"1.21.1"};
  expected.loaders = {"fabric"};
  expected.license = "LGPL-3.0-only";
  expected.project_url = "https://modrinth.com/mod/sodium";
  expected.source_url = "https://src";
  expected.distribution_allowed = true;
  expected.updated = "2024-01-01T00:00:00Z";
  EXPECT_EQ(info, expected);

  for (const auto& k : kKinds) {
    modrinth::Project project = full_project();
    project.project_type = k.type;
    // Clearing the licence also covers a project without one, which has to convert to no value and
    // not to an empty text.
    project.license.reset();
    const ProjectInfo out = modrinth_to_project_info(project, {}, "https://site");
    EXPECT_EQ(out.kind, k.kind) << k.type;
    EXPECT_EQ(out.project_url, "https://site/" + k.word + "/sodium") << k.type;
    EXPECT_EQ(out.license, std::nullopt);
  }
}

TEST(ModrinthProjectVersionsPath, FiltersAsOneTextArraysAndIdsAsOneSegment) {
  // Each filter becomes a JSON array with one text and is then form-encoded, so fabric turns into
  // ["fabric"]. The loader comes first in the query although the game version is the earlier
  // argument.
  EXPECT_EQ(modrinth_project_versions_path("P", "1.20.1", "fabric"),
            "/project/P/version?include_changelog=false&loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D");
  EXPECT_EQ(modrinth_project_versions_path("P", std::nullopt, std::nullopt),
            "/project/P/version?include_changelog=false");
  // Only nullopt leaves a filter out. An empty version is still sent, as [""].
  EXPECT_EQ(modrinth_project_versions_path("P", "", "legacy-fabric"),
            "/project/P/version?include_changelog=false&loaders=%5B%22legacy-fabric%22%5D&game_versions=%5B%22%22%5D");
  // Two encodings meet here: the id is percent-encoded so that its slashes, ? and = stay within
  // one segment, while in the filter the quote is first escaped for JSON, giving %5C%22, and the
  // space becomes a plus.
  EXPECT_EQ(modrinth_project_versions_path("../tag/x?a=b", std::nullopt, "a b\""),
            "/project/..%2Ftag%2Fx%3Fa%3Db/version?include_changelog=false&loaders=%5B%22a+b%5C%22%22%5D");
  // An id that is just ".." has no separator to encode, so its dots become %2E. Within the longer
  // id above they stay as they are.
  EXPECT_EQ(modrinth_project_versions_path("..", std::nullopt, std::nullopt),
            "/project/%2E%2E/version?include_changelog=false");
  // An empty id would leave an empty segment in the path, so the function returns an error instead
  // of a path.
  const auto empty = modrinth_project_versions_path("", std::nullopt, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, ErrorKind::invalid);
  EXPECT_EQ(empty.error().display(), "The Modrinth project id is empty.");
}

// The genuine captures read as the records they are answers of, and convert.
TEST(ModrinthCaptures, ReadAndConvert) {
  // These captures are only read and checked for at least one version; no field values are
  // compared.
  for (const char* name : {"project_versions_cloth-config_fabric_1.19.2.json", "project_versions_discordsrv.json",
                           "project_versions_fabric-api_fabric_1.19.2.json", "project_versions_griefprevention.json",
                           "project_versions_only_beta.json"}) {
    const auto versions = json::read<std::vector<modrinth::Version>>(fixture(name));
    ASSERT_TRUE(versions) << name << ": " << versions.error().text();
    EXPECT_FALSE(versions->empty()) << name;
  }
  auto culling =
      json::read<std::vector<modrinth::Version>>(fixture("project_versions_entityculling_forge_1.12.2.json"));
  ASSERT_TRUE(culling) << culling.error().text();
  // Ends the test before the first element is accessed if the capture does not hold exactly one
  // version.
  ASSERT_EQ(culling->size(), 1u);
  const ProviderVersion version = modrinth_to_provider_version((*culling)[0]);
  EXPECT_EQ(version.version_id, "knltv3Vh");
  EXPECT_EQ(version.project_id, "NNAgCjsB");
  EXPECT_EQ(version.loaders, std::vector<std::string>{"forge"});
  EXPECT_EQ(version.dependencies,
            (std::vector<DepRef>{{Provider::modrinth, "G1ckZuWK", std::nullopt, DepKind::required}}));
  ASSERT_EQ(version.files.size(), 1u);
  EXPECT_EQ(version.files[0].file_name, "entityculling-1.12.2-1.6.3.jar");
  EXPECT_EQ(version.files[0].size, 41478u);
  // Digests are hexadecimal text with four bits per character: 160 bits of SHA-1 make 40
  // characters, and 512 bits of SHA-512 make 128.
  EXPECT_EQ(version.files[0].sha1->size(), 40u);
  EXPECT_EQ(version.files[0].sha512->size(), 128u);

  const auto fabric_api = json::read<modrinth::Project>(fixture("project_fabric-api.json"));
  ASSERT_TRUE(fabric_api) << fabric_api.error().text();
  // No authors are passed, because the project answer alone does not supply them.
  const ProjectInfo info = modrinth_to_project_info(*fabric_api, {}, "https://modrinth.com");
  EXPECT_EQ(info.project_id, "P7dR8mSH");
  EXPECT_EQ(info.project_url, "https://modrinth.com/mod/fabric-api");
  EXPECT_EQ(info.license, "Apache-2.0");
  EXPECT_FALSE(info.body.empty());

  // A lookup by several ids answers with a list of projects, so it is read as a vector even if
  // only one was asked for.
  for (const char* name : {"projects_by_ids_fabric-api_cloth-config.json", "projects_by_ids_lithium.json"}) {
    const auto projects = json::read<std::vector<modrinth::Project>>(fixture(name));
    ASSERT_TRUE(projects) << name << ": " << projects.error().text();
  }
  EXPECT_TRUE(json::read<modrinth::Project>(fixture("project_griefprevention.json")));
}

}  // namespace
}  // namespace kavro
