// Start-up backups of the player's state files, and the recovery helpers built on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/state_files.hpp"
#include "core/base/clock.hpp"
#include "core/base/error.hpp"

namespace kavro {

// Local time as "%Y%m%d-%H%M%S".
std::string local_time_stamp(std::chrono::system_clock::time_point when);

// The version in last-version.txt, trimmed; none when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_last_version(const std::filesystem::path& home);

// A start-up backup made.
struct UpgradeBackup {
  std::filesystem::path folder;
  // The state files (relative to the home) left out for being far larger than the launcher or the game writes them.
  std::vector<std::filesystem::path> left_out;
  // What could not be read (relative to the home): a state file, a whole instance folder, or the instances folder.
  std::vector<std::filesystem::path> unreadable;
  // The state files (relative to the home) that are links: the backup copies no file a link leads to.
  std::vector<std::filesystem::path> linked{};
};

// Backs up the state files when the running version differs from the last one, then records the running
// version. What cannot be read is left out of the backup (and named in it), so a home partly unreadable is backed
// up once, not at every start. Answers the backup made, or none; a failure (the backup cannot be written) leaves
// last-version.txt as it was, so the next start tries again.
Result<std::optional<UpgradeBackup>> backup_on_upgrade(const std::filesystem::path& home,
                                                       std::string_view running_version, const Clock& clock);

// The file a start-up backup's folder gets last, naming one a line the state files copied into it: a folder of a
// backup's name holds it only when this launcher made the backup whole.
inline constexpr std::string_view kUpgradeBackupRecord = "backup-files.txt";

// Copies the state files (each with copy_if_file under its kind's cap, state_files.hpp) into a new folder
// backups/<local time>-<cleaned label>, writes its kUpgradeBackupRecord last, then removes the oldest backup folders
// (by name) until 8 remain with the new one. Only folders named as this names them and holding that record count and
// go, so other entries of a backups folder (a player's folder moved there behind a link, say, even under a backup's
// name) are never touched; each goes whole (remove_whole), and a link inside is removed, never followed. A file, an
// instance folder or the instances folder that cannot be read is left out and named in `unreadable`, a state file
// that is a link in `linked`. A copy that
// cannot be written stops with its error and removes the new folder: no half backup is left to be listed.
Result<UpgradeBackup> create_upgrade_backup(const std::filesystem::path& home, std::string_view label,
                                            const Clock& clock);

// The label as it appears in a backup folder name: every character other than an ASCII letter, digit or '.'
// becomes one '_'.
std::string clean_backup_label(std::string_view label);

// What copy_if_file did.
enum class StateCopy { copied, not_a_file, linked, too_large, unreadable };

// Copies the regular file `source` of at most `max_bytes` to `destination` (replacing a file there) a block at a
// time, creating the destination's folders. A link at `source` is never followed: it is left out (linked), as is a
// missing source or anything else that is not a regular file (not_a_file); a file larger than the cap, or growing past
// it while it is copied, is left out (too_large), and so is one that cannot be opened or read (unreadable), with no
// destination left behind. An io error names the destination or the folder that cannot be made or written.
Result<StateCopy> copy_if_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                               std::uint64_t max_bytes);

// The backup folders create_upgrade_backup made, by their names, newest first; any other entry (a file, a link, a
// folder of another name) is not listed. Never fails.
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& home);

// Removes what a kill left of a backup's removal (its ".<name>.deleting" folder). Only for start-up, while no
// other writer runs. Never fails; answers how many went.
std::size_t finish_backup_removals(const std::filesystem::path& home);

// Renames a damaged file to "<path>.broken-<local time>"; does nothing for a missing file, reports nothing.
void quarantine_broken_file(const std::filesystem::path& path, const Clock& clock);

}  // namespace kavro
