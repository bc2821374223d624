// Graphics presets and the backups of an instance's option files taken before every rewrite of them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace kavro {

// Backups kept in an instance's .kavro/backups.
inline constexpr std::size_t kPresetBackupsKept = 30;

std::filesystem::path preset_backups_dir(const std::filesystem::path& instance);

// The UTC stamp of a backup name: "%Y%m%d-%H%M%S" and the milliseconds as three digits (times before 1970
// count as 1970-01-01 00:00:00.000).
std::string preset_backup_stamp(std::chrono::system_clock::time_point when);

// Copies options.txt, config/sodium-options.json, config/sodium-extra-options.json (those that exist) and
// .kavro/preset-state.json flat into a new folder "{stamp}-{slug of label}" of the backups folder, then deletes
// the entries with the smallest names until 30 remain. Answers the folder name.
Result<std::string> backup_option_files(const std::filesystem::path& instance, std::string_view label,
                                        const Clock& clock = *system_clock());

}  // namespace kavro
