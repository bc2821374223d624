/*
 * Makes the home folder ready at start-up and returns the loaded settings with the upgrade backup,
 * if one was made. Control goes from the layout to a sweep of temporary files, then the backup,
 * then the settings. The sweep deletes by exact name where other programs write too, and by suffix
 * in folders that belong to the launcher. The backup comes before load_settings because loading
 * may move a damaged settings.json aside.
 */
#include "core/app/prepare_home.hpp"

#include <array>
#include <string_view>

#include "core/app/backups.hpp"
#include "core/app/paths.hpp"
#include "core/base/files.hpp"
#include "core/platform/env.hpp"

namespace kavro {

namespace {

namespace fs = std::filesystem;

// The files the launcher writes through write_atomic, by folder.
constexpr std::array<std::string_view, 4> kHomeFiles = {"settings.json", "accounts.json", "app-approval.json",
                                                        "cache/version_manifest_v2.json"};
// Paths below one instance folder. A file written atomically but missing here keeps its leftover,
// unless it is a .json file in one of the own folders below.
constexpr std::array<std::string_view, 14> kInstanceFiles = {"instance.json",
                                                             ".kavro/identity",
                                                             ".kavro/options-pending.txt",
                                                             "icon.png",
                                                             "icon.jpg",
                                                             "icon.webp",
                                                             "icon.gif",
                                                             "minecraft/options.txt",
                                                             "minecraft/servers.dat",
                                                             "minecraft/servers.dat_old",
                                                             "minecraft/config/iris.properties",
                                                             "minecraft/config/sodium-options.json",
                                                             "minecraft/config/sodium-extra-options.json",
                                                             "minecraft/config/videruzurav.json"};
// Folders of an instance that only the launcher writes, all in JSON.
constexpr std::array<std::string_view, 2> kInstanceOwnFolders = {".kavro", ".kavro/history"};

// symlink_status judges the entry itself, so a link stays even when it points at a regular file. A
// missing path or an error gives false, which adds 0 to the caller's count.
bool remove_regular_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  return fs::remove(path, error);
}

// Every "*.json.tmp" in a folder only the launcher writes.
std::size_t remove_json_temps(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code error;
  // A folder that is missing sets the error at once and the loop body never runs; increment(error)
  // reports a later listing failure the same way instead of throwing.
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
    if (it->path().filename().native().ends_with(".json.tmp")) removed += remove_regular_file(it->path());
  return removed;
}

// What downloads and copies into the content store left when a kill cut them short: only the launcher writes the
// store, and every whole file there is named by its digest alone.
std::size_t remove_store_temps(const fs::path& home) {
  std::size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator folder(store_dir(home), error); !error && folder != fs::directory_iterator();
       folder.increment(error)) {
    std::error_code status_error;
    // A linked folder is not a directory to symlink_status, so the sweep stays inside the store.
    if (!fs::is_directory(folder->symlink_status(status_error))) continue;
    // Each folder has its own error code: one that can't be listed is passed over and the outer
    // walk goes on.
    std::error_code listing_error;
    for (fs::directory_iterator it(folder->path(), listing_error); !listing_error && it != fs::directory_iterator();
         it.increment(listing_error)) {
      const std::string name = it->path().filename().native();
      if (name.ends_with(".part") || name.ends_with(".tmp")) removed += remove_regular_file(it->path());
    }
  }
  return removed;
}

}  // namespace

std::size_t remove_interrupted_writes(const fs::path& home) {
  std::size_t removed = 0;
  for (std::string_view name : kHomeFiles) removed += remove_regular_file(atomic_temp_path(home / name));
  std::error_code error;
  for (fs::directory_iterator it(instances_dir(home), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    // Kept apart from the loop's error, so one entry whose status can't be read does not end the
    // sweep of the other instances.
    std::error_code status_error;
    if (!fs::is_directory(it->symlink_status(status_error))) continue;
    for (std::string_view name : kInstanceFiles) removed += remove_regular_file(atomic_temp_path(it->path() / name));
    for (std::string_view folder : kInstanceOwnFolders) removed += remove_json_temps(it->path() / folder);
  }
  return removed + remove_store_temps(home);
}

Result<PreparedHome> prepare_home(const std::filesystem::path& home, std::string_view running_version,
                                  const Clock& clock) {
  TRY(ensure_layout(home));
  (void)remove_interrupted_writes(home);
  // A failed backup is retried at the next start (last-version.txt stays behind); it must not stop this one.
  auto backup = backup_on_upgrade(home, running_version, clock);
  Settings settings = TRY(load_settings(home, process_env(), clock));
  // A failed backup and a start that made none both come out as nullopt, so the caller can't tell
  // them apart here.
  return PreparedHome{home, std::move(settings), backup ? std::move(*backup) : std::nullopt};
}

}  // namespace kavro
