// An instance's log files: listing the launch logs, crash reports and game logs, reading the end of one for the
// page, and the line rules shared with the crash analysis.
#pragma once

#include <cstddef>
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

struct LogFileEntry {
  std::string name;           // invalid UTF-8 replaced
  std::string path;           // as displayed
  std::int64_t modified = 0;  // Unix seconds; 0 before 1970
  std::uint64_t size = 0;
  std::optional<std::string> path_bytes{};  // sent only when the path is not UTF-8: as bytes_for_page gives it
  bool operator==(const LogFileEntry&) const = default;
};

constexpr auto json_record(json::Of<LogFileEntry>) {
  using json::field;
  return json::record("LogFileEntry", field("name", &LogFileEntry::name), field("path", &LogFileEntry::path),
                      field("modified", &LogFileEntry::modified), field("size", &LogFileEntry::size),
                      field("path_bytes", &LogFileEntry::path_bytes, json::omit_none));
}

inline constexpr std::size_t kMaxLogFiles = 60;
inline constexpr std::size_t kReadLogLines = 3000;
inline constexpr std::string_view kCompressedLogText = "Compressed log; open the folder to view it.";
inline constexpr std::string_view kOnlyInstanceLogs = "only instance logs can be read";

// The regular files directly in the instance's .kavro/logs, minecraft/crash-reports and minecraft/logs (in that
// order), newest first (stable), at most 60. Never fails: a folder that cannot be listed adds nothing.
std::vector<LogFileEntry> list_log_files(const InstanceDir& dir);

// The last 3000 lines of a log file, joined by "\n", invalid UTF-8 replaced, masked. Only files inside one of the
// three log folders of an instance below the home folder's instances folder can be read; the test is made on the
// path with its links and "." and ".." parts resolved (kind invalid, "only instance logs can be read"). A name
// with the extension "gz" answers the compressed-log text without reading the file. A file that cannot be read is
// an io error with the given path. Reads only as much of the end of the file as the lines need, and at most
// kReadLogMaxBytes.
Result<std::string> read_log(const std::filesystem::path& home, std::string_view path);

// Lines of a text: split at "\n", a "\r" right before it dropped; a last line without "\n" counts when not empty.
std::vector<std::string_view> split_lines(std::string_view text);

// The most bytes read from the end of a log: a line of a gigabyte must not take the whole file into memory.
inline constexpr std::uint64_t kReadLogMaxBytes = 8ull << 20;

// The bytes of at most the last `max_lines` lines of a file (by the rules of split_lines), read from its end, and
// of at most its last `max_bytes` bytes: when the lines need more, the answer starts after the first line break
// inside those bytes, or is the end of one long line when they hold none. Only regular files are read, and a link
// at `file` is not followed; io error with the path when the file cannot be opened or read.
Result<std::string> read_last_lines(const std::filesystem::path& file, std::size_t max_lines,
                                    std::uint64_t max_bytes = kReadLogMaxBytes);

}  // namespace kavro
