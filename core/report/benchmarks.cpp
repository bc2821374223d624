#include "core/report/benchmarks.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/files.hpp"
#include "core/base/legacy.hpp"
#include "core/base/text.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// The largest result file read. The companion mod writes one pair per quarter second of a lap of at most 600 seconds
// (2,400 pairs of two numbers, under 150 KiB) and an environment naming the instance's mods (some hundred bytes each):
// a real file stays well under 1 MiB, and anything beyond this is nothing it wrote and is left unread.
constexpr std::uint64_t kBenchResultMaxBytes = std::uint64_t{4} << 20;

bool valid_result_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A character of U+0000..U+001F, U+007F..U+009F, or '"'.
bool dropped_from_tag(char32_t c) { return c == U'"' || c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string clean_tag_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(value, pos);
    // Bytes that are no UTF-8 pass unchanged: only the characters named above are taken out.
    if (c == 0xFFFD || !dropped_from_tag(c)) out.append(value.substr(start, pos - start));
  }
  return out;
}

}  // namespace

fs::path bench_results_dir(const InstanceDir& dir) { return dir.game() / "kavro-bench"; }

std::optional<BenchResult> parse_bench_result(std::string_view text) {
  auto result = json::read<BenchResult>(text);
  if (!result) return std::nullopt;
  return std::move(*result);
}

namespace {

// Every readable result file with its path, in listing order.
std::vector<std::pair<fs::path, BenchResult>> read_result_files(const InstanceDir& dir) {
  std::vector<std::pair<fs::path, BenchResult>> results;
  std::error_code error;
  fs::directory_iterator it(bench_results_dir(dir), error);
  if (error) return results;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // Only what the companion mod names a result file, by its name and type alone: nothing else is opened.
    const std::string name = name_text(it->path().filename().native());
    if (name.size() < 12 || !name.starts_with("result-") || !name.ends_with(".json")) continue;
    std::error_code type_error;
    if (!fs::is_regular_file(it->symlink_status(type_error))) continue;
    auto bytes = read_whole_file(it->path(), kBenchResultMaxBytes, Links::refuse);
    if (!bytes || !json::valid_utf8(*bytes)) continue;
    if (auto result = parse_bench_result(*bytes)) results.emplace_back(it->path(), std::move(*result));
  }
  return results;
}

}  // namespace

std::vector<BenchResult> read_bench_results(const InstanceDir& dir) {
  std::vector<BenchResult> results;
  for (auto& [path, result] : read_result_files(dir)) results.push_back(std::move(result));
  std::stable_sort(results.begin(), results.end(),
                   [](const BenchResult& a, const BenchResult& b) { return a.created > b.created; });
  return results;
}

Result<void> delete_bench_result(const InstanceDir& dir, std::string_view result_id) {
  if (!valid_result_id(result_id)) return fail(CoreError::invalid("bad benchmark id"));
  // The file that holds the result listed under the id, whatever its name: another result may be named by the id.
  bool found = false;
  for (const auto& [file, result] : read_result_files(dir)) {
    if (result.id != result_id) continue;
    found = true;
    // unlink, not remove: a folder put at that name since is no result file and stays.
    if (::unlink(file.c_str()) != 0) return fail(io_error_errno(file));
  }
  if (!found)
    return fail(CoreError::io(bench_results_dir(dir) / fmt::format("result-{}.json", result_id),
                              std::make_error_code(std::errc::no_such_file_or_directory)));
  return {};
}

bool benchmark_supported(const Instance& instance) {
  return instance.loader == Loader::fabric && instance.companion && !is_legacy_minecraft(instance.minecraft);
}

std::uint32_t clamp_bench_seconds(std::uint32_t seconds) { return std::clamp<std::uint32_t>(seconds, 10, 600); }

BenchTags benchmark_tags(const Instance& instance, const std::optional<std::string>& label,
                         const std::optional<std::string>& applied_preset, std::uint32_t heap_mb,
                         std::size_t enabled_mods) {
  const std::string preset = applied_preset ? *applied_preset : instance.preset ? *instance.preset : "none";
  std::string profiles;
  for (std::size_t i = 0; i < instance.perf_profiles.size(); ++i) {
    if (i) profiles += ',';
    profiles += instance.perf_profiles[i];
  }
  return {
      {"label", label && !is_blank(*label) ? *label : preset},
      {"preset", preset},
      {"memory_mb", std::to_string(heap_mb)},
      {"gc", instance.gc == Gc::g1 ? "g1" : "zgcgenerational"},
      {"profiles", profiles},
      {"content", std::to_string(enabled_mods)},
  };
}

std::vector<std::string> bench_jvm_args(std::uint32_t seconds, const BenchTags& tags) {
  std::vector<std::string> args;
  args.reserve(2 + tags.size());
  args.push_back("-Dkavro.bench.create=Kavro Benchmark:20261031");
  args.push_back(fmt::format("-Dkavro.bench.run={}", seconds));
  for (const auto& [key, value] : tags)
    args.push_back(fmt::format("-Dkavro.bench.tag.{}={}", key, clean_tag_value(value)));
  return args;
}

std::optional<std::string> parse_bench_phase(std::string_view line) {
  constexpr std::string_view kMarker = "KAVRO_BENCH_PHASE ";
  const std::size_t at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kMarker.size());
  rest = rest.substr(0, rest.find(kMarker));
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t next = start;
    if (!is_white_space(next_code_point(rest, next))) break;
    start = next;
  }
  if (start >= rest.size()) return std::nullopt;
  std::size_t end = start;
  while (end < rest.size()) {
    std::size_t next = end;
    if (is_white_space(next_code_point(rest, next))) break;
    end = next;
  }
  return std::string(rest.substr(start, end - start));
}

bool has_bench_result_marker(std::string_view line) {
  return line.find("KAVRO_BENCH_RESULT") != std::string_view::npos;
}

}  // namespace kavro

namespace kavro::json {

bool Codec<BenchSample>::read(Reader& reader, BenchSample& out) { return read_through_value(reader, out); }

bool Codec<BenchSample>::read(const Value& value, BenchSample& out, Error& error) {
  const Array* pair = value.as_array();
  if (!pair) {
    error = Error{message::invalid_type(describe(value), "a pair of numbers")};
    return false;
  }
  if (pair->size() != 2) {
    error = Error{message::invalid_length(pair->size(), "a pair of numbers")};
    return false;
  }
  const auto first = (*pair)[0].as_f64();
  const auto second = (*pair)[1].as_f64();
  if (!first || !second) {
    error = Error{message::invalid_type(describe(first ? (*pair)[1] : (*pair)[0]), "f64")};
    return false;
  }
  out = BenchSample{*first, *second};
  return true;
}

void Codec<BenchSample>::write(Writer& writer, const BenchSample& sample) {
  writer.begin_array();
  writer.f64(sample.first);
  writer.f64(sample.second);
  writer.end_array();
}

}  // namespace kavro::json
