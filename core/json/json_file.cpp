#include "core/json/json_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/fd.hpp"
#include "core/base/files.hpp"

namespace kavro {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(CoreError::io(path, last_error()));
  const int fd = file.get();
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(path, last_error()));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<json::Value> read_json_file(const std::filesystem::path& path) {
  const std::string bytes = TRY(read_whole_file(path));
  auto parsed = json::parse(bytes);
  if (!parsed) return fail(json::core_error(path, parsed.error()));
  return std::move(*parsed);
}

Result<void> write_json_text_atomic(const std::filesystem::path& path, std::string_view text) {
  return write_atomic(path, text);
}

}  // namespace kavro
