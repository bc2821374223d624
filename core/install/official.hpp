// The tuned profile in the official Minecraft Launcher: what its files hold about it (the status), and its
// removal. The profile points at the game folder of the managed instance "minecraft-launcher" in the home folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;

inline constexpr std::string_view kManagedInstanceId = "minecraft-launcher";

// Paths as display text.
struct OfficialStatus {
  std::string launcher_dir;
  bool launcher_found = false;
  bool launcher_running = false;
  bool installed = false;
  std::optional<std::string> version_id;
  std::string game_dir;
  std::optional<std::string> java_args;
  std::uint64_t mods = 0;
  std::optional<std::string> preset;
  std::uint64_t other_profiles = 0;
  std::vector<std::string> backups;  // sorted by path
  bool operator==(const OfficialStatus&) const = default;
};

constexpr auto json_record(json::Of<OfficialStatus>) {
  using json::field;
  return json::record("OfficialStatus", field("launcher_dir", &OfficialStatus::launcher_dir),
                      field("launcher_found", &OfficialStatus::launcher_found),
                      field("launcher_running", &OfficialStatus::launcher_running),
                      field("installed", &OfficialStatus::installed), field("version_id", &OfficialStatus::version_id),
                      field("game_dir", &OfficialStatus::game_dir), field("java_args", &OfficialStatus::java_args),
                      field("mods", &OfficialStatus::mods), field("preset", &OfficialStatus::preset),
                      field("other_profiles", &OfficialStatus::other_profiles),
                      field("backups", &OfficialStatus::backups));
}

// The status of the launcher folder and the managed instance. Never fails: unreadable files count as absent.
OfficialStatus read_official_status(const CoreContext& context, const std::filesystem::path& launcher_dir);

// Removes the entry from every existing profile file, backing each up first, and answers the backups made.
// Refused (kind conflict) while the launcher runs; stops at the first file that cannot be read, parsed, backed up
// or written (files before it stay changed). `launcher_running` is asked once, before anything is touched.
Result<std::vector<std::filesystem::path>> uninstall_official_profile(const std::filesystem::path& launcher_dir,
                                                                      bool launcher_running, const Clock& clock);

}  // namespace kavro
