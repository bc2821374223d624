// The one owner type for file descriptors: whoever opens a descriptor holds it in a UniqueFd, so no early return
// leaks it and no descriptor is closed twice.
#pragma once

#include <system_error>

namespace kavro {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes the descriptor over; a negative value (a failed open) holds nothing.
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  // Closes what this one held, then takes the other's descriptor.
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  // Closes the descriptor; errno is left as it was, so an error read after the owner's scope is still the caller's.
  ~UniqueFd();

  // The descriptor, -1 when none is held.
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Hands the descriptor to a new owner (a library that closes it itself) without closing it; -1 when none.
  int release() noexcept;
  // Closes what is held (a failing close is ignored, errno kept) and takes `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now and returns the close's own failure (some file systems report a lost write only here); empty when
  // it worked or nothing was held. Holds nothing afterwards either way: the descriptor is gone after a failed close.
  [[nodiscard]] std::error_code close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace kavro
