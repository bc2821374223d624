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
// latest.log (its output when the run wrote no latest.log); a failure line is a line outside the chat that holds a
// banner of the game's crash handler or a text that only a failed start or a crash prints, in the loaders' varying
// letter case (those that mods also log as a warning when they go on count only in a record above WARN).
// None when the run ended normally: exit code 0, 1, -1 or none and a log that goes on to "Stopping!" below its last
// failure line, however far below; or exit code 0 or none and no crash-report file, no JVM crash log and no
// failure line. Summary and hints come from the crash-report file, the head of the JVM crash log and the log.
// Culprits are left empty.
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

// The after-the-fact report on an instance folder, with exit code -1 and its culprits filled in; none when there
// is no crash-report file, no JVM crash log at least as new as latest.log (any, without latest.log) and no failure
// line at the end of latest.log, or when that end goes on to "Stopping!" below its last failure line. The
// decision, the reader of latest.log and the report are those of analyze_run, so for the same files both agree.
// Reads only the end of a large latest.log.
std::optional<CrashReport> analyze_crash(const InstanceDir& dir, const ContentReaders& content, const Clock& clock);

}  // namespace kavro
