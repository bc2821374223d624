// The home folder made ready at start-up: its layout, the upgrade backup and the settings, in that order.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app/backups.hpp"
#include "core/app/settings.hpp"
#include "core/base/clock.hpp"
#include "core/base/error.hpp"

namespace kavro {

struct PreparedHome {
  std::filesystem::path home;
  Settings settings;
  std::optional<UpgradeBackup> backup;  // the upgrade backup made at this start, if any
};

// Removes what interrupted atomic writes (write_atomic) left behind: the temporary file of each state file the
// launcher writes, in the home folder, its cache and every instance folder, and any temporary JSON file in an
// instance's own .kavro folders, and the partial and temporary files of the content store (a download or copy into
// it cut short). Other files named *.tmp, and links, are left alone. Never fails; answers how many files went.
std::size_t remove_interrupted_writes(const std::filesystem::path& home);

// Creates the layout (a failure stops), removes leftovers of interrupted writes, backs up on a version change (its
// failure is ignored), then loads the settings (a failure stops).
Result<PreparedHome> prepare_home(const std::filesystem::path& home, std::string_view running_version,
                                  const Clock& clock);

}  // namespace kavro
