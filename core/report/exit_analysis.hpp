// The analysis of a finished run, or of an instance's folders after the fact: whether the game crashed, and the
// report of it from the newest crash-report file, a JVM crash log and the last lines of output.
//
// Nothing here fails: unreadable folders and files count as absent or empty, and the analysis goes on with what
// remains. Only the summary of a report is masked; suspects and log lines stay as the game wrote them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/base/clock.hpp"
#include "core/report/crash.hpp"
#include "core/report/culprits.hpp"

namespace kavro {

// A name ending in ".txt" (entries of the game folder's crash-reports).
bool is_crash_report_file(const std::filesystem::path& entry);
// A name beginning with "hs_err_pid" and ending in ".log" (entries of the game folder).
bool is_jvm_crash_log(const std::filesystem::path& entry);

// The report on a finished run: its exit code (none when it could not be read), the game folder, the wall time
// taken just before the process was created, and its recent output lines, oldest first. The log read is the run's
// latest.log (its output when the run wrote no latest.log). The verdict, in this order, the first that applies:
// a crash-report file or JVM crash log written since the start (or the crash handler's banner in the log) is a crash;
// a loader's failed start in the log is a crash, even when "Stopping!" follows; a log that reached "Stopping!" is a
// clean quit; an exit code other than 0 is a crash; with 0 or none, a failure text at ERROR or FATAL (or in a stack
// trace under one) or outside any record is a crash, else none. A word in an INFO or WARN record never decides,
// nor does chat. Summary and hints come from the crash-report file, the head of the JVM crash log and the log; a hint
// is decided only by what decides the verdict (the log's ERROR and FATAL records, their stack traces and what stands
// outside any record), never by a word in an INFO or WARN record or chat. Culprits are left empty.
//
// Only regular files inside the game folder are read (a link that leads out of it, a FIFO or a device counts as
// absent), and of each at most a bounded head and tail: a crash-report file as crash_text::read_crash_text, the
// first 64 KiB of a JVM crash log and the end of latest.log as read_last_lines, its bytes that are not UTF-8 as
// U+FFFD.
std::optional<CrashReport> analyze_exit(std::optional<std::int32_t> exit_code, const std::filesystem::path& game_dir,
                                        std::chrono::system_clock::time_point start, std::span<const std::string> lines,
                                        const Clock& clock);

// The report on a finished run of an instance, with its culprits named: the exit watcher's analysis. It reads the
// same files in the same way as analyze_crash, so both give the same summary and culprits for the same files.
std::optional<CrashReport> analyze_run(const InstanceDir& dir, std::optional<std::int32_t> exit_code,
                                       std::chrono::system_clock::time_point start, std::span<const std::string> lines,
                                       const ContentReaders& content, const Clock& clock);

// The after-the-fact report on an instance folder, with exit code -1 and its culprits filled in: the verdict of
// analyze_run with no exit code, on the files the instance's last run left. That run began when the instance record's
// last_played says (a second early); latest.log counts only when written since. Without that time, the newest
// crash-report file of any age counts, and a JVM crash log at least as new as latest.log (any, without latest.log).
// Reads only the end of a large latest.log.
std::optional<CrashReport> analyze_crash(const InstanceDir& dir, const ContentReaders& content, const Clock& clock);

}  // namespace kavro
