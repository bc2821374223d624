// The Modrinth client against the catalogue of kavro-fakes on loopback; retry waits go to a ManualClock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/base/clock.hpp"
#include "core/base/hash.hpp"
#include "core/base/url.hpp"
#include "core/catalogue/modrinth.hpp"
#include "core/json/json_record.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "support/fakes.hpp"
#include "support/scratch_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Fakes;
using test::Fault;

// api() puts this prefix before a path, so the faults, counts and recorded requests in these tests
// all name a route as the server sees it: "/search" becomes "/modrinth/v2/search".
constexpr std::string_view kApi = "/modrinth/v2";

std::string api(std::string_view path) { return fmt::format("{}{}", kApi, path); }

// A missing member and one that is not a string both come back as an empty string, so a wrong
// recording fails as a plain comparison instead of dereferencing null.
std::string text(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member && member->as_str() ? std::string(*member->as_str()) : std::string();
}

// The value of one query parameter as the server received it (still encoded).
std::string raw_param(const json::Value& request, std::string_view name) {
  const std::string query = text(request, "query");
  const std::string key = fmt::format("{}=", name);
  // Each pass looks at one piece between ampersands. For "offset=1&limit=1" and the name "limit",
  // the first piece (0 to 8) does not match; the second starts at 9, and substr(15, 1) gives "1".
  // The equals sign in the key keeps "limit" from matching a longer name.
  for (std::size_t start = 0; start <= query.size();) {
    // The last parameter has no ampersand after it, so npos is cut to the query's length. start
    // then becomes size + 1 and the loop ends before compare() could get a position past the end.
    const auto end = std::min(query.find('&', start), query.size());
    if (query.compare(start, key.size(), key) == 0) return query.substr(start + key.size(), end - start - key.size());
    start = end + 1;
  }
  return {};
}

// GoogleTest builds a new fixture for each test, so request records, faults and slept time do not
// carry over from one test to the next. The tests call the client functions directly, then check
// both the converted result and what the server received.
class ModrinthEndToEnd : public ::testing::Test {
 protected:
  // The HTTP client gets the ManualClock, so retry waits add to slept() without taking real time.
  // The provider client is built last, once home, HTTP client and endpoints are in the context it
  // is made from.
  ModrinthEndToEnd() : clock(std::make_shared<ManualClock>()) {
    HttpClientOptions options;
    options.clock = clock;
    core.home = fakes.home();
    core.http = build_http_client(options);
    auto endpoints = load_endpoints(fakes.home());
    // ASSERT_ macros return from the function and cannot be used in a constructor, so a failed
    // load is only recorded here. The check below then keeps the empty result from being
    // dereferenced.
    EXPECT_TRUE(endpoints) << endpoints.error().display();
    if (endpoints) core.endpoints = *endpoints;
    client = provider_client(core);
  }

  // A path also takes in the requests below it: asking for "/project/fabric-api" returns its
  // "/members" request too.
  json::Array seen(std::string_view path) { return fakes.requests(api(path)); }

  Fakes fakes;
  std::shared_ptr<ManualClock> clock;
  CoreContext core;
  ProviderClient client;
};

TEST_F(ModrinthEndToEnd, SearchSendsTheExactQueryAndConvertsTheRows) {
  SearchQuery query;
  query.query = "fabric api";
  query.loader = Loader::fabric;
  query.minecraft = "1.19.2";
  query.sort = SearchSort::downloads;
  // More than one request may ask for: the query checked below carries limit=100.
  query.limit = 250;
  auto page = modrinth_search(client, query);
  ASSERT_TRUE(page) << page.error().display();

  const json::Array requests = seen("/search");
  ASSERT_EQ(requests.size(), 1u);
  // Decoded, the facets are [["project_type:mod"],["versions:1.19.2"],["categories:fabric"]].
  // Modrinth joins the outer entries with AND and the inner ones with OR, so each condition needs
  // its own inner array. Comparing the whole string also fixes the order of the parameters.
  EXPECT_EQ(text(requests[0], "query"),
            "query=fabric+api&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.19.2%22%5D%2C%5B%22"
            "categories%3Afabric%22%5D%5D&index=downloads&offset=0&limit=100");
  EXPECT_EQ(text(*requests[0].find("headers"), "accept"), "application/json");

  ASSERT_FALSE(page->hits.empty());
  EXPECT_EQ(page->total, page->hits.size());
  const SearchHit& first = page->hits[0];
  EXPECT_EQ(first.provider, Provider::modrinth);
  EXPECT_EQ(first.kind, ContentKind::mod);
  EXPECT_EQ(first.project_id, "P7dR8mSH");
  EXPECT_EQ(first.slug, "fabric-api");
  EXPECT_EQ(first.title, "Fabric API");
  EXPECT_EQ(first.author, "thread-warden");  // the owner, not the first member
  EXPECT_EQ(first.downloads, 68102105u);
  // The loader is sent as a categories facet, but in the converted row it stands only under
  // loaders.
  EXPECT_EQ(first.categories, std::vector<std::string>{"library"});
  EXPECT_EQ(first.loaders, std::vector<std::string>{"fabric"});
  EXPECT_EQ(first.icon_url, "https://cdn.modrinth.com/data/P7dR8mSH/icon.png");
  EXPECT_EQ(first.updated, "2025-08-08T13:30:53.673725Z");
  EXPECT_EQ(first.project_url, core.endpoints.modrinth_site + "/mod/fabric-api");
  EXPECT_NE(std::ranges::find(first.game_versions, "1.19.2"), first.game_versions.end());
  for (std::size_t i = 1; i < page->hits.size(); ++i) EXPECT_GE(page->hits[i - 1].downloads, page->hits[i].downloads);
}

TEST_F(ModrinthEndToEnd, SearchPagesAndFiltersAnOldGameVersionByLegacyFabric) {
  SearchQuery all;
  all.sort = SearchSort::downloads;
  auto everything = modrinth_search(client, all);
  ASSERT_TRUE(everything) << everything.error().display();
  // Three rows leave one before and one after the single row that the next search asks for.
  ASSERT_GE(everything->hits.size(), 3u);

  SearchQuery second = all;
  // The offset counts rows, not pages, so 1 skips one row and the answer must equal hits[1]. The
  // limit of 0 is raised to 1 before sending, and the total still counts all matches, not the rows
  // of this page.
  second.offset = 1;
  second.limit = 0;
  auto paged = modrinth_search(client, second);
  ASSERT_TRUE(paged) << paged.error().display();
  ASSERT_EQ(paged->hits.size(), 1u);
  EXPECT_EQ(paged->hits[0], everything->hits[1]);
  EXPECT_EQ(paged->total, everything->total);

  SearchQuery legacy;
  legacy.query = "culling";
  legacy.minecraft = "1.12.2";
  // The loader facet depends on the game version: fabric with 1.19.2 is sent as
  // "categories:fabric", with 1.12.2 as "categories:legacy-fabric".
  legacy.loader = Loader::fabric;
  // This category leaves no condition in the facets checked below.
  legacy.category = "423";
  auto none = modrinth_search(client, legacy);
  // A search that matches nothing succeeds with no rows and a total of 0; it is not an error.
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->hits.empty());
  EXPECT_EQ(none->total, 0u);

  const json::Array requests = seen("/search");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(raw_param(requests[1], "offset"), "1");
  EXPECT_EQ(raw_param(requests[1], "limit"), "1");
  EXPECT_EQ(raw_param(requests[2], "query"), "culling");
  // raw_param() returns the value still encoded, so the readable JSON is encoded here before the
  // comparison.
  EXPECT_EQ(raw_param(requests[2], "facets"),
            form_encode(R"([["project_type:mod"],["versions:1.12.2"],["categories:legacy-fabric"]])"));
  EXPECT_EQ(raw_param(requests[2], "index"), "relevance");
}

TEST_F(ModrinthEndToEnd, FailuresEndInThePlayersMessageAfterTheRetries) {
  // With times at -1 the fault answers every attempt. Four requests arrive, the first and three
  // retries, and the waits between them add up to 2800 ms.
  fakes.add(Fault{.path = api("/search"), .times = -1, .status = 503});
  auto outage = modrinth_search(client, SearchQuery{});
  ASSERT_FALSE(outage);
  EXPECT_EQ(outage.error().kind, ErrorKind::provider);
  EXPECT_EQ(outage.error().provider_code, ProviderErrorCode::outage);
  EXPECT_EQ(outage.error().display(), "modrinth: Modrinth is having problems (HTTP 503). Try again later.");
  EXPECT_EQ(fakes.count(api("/search")), 4u);
  EXPECT_EQ(clock->slept(), 2800ms);

  fakes.reset();
  fakes.add(Fault{.path = api("/search"), .times = -1, .status = 429, .retry_after = "5"});
  auto limited = modrinth_search(client, SearchQuery{});
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, ErrorKind::rate_limited);
  EXPECT_EQ(limited.error().display(), "rate limited by modrinth; retry in 5s");
  // fakes.reset() leaves the clock alone, so slept() still holds the 2800 ms from above. The
  // further 15 s are three waits of the 5 s that Retry-After asked for, in place of the usual
  // waits.
  EXPECT_EQ(clock->slept(), 2800ms + 15s);

  fakes.reset();
  // The body is valid JSON without total_hits. The fault is served once, so a second attempt would
  // have reached the real catalogue and succeeded; the failure shows that a malformed answer is
  // not retried.
  fakes.add(Fault{.path = api("/search"), .times = 1, .status = 200, .body = R"({"hits": []})"});
  auto broken = modrinth_search(client, SearchQuery{});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::json);
  EXPECT_EQ(broken.error().target, core.endpoints.modrinth_api + "/search");
  EXPECT_NE(broken.error().detail.find("missing field `total_hits`"), std::string::npos);

  // The address is changed on a copy, which leaves the fixture's client on the fakes. A refused
  // connection is retried with the same 2800 ms of waits as a 503, measured from `before` because
  // the clock already holds earlier waits.
  ProviderClient unreachable = client;
  unreachable.endpoints.modrinth_api = "http://127.0.0.1:1/modrinth/v2";
  const auto before = clock->slept();
  auto down = modrinth_search(unreachable, SearchQuery{});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().provider_code, ProviderErrorCode::outage);
  EXPECT_TRUE(down.error().detail.starts_with("Modrinth is unreachable: ")) << down.error().detail;
  // The player's message says that the service is unreachable without giving the address tried.
  EXPECT_EQ(down.error().detail.find("127.0.0.1:1/modrinth"), std::string::npos) << down.error().detail;
  EXPECT_EQ(clock->slept() - before, 2800ms);
}

TEST_F(ModrinthEndToEnd, AProjectWithItsMembersByItsSlug) {
  auto project = modrinth_project(client, "fabric-api");
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(project->project_id, "P7dR8mSH");
  EXPECT_EQ(project->slug, "fabric-api");
  // Vector equality checks the order too; the first name is the one that search reports as the
  // author.
  EXPECT_EQ(project->authors, (std::vector<std::string>{"thread-warden", "loom-keeper", "hook-smith"}));
  EXPECT_EQ(project->license, "Apache-2.0");
  EXPECT_EQ(project->body_format, "markdown");
  EXPECT_FALSE(project->body.empty());
  EXPECT_EQ(project->project_url, core.endpoints.modrinth_site + "/mod/fabric-api");
  EXPECT_EQ(project->distribution_allowed, true);
  EXPECT_EQ(seen("/project/fabric-api").size(), 2u);  // the project, then its members, both by the slug
  EXPECT_EQ(seen("/project/fabric-api/members").size(), 1u);

  // Members that cannot be had leave the authors empty and nothing else.
  fakes.add(Fault{.path = api("/project/lithium/members"), .times = -1, .status = 500});
  auto without_members = modrinth_project(client, "lithium");
  ASSERT_TRUE(without_members) << without_members.error().display();
  EXPECT_TRUE(without_members->authors.empty());
  EXPECT_EQ(without_members->title, "Lithium");
  // The project itself came without a wait, so these 2800 ms belong to the failing members
  // request, which is retried in full before the authors are given up.
  EXPECT_EQ(clock->slept(), 2800ms);

  auto missing = modrinth_project(client, "no-such-project");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().provider_code, ProviderErrorCode::not_found);
  EXPECT_EQ(missing.error().detail, "The project or version no longer exists on Modrinth.");
  // The project is asked for first, and its 404 ends the call before members are requested.
  EXPECT_TRUE(seen("/project/no-such-project/members").empty());
}

TEST_F(ModrinthEndToEnd, IdsStayOneSegmentAndAnEmptyIdSendsNothing) {
  // Put into the path as it is, this id would turn /project/../tag/category into /tag/category. It
  // has to be encoded as one segment, so that the server sees an unknown project and no request
  // reaches /tag.
  auto crafted = modrinth_project(client, "../tag/category");
  ASSERT_FALSE(crafted);
  EXPECT_EQ(crafted.error().provider_code, ProviderErrorCode::not_found);
  EXPECT_TRUE(seen("/tag").empty());
  // Here the question mark matters as well: left unencoded, it would end the path and start a
  // query on /projects.
  EXPECT_FALSE(modrinth_version(client, "../projects?ids=x"));
  EXPECT_TRUE(seen("/projects").empty());

  const auto before = fakes.requests().size();
  // An empty id would leave a path without its last segment, so each call fails as invalid before
  // anything is sent. The braced list holds copies of the errors, which live until the loop ends.
  for (const auto& error : {modrinth_project(client, "").error(), modrinth_version(client, "").error(),
                            modrinth_project_versions(client, "", std::nullopt, std::nullopt).error()}) {
    EXPECT_EQ(error.kind, ErrorKind::invalid);
  }
  EXPECT_EQ(fakes.requests().size(), before);
}

TEST_F(ModrinthEndToEnd, VersionsNewestFirstWithMirrorFilesAndOneVersion) {
  auto versions = modrinth_project_versions(client, "P7dR8mSH", "1.19.2", "fabric");
  ASSERT_TRUE(versions) << versions.error().display();
  ASSERT_EQ(versions->size(), 21u);
  EXPECT_EQ(versions->front().version_id, "fO05PwUR");
  for (std::size_t i = 1; i < versions->size(); ++i) EXPECT_GE((*versions)[i - 1].published, (*versions)[i].published);
  // The filters are JSON arrays even for one value: loaders=["fabric"] and
  // game_versions=["1.19.2"]. The list leaves changelogs out; the single-version call further down
  // does return one.
  EXPECT_EQ(text(seen("/project/P7dR8mSH/version")[0], "query"),
            "include_changelog=false&loaders=%5B%22fabric%22%5D&game_versions=%5B%221.19.2%22%5D");

  // Every file is on the mirror with the digests the catalogue states.
  const ProviderFile& file = versions->front().files.at(0);
  EXPECT_EQ(file.file_name, "fabric-api-0.76.1+1.19.2.jar");
  EXPECT_EQ(file.size, 1882037u);
  // All three are optional and the next lines dereference the URL and SHA-1, so a missing one must
  // stop the test here. The size and SHA-1 are then checked against the bytes downloaded from that
  // URL.
  ASSERT_TRUE(file.url && file.sha1 && file.sha512);
  auto bytes = get_bytes(*core.http, *file.url);
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(bytes->size(), file.size);
  EXPECT_EQ(sha1_hex(*bytes), *file.sha1);

  // nullopt leaves the game version unfiltered. A loader without versions gives an empty list,
  // while an unknown version id below is a not_found error.
  auto forge = modrinth_project_versions(client, "P7dR8mSH", std::nullopt, "forge");
  ASSERT_TRUE(forge) << forge.error().display();
  EXPECT_TRUE(forge->empty());

  auto version = modrinth_version(client, "knltv3Vh");
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(version->project_id, "NNAgCjsB");
  EXPECT_EQ(version->game_versions, std::vector<std::string>{"1.12.2"});
  EXPECT_EQ(version->dependencies,
            (std::vector<DepRef>{{Provider::modrinth, "G1ckZuWK", std::nullopt, DepKind::required}}));
  EXPECT_EQ(version->changelog, "Initial backport to 1.12.2.");

  auto gone = modrinth_version(client, "zzzzzzzz");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().provider_code, ProviderErrorCode::not_found);
}

TEST_F(ModrinthEndToEnd, HashesGoInPostsOf500) {
  auto one = modrinth_project_versions(client, "P7dR8mSH", "1.19.2", "fabric");
  ASSERT_TRUE(one);
  const std::string known = *one->front().files.at(0).sha1;

  std::vector<std::string> hashes;
  // Padding to 40 hex digits gives each number the shape of a SHA-1: 255 becomes 38 zeros and
  // "ff". These 500 fill the first batch, so the known hash travels alone in the second, and
  // finding it shows that later batches are merged in.
  for (int i = 0; i < 500; ++i) hashes.push_back(fmt::format("{:040x}", i));
  hashes.push_back(known);
  auto found = modrinth_versions_by_hashes(core, hashes);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(known).version_id, "fO05PwUR");
  EXPECT_EQ(found->at(known).provider, Provider::modrinth);

  const json::Array posts = seen("/version_files");
  ASSERT_EQ(posts.size(), 2u);
  std::vector<std::size_t> sizes;
  for (const json::Value& post : posts) {
    EXPECT_EQ(text(post, "method"), "POST");
    EXPECT_EQ(text(*post.find("headers"), "content-type"), "application/json");
    const std::string body = text(post, "body");
    EXPECT_TRUE(body.starts_with(R"({"algorithm":"sha1","hashes":[)")) << body.substr(0, 60);
    sizes.push_back(json::parse(body)->find("hashes")->as_array()->size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 1}));

  // Without the known hash exactly 500 remain, which make one more post and no empty one after it:
  // 2 + 1 = 3. An empty list then succeeds without a request.
  hashes.pop_back();
  ASSERT_TRUE(modrinth_versions_by_hashes(core, hashes));
  EXPECT_EQ(seen("/version_files").size(), 3u);
  ASSERT_TRUE(modrinth_versions_by_hashes(core, {}));
  EXPECT_EQ(seen("/version_files").size(), 3u);

  // A failing second batch fails the call: nothing of the first comes back.
  hashes.push_back(known);
  // skip lets the first batch through, so only the second one meets the 404.
  fakes.add(Fault{.path = api("/version_files"), .times = -1, .status = 404, .skip = 1});
  auto failed = modrinth_versions_by_hashes(core, hashes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().provider_code, ProviderErrorCode::not_found);
}

TEST_F(ModrinthEndToEnd, IdsGoInRequestsOf200) {
  std::vector<std::string> ids;
  // The unknown ids fill the first request and are simply absent from the result. "lithium" is
  // sent as a slug, but its entry is keyed by the project id.
  for (int i = 0; i < 200; ++i) ids.push_back(fmt::format("unknown{}", i));
  ids.push_back("lithium");
  auto found = modrinth_projects_by_ids(core, ids);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at("gvQqBUqZ"), (ProjectBrief{"Lithium", "lithium",
                                                 "https://cdn.modrinth.com/data/gvQqBUqZ/"
                                                 "bcc8686c13af0143adf4285d741256af824f70b7_96.webp",
                                                 ContentKind::mod}));
  const json::Array requests = seen("/projects");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(raw_param(requests[1], "ids"), "%5B%22lithium%22%5D");
  EXPECT_TRUE(raw_param(requests[0], "ids").starts_with("%5B%22unknown0%22%2C%22unknown1%22"));

  // One request for 200; the same id twice is sent twice and kept once.
  ids.pop_back();
  // Removing "lithium" leaves 200 entries. The last is now the slug and the first the id of the
  // same project, so both answers fall under the key P7dR8mSH and one entry remains.
  ids.back() = "fabric-api";
  ids.front() = "P7dR8mSH";
  auto twice = modrinth_projects_by_ids(core, ids);
  ASSERT_TRUE(twice) << twice.error().display();
  EXPECT_EQ(twice->size(), 1u);
  EXPECT_EQ(twice->at("P7dR8mSH").slug, "fabric-api");
  EXPECT_EQ(seen("/projects").size(), 3u);

  // Back to 201 ids, so there is a second request to fail. Unlike an unknown id, a 404 for the
  // request itself fails the whole call.
  ids.push_back("lithium");
  fakes.add(Fault{.path = api("/projects"), .times = -1, .status = 404, .skip = 1});
  auto failed = modrinth_projects_by_ids(core, ids);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "The project or version no longer exists on Modrinth.");
}

}  // namespace
}  // namespace kavro
