#include "core/report/crash_text.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "core/base/fd.hpp"

#include "core/base/text.hpp"
#include "core/json/json.hpp"
#include "core/json/json_file.hpp"

namespace kavro::crash_text {

namespace {

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && ascii_space(text[start])) ++start;
  if (start < text.size() && static_cast<unsigned char>(text[start]) >= 0x80) {
    while (start < text.size()) {
      std::size_t next = start;
      if (!is_white_space(next_code_point(text, next))) break;
      start = next;
    }
  }
  return text.substr(start);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  std::size_t end = text.size();
  while (end > 0 && ascii_space(text[end - 1])) --end;
  if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0x80) return trim_white_space(text.substr(0, end));
  return text.substr(0, end);
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string join_lines(std::span<const std::string> lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes || !json::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::string read_head(const std::filesystem::path& path, std::size_t max_bytes) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  std::string bytes(max_bytes, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, max_bytes - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace kavro::crash_text
