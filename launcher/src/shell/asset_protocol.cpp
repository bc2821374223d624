#include "launcher/src/shell/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace kavro::shell {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_dot_dot(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(start, end - start) == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// Whole components: "/a/bc" is not inside "/a/b".
bool inside(const fs::path& real, const fs::path& root) {
  const std::string& r = real.native();
  const std::string& base = root.native();
  if (base == "/") return true;
  return r.size() > base.size() && r.compare(0, base.size(), base) == 0 && r[base.size()] == '/';
}

std::optional<fs::path> real_path_of(int fd, const std::string& fallback) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (size > 0 && buffer[0] == '/') return fs::path(std::string(buffer.data(), static_cast<std::size_t>(size)));
  std::error_code error;
  fs::path real = fs::canonical(fallback, error);
  if (error) return std::nullopt;
  return real;
}

Result<AssetFile> refuse(std::string_view path) {
  return std::unexpected(CoreError::invalid("asset protocol access denied: " + std::string(path)));
}

}  // namespace

void AssetScope::allow_folder(fs::path folder) {
  std::lock_guard lock(mutex_);
  folders_.push_back(std::move(folder));
}

std::vector<fs::path> AssetScope::folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::string_view sniff_image_type(std::string_view head) {
  const auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("BM")) return "image/bmp";
  if (starts(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  return {};
}

Result<AssetFile> open_asset(std::string_view encoded_path, std::span<const fs::path> folders) {
  const std::optional<std::string> path = percent_decode(encoded_path);
  if (!path || path->empty() || path->front() != '/' || has_dot_dot(*path)) return refuse(encoded_path);

  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(CoreError::io(*path, std::error_code(errno, std::generic_category())));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refuse(*path);

  // The real path of what was opened: a link swapped in after a check could not fool this.
  const std::optional<fs::path> real = real_path_of(fd.get(), *path);
  if (!real) return refuse(*path);
  bool allowed = false;
  for (const auto& folder : folders) {
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (!error && inside(*real, root)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return refuse(*path);

  std::array<char, 16> head{};
  const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
  const std::string_view type =
      sniff_image_type(std::string_view(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0));
  if (type.empty()) return refuse(*path);
  // Back to blocking reads: the stream reader expects them.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return AssetFile{std::move(fd), static_cast<std::uint64_t>(info.st_size), type};
}

}  // namespace kavro::shell
