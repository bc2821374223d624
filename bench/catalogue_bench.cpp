// Decoding Modrinth answers: a full search page (100 hits) and a hash lookup of 500 versions, generated
// deterministically in the catalogue's shape (undeclared keys included, as the catalogue sends them). Each is
// measured as the JSON layer's raw parse into a value, as the typed read into the catalogue's records, and as that
// read plus the conversion into the provider-neutral records; throughput is in bytes of answer text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/catalogue/modrinth.hpp"
#include "core/json/json.hpp"
#include "core/json/json_record.hpp"

namespace bench {

using namespace kavro;

std::uint64_t next(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state >> 17;
}

std::string token(std::uint64_t& state, int length, std::string_view alphabet) {
  std::string out;
  for (int i = 0; i < length; ++i) out += alphabet[next(state) % alphabet.size()];
  return out;
}

std::string id(std::uint64_t& state) {
  return token(state, 8, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}
std::string hex(std::uint64_t& state, int length) { return token(state, length, "0123456789abcdef"); }

// Game versions as a hit or version lists them: a run of releases.
std::string game_versions(std::uint64_t& state) {
  std::string out = "[";
  const int count = 4 + static_cast<int>(next(state) % 40);
  for (int i = 0; i < count; ++i) out += fmt::format("{}\"1.{}.{}\"", i ? "," : "", 14 + i / 5, i % 5);
  return out + "]";
}

std::string search_page(int hits) {
  std::uint64_t state = 7;
  std::string out = "{\"hits\":[";
  for (int i = 0; i < hits; ++i) {
    const std::string project = id(state);
    out += fmt::format(
        R"({}{{"project_id":"{}","project_type":"mod","slug":"project-{}","author":"author{}",)"
        R"("title":"Project number {}","description":"A mod that makes the game faster and adds a few things, )"
        R"(number {} of the page.","categories":["fabric","optimization","quilt","utility"],)"
        R"("display_categories":["optimization","utility"],"versions":{},"downloads":{},"follows":{},)"
        R"("icon_url":"https://cdn.modrinth.com/data/{}/icon.png","date_created":"2023-0{}-1{}T10:00:00.{}Z",)"
        R"("date_modified":"2025-0{}-2{}T12:30:00.{}Z","latest_version":"{}","license":"LGPL-3.0-only",)"
        R"("client_side":"required","server_side":"optional","gallery":["https://cdn.modrinth.com/data/{}/images/{}.png"],)"
        R"("featured_gallery":null,"color":{}}})",
        i ? "," : "", project, i, i, i, i, game_versions(state), next(state) % 100000000, next(state) % 100000, project,
        1 + i % 9, i % 10, hex(state, 6), 1 + i % 9, i % 10, hex(state, 6), id(state), project, hex(state, 40),
        next(state) % 16777216);
  }
  return out + fmt::format("],\"offset\":0,\"limit\":{},\"total_hits\":{}}}", hits, hits * 37);
}

std::string version(std::uint64_t& state, const std::string& version_id) {
  const std::string project = id(state);
  return fmt::format(
      R"({{"game_versions":{},"loaders":["fabric","quilt"],"id":"{}","project_id":"{}","author_id":"{}",)"
      R"("featured":false,"name":"Release {}","version_number":"{}.{}.{}+mc1.21","changelog":"- Fixed a crash )"
      R"(when joining a server\n- Updated translations\n- Faster chunk loading","changelog_url":null,)"
      R"("date_published":"2025-04-1{}T09:1{}:00.{}Z","downloads":{},"version_type":"release","status":"listed",)"
      R"("requested_status":null,"files":[{{"hashes":{{"sha512":"{}","sha1":"{}"}},"url":"https://cdn.modrinth.com/)"
      R"(data/{}/versions/{}/project-{}.jar","filename":"project-{}.jar","primary":true,"size":{},"file_type":null}}],)"
      R"("dependencies":[{{"version_id":null,"project_id":"P7dR8mSH","file_name":null,"dependency_type":"required"}},)"
      R"({{"version_id":null,"project_id":"{}","file_name":null,"dependency_type":"optional"}}]}})",
      game_versions(state), version_id, project, id(state), version_id, next(state) % 9, next(state) % 20,
      next(state) % 30, next(state) % 10, next(state) % 10, hex(state, 6), next(state) % 1000000, hex(state, 128),
      hex(state, 40), project, version_id, version_id, version_id, 10000 + next(state) % 5000000, id(state));
}

std::string hash_lookup(int entries) {
  std::uint64_t state = 11;
  std::string out = "{";
  for (int i = 0; i < entries; ++i)
    out += fmt::format("{}\"{}\":{}", i ? "," : "", hex(state, 40), version(state, id(state)));
  return out + "}";
}

const std::string& page() {
  static const std::string text = search_page(100);
  return text;
}
const std::string& lookup() {
  static const std::string text = hash_lookup(500);
  return text;
}

template <const std::string& (*Text)()>
void BM_Parse(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto value = json::parse(text);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SearchPageRead(benchmark::State& state) {
  for (auto _ : state) {
    auto response = json::read<modrinth::SearchResponse>(page());
    if (!response || response->hits.size() != 100) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}

void BM_SearchPageReadAndConvert(benchmark::State& state) {
  for (auto _ : state) {
    auto response = json::read<modrinth::SearchResponse>(page());
    if (!response) state.SkipWithError("read failed");
    std::vector<SearchHit> hits;
    hits.reserve(response->hits.size());
    for (modrinth::Hit& hit : response->hits)
      hits.push_back(modrinth_to_search_hit(std::move(hit), "https://modrinth.com"));
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}

void BM_HashLookupRead(benchmark::State& state) {
  for (auto _ : state) {
    auto versions = json::read<std::map<std::string, modrinth::Version>>(lookup());
    if (!versions || versions->size() != 500) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(versions);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lookup().size()));
}

void BM_HashLookupReadAndConvert(benchmark::State& state) {
  for (auto _ : state) {
    auto versions = json::read<std::map<std::string, modrinth::Version>>(lookup());
    if (!versions) state.SkipWithError("read failed");
    std::map<std::string, ProviderVersion> found;
    for (auto& [hash, version] : *versions) found.emplace(hash, modrinth_to_provider_version(std::move(version)));
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lookup().size()));
}

BENCHMARK(BM_Parse<page>)->Name("BM_SearchPageParseToValue");
BENCHMARK(BM_SearchPageRead);
BENCHMARK(BM_SearchPageReadAndConvert);
BENCHMARK(BM_Parse<lookup>)->Name("BM_HashLookupParseToValue");
BENCHMARK(BM_HashLookupRead);
BENCHMARK(BM_HashLookupReadAndConvert);

}  // namespace bench

BENCHMARK_MAIN();
