// Benchmark runs: the result files the companion mod writes into the game folder's kavro-bench, the tags and JVM
// properties that start a run, and the phase markers the mod prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json.hpp"

namespace kavro {

// One measured point of a run's series: a JSON array of exactly two numbers.
struct BenchSample {
  double first = 0;
  double second = 0;
  bool operator==(const BenchSample&) const = default;
};

struct BenchResult {
  std::string id;
  std::string label;
  std::int64_t created = 0;  // Unix seconds; the sort key
  std::uint32_t seconds = 0;
  double duration = 0;
  std::uint64_t frames = 0;
  double avg_fps = 0;
  double low1_fps = 0;
  double low01_fps = 0;
  double p50_ms = 0;
  double p95_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  std::uint32_t stutters = 0;
  std::vector<BenchSample> series;
  json::Object environment;
  std::map<std::string, std::string> tags;
  bool operator==(const BenchResult&) const = default;
};

constexpr auto json_record(json::Of<BenchResult>) {
  using json::field;
  return json::record("BenchResult", field("id", &BenchResult::id), field("label", &BenchResult::label),
                      field("created", &BenchResult::created), field("seconds", &BenchResult::seconds),
                      field("duration", &BenchResult::duration), field("frames", &BenchResult::frames),
                      field("avg_fps", &BenchResult::avg_fps), field("low1_fps", &BenchResult::low1_fps),
                      field("low01_fps", &BenchResult::low01_fps), field("p50_ms", &BenchResult::p50_ms),
                      field("p95_ms", &BenchResult::p95_ms), field("p99_ms", &BenchResult::p99_ms),
                      field("max_ms", &BenchResult::max_ms), field("stutters", &BenchResult::stutters),
                      field("series", &BenchResult::series), field("environment", &BenchResult::environment),
                      field("tags", &BenchResult::tags))
      .defaults();
}

// <instance>/minecraft/kavro-bench.
std::filesystem::path bench_results_dir(const InstanceDir& dir);

// A result file's text; none when unreadable (bad JSON, a null or mistyped value, a duplicate key, ...).
std::optional<BenchResult> parse_bench_result(std::string_view text);

// Every readable "result-*.json" of the instance, newest first (stable for equal `created`). Never fails;
// unreadable files are left out silently, and so is, unopened, an entry of that name that is a link, a FIFO or
// anything else than a regular file, and, unread, a file far larger than the companion mod writes.
std::vector<BenchResult> read_bench_results(const InstanceDir& dir);

// Deletes the result file (of those read_bench_results lists) whose result has the id, whatever the file's name;
// several files of one id all go, since the page tells results apart by id alone. Kind invalid "bad benchmark id"
// unless the id is 1+ characters of [A-Za-z0-9-]; an io error naming the file when it cannot be deleted, or naming
// result-{id}.json (no_such_file_or_directory) when no listed result has the id.
Result<void> delete_bench_result(const InstanceDir& dir, std::string_view result_id);

// ---------------------------------------------------------------------------------------------------------------
// Starting a run.

inline constexpr std::string_view kBenchmarkUnsupported =
    "Benchmarks need a Minecraft 1.14+ Fabric instance with the Kavro companion mod enabled.";

// Without the companion jar in the build, no run can write a result.
inline constexpr std::string_view kBenchmarkNoCompanion =
    "In-game benchmarks need the Kavro companion mod, which is not available in this build.";

// A Fabric instance with the companion mod on and a game version of 1.14 or later.
bool benchmark_supported(const Instance& instance);

// The run length: below 10 becomes 10, above 600 becomes 600.
std::uint32_t clamp_bench_seconds(std::uint32_t seconds);

using BenchTags = std::vector<std::pair<std::string, std::string>>;

// The six tags of a run, in order: label (the label when not blank, else the preset), preset (the preset last
// applied, else the instance's own, else "none"), memory_mb, gc ("g1" or "zgcgenerational"), profiles (joined with
// ","), content (the number of enabled mods).
BenchTags benchmark_tags(const Instance& instance, const std::optional<std::string>& label,
                         const std::optional<std::string>& applied_preset, std::uint32_t heap_mb,
                         std::size_t enabled_mods);

// "-Dkavro.bench.create=Kavro Benchmark:20261031", "-Dkavro.bench.run={seconds}", then one
// "-Dkavro.bench.tag.{key}={value}" per tag with '"' and control characters removed from the value.
std::vector<std::string> bench_jvm_args(std::uint32_t seconds, const BenchTags& tags);

// The phase word after the first "KAVRO_BENCH_PHASE " of a line (up to the next marker), if there is one.
std::optional<std::string> parse_bench_phase(std::string_view line);

// Whether a line carries the result marker "KAVRO_BENCH_RESULT".
bool has_bench_result_marker(std::string_view line);

}  // namespace kavro

namespace kavro::json {

template <>
struct Codec<BenchSample> {
  static bool read(Reader& reader, BenchSample& out);
  static bool read(const Value& value, BenchSample& out, Error& error);
  static void write(Writer& writer, const BenchSample& sample);
};

}  // namespace kavro::json
