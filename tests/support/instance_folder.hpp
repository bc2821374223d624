// The folder of an instance below a test's home folder, for tests that lay out its files by hand.
#pragma once

#include <filesystem>
#include <string_view>

#include <string>

#include "core/content/content.hpp"
#include "core/instance/instance_dir.hpp"

namespace kavro::test {

// The folder of the id below the home folder; the id must be one safe name (the test stops otherwise).
inline InstanceDir instance_folder(const std::filesystem::path& home, std::string_view id = "pack") {
  return InstanceDir::make(home, id).value();
}

// The instance's lock as content_lock_text writes it, without the stamps of the placed files kept beside it: what
// the lock says, for tests that compare it whole.
inline std::string lock_as_text(const InstanceDir& dir) { return content_lock_text(read_content_lock(dir).value()); }

}  // namespace kavro::test
