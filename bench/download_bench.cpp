// A game install's worth of downloads from kavro-fakes on loopback: 1,000 and 4,000 files with the sizes of a real
// install (the client jar, the 1.20.1 libraries, assets drawn from the real 1.12 asset index), about 480 MB at
// 4,000.
//   cold: empty target folder (every file downloaded, hashed while it arrives, renamed into place)
//   warm: everything already in place (presence, size and SHA-1 of every file checked, nothing fetched)
// kavro-fakes must have been built beside the benchmarks (build/kavro-fakes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/base/cancel.hpp"
#include "core/base/progress.hpp"
#include "core/json/json.hpp"
#include "core/net/download.hpp"
#include "core/net/http.hpp"
#include "tools/fakes/fakes_process.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace fs = std::filesystem;
using namespace kavro;

namespace {

const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "mojang";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct FileSpec {
  std::string seed;
  std::uint64_t size;
  fs::path relative;
};

// The client jar, every library artifact of 1.20.1, every object of the 1.12 index once, then objects of
// that index drawn at random (fixed seed) until there are `count` files (fewer: the first `count` of them).
std::vector<FileSpec> install_like_files(std::size_t count) {
  std::vector<FileSpec> files;
  auto version = json::parse(read_text(kFixtures / "version_1.20.1.json"));
  auto index = json::parse(read_text(kFixtures / "asset_index_1.12.json"));
  if (!version || !index) return files;
  if (auto size = version->find("downloads")->find("client")->find("size")->as_u64())
    files.push_back({"client", *size, "versions/1.20.1/1.20.1.jar"});
  std::size_t n = 0;
  for (const auto& library : *version->find("libraries")->as_array()) {
    const json::Value* downloads = library.find("downloads");
    const json::Value* artifact = downloads ? downloads->find("artifact") : nullptr;
    if (!artifact) continue;
    files.push_back({fmt::format("lib{}", n), *artifact->find("size")->as_u64(), fmt::format("libraries/{}.jar", n)});
    ++n;
  }
  std::vector<std::uint64_t> sizes;
  for (const auto& [name, object] : *index->find("objects")->as_object())
    sizes.push_back(*object.find("size")->as_u64());
  for (std::size_t i = 0; files.size() < count; ++i) {
    const std::uint64_t size = i < sizes.size() ? sizes[i] : sizes[fakes::mix64(i) % sizes.size()];
    const std::string seed = fmt::format("asset{}", i);
    const std::string hash = fmt::format("{:016x}", fakes::mix64(i + 7));
    files.push_back({seed, size, fs::path("assets/objects") / hash.substr(0, 2) / hash});
  }
  files.resize(std::min(files.size(), count));
  return files;
}

struct Setup {
  fs::path scratch;
  std::unique_ptr<fakes::FakesProcess> server;
  std::shared_ptr<HttpClient> client;
  std::vector<DownloadItem> items;
  std::uint64_t total_bytes = 0;
  std::string error;

  explicit Setup(std::size_t count) {
    scratch = fs::temp_directory_path() / fmt::format("kavro-download-bench-{}-{}", ::getpid(), count);
    fs::create_directories(scratch);
    auto exe = executable_path();
    const fs::path fakes_exe = exe ? exe->parent_path().parent_path() / "kavro-fakes" : fs::path("kavro-fakes");
    auto started = fakes::FakesProcess::start(fakes_exe, scratch / "fakes-home");
    if (!started) {
      error = started.error().display();
      return;
    }
    server = std::move(*started);
    client = build_http_client();
    const auto files = install_like_files(count);
    if (files.size() != count) {
      error = "fixtures missing: " + kFixtures.string();
      return;
    }
    for (const auto& file : files) {
      items.push_back(DownloadItem{{server->base_url() + fakes::mirror_path(file.seed, file.size, "f")},
                                   scratch / "home" / file.relative,
                                   file.size,
                                   ExpectedHash{HashAlgo::sha1, fakes::mirror_digest(file.seed, file.size)}});
      total_bytes += file.size;
    }
  }
  ~Setup() {
    server.reset();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
};

// One folder and server per size, made on first use and kept until the end of the run.
Setup& setup(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Setup>> sizes;
  auto& s = sizes[count];
  if (!s) s = std::make_unique<Setup>(count);
  return *s;
}

bool run_batch(benchmark::State& state, Setup& s) {
  auto reporter = ProgressReporter::create("install", [](const ProgressSnapshot&) {});
  auto result = download_all(*s.client, s.items, CancelToken(), *reporter, "Minecraft files", kMaxParallelDownloads);
  if (!result) {
    state.SkipWithError(result.error().display().c_str());
    return false;
  }
  return true;
}

void report(benchmark::State& state, const Setup& s) {
  state.counters["files"] = static_cast<double>(s.items.size());
  state.counters["MB"] = static_cast<double>(s.total_bytes) / 1e6;
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(s.items.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(s.total_bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DownloadCold(benchmark::State& state) {
  Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(s.scratch / "home", ignored);
    state.ResumeTiming();
    if (!run_batch(state, s)) return;
  }
  report(state, s);
}

void BM_DownloadWarm(benchmark::State& state) {
  Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  if (!run_batch(state, s)) return;  // bring everything into place first (before the timed loop)
  for (auto _ : state)
    if (!run_batch(state, s)) return;
  report(state, s);
}

}  // namespace

BENCHMARK(BM_DownloadCold)
    ->ArgName("files")
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_DownloadWarm)
    ->ArgName("files")
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

BENCHMARK_MAIN();
