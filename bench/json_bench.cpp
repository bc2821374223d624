// JSON throughput on a realistic large document: an asset index of 4,000 objects
// ({"objects": {"<path>": {"hash": "<40 hex>", "size": N}, ...}}), generated deterministically in the
// compact form the service publishes. Parsing to a value, the typed read into records, and both writers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/json/json.hpp"
#include "core/json/json_record.hpp"

namespace bench {

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};
constexpr auto json_record(kavro::json::Of<AssetObject>) {
  using kavro::json::field;
  return kavro::json::record("AssetObject", field("hash", &AssetObject::hash), field("size", &AssetObject::size));
}

struct AssetIndex {
  std::map<std::string, AssetObject> objects;
  bool map_to_resources = false;
};
constexpr auto json_record(kavro::json::Of<AssetIndex>) {
  using kavro::json::field;
  return kavro::json::record("AssetIndex", field("objects", &AssetIndex::objects),
                             field("map_to_resources", &AssetIndex::map_to_resources, kavro::json::defaulted));
}

std::uint64_t next(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state >> 17;
}

// Keys in byte order, as the service publishes them.
std::string make_asset_index(int count) {
  static const char* kFolders[] = {"minecraft/sounds/ambient/cave",
                                   "minecraft/sounds/mob/zombie",
                                   "minecraft/lang",
                                   "minecraft/textures/entity",
                                   "realms/lang",
                                   "minecraft/sounds/block/stone"};
  std::uint64_t state = 42;
  std::map<std::string, std::string> objects;
  for (int i = 0; i < count; ++i) {
    std::string path =
        std::string(kFolders[next(state) % 6]) + "/item_" + std::to_string(i) + (i % 3 ? ".ogg" : ".json");
    std::string body = "{\"hash\": \"";
    for (int k = 0; k < 40; ++k) body += "0123456789abcdef"[next(state) % 16];
    body += "\", \"size\": " + std::to_string(next(state) % 2'000'000) + "}";
    objects.emplace(std::move(path), std::move(body));
  }
  std::string out = "{\"objects\": {";
  bool first = true;
  for (const auto& [path, body] : objects) {
    if (!first) out += ", ";
    first = false;
    out += '"' + path + "\": " + body;
  }
  out += "}}";
  return out;
}

const std::string& document() {
  static const std::string text = make_asset_index(4000);
  return text;
}

void BM_ParseToValue(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = kavro::json::parse(text);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseToValue);

void BM_ReadTypedRecord(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto index = kavro::json::read<AssetIndex>(text);
    if (!index || index->objects.size() != 4000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTypedRecord);

void BM_ReadTypedFromValue(benchmark::State& state) {
  const auto value = *kavro::json::parse(document());
  for (auto _ : state) {
    auto index = kavro::json::from_value<AssetIndex>(value);
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ReadTypedFromValue);

void BM_WritePrettyRecord(benchmark::State& state) {
  const auto index = *kavro::json::read<AssetIndex>(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = kavro::json::write_pretty(index);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePrettyRecord);

void BM_WriteCompactValue(benchmark::State& state) {
  const auto value = *kavro::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = kavro::json::write_compact(value);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCompactValue);

}  // namespace bench

BENCHMARK_MAIN();
