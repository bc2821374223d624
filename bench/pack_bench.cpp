// A 300-mod pack imported from kavro-fakes on loopback, cold, beside download_all of the same 300 files alone, in
// the same run: the figure that matters is the ratio, the cost of the pack machinery (reading the archive, the
// instance, the catalogue lookup, the overrides, the content store and the apply) over the bare downloads.
//   each iteration: a new home folder; create_pack_instance of the pack (files into the store, then placed), then
//   download_all of the pack's files into an empty folder
// Counters: the two times, their ratio, and the peak resident memory of each part (VmHWM, reset before each).
// The fake's catalogue is built before the first run.
// kavro-fakes must have been built beside the benchmarks (build/kavro-fakes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/base/cancel.hpp"
#include "core/base/files.hpp"
#include "core/base/progress.hpp"
#include "core/base/zip.hpp"
#include "core/catalogue/modrinth.hpp"
#include "core/catalogue/provider.hpp"
#include "core/json/json.hpp"
#include "core/modpack/pack_install.hpp"
#include "core/net/download.hpp"
#include "core/net/http.hpp"
#include "tools/fakes/fakes_process.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace fs = std::filesystem;
using namespace kavro;

namespace {

constexpr std::size_t kMods = 300;
constexpr std::size_t kOverrides = 40;

// Peak resident memory since the last reset, in MB; the reset makes the next figure that part's own.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Setup {
  fs::path scratch = fs::temp_directory_path() / fmt::format("kavro-pack-bench-{}", ::getpid());
  std::unique_ptr<fakes::FakesProcess> server;
  std::vector<DownloadItem> items;  // the pack's files, targets below "plain"
  std::uint64_t total_bytes = 0;
  fs::path pack;
  std::string error;

  Setup() {
    fs::create_directories(scratch);
    auto exe = executable_path();
    const fs::path fakes_exe = exe ? exe->parent_path().parent_path() / "kavro-fakes" : fs::path("kavro-fakes");
    auto started = fakes::FakesProcess::start(fakes_exe, scratch / "fakes-home");
    if (!started) {
      error = started.error().display();
      return;
    }
    server = std::move(*started);
    // The fake builds its Modrinth catalogue on first use; that is the fake's cost, not the import's.
    if (auto warm = make_core_context(scratch / "fakes-home")) {
      const std::vector<std::string> none{std::string(40, '0')};
      if (!modrinth_versions_by_hashes(*warm, none)) {
        error = "the Modrinth fake does not answer";
        return;
      }
    }
    json::Array files;
    for (std::size_t i = 0; i < kMods; ++i) {
      // Mod jars of 20 KB to 2 MB, as a pack of small and large mods has them.
      const std::uint64_t size = 20'000 + fakes::mix64(i) % 2'000'000;
      const std::string seed = fmt::format("pack-bench-{}", i);
      const std::string name = fmt::format("mod-{:03}.jar", i);
      const std::string url = server->base_url() + fakes::mirror_path(seed, size, name);
      const std::string sha1 = fakes::mirror_digest(seed, size);
      files.push_back(json::Object{{"path", json::Value("mods/" + name)},
                                   {"hashes", json::Object{{"sha1", json::Value(sha1)}}},
                                   {"downloads", json::Array{json::Value(url)}},
                                   {"fileSize", json::Value(size)}});
      items.push_back(DownloadItem{{url}, scratch / "plain" / name, size, ExpectedHash{HashAlgo::sha1, sha1}});
      total_bytes += size;
    }
    const json::Value index = json::Object{
        {"formatVersion", json::Value(1)},
        {"game", json::Value("minecraft")},
        {"versionId", json::Value("1")},
        {"name", json::Value("Bench Pack")},
        {"files", json::Value(std::move(files))},
        {"dependencies", json::Object{{"minecraft", json::Value("1.20.1")}, {"fabric-loader", json::Value("0.19.3")}}}};
    pack = scratch / "bench.mrpack";
    auto writer = ZipWriter::create(pack);
    if (!writer || !writer->add_bytes("modrinth.index.json", json::write_pretty(index))) {
      error = "cannot write the pack";
      return;
    }
    for (std::size_t i = 0; i < kOverrides; ++i) {
      if (!writer->add_bytes(fmt::format("overrides/config/mod-{}.toml", i), std::string(4096, 'x'))) {
        error = "cannot write the pack";
        return;
      }
    }
    if (!std::move(*writer).commit()) error = "cannot write the pack";
  }
  ~Setup() {
    server.reset();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_PackImportBesideDownloadAll(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  double pack_s = 0, download_s = 0, pack_peak = 0, download_peak = 0;
  int round = 0;
  for (auto _ : state) {
    const fs::path home = s.scratch / fmt::format("home-{}", round++);
    std::error_code ignored;
    fs::remove_all(s.scratch / "plain", ignored);
    fs::create_directories(home);
    fs::copy_file(s.scratch / "fakes-home" / "endpoints.json", home / "endpoints.json", ignored);
    auto context = make_core_context(home);
    if (!context) {
      state.SkipWithError(context.error().display().c_str());
      return;
    }
    const ProviderClient client = provider_client(*context);
    auto reporter = ProgressReporter::create("pack", [](const ProgressSnapshot&) {});

    reset_peak();
    auto start = std::chrono::steady_clock::now();
    auto imported = create_pack_instance(*context, client, s.pack, PackOptions{}, CancelToken(), *reporter);
    pack_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pack_peak = std::max(pack_peak, peak_mb());
    if (!imported || imported->state.status != InstallStatus::ready) {
      state.SkipWithError(imported ? "the pack did not end ready" : imported.error().display().c_str());
      return;
    }

    reset_peak();
    start = std::chrono::steady_clock::now();
    auto downloaded =
        download_all(*context->http, s.items, CancelToken(), *reporter, "Files", context->download_concurrency);
    download_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    download_peak = std::max(download_peak, peak_mb());
    if (!downloaded) {
      state.SkipWithError(downloaded.error().display().c_str());
      return;
    }
    fs::remove_all(home, ignored);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(kMods);
  state.counters["MB"] = static_cast<double>(s.total_bytes) / 1e6;
  state.counters["pack_s"] = pack_s / runs;
  state.counters["download_all_s"] = download_s / runs;
  state.counters["ratio"] = download_s > 0 ? pack_s / download_s : 0;
  state.counters["pack_peak_MB"] = pack_peak;
  state.counters["download_all_peak_MB"] = download_peak;
}

}  // namespace

BENCHMARK(BM_PackImportBesideDownloadAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
