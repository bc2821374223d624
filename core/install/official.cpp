#include "core/install/official.hpp"

#include <algorithm>

#include "core/app/context.hpp"
#include "core/content/content.hpp"
#include "core/game/launcher_profiles.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/presets.hpp"
#include "core/json/json.hpp"
#include "core/json/json_file.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_at(const json::Value& entry, std::string_view key) {
  const json::Value* value = entry.is_object() ? entry.find(key) : nullptr;
  if (value && value->as_string()) return *value->as_string();
  return std::nullopt;
}

}  // namespace

OfficialStatus read_official_status(const CoreContext& context, const fs::path& launcher_dir) {
  OfficialStatus status;
  status.launcher_dir = path_display(launcher_dir);
  for (const fs::path& file : launcher_profile_files(launcher_dir).files) {
    auto document = read_json_file(file);
    if (!document || !document->is_object()) continue;
    const json::Value* profiles = document->find("profiles");
    if (!profiles || !profiles->is_object()) continue;
    const json::Value* entry = profiles->find(kLauncherProfileKey);
    status.other_profiles = std::max(status.other_profiles, profiles->as_object()->size() - (entry ? 1 : 0));
    if (!entry) continue;
    status.installed = true;
    status.version_id = text_at(*entry, "lastVersionId");
    status.java_args = text_at(*entry, "javaArgs");
  }

  if (auto dir = InstanceDir::make(context.home, kManagedInstanceId)) {
    status.game_dir = path_display(dir->game());
    if (auto lock = read_content_lock(*dir))
      status.mods = static_cast<std::size_t>(
          std::count_if(lock->items.begin(), lock->items.end(), [](const ContentItem& item) { return item.enabled; }));
    status.preset = read_preset_state(*dir).preset;
  }

  std::vector<fs::path> backups = launcher_backup_entries(launcher_dir);
  std::sort(backups.begin(), backups.end());
  for (const fs::path& backup : backups) status.backups.push_back(path_display(backup));
  std::error_code error;
  status.launcher_found = fs::exists(launcher_dir, error);
  status.launcher_running = is_launcher_running();
  return status;
}

Result<std::vector<fs::path>> uninstall_official_profile(const fs::path& launcher_dir, bool launcher_running,
                                                         const Clock& clock) {
  if (launcher_running) return fail(CoreError::conflict("Close the Minecraft Launcher first, then uninstall."));
  std::vector<fs::path> backups;
  for (const fs::path& file : launcher_profile_files(launcher_dir).files) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error)) || error) continue;
    json::Value document = TRY(load_launcher_profiles(file));
    const auto backup = TRY(backup_launcher_file(file, clock));
    (void)remove_launcher_profile(document);
    TRY(write_launcher_profiles(file, document));
    if (backup) backups.push_back(*backup);
  }
  return backups;
}

}  // namespace kavro
