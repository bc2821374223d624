// Start-up backups of the player's state files, and the recovery helpers built on them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"

namespace kavro {

// Local time as "%Y%m%d-%H%M%S".
std::string local_time_stamp(std::chrono::system_clock::time_point when);

// The version in last-version.txt, trimmed; none when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_last_version(const std::filesystem::path& home);

// Backs up the state files when the running version differs from the last one, then records the running
// version. Answers the backup folder made, or none.
Result<std::optional<std::filesystem::path>> backup_on_upgrade(const std::filesystem::path& home,
                                                               std::string_view running_version, const Clock& clock);

// Copies the state files into a new folder backups/<local time>-<cleaned label> and prunes to the 8 newest.
Result<std::filesystem::path> create_upgrade_backup(const std::filesystem::path& home, std::string_view label,
                                                    const Clock& clock);

// The label as it appears in a backup folder name: every character other than an ASCII letter, digit or '.'
// becomes one '_'.
std::string clean_backup_label(std::string_view label);

// Copies a regular file (links followed), creating the destination's folders; a missing source or one that is
// not a file is a success without copying.
Result<void> copy_if_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// The backup folders, newest first; files in backups are not listed. Never fails.
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& home);

// Renames a damaged file to "<path>.broken-<local time>"; does nothing for a missing file, reports nothing.
void quarantine_broken_file(const std::filesystem::path& path, const Clock& clock);

}  // namespace kavro
