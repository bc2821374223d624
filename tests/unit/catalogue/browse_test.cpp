// The provider layer against the fake catalogues: one search across both, project details, versions, categories
// and the CurseForge batch lookups, with the requests they send and the failures they meet.
#include "core/catalogue/browse.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>

#include <fmt/format.h>

#include "core/base/clock.hpp"
#include "core/base/redact.hpp"
#include "core/base/url.hpp"
#include "core/catalogue/curseforge.hpp"
#include "core/json/json_record.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "support/fakes.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

using test::Fault;
using test::kFakeCurseForgeKey;

constexpr std::string_view kNotAllowedToSearch =
    "This CurseForge API key is not allowed to search. Installs, updates and modpack imports still work; request "
    "search access in the CurseForge console.";
constexpr std::string_view kNotConfigured =
    "CurseForge is not configured. Add your CurseForge API key in Settings → Providers.";

TEST(CurseForgeSearchPath, ClassSortPagingFiltersAndEncoding) {
  const std::string head = "/v1/mods/search?gameId=432&classId=";
  struct Case {
    SearchQuery query;
    std::string path;
  } cases[] = {
      {SearchQuery{}, head + "6&searchFilter=&sortField=1&sortOrder=desc&index=0&pageSize=20"},
      {SearchQuery{.query = "a b&c", .sort = SearchSort::downloads},
       head + "6&searchFilter=a+b%26c&sortField=6&sortOrder=desc&index=0&pageSize=20"},
      {SearchQuery{.query = "\xC3\xA9", .sort = SearchSort::updated},
       head + "6&searchFilter=%C3%A9&sortField=3&sortOrder=desc&index=0&pageSize=20"},
      {SearchQuery{.sort = SearchSort::newest, .offset = 20000, .limit = 0},
       head + "6&searchFilter=&sortField=11&sortOrder=desc&index=9950&pageSize=1"},
      {SearchQuery{.sort = SearchSort::follows, .limit = 80},
       head + "6&searchFilter=&sortField=2&sortOrder=desc&index=0&pageSize=50"},
      {SearchQuery{.kind = ContentKind::modpack, .minecraft = "1.20.1", .loader = Loader::fabric, .category = "6945"},
       head + "4471&searchFilter=&sortField=1&sortOrder=desc&index=0&pageSize=20&gameVersion=1.20.1&modLoaderType=4"
              "&categoryId=6945"},
      {SearchQuery{.kind = ContentKind::resourcepack, .loader = Loader::fabric, .category = "16x"},
       head + "12&searchFilter=&sortField=1&sortOrder=desc&index=0&pageSize=20"},
      {SearchQuery{.kind = ContentKind::shaderpack, .loader = Loader::neoforge},
       head + "6552&searchFilter=&sortField=1&sortOrder=desc&index=0&pageSize=20"},
      {SearchQuery{.loader = Loader::vanilla}, head + "6&searchFilter=&sortField=1&sortOrder=desc&index=0&pageSize=20"},
      {SearchQuery{.loader = Loader::quilt}, head + "6&searchFilter=&sortField=1&sortOrder=desc&index=0&pageSize=20"
                                                    "&modLoaderType=5"},
      // A game version from the page is one query value, never more parameters.
      {SearchQuery{.minecraft = "1.20&classId=1", .loader = Loader::forge},
       head + "6&searchFilter=&sortField=1&sortOrder=desc&index=0&pageSize=20&gameVersion=1.20%26classId%3D1"
              "&modLoaderType=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(curseforge_search_path(c.query), c.path);
}

SearchHit hit(Provider provider, std::string id) {
  SearchHit out;
  out.provider = provider;
  out.project_id = std::move(id);
  return out;
}

TEST(InterleaveHits, RoundRobinThenTheLongerListsRest) {
  const auto ids = [](const std::vector<SearchHit>& hits) {
    std::string out;
    for (const auto& h : hits) out += h.project_id + " ";
    return out;
  };
  const auto m = Provider::modrinth;
  const auto c = Provider::curseforge;
  EXPECT_EQ(ids(interleave_hits({{hit(m, "M1"), hit(m, "M2"), hit(m, "M3")}, {hit(c, "C1")}})), "M1 C1 M2 M3 ");
  EXPECT_EQ(ids(interleave_hits({{hit(m, "M1")}, {hit(c, "C1"), hit(c, "C2")}})), "M1 C1 C2 ");
  EXPECT_EQ(ids(interleave_hits({{}, {hit(c, "C1")}})), "C1 ");
  EXPECT_EQ(ids(interleave_hits({})), "");
}

TEST(CategoryDisplayName, EveryHyphenSplitsAndFirstLettersUseTheFullMapping) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"game-mechanics", "Game Mechanics"},
      {"adventure", "Adventure"},
      {"", ""},
      {"a--b", "A  B"},
      {"-x", " X"},
      {"worldgen_tools", "Worldgen_tools"},
      {"x-", "X "},
      {"mIxEd-CASE", "MIxEd CASE"},
      {"\xC3\x9F"
       "e",
       "SSe"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
  };
  for (const auto& [name, display] : cases) EXPECT_EQ(category_display_name(name), display) << name;
}

class Catalogues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override { server->reset(); }

  static ProviderClient client(std::optional<std::string> key = std::string(kFakeCurseForgeKey)) {
    HttpClientOptions options;
    options.clock = std::make_shared<ManualClock>();  // retry waits pass at once
    return ProviderClient{build_http_client(options), endpoints_under(server->base()), std::move(key)};
  }
  static CurseForgeClient curseforge() { return *require_curseforge(client()); }

  // The recorded requests under the CurseForge API, each as "METHOD path?query".
  static std::vector<std::string> curseforge_requests() {
    std::vector<std::string> out;
    for (const json::Value& r : server->requests("/curseforge/")) {
      std::string line = fmt::format("{} {}", *r.find("method")->as_str(), *r.find("path")->as_str());
      if (auto q = r.find("query")->as_str(); q && !q->empty()) line += fmt::format("?{}", *q);
      out.push_back(std::move(line));
    }
    return out;
  }

  static test::Fakes* server;
};

test::Fakes* Catalogues::server = nullptr;

TEST_F(Catalogues, SearchInterleavesBothCataloguesAndSumsTotals) {
  const SearchQuery query{.query = "", .limit = 5};
  const SearchResults both = provider_search(client(), std::nullopt, query);
  ASSERT_TRUE(both.errors.empty()) << both.errors.front().message;
  const SearchResults modrinth = provider_search(client(), Provider::modrinth, query);
  const SearchResults curseforge = provider_search(client(), Provider::curseforge, query);
  ASSERT_FALSE(modrinth.hits.empty());
  ASSERT_EQ(curseforge.hits.size(), 2u);  // JEI and Goblin Traders are mods; WorldGuard is a plugin
  EXPECT_EQ(both.total, modrinth.total + curseforge.total);
  EXPECT_EQ(both.hits, interleave_hits({modrinth.hits, curseforge.hits}));
  EXPECT_EQ(both.hits[0].provider, Provider::modrinth);
  EXPECT_EQ(both.hits[1].provider, Provider::curseforge);
  EXPECT_EQ(curseforge.hits[0].project_id, "238222");
  EXPECT_EQ(curseforge.hits[0].loaders, (std::vector<std::string>{"fabric", "forge", "neoforge"}));
  EXPECT_EQ(both.limit, 5u);

  // The catalogue saw exactly the query the Part builds.
  server->reset();
  (void)provider_search(client(), Provider::curseforge,
                        SearchQuery{.query = "jei items", .minecraft = "1.20.1", .loader = Loader::forge, .offset = 3});
  EXPECT_EQ(curseforge_requests(),
            std::vector<std::string>{"GET /curseforge/v1/mods/search?gameId=432&classId=6&searchFilter=jei+items"
                                     "&sortField=1&sortOrder=desc&index=3&pageSize=20&gameVersion=1.20.1"
                                     "&modLoaderType=1"});
}

TEST_F(Catalogues, SearchFailuresAndMissingKeysBecomeErrorsBesideTheRows) {
  struct Case {
    std::string name;
    std::optional<Provider> provider;
    std::optional<std::string> key;
    std::vector<Fault> faults;
    bool modrinth_rows;
    std::vector<std::pair<std::string, std::string>> errors;  // provider word, message
    std::size_t curseforge_sends;
  } cases[] = {
      {"no key: CurseForge skipped silently", std::nullopt, std::nullopt, {}, true, {}, 0},
      {"no key, CurseForge asked for",
       Provider::curseforge,
       std::nullopt,
       {},
       false,
       {{"curseforge", std::string(kNotConfigured)}},
       0},
      {"wrong key", std::nullopt, "not-the-key", {}, true, {{"curseforge", std::string(kNotAllowedToSearch)}}, 1},
      {"CurseForge down",
       std::nullopt,
       std::string(kFakeCurseForgeKey),
       {Fault{.path = "/curseforge/v1/mods/search", .times = -1, .status = 503}},
       true,
       {{"curseforge", "CurseForge is having problems (HTTP 503). Modrinth remains available."}},
       4},
      {"both down",
       std::nullopt,
       std::string(kFakeCurseForgeKey),
       {Fault{.path = "/curseforge/v1/mods/search", .times = -1, .status = 502},
        Fault{.path = "/modrinth/v2/search", .times = -1, .status = 500}},
       false,
       {{"modrinth", "Modrinth is having problems (HTTP 500). Try again later."},
        {"curseforge", "CurseForge is having problems (HTTP 502). Modrinth remains available."}},
       4},
      {"local", Provider::local, std::string(kFakeCurseForgeKey), {}, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    for (const Fault& fault : c.faults) server->add(fault);
    const SearchResults results = provider_search(client(c.key), c.provider, SearchQuery{});
    EXPECT_EQ(!results.hits.empty(), c.modrinth_rows);
    for (const SearchHit& row : results.hits) EXPECT_EQ(row.provider, Provider::modrinth);
    std::vector<std::pair<std::string, std::string>> errors;
    for (const SearchError& e : results.errors) errors.emplace_back(json::word(e.provider), e.message);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(server->count("/curseforge/v1/mods/search"), c.curseforge_sends);
    if (!c.modrinth_rows) {
      EXPECT_EQ(results.total, 0u);
    }
  }
}

TEST_F(Catalogues, SearchCapsTheTotalAndDropsUnavailableMods) {
  server->add(Fault{.path = "/curseforge/v1/mods/search",
                    .status = 200,
                    .body = R"({"data": [{"id": 1, "name": "A", "slug": "a", "isAvailable": false},
                                         {"id": 2, "name": "B", "slug": "b"}],
                               "pagination": {"totalCount": 250000}})"});
  const SearchResults results = provider_search(client(), Provider::curseforge, SearchQuery{});
  ASSERT_EQ(results.hits.size(), 1u);
  EXPECT_EQ(results.hits[0].project_id, "2");
  EXPECT_EQ(results.hits[0].project_url, server->base() + "/curseforge-site/minecraft/mc-mods/b");
  EXPECT_EQ(results.total, 10000u);
}

TEST_F(Catalogues, CurseForgeProjectKeepsItsDetailsWithoutADescription) {
  auto project = provider_project(client(), Provider::curseforge, "667389");
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(project->title, "Goblin Traders [Fabric]");
  EXPECT_EQ(project->body.substr(0, 3), "<p>");
  EXPECT_EQ(project->distribution_allowed, false);
  EXPECT_EQ(project->loaders, std::vector<std::string>{"fabric"});
  EXPECT_EQ(curseforge_requests(),
            (std::vector<std::string>{"GET /curseforge/v1/mods/667389", "GET /curseforge/v1/mods/667389/description"}));

  server->add(Fault{.path = "/curseforge/v1/mods/667389/description", .status = 404});
  auto without = provider_project(client(), Provider::curseforge, "667389");
  ASSERT_TRUE(without) << without.error().display();
  EXPECT_EQ(without->body, "");
  EXPECT_EQ(without->body_format, "html");
  project->body.clear();
  EXPECT_EQ(*without, *project);

  const auto missing = provider_project(client(), Provider::curseforge, "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail, "The project or file is no longer available on CurseForge.");
}

TEST_F(Catalogues, CurseForgeVersionsDropUnavailableFilesAndKeepManualPages) {
  auto jei = provider_versions(client(), Provider::curseforge, "238222", std::nullopt, std::nullopt);
  ASSERT_TRUE(jei) << jei.error().display();
  EXPECT_EQ(jei->size(), 11u);  // 12 files less the unavailable one
  for (const ProviderVersion& v : *jei) EXPECT_NE(v.version_id, "3040523");
  EXPECT_TRUE(std::ranges::is_sorted(*jei, std::greater<>(), &ProviderVersion::published));
  EXPECT_EQ(jei->front().manual_url,
            "https://www.curseforge.com/minecraft/mc-mods/jei/files/" + jei->front().version_id);

  // Files that may not be downloaded by other programs: no address, a page to fetch them by hand.
  auto goblin = provider_versions(client(), Provider::curseforge, "667389", "1.20.1", "fabric");
  ASSERT_TRUE(goblin) << goblin.error().display();
  ASSERT_EQ(goblin->size(), 1u);
  EXPECT_EQ(goblin->front().files.at(0).url, std::nullopt);
  EXPECT_EQ(goblin->front().manual_url,
            "https://www.curseforge.com/minecraft/mc-mods/goblintraders-fabric/files/4802504");
  const std::string answer = json::write_compact(*goblin);
  EXPECT_NE(answer.find(R"("url":null)"), std::string::npos) << answer;

  server->reset();
  (void)provider_versions(client(), Provider::curseforge, "238222", "1.20.1", "Fabric");
  EXPECT_EQ(curseforge_requests(), (std::vector<std::string>{"GET /curseforge/v1/mods/238222",
                                                             "GET /curseforge/v1/mods/238222/files"
                                                             "?pageSize=50&gameVersion=1.20.1"}));

  // One version with its changelog; a failed page link or changelog only leaves them out.
  auto one = provider_version(client(), Provider::curseforge, "31054", "3677516");
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->changelog, "<p>Changes in WorldGuard 7.0.7 (MC 1.17.1-1.18.2)</p>");
  EXPECT_TRUE(one->files.at(0).url->starts_with(server->base() + "/mirror/curseforge-3677516/"));
  server->add(Fault{.path = "/curseforge/v1/mods/31054", .times = -1, .status = 500});
  server->add(Fault{.path = "/curseforge/v1/mods/31054/files/3677516/changelog", .status = 404});
  auto bare = provider_version(client(), Provider::curseforge, "31054", "3677516");
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(bare->changelog, std::nullopt);
  EXPECT_EQ(bare->manual_url, std::nullopt);
}

TEST_F(Catalogues, NoKeyAndLocalItemsSendNothing) {
  const ProviderClient keyless = client(std::nullopt);
  for (auto result : {provider_project(keyless, Provider::curseforge, "1").error(),
                      provider_version(keyless, Provider::curseforge, "1", "2").error(),
                      provider_versions(keyless, Provider::curseforge, "1", std::nullopt, std::nullopt).error(),
                      provider_categories(keyless, Provider::curseforge, ContentKind::mod).error()}) {
    EXPECT_EQ(result.provider_code, ProviderErrorCode::not_configured);
  }
  EXPECT_EQ(provider_project(keyless, Provider::local, "1").error().display(), "local items have no provider page");
  EXPECT_EQ(provider_version(keyless, Provider::kavro, "1", "2").error().display(), "local items have no versions");
  EXPECT_TRUE(provider_versions(keyless, Provider::local, "1", std::nullopt, std::nullopt)->empty());
  EXPECT_TRUE(provider_categories(keyless, Provider::kavro, ContentKind::mod)->empty());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Catalogues, CategoriesOfEachCatalogue) {
  auto mods = provider_categories(client(), Provider::curseforge, ContentKind::mod);
  ASSERT_TRUE(mods) << mods.error().display();
  std::vector<std::string> names;
  for (const CategoryInfo& c : *mods) names.push_back(c.id + " " + c.name);
  // The class row "Mods" is gone, and so is WorldGuard's Bukkit category (class 5).
  EXPECT_EQ(names, (std::vector<std::string>{"421 API and Library", "423 Map and Information", "406 World Gen",
                                             "411 Mobs", "422 Adventure and RPG"}));
  (void)provider_categories(client(), Provider::curseforge, ContentKind::shaderpack);
  EXPECT_EQ(curseforge_requests().back(), "GET /curseforge/v1/categories?gameId=432&classId=6552");

  auto shaders = provider_categories(client(), Provider::modrinth, ContentKind::shaderpack);
  ASSERT_TRUE(shaders) << shaders.error().display();
  for (const CategoryInfo& c : *shaders) EXPECT_NE(c.id, "low");  // a performance-impact row
  auto modrinth_mods = provider_categories(client(), Provider::modrinth, ContentKind::mod);
  ASSERT_TRUE(modrinth_mods) << modrinth_mods.error().display();
  ASSERT_FALSE(modrinth_mods->empty());
  EXPECT_EQ(modrinth_mods->front().name, category_display_name(modrinth_mods->front().id));
}

TEST_F(Catalogues, BatchLookupsSendAtMost200IdsPerRequest) {
  EXPECT_TRUE(curseforge_mods_by_ids(curseforge(), {})->empty());
  EXPECT_TRUE(server->requests().empty());

  std::vector<std::uint64_t> ids(201);
  std::iota(ids.begin(), ids.end(), 1);
  ids[0] = 238222;
  ids[200] = 31054;
  auto mods = curseforge_mods_by_ids(curseforge(), ids);
  ASSERT_TRUE(mods) << mods.error().display();
  ASSERT_EQ(mods->size(), 2u);
  EXPECT_EQ((*mods)[0].id, 238222u);
  EXPECT_EQ((*mods)[1].id, 31054u);
  const json::Array sent = server->requests("/curseforge/v1/mods");
  ASSERT_EQ(sent.size(), 2u);
  const auto body = [](const json::Value& request) { return *json::parse(*request.find("body")->as_str()); };
  EXPECT_EQ(body(sent[0]).find("modIds")->as_array()->size(), 200u);
  EXPECT_EQ(json::write_compact(body(sent[1])), R"({"modIds":[31054]})");

  // A failed second batch fails the call.
  server->reset();
  server->add(Fault{.path = "/curseforge/v1/mods", .status = 404, .skip = 1});
  const auto failed = curseforge_mods_by_ids(curseforge(), ids);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().provider_code, ProviderErrorCode::not_found);

  const std::uint64_t file_ids[] = {5, 3677516};
  auto files = curseforge_files_by_ids(curseforge(), file_ids);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(
      json::write_compact(*json::parse(*server->requests("/curseforge/v1/mods/files").back().find("body")->as_str())),
      R"({"fileIds":[5,3677516]})");
  EXPECT_EQ(json::write_compact(json_id_array(file_ids)), "[5,3677516]");
}

TEST_F(Catalogues, FingerprintsFindTheMirroredFiles) {
  // The bytes the catalogue serves for WorldGuard 7.0.7, and two fingerprints it does not know.
  const std::string jar = fakes::mirror_bytes("curseforge-3677516", 1168769);
  const std::uint32_t prints[] = {curseforge_fingerprint(jar), 1u, curseforge_fingerprint("not a jar")};
  auto found = curseforge_fingerprint_matches(curseforge(), prints);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->exactMatches.size(), 1u);
  EXPECT_EQ(found->exactMatches[0].file.id, 3677516u);
  EXPECT_EQ(found->exactMatches[0].file.fileFingerprint, prints[0]);
  EXPECT_EQ(curseforge_requests(), std::vector<std::string>{"POST /curseforge/v1/fingerprints/432"});
  EXPECT_TRUE(curseforge_fingerprint_matches(curseforge(), {})->exactMatches.empty());
  EXPECT_EQ(curseforge_requests().size(), 1u);
}

TEST_F(Catalogues, ModPageUrlFallsBackToTheSlugAndDropsFailures) {
  EXPECT_EQ(curseforge_mod_page_url(curseforge(), "238222"), "https://www.curseforge.com/minecraft/mc-mods/jei");
  server->add(Fault{
      .path = "/curseforge/v1/mods/5", .status = 200, .body = R"({"data": {"id": 5, "name": "N", "slug": "n s"}})"});
  EXPECT_EQ(curseforge_mod_page_url(curseforge(), "5"), server->base() + "/curseforge-site/minecraft/mc-mods/n%20s");
  EXPECT_EQ(curseforge_mod_page_url(curseforge(), "404"), std::nullopt);
}

TEST_F(Catalogues, TheKeyNeverLeavesInAnswersOrErrorsNorFollowsAnotherOrigin) {
  const std::string key = "leaky-key-" + std::string(kFakeCurseForgeKey);
  register_secret(key, "curseforge_key");
  ProviderClient leaky = client(key);
  std::string seen;
  // What an error shows: its display text and the address it names (an http error's body excerpt is never shown).
  const auto note_error = [&](const CoreError& e) { seen += e.display() + " " + e.target + "\n"; };
  seen += json::write_compact(provider_search(leaky, std::nullopt, SearchQuery{}));
  for (auto& e : {provider_project(leaky, Provider::curseforge, "238222").error(),
                  provider_versions(leaky, Provider::curseforge, "238222", std::nullopt, std::nullopt).error(),
                  provider_categories(leaky, Provider::curseforge, ContentKind::mod).error()})
    note_error(e);
  // The catalogue echoing the key in an error body: the body is never shown.
  server->add(Fault{.path = "/curseforge/v1/mods/1", .times = -1, .status = 400, .body = "bad key " + key});
  note_error(provider_project(leaky, Provider::curseforge, "1").error());
  // A key that cannot be a header value is never sent and never quoted.
  ProviderClient broken = client("line\nbreak-" + key);
  note_error(provider_project(broken, Provider::curseforge, "1").error());
  EXPECT_EQ(seen.find(key), std::string::npos) << seen;
  EXPECT_NE(seen.find("CurseForge is unreachable: "), std::string::npos) << seen;

  // A redirect to another origin is answered, never followed with the key; one to the same origin is.
  std::string other = server->base();
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  CurseForgeClient redirected = curseforge();
  redirected.api = server->url("/redirect?to=") + other;
  server->reset();
  const auto away = curseforge_get<curseforge::Mod>(redirected, HttpMethod::get, "/echo");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind, ErrorKind::http) << away.error().display();
  EXPECT_EQ(away.error().http_status(), 302) << away.error().display();
  EXPECT_EQ(server->count("/echo"), 0u);
  redirected.api = server->url("/redirect?to=") + server->base();
  (void)curseforge_get<curseforge::Mod>(redirected, HttpMethod::get, "/echo");
  EXPECT_EQ(server->count("/echo"), 1u);
}

}  // namespace
}  // namespace kavro
