#include "core/report/crash.hpp"

#include <system_error>
#include <utility>

#include "core/app/paths.hpp"
#include "core/app/state_files.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

fs::path crash_report_path(const InstanceDir& dir) { return dir.meta() / "last-crash.json"; }

std::optional<CrashReport> parse_crash_report(std::string_view text) {
  auto report = json::read<CrashReport>(text);
  if (!report) return std::nullopt;
  return std::move(*report);
}

Result<std::optional<CrashReport>> read_crash_report(const InstanceDir& dir) {
  const fs::path path = crash_report_path(dir);
  std::error_code error;
  if (fs::symlink_status(path, error).type() == fs::file_type::not_found) return std::optional<CrashReport>();
  return parse_crash_report(TRY(read_state_file(path, kCrashRecordMaxBytes)));
}

void write_crash_report(const InstanceDir& dir, const CrashReport& report) {
  discard_result(write_json_atomic(crash_report_path(dir), report), "the report lives in memory for this run");
}

void remove_crash_report(const InstanceDir& dir) {
  std::error_code ignored;
  fs::remove(crash_report_path(dir), ignored);
}

CrashReport clone_crash_report(const CrashReport& report) { return report; }

}  // namespace kavro
