// The folder of an instance below a test's home folder, for tests that lay out its files by hand.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/instance/instance_dir.hpp"

namespace kavro::test {

// The folder of the id below the home folder; the id must be one safe name (the test stops otherwise).
inline InstanceDir instance_folder(const std::filesystem::path& home, std::string_view id = "pack") {
  return InstanceDir::make(home, id).value();
}

}  // namespace kavro::test
