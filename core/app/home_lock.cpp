#include "core/app/home_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace kavro {

Result<HomeLock> lock_home(const std::filesystem::path& home) {
  std::error_code error;
  std::filesystem::create_directories(home, error);
  if (error) return fail(CoreError::io(home, error));
  const std::filesystem::path file = home / "launcher.lock";
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return fail(CoreError::io(file, std::error_code(errno, std::system_category())));
  // flock belongs to the open file, so a second open in this process is refused as another process's would be.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(CoreError::conflict(std::string(kHomeInUse)));
    return fail(CoreError::io(file, std::error_code(errno, std::system_category())));
  }
  return HomeLock(std::move(fd));
}

}  // namespace kavro
