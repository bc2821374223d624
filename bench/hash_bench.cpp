// SHA-1 throughput of the streaming file digest against the system's sha1sum on the same file,
// plus the rate of verifying many small files (an asset repair) and in-memory digests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/hash.hpp"

namespace fs = std::filesystem;
using kavro::ExpectedHash;
using kavro::HashAlgo;

namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kavro-hash-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Incompressible, reproducible bytes.
void fill_pseudo_random(std::string& buffer, std::uint64_t& state) {
  for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(buffer.data() + i, &state, 8);
  }
}

void write_pseudo_random_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(std::min<std::uint64_t>(size, 4 << 20), '\0');
  for (std::uint64_t left = size; left > 0;) {
    fill_pseudo_random(chunk, seed);
    const auto n = std::min<std::uint64_t>(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the digest sha1sum prints and the seconds it took (process start included).
std::pair<std::string, double> run_sha1sum(const fs::path& file) {
  const std::string command = "sha1sum '" + file.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", 0};
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  const double took = seconds_since(start);
  return {got ? std::string(line, 40) : std::string(), took};
}

void BM_FileSha1VersusSha1sum(benchmark::State& state) {
  constexpr std::uint64_t kSize = 1ull << 30;
  constexpr double kMegabytes = static_cast<double>(kSize) / 1e6;
  TempFolder folder;
  const auto file = folder.path() / "one-gigabyte.bin";
  write_pseudo_random_file(file, kSize, 0x9E3779B97F4A7C15ull);

  // Alternate the two readers and keep each one's best run, so neither pays for a colder cache.
  double ours = 1e9, theirs = 1e9;
  bool same = true;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const auto digest = kavro::file_sha1(file);
      ours = std::min(ours, seconds_since(start));
      const auto [their_digest, took] = run_sha1sum(file);
      theirs = std::min(theirs, took);
      same = same && digest && *digest == their_digest;
    }
  }
  if (!same) state.SkipWithError("file_sha1 and sha1sum disagree");
  state.counters["file_sha1_MBps"] = kMegabytes / ours;
  state.counters["sha1sum_MBps"] = kMegabytes / theirs;
  state.counters["speedup"] = theirs / ours;
}
BENCHMARK(BM_FileSha1VersusSha1sum)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Verifying the files of an install that is already present: many small files, each hashed whole; 500 and 2,000
// files of 4 KiB and of 64 KiB.
void BM_VerifySmallFiles(benchmark::State& state) {
  const auto file_size = static_cast<std::uint64_t>(state.range(0));
  const auto file_count = static_cast<int>(state.range(1));
  TempFolder folder;
  std::vector<std::pair<fs::path, ExpectedHash>> files;
  files.reserve(file_count);
  for (int i = 0; i < file_count; ++i) {
    const auto path = folder.path() / std::to_string(i);
    write_pseudo_random_file(path, file_size, 0x1234567ull + static_cast<std::uint64_t>(i));
    files.emplace_back(path, ExpectedHash{HashAlgo::sha1, kavro::file_sha1(path).value()});
  }
  std::int64_t verified = 0;
  for (auto _ : state) {
    for (const auto& [path, expected] : files) verified += kavro::is_file_current(path, file_size, expected);
  }
  if (verified != static_cast<std::int64_t>(state.iterations()) * file_count)
    state.SkipWithError("verification failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * file_count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_count * file_size));
}
BENCHMARK(BM_VerifySmallFiles)
    ->ArgNames({"bytes", "files"})
    ->ArgsProduct({{4 << 10, 64 << 10}, {500, 2000}})
    ->Unit(benchmark::kMillisecond);

void BM_DigestInMemory(benchmark::State& state) {
  const auto algo = static_cast<HashAlgo>(state.range(0));
  std::string buffer(1 << 20, '\0');
  std::uint64_t seed = 42;
  fill_pseudo_random(buffer, seed);
  for (auto _ : state) benchmark::DoNotOptimize(kavro::digest_hex(algo, buffer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
  state.SetLabel(std::string(kavro::hash_algo_word(algo)));
}
BENCHMARK(BM_DigestInMemory)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
