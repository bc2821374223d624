// Crash reports of the game: the records and the file last-crash.json, the analysis of a finished run (or of an
// instance's folders after the fact), and the finder of the installed mods most likely to blame.
//
// Nothing here fails: unreadable folders and files count as absent or empty, and the analysis goes on with what
// remains. Only the summary of a report is masked; suspects and log lines stay as the game wrote them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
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
  return json::record("Culprit",
                      field("mod_id", &Culprit::mod_id),
                      field("name", &Culprit::name),
                      field("file", &Culprit::file),
                      field("key", &Culprit::key),
                      field("enabled", &Culprit::enabled),
                      field("reason", &Culprit::reason),
                      field("confidence", &Culprit::confidence));
}

constexpr auto json_record(json::Of<CrashReport>) {
  using json::field;
  return json::record("CrashReport",
                      field("exit_code", &CrashReport::exit_code),
                      field("summary", &CrashReport::summary),
                      field("crash_report", &CrashReport::crash_report),
                      field("jvm_crash_log", &CrashReport::jvm_crash_log),
                      field("suspects", &CrashReport::suspects),
                      field("log_tail", &CrashReport::log_tail),
                      field("hints", &CrashReport::hints),
                      field("culprits", &CrashReport::culprits, json::defaulted),
                      field("at", &CrashReport::at, json::defaulted));
}

// ---------------------------------------------------------------------------------------------------------------
// The file .kavro/last-crash.json of an instance.

std::filesystem::path crash_report_path(const InstanceDir& dir);

// The report in the file; none when it is missing or unreadable in any way.
std::optional<CrashReport> read_crash_report(const InstanceDir& dir);
// The report in a text of that file's form; none when unreadable.
std::optional<CrashReport> parse_crash_report(std::string_view text);
// Writes the pretty form through write_atomic; a failure leaves the file as it was and is not reported.
void write_crash_report(const InstanceDir& dir, const CrashReport& report);
// Deletes the file; every failure, a missing file included, is ignored.
void remove_crash_report(const InstanceDir& dir);
// An independent copy (the record owns all its data, so a copy is deep).
CrashReport clone_crash_report(const CrashReport& report);
// The page form: the same keys in the same order, compact.
std::string crash_report_page_json(const CrashReport& report);

// ---------------------------------------------------------------------------------------------------------------
// What the culprit finder reads of an instance's content: by default the instance's content lock and each jar's own
// mod metadata; tests plug in their own.

// One item of the content lock, as far as the finder uses it.
struct LockedItem {
  bool is_mod = true;     // kind "mod"
  std::string file_name;  // compared with a jar's name ignoring ASCII case
  std::string title;
  std::string key;  // "{provider}:{project id}" or "file:{sha1}"
};

// The mod metadata of a jar.
struct JarMods {
  std::optional<std::string> id;  // the mod id the jar declares for itself
  std::vector<std::string> ids;   // every mod id the jar declares, sorted, without duplicates
  std::optional<std::string> name;
};

struct ContentReaders {
  // The lock items of an instance folder; empty when the lock is missing or cannot be read.
  std::function<std::vector<LockedItem>(const InstanceDir& dir)> lock_items;
  // The metadata of a jar file; none when it cannot be read or holds no mod metadata.
  std::function<std::optional<JarMods>(const std::filesystem::path& jar)> jar_metadata;
};

ContentReaders default_content_readers();

// ---------------------------------------------------------------------------------------------------------------
// Exit and crash analysis.

// A name ending in ".txt" (entries of the game folder's crash-reports).
bool is_crash_report_file(const std::filesystem::path& entry);
// A name beginning with "hs_err_pid" and ending in ".log" (entries of the game folder).
bool is_jvm_crash_log(const std::filesystem::path& entry);

// The report on a finished run: its exit code (none when it could not be read), the game folder, the wall time
// taken just before the process was created, and its recent output lines, oldest first. None when the run ended
// normally. Culprits are left empty.
std::optional<CrashReport> analyze_exit(std::optional<std::int32_t> exit_code, const std::filesystem::path& game_dir,
                                        std::chrono::system_clock::time_point start,
                                        std::span<const std::string> lines, const Clock& clock);

// The after-the-fact report on an instance folder, with exit code -1 and its culprits filled in; none when the
// folders show no crash. Reads only the end of a large latest.log.
std::optional<CrashReport> analyze_crash(const InstanceDir& dir, const ContentReaders& content,
                                         const Clock& clock);

// ---------------------------------------------------------------------------------------------------------------
// Culprit finder.

// Replaces the report's culprits with those found in its crash-report file, its log tail and the end of the
// instance's latest.log, and puts a headline hint in front when the first one is certain.
void summarize_culprits(CrashReport& report, const InstanceDir& dir,
                        const ContentReaders& content = default_content_readers());

// At most five culprits, most certain first, from a crash text and the instance's installed mods.
std::vector<Culprit> find_culprits(std::string_view crash_text, const InstanceDir& dir,
                                   const ContentReaders& content = default_content_readers());

// A mod named in a loader message as 'NAME' (ID).
struct ModMention {
  std::string id;
  std::string name;
  bool operator==(const ModMention&) const = default;
};
std::vector<ModMention> parse_mod_mentions(std::string_view text);

}  // namespace kavro
