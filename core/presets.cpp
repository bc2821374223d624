/*
 * Copies an instance's option files and preset state into a new stamped folder, then deletes the
 * oldest backups beyond the number kept. Folder names begin with a fixed-width UTC stamp, so
 * sorting them by name sorts them by age, which the deletion relies on. Copying comes first and a
 * failed copy returns at once, so older backups are not deleted for a backup that did not succeed.
 */
#include "core/presets.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json_file.hpp"
#include "core/paths.hpp"
#include "core/sanitize.hpp"

namespace kavro {

namespace fs = std::filesystem;

fs::path preset_backups_dir(const fs::path& instance) { return meta_dir(instance) / "backups"; }

std::string preset_backup_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Raised to zero before it is split, so the remainder that gives the milliseconds cannot be
  // negative. 1500 ms after the epoch becomes "19700101-000001500".
  const auto since_epoch = std::max(duration_cast<milliseconds>(when.time_since_epoch()), milliseconds(0));
  const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return fmt::format("{}{:03}", text, since_epoch.count() % 1000);
}

namespace {

// Whether the file's metadata can be read (links followed), as the backup decides what to copy.
bool present(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  // A dangling link or a file whose metadata cannot be read counts as absent, so the backup passes
  // over it instead of failing.
  return !error && fs::exists(path, error);
}

// A copy that replaces the destination in one step and never writes through a link placed there.
Result<void> copy_into(const fs::path& source, const fs::path& destination, const fs::path& error_path) {
  auto bytes = read_whole_file(source);
  if (!bytes) {
    auto error = bytes.error();
    // The error is rebuilt around the path the caller chose. One that carries no system code
    // becomes a general I/O error.
    return fail(CoreError::io(error_path, error.os_error ? error.os_error : std::make_error_code(std::errc::io_error)));
  }
  auto written = write_atomic(destination, *bytes);
  if (!written) {
    auto error = written.error();
    return fail(CoreError::io(error_path, error.os_error ? error.os_error : std::make_error_code(std::errc::io_error)));
  }
  return {};
}

}  // namespace

Result<std::string> backup_option_files(const fs::path& instance, std::string_view label, const Clock& clock) {
  const auto name = fmt::format("{}-{}", preset_backup_stamp(clock.wall_now()), slugify(label));
  const auto backups = preset_backups_dir(instance);
  const auto folder = backups / name;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(CoreError::io(folder, error));

  const auto game = game_dir(instance);
  const fs::path option_files[] = {game / "options.txt", config_dir(instance) / "sodium-options.json",
                                   config_dir(instance) / "sodium-extra-options.json"};
  for (const auto& file : option_files) {
    if (!present(file)) continue;
    const auto copy = folder / file.filename();
    TRY(copy_into(file, copy, copy));
  }
  const auto state = preset_state_path(instance);
  if (present(state)) TRY(copy_into(state, folder / "preset-state.json", folder));

  fs::directory_iterator listing(backups, error);
  if (error) return fail(CoreError::io(backups, error));
  std::vector<fs::path> entries;
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    // A listing cut short can only delete less: whatever is removed still has 30 larger names in
    // the list.
    if (error) break;
    entries.push_back(listing->path());
  }
  std::sort(entries.begin(), entries.end());
  // Adding on the left avoids subtracting below zero in an unsigned type. With 12 entries 0 + 30 <
  // 12 fails at once; with 32 the first two go.
  for (std::size_t i = 0; i + kPresetBackupsKept < entries.size(); ++i) {
    // The new backup is already complete, so an old folder that cannot be deleted does not fail
    // it.
    std::error_code ignored;
    fs::remove_all(entries[i], ignored);
  }
  return name;
}

fs::path preset_state_path(const fs::path& instance) { return meta_dir(instance) / "preset-state.json"; }

PresetState read_preset_state(const fs::path& instance) {
  auto state = read_json_file_as<PresetState>(preset_state_path(instance));
  return state ? std::move(*state) : PresetState{};
}

}  // namespace kavro
