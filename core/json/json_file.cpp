#include "core/json/json_file.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/base/files.hpp"

namespace kavro {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes, Links links) {
  const OpenFile file = TRY(open_regular_file(path, links));
  const int fd = file.fd.get();
  const auto too_large = [&] {
    CoreError error = CoreError::io(path, std::make_error_code(std::errc::file_too_large));
    error.detail = fmt::format("larger than {} bytes", max_bytes);
    return fail(std::move(error));
  };
  if (file.size > max_bytes) return too_large();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(file.size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(path, last_error()));
    }
    // A file that grows while it is read is held to the same cap.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<json::Value> read_json_file(const std::filesystem::path& path) {
  const std::string bytes = TRY(read_whole_file(path, kJsonFileMax));
  auto parsed = json::parse(bytes);
  if (!parsed) return fail(json::core_error(path, parsed.error()));
  return std::move(*parsed);
}

Result<void> write_json_text_atomic(const std::filesystem::path& path, std::string_view text) {
  return write_atomic(path, text);
}

}  // namespace kavro
