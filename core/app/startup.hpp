// The core side of start-up: the home folder's layout, the upgrade backup and the settings, in that order.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/app/settings.hpp"

namespace kavro {

struct StartupPrep {
  std::filesystem::path home;
  Settings settings;
  std::optional<std::filesystem::path> backup;  // the upgrade backup made at this start, if any
};

// Creates the layout (a failure stops), backs up on a version change (its failure is ignored), then loads the
// settings (a failure stops).
Result<StartupPrep> prepare_startup(const std::filesystem::path& home, std::string_view running_version,
                                    const Clock& clock);

}  // namespace kavro
