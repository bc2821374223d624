// Graphics presets and the backups of an instance's option files taken before every rewrite of them.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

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

// What the last preset application wrote: the preset's id and, by state key ("options:renderDistance"), the value
// text it set. Kept in .kavro/preset-state.json.
struct PresetState {
  std::optional<std::string> preset;
  std::map<std::string, std::string> applied;
  bool operator==(const PresetState&) const = default;
};

constexpr auto json_record(json::Of<PresetState>) {
  using json::field;
  return json::record("PresetState", field("preset", &PresetState::preset),
                      field("applied", &PresetState::applied));
}

std::filesystem::path preset_state_path(const std::filesystem::path& instance);

// The instance's preset state; a missing, unreadable or malformed file reads as the empty state.
PresetState read_preset_state(const std::filesystem::path& instance);

}  // namespace kavro
