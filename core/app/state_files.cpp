#include "core/app/state_files.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/json/json_file.hpp"

namespace kavro {

std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  if (bytes < kKiB) return fmt::format("{} bytes", bytes);
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double size = static_cast<double>(bytes) / kKiB;
  std::size_t unit = 0;
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  // Whole units stay whole: the caps read "4 MiB", a file of a GiB and a bit "1.0 GiB".
  if (bytes % (kKiB << (10 * unit)) == 0) return fmt::format("{} {}", static_cast<std::uint64_t>(size), kUnits[unit]);
  return fmt::format("{:.1f} {}", size, kUnits[unit]);
}

Result<std::string> read_state_file(const std::filesystem::path& path, std::uint64_t max_bytes, Links links) {
  auto bytes = read_whole_file(path, max_bytes, links);
  if (bytes || bytes.error().os_error != std::errc::file_too_large) return bytes;
  CoreError error = std::move(bytes).error();
  // The size as found; a file that grew past the cap while read is at least the cap.
  struct stat info {};
  const bool sized = (links == Links::follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0 &&
                     static_cast<std::uint64_t>(info.st_size) > max_bytes;
  const std::string more =
      fmt::format("more than this file ever holds ({}); it was not read", byte_size_text(max_bytes));
  error.detail = sized ? fmt::format("{}, {}", byte_size_text(static_cast<std::uint64_t>(info.st_size)), more) : more;
  return fail(std::move(error));
}

}  // namespace kavro
