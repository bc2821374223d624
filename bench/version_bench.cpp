// Decoding the real published documents an install reads: the 1.20.1 version file, the 1.12 asset index and the
// full version manifest (from tests/fixtures), reported as bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/game/libraries.hpp"
#include "core/game/mojang.hpp"
#include "core/platform/platform.hpp"

namespace {

// Reads a whole fixture into memory, unchanged because the stream is binary. The path climbs two
// levels from the source path the compiler recorded: bench/version_bench.cpp gives bench, then the
// folder above it, then tests/fixtures. A missing file aborts the whole run, so no benchmark
// reports a figure for an empty document.
std::string fixture(const char* relative) {
  // The fixtures beside this source file's folder.
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/fixtures" / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing fixture %s\n", path.c_str());
    std::abort();
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Shared loop of the three decoding benchmarks. The decoder takes the document's bytes and must
// return something that tests false on failure. The file is read before the loop, so disk time
// stays out of the figure.
template <class Decode>
void decode_document(benchmark::State& state, const char* relative, Decode decode) {
  const std::string bytes = fixture(relative);
  for (auto _ : state) {
    auto decoded = decode(bytes);
    if (!decoded) state.SkipWithError("does not decode");
    benchmark::DoNotOptimize(decoded);
  }
  // Each pass decodes the whole document, so 100 passes over 2,000 bytes count as 200,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_VersionFile(benchmark::State& state) {
  decode_document(state, "mojang/version_1.20.1.json", kavro::decode_version_json);
}
BENCHMARK(BM_VersionFile);

void BM_AssetIndex(benchmark::State& state) {
  decode_document(state, "mojang/asset_index_1.12.json", kavro::decode_asset_index);
}
BENCHMARK(BM_AssetIndex);

void BM_VersionManifest(benchmark::State& state) {
  decode_document(state, "mojang/version_manifest_v2.json", kavro::decode_version_manifest);
}
BENCHMARK(BM_VersionManifest);

// Decodes the version file once, outside the loop, so only resolving its libraries is timed; no
// byte count is set, so this one reports time alone.
void BM_ResolveLibraries(benchmark::State& state) {
  const auto version = kavro::decode_version_json(fixture("mojang/version_1.20.1.json"));
  const auto context = kavro::rule_context(kavro::host_platform());
  for (auto _ : state) {
    auto resolved =
        kavro::resolve_libraries(*version, "/home/p/libraries", context, "https://libraries.minecraft.net/");
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_ResolveLibraries);

}  // namespace

BENCHMARK_MAIN();
