#include "core/instance/logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/fd.hpp"
#include "core/base/redact.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// Unix seconds of a modification time; a time before 1970 counts as 1970.
std::int64_t modified_seconds(fs::file_time_type time) {
  return std::max<std::int64_t>(unix_seconds(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                    std::chrono::file_clock::to_sys(time))),
                                0);
}

void add_folder(const fs::path& folder, std::vector<LogFileEntry>& out) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    // symlink_status: a link is not a regular file here, whatever it points to.
    const fs::file_status status = it->symlink_status(error);
    if (error || !fs::is_regular_file(status)) continue;
    const std::uint64_t size = it->file_size(error);
    if (error) continue;
    const fs::file_time_type modified = it->last_write_time(error);
    if (error) continue;
    out.push_back({name_text(it->path().filename().native()), path_display(it->path()), modified_seconds(modified),
                   size, bytes_for_page(it->path().native())});
  }
}

// The folders a log may be read from, below one instance folder.
constexpr std::array<std::array<std::string_view, 2>, 3> kLogFolders = {{
    {".kavro", "logs"},
    {"minecraft", "crash-reports"},
    {"minecraft", "logs"},
}};

// Whether the resolved path lies inside a log folder of some instance: <instances>/<id>/<log folder>/<name...>.
bool inside_instance_logs(const fs::path& resolved, const fs::path& instances) {
  auto part = resolved.begin();
  for (const fs::path& root : instances) {
    if (part == resolved.end() || *part != root) return false;
    ++part;
  }
  std::vector<fs::path> rest(part, resolved.end());
  // A trailing separator gives an empty last part; it names no file.
  if (!rest.empty() && rest.back().empty()) rest.pop_back();
  if (rest.size() < 4) return false;
  const std::string& id = rest[0].native();
  if (id.empty() || id == "." || id == "..") return false;
  return std::any_of(kLogFolders.begin(), kLogFolders.end(), [&](const auto& folder) {
    return rest[1].native() == folder[0] && rest[2].native() == folder[1];
  });
}

}  // namespace

std::vector<LogFileEntry> list_log_files(const InstanceDir& dir) {
  std::vector<LogFileEntry> entries;
  add_folder(dir.launch_logs(), entries);
  add_folder(dir.game() / "crash-reports", entries);
  add_folder(dir.game() / "logs", entries);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogFileEntry& a, const LogFileEntry& b) { return a.modified > b.modified; });
  if (entries.size() > kMaxLogFiles) entries.resize(kMaxLogFiles);
  return entries;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

Result<std::string> read_last_lines(const fs::path& file, std::size_t max_lines, std::uint64_t max_bytes) {
  // Non-blocking open: a named pipe in a log folder must not hang the caller; only regular files are read. Callers
  // pass a path whose links they resolved and checked; a link put in its place since is not followed.
  const UniqueFd owner(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!owner) return fail(io_error_errno(file));
  const int fd = owner.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(io_error_errno(file));
  if (!S_ISREG(info.st_mode))
    return fail(CoreError::io(
        file, std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument)));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (max_lines == 0 || size == 0) return std::string();

  constexpr std::uint64_t kChunk = 64 * 1024;
  // Chunks from the end backwards, joined once the first wanted line is found.
  std::vector<std::string> chunks;
  std::uint64_t position = size;
  const std::uint64_t floor = size > max_bytes ? size - max_bytes : 0;
  std::size_t breaks = 0;
  bool first_chunk = true;
  bool found = false;
  while (position > floor && !found) {
    const std::uint64_t length = std::min(kChunk, position - floor);
    position -= length;
    std::string chunk(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t got = ::pread(fd, chunk.data() + done, chunk.size() - done, static_cast<off_t>(position + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(io_error_errno(file));
      if (got == 0) return fail(CoreError::io(file, std::make_error_code(std::errc::io_error)));  // shrank meanwhile
      done += static_cast<std::size_t>(got);
    }
    std::size_t index = chunk.size();
    if (first_chunk && chunk.back() == '\n') --index;  // a final line feed ends the last line, starts none
    first_chunk = false;
    while (index > 0) {
      --index;
      if (chunk[index] == '\n' && ++breaks == max_lines) {
        chunk.erase(0, index + 1);
        found = true;
        break;
      }
    }
    chunks.push_back(std::move(chunk));
  }
  // Out of bytes before the lines were found: drop the partial line at the front, unless it is all there is.
  if (!found && floor > 0) {
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
      const auto at = it->find('\n');
      // The file's final line feed ends the last line; it starts nothing.
      const bool final_feed = &*it == &chunks.front() && at + 1 == it->size();
      if (at == std::string::npos || final_feed) continue;
      it->erase(0, at + 1);
      chunks.erase(it.base(), chunks.end());
      break;
    }
  }
  std::string out;
  std::size_t total = 0;
  for (const auto& chunk : chunks) total += chunk.size();
  out.reserve(total);
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) out += *it;
  return out;
}

Result<std::string> read_log(const fs::path& home, std::string_view path_text) {
  const fs::path path(path_text);
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return fail(CoreError::invalid(std::string(kOnlyInstanceLogs)));
  const fs::path instances = fs::weakly_canonical(instances_dir(home), error);
  if (error || !inside_instance_logs(resolved, instances))
    return fail(CoreError::invalid(std::string(kOnlyInstanceLogs)));

  if (path.filename().extension() == ".gz") return std::string(kCompressedLogText);

  auto bytes = read_last_lines(resolved, kReadLogLines);
  if (!bytes) return fail(io_error(path_text, bytes.error().os_error));
  const std::string text = lossy_utf8_text(*bytes);
  std::string joined;
  joined.reserve(text.size());
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) joined += '\n';
    first = false;
    joined.append(line);
  }
  return redact(joined);
}

}  // namespace kavro
