// The home folder made ready at start-up: its layout, the upgrade backup and the settings, in that order.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app/settings.hpp"
#include "core/base/clock.hpp"
#include "core/base/error.hpp"

namespace kavro {

struct PreparedHome {
  std::filesystem::path home;
  Settings settings;
  std::optional<std::filesystem::path> backup;  // the upgrade backup made at this start, if any
};

// Creates the layout (a failure stops), backs up on a version change (its failure is ignored), then loads the
// settings (a failure stops).
Result<PreparedHome> prepare_home(const std::filesystem::path& home, std::string_view running_version,
                                  const Clock& clock);

}  // namespace kavro
