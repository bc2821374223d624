#include "core/report/run_record.hpp"

#include <algorithm>
#include <utility>

#include "core/base/text.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// The longest start of the text that ends at a character boundary and holds at most `max` bytes.
std::string_view cut_at_character(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::vector<std::string> bounded_launch_log(std::span<const std::string> lines) {
  std::vector<std::string> kept;
  std::size_t bytes = 0;
  for (std::size_t i = lines.size(); i-- > 0 && kept.size() < kRunLogLines;) {
    std::string_view line = cut_at_character(lines[i], kRunLogLineBytes);
    if (bytes + line.size() > kRunLogBytes) break;
    bytes += line.size();
    kept.emplace_back(line);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

fs::path run_record_path(const InstanceDir& dir) { return dir.meta() / "last-run.json"; }

std::optional<RunRecord> read_run_record(const InstanceDir& dir) {
  auto text = read_whole_file(run_record_path(dir), kRunRecordMaxBytes, Links::refuse);
  if (!text) return std::nullopt;
  auto record = json::read<RunRecord>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Result<void> write_run_record(const InstanceDir& dir, const RunRecord& record) {
  return write_json_atomic(run_record_path(dir), record);
}

}  // namespace kavro
