// One process per home folder: the instance claims live in one process's memory, so a second process on the same
// home could write an instance another is changing. Start-up takes an advisory lock on "<home>/launcher.lock" and
// keeps it for the life of the process; the system drops it when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"

namespace kavro {

// The text a second start on a held home answers.
inline constexpr std::string_view kHomeInUse = "The launcher is already running with this data folder.";

class HomeLock {
 public:
  HomeLock(HomeLock&&) noexcept = default;
  HomeLock& operator=(HomeLock&&) noexcept = default;

 private:
  friend Result<HomeLock> lock_home(const std::filesystem::path& home);
  explicit HomeLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Makes the home folder when missing and takes its lock without waiting: kind conflict with kHomeInUse while
// another process (or another lock in this one) holds it; io error when the lock file can't be opened.
Result<HomeLock> lock_home(const std::filesystem::path& home);

}  // namespace kavro
