#include "core/instance/instance_dir.hpp"

#include "core/app/paths.hpp"
#include "core/base/sanitize.hpp"

namespace kavro {

namespace fs = std::filesystem;

Result<InstanceDir> InstanceDir::make(const fs::path& home, std::string_view id) {
  fs::path path = TRY(child_path(instances_dir(home), id));
  return InstanceDir(std::string(id), std::move(path));
}

fs::path InstanceDir::record() const { return path_ / "instance.json"; }
fs::path InstanceDir::game() const { return path_ / "minecraft"; }
fs::path InstanceDir::mods() const { return game() / "mods"; }
fs::path InstanceDir::config() const { return game() / "config"; }
fs::path InstanceDir::meta() const { return path_ / ".kavro"; }
fs::path InstanceDir::launch_logs() const { return meta() / "logs"; }
fs::path InstanceDir::natives() const { return meta() / "natives"; }
fs::path InstanceDir::pending_journal() const { return meta() / "pending.json"; }
fs::path InstanceDir::content_lock() const { return meta() / "content.json"; }
fs::path InstanceDir::history() const { return meta() / "history"; }

}  // namespace kavro
