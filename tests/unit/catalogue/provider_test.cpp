/*
 * Pins the JSON forms of the catalogue records in both directions. SearchQuery is read from text
 * and from an already parsed value, each case giving either the expected query or the expected
 * error. The other records are filled, some only in part, and their whole compact text is
 * compared, so a renamed key, a changed order, a different default or a dropped null fails a test.
 */
#include "core/catalogue/provider.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/json_record.hpp"
#include "support/read_cases.hpp"

namespace kavro {
namespace {

// Part of an expected error message, so the order of the words and the backquotes matter as much
// as the words.
const std::string kSortWords = "one of `relevance`, `downloads`, `updated`, `newest`, `follows`";

// The baseline of the read cases: a default-constructed query equals what {"kind": "mod"} reads
// as. test::edited starts from it, so a case spells out just the fields that differ.
SearchQuery mods() { return SearchQuery{}; }

// Both forms fill the same eight fields. In an object, unknown keys are skipped, and null means
// absent for loader, minecraft and category but is an error for query, sort and offset. In an
// array the position decides: ["sodium", "mod"] sets the first two fields and leaves the other six
// at their defaults.
TEST(SearchQueryRead, ObjectAndArrayForms) {
  // A case with nullptr in place of a builder must fail with the message after it. Numbers must be
  // written as integers within u32: 4294967295 is read, 4294967296 is refused, and so are 2.0 and
  // 2e1 although their values are whole. Both [] and ["sodium"] report length 1, because query, at
  // index 0, may be missing while kind, at index 1, may not.
  const test::ReadCase<SearchQuery> cases[] = {
      {"", R"({"kind": "mod"})", mods},
      {"", R"({"kind": "mod", "loader": null, "minecraft": null, "category": null})", mods},
      {"", R"({"kind": {"mod": null}, "unknown": [1, 2]})", mods},
      {"", R"({"query": "sodium", "kind": "shaderpack", "minecraft": "1.21.1", "loader": "fabric", "category": "4k",
          "sort": "downloads", "offset": 40, "limit": 0})",
       [] {
         // A limit of 0 is kept as given and not replaced by the default.
         return SearchQuery{"sodium", ContentKind::shaderpack, "1.21.1", Loader::fabric,
                            "4k",     SearchSort::downloads,   40,       0};
       }},
      {"", R"({"kind": "modpack", "loader": {"neoforge": null}, "minecraft": ""})",
       test::edited(mods,
                    [](SearchQuery& q) {
                      q.kind = ContentKind::modpack;
                      q.loader = Loader::neoforge;
                      // An empty string is a value of its own here, unlike null, which leaves
                      // minecraft unset.
                      q.minecraft = "";
                    })},
      {"", R"({"kind": "mod", "limit": 4294967295})",
       test::edited(mods, [](SearchQuery& q) { q.limit = 4294967295u; })},
      {"", R"({"query": null, "kind": "mod"})", nullptr, "invalid type: null, expected a string"},
      {"", R"({"query": "sodium"})", nullptr, "missing field `kind`"},
      {"", R"({"kind": "mod", "kind": "mod"})", nullptr, "duplicate field `kind`"},
      {"", R"({"kind": "Mod"})", nullptr,
       "unknown variant `Mod`, expected one of `mod`, `resourcepack`, `shaderpack`, `modpack`"},
      {"", R"({"kind": "mod", "sort": "Downloads"})", nullptr, "unknown variant `Downloads`, expected " + kSortWords},
      {"", R"({"kind": "mod", "sort": null})", nullptr, "expected value"},
      {"", R"({"kind": "mod", "loader": "legacy-fabric"})", nullptr,
       "unknown variant `legacy-fabric`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`"},
      {"", R"({"kind": "mod", "limit": -1})", nullptr, "invalid value: integer `-1`, expected u32"},
      {"", R"({"kind": "mod", "limit": 2.5})", nullptr, "invalid type: floating point `2.5`, expected u32"},
      {"", R"({"kind": "mod", "limit": 2.0})", nullptr, "invalid type: floating point `2.0`, expected u32"},
      {"", R"({"kind": "mod", "limit": 2e1})", nullptr, "invalid type: floating point `20.0`, expected u32"},
      {"", R"({"kind": "mod", "offset": 4294967296})", nullptr, "invalid value: integer `4294967296`, expected u32"},
      {"", R"({"kind": "mod", "offset": null})", nullptr, "invalid type: null, expected u32"},
      {"", R"({"kind": "mod", "minecraft": 1.21})", nullptr, "invalid type: floating point `1.21`, expected a string"},
      {"", R"(["sodium", "mod"])", test::edited(mods, [](SearchQuery& q) { q.query = "sodium"; })},
      {"", R"(["", "resourcepack", "1.8.9", null, "16x", "newest", 5, 50])",
       [] {
         // Array order is query, kind, minecraft, loader, category, sort, offset, limit, so the
         // null in fourth place is the loader, and 5 and 50 are offset and limit.
         return SearchQuery{"", ContentKind::resourcepack, "1.8.9", std::nullopt, "16x", SearchSort::newest, 5, 50};
       }},
      {"", R"(["sodium"])", nullptr, "invalid length 1, expected struct SearchQuery with 8 elements"},
      {"", R"([])", nullptr, "invalid length 1, expected struct SearchQuery with 8 elements"},
      {"", R"(["", "mod", null, null, null, "relevance", 0, 20, "more"])", nullptr, "trailing characters"},
      {"", R"("mod")", nullptr, "invalid type: string \"mod\", expected struct SearchQuery"},
      {"", "null", nullptr, "invalid type: null, expected struct SearchQuery"},
  };
  test::check_reads<SearchQuery>(cases);
}

// The page's argument arrives as a parsed value; the same rules hold there.
TEST(SearchQueryRead, FromAParsedValue) {
  // The literals here are valid JSON, so the parse result is dereferenced unchecked; the step
  // under test is from_value.
  auto query = json::from_value<SearchQuery>(*json::parse(R"({"kind": "mod", "sort": "follows", "limit": 7})"));
  ASSERT_TRUE(query) << query.error().text();
  EXPECT_EQ(query->sort, SearchSort::follows);
  EXPECT_EQ(query->limit, 7u);
  const auto refused = json::from_value<SearchQuery>(*json::parse(R"(["sodium"])"));
  ASSERT_FALSE(refused);
  // Compared whole, so the message must be the same wording as for text, with no position added to
  // it.
  EXPECT_EQ(refused.error().message, "invalid length 1, expected struct SearchQuery with 8 elements");
  EXPECT_FALSE(json::from_value<SearchQuery>(*json::parse(R"({"kind": "mod", "offset": -3})")));
}

TEST(ProviderRecordsWrite, EveryKeyInOrderAbsentValuesAsNull) {
  // Fields left unset show their defaults in the text: provider as modrinth, strings as "", lists
  // as [], downloads as 0. distribution_allowed comes out as null, not false, so unknown stays
  // distinct from forbidden.
  ProjectInfo project;
  project.kind = ContentKind::shaderpack;
  project.project_id = "P";
  project.slug = "s";
  project.title = "T";
  project.body_format = "markdown";
  project.project_url = "https://site/shader/s";
  EXPECT_EQ(json::write_compact(project),
            R"({"provider":"modrinth","kind":"shaderpack","project_id":"P","slug":"s","title":"T","description":"",)"
            R"("body":"","body_format":"markdown","authors":[],"icon_url":null,"gallery":[],"downloads":0,)"
            R"("categories":[],"game_versions":[],"loaders":[],"license":null,"project_url":"https://site/shader/s",)"
            R"("source_url":null,"issues_url":null,"distribution_allowed":null,"updated":null})");

  ProviderVersion version;
  version.provider = Provider::curseforge;
  version.version_id = "4593548";
  // The missing url and sha512 must still appear as null keys. The short sha1 is written as it
  // stands; writing does not check a digest's length.
  version.files = {ProviderFile{"4593548", "jei.jar", std::nullopt, "ab", std::nullopt, 1234567, true}};
  // The quote inside the second version id makes the writer escape it, as v\"1 in the expected
  // text.
  version.dependencies = {DepRef{Provider::curseforge, "238222", std::nullopt, DepKind::embedded},
                          DepRef{Provider::modrinth, "P7dR8mSH", "v\"1", DepKind::incompatible}};
  version.manual_url = "https://www.curseforge.com/minecraft/mc-mods/jei/files/4593548";
  // Kept in a variable because the field check further down cuts its expected member out of this
  // text.
  const std::string text = json::write_compact(version);
  EXPECT_EQ(text,
            R"({"provider":"curseforge","project_id":"","version_id":"4593548","name":"","version_number":"",)"
            R"("game_versions":[],"loaders":[],"release_type":"","published":"",)"
            R"("files":[{"file_id":"4593548","file_name":"jei.jar","url":null,"sha1":"ab","sha512":null,)"
            R"("size":1234567,"primary":true}],)"
            R"("dependencies":[{"provider":"curseforge","project_id":"238222","version_id":null,"kind":"embedded"},)"
            R"({"provider":"modrinth","project_id":"P7dR8mSH","version_id":"v\"1","kind":"incompatible"}],)"
            R"("changelog":null,"manual_url":"https://www.curseforge.com/minecraft/mc-mods/jei/files/4593548"})");

  // The named field writer gives the member the record writes.
  std::string dependencies;
  json::CompactWriter dependency_writer(dependencies);
  // The field writer emits just a key and its value, so the caller has to open and close the
  // object around it.
  dependency_writer.begin_object();
  serialize_dependencies_field(dependency_writer, version.dependencies);
  dependency_writer.end_object();
  // Cuts from the dependencies key up to the comma before changelog and puts braces around it.
  // This relies on changelog being the key written straight after dependencies.
  const auto at = text.find("\"dependencies\"");
  EXPECT_EQ(dependencies, "{" + text.substr(at, text.find(",\"changelog\"") - at) + "}");

  std::string gallery;
  json::CompactWriter gallery_writer(gallery);
  gallery_writer.begin_object();
  // The project above has an empty gallery, so the form of an image is pinned here, once without a
  // title and once with one.
  serialize_gallery_field(gallery_writer,
                          std::vector<GalleryImage>{{"https://g/1.png", std::nullopt}, {"https://g/2.png", "Two"}});
  gallery_writer.end_object();
  EXPECT_EQ(gallery, R"({"gallery":[{"url":"https://g/1.png","title":null},{"url":"https://g/2.png","title":"Two"}]})");
}

TEST(ProviderRecordsWrite, SearchResultsAndTheSmallRecords) {
  SearchResults results;
  // Filled by position, so the values must follow the order of the members: the nullopt is
  // icon_url, 42 is downloads and the last {} is an empty gallery.
  results.hits.push_back(SearchHit{Provider::modrinth,
                                   ContentKind::mod,
                                   "AANobbMI",
                                   "sodium",
                                   "Sodium",
                                   "Fast",
                                   "jellysquid3",
                                   std::nullopt,
                                   42,
                                   {"optimization"},
                                   {"1.21.1"},
                                   {"fabric"},
                                   "2024-01-01T00:00:00Z",
                                   "https://modrinth.com/mod/sodium",
                                   {}});
  // The total is written as set and not counted from the hits: 7 beside a single hit. The offset
  // stays unset and is written as 0.
  results.total = 7;
  results.limit = 20;
  // Errors stand beside hits in one answer, so a failure at one provider can be reported without
  // losing what the other found.
  results.errors.push_back(SearchError{Provider::curseforge, "provider", "curseforge: no key"});
  EXPECT_EQ(json::write_compact(results),
            R"({"hits":[{"provider":"modrinth","kind":"mod","project_id":"AANobbMI","slug":"sodium","title":"Sodium",)"
            R"("description":"Fast","author":"jellysquid3","icon_url":null,"downloads":42,)"
            R"("categories":["optimization"],"game_versions":["1.21.1"],"loaders":["fabric"],)"
            R"("updated":"2024-01-01T00:00:00Z","project_url":"https://modrinth.com/mod/sodium","gallery":[]}],)"
            R"("total":7,"offset":0,"limit":20,)"
            R"("errors":[{"provider":"curseforge","kind":"provider","message":"curseforge: no key"}]})");
  EXPECT_EQ(json::write_compact(CategoryInfo{Provider::modrinth, "game-mechanics", "Game Mechanics", std::nullopt}),
            R"({"provider":"modrinth","id":"game-mechanics","name":"Game Mechanics","icon":null})");
  EXPECT_EQ(json::write_compact(ProjectUrl{Provider::modrinth, ContentKind::modpack, "fabulously-optimized", "6.4.0"}),
            R"({"provider":"modrinth","kind":"modpack","slug_or_id":"fabulously-optimized","version":"6.4.0"})");
}

}  // namespace
}  // namespace kavro
