#include "core/base/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kavro {

namespace {

void close_keeping_errno(int fd) noexcept {
  if (fd < 0) return;
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { close_keeping_errno(fd_); }

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) noexcept { close_keeping_errno(std::exchange(fd_, fd < 0 ? -1 : fd)); }

std::error_code UniqueFd::close() noexcept {
  const int fd = release();
  if (fd < 0 || ::close(fd) == 0) return {};
  return std::error_code(errno, std::system_category());
}

}  // namespace kavro
