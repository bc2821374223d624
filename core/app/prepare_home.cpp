#include "core/app/prepare_home.hpp"

#include "core/app/backups.hpp"
#include "core/app/paths.hpp"
#include "core/platform/env.hpp"

namespace kavro {

Result<PreparedHome> prepare_home(const std::filesystem::path& home, std::string_view running_version,
                                  const Clock& clock) {
  TRY(ensure_layout(home));
  // A failed backup is retried at the next start (last-version.txt stays behind); it must not stop this one.
  auto backup = backup_on_upgrade(home, running_version, clock);
  Settings settings = TRY(load_settings(home, process_env(), clock));
  return PreparedHome{home, std::move(settings), backup ? std::move(*backup) : std::nullopt};
}

}  // namespace kavro
