// Crash reports of the game: the records, the file last-crash.json that keeps the last one, and the page form. The
// analysis that makes a report lives in exit_analysis, the finder of the mods to blame in culprits.
//
// Nothing here fails but the read of a file that is there and can't be read; a failed write is not reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"

namespace kavro {

enum class Confidence { low, medium, high };

constexpr auto json_vocabulary(json::Of<Confidence>) {
  return json::vocabulary<Confidence>(
      {{Confidence::low, "low"}, {Confidence::medium, "medium"}, {Confidence::high, "high"}});
}

// One suspected mod.
struct Culprit {
  std::string mod_id;
  std::string name;
  std::optional<std::string> file;  // the jar in the mods folder, without ".disabled"; none when not installed
  std::optional<std::string> key;   // the content-lock item key of that jar
  bool enabled = true;              // false for a jar named "*.disabled"
  std::string reason;
  Confidence confidence = Confidence::medium;
  bool operator==(const Culprit&) const = default;
};

struct CrashReport {
  std::optional<std::int32_t> exit_code;    // -1 in a report made after the fact
  std::string summary;                      // masked
  std::optional<std::string> crash_report;  // full path of the game's crash-report file used
  std::optional<std::string> jvm_crash_log;
  std::vector<std::string> suspects;  // lines under the crash-report file's suspected mods
  std::vector<std::string> log_tail;  // at most 60, oldest first
  std::vector<std::string> hints;
  std::vector<Culprit> culprits;  // at most 5, most certain first
  std::int64_t at = 0;            // Unix seconds
  bool operator==(const CrashReport&) const = default;
};

constexpr auto json_record(json::Of<Culprit>) {
  using json::field;
  return json::record("Culprit", field("mod_id", &Culprit::mod_id), field("name", &Culprit::name),
                      field("file", &Culprit::file), field("key", &Culprit::key), field("enabled", &Culprit::enabled),
                      field("reason", &Culprit::reason), field("confidence", &Culprit::confidence));
}

constexpr auto json_record(json::Of<CrashReport>) {
  using json::field;
  return json::record("CrashReport", field("exit_code", &CrashReport::exit_code),
                      field("summary", &CrashReport::summary), field("crash_report", &CrashReport::crash_report),
                      field("jvm_crash_log", &CrashReport::jvm_crash_log), field("suspects", &CrashReport::suspects),
                      field("log_tail", &CrashReport::log_tail), field("hints", &CrashReport::hints),
                      field("culprits", &CrashReport::culprits, json::defaulted),
                      field("at", &CrashReport::at, json::defaulted));
}

// ---------------------------------------------------------------------------------------------------------------
// The file .kavro/last-crash.json of an instance.

std::filesystem::path crash_report_path(const InstanceDir& dir);

// The report in the file; none when it is missing or does not parse. One that is there but is no regular file, can't
// be read or is larger than kCrashRecordMaxBytes is an io error saying so, read no further.
Result<std::optional<CrashReport>> read_crash_report(const InstanceDir& dir);
// The report in a text of that file's form; none when unreadable.
std::optional<CrashReport> parse_crash_report(std::string_view text);
// Writes the pretty form through write_atomic; a failure leaves the file as it was and is not reported.
void write_crash_report(const InstanceDir& dir, const CrashReport& report);
// Deletes the file; every failure, a missing file included, is ignored.
void remove_crash_report(const InstanceDir& dir);
// An independent copy (the record owns all its data, so a copy is deep).
CrashReport clone_crash_report(const CrashReport& report);

}  // namespace kavro
