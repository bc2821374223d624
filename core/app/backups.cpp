#include "core/app/backups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/fd.hpp"
#include "core/base/text.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBackupsKept = 8;
constexpr std::string_view kLastVersionFile = "last-version.txt";
constexpr std::array<std::string_view, 3> kHomeStateFiles = {"settings.json", "accounts.json", "app-approval.json"};
// ".kavro/identity" goes with the record: a restore takes a record only from the backup of the same folder identity.
constexpr std::array<std::string_view, 7> kInstanceStateFiles = {"instance.json",
                                                                 ".kavro/identity",
                                                                 ".kavro/content.json",
                                                                 ".kavro/pending.json",
                                                                 "minecraft/config/videruzurav.json",
                                                                 "minecraft/options.txt",
                                                                 "minecraft/servers.dat"};

// One UTF-8 character at the front of text: its code point and byte length, or length 0 when malformed.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

Decoded decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Decoded decoded = decode_utf8(text);
    if (decoded.length == 0) return false;
    text.remove_prefix(decoded.length);
  }
  return true;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

// Create or truncate, then write; no temporary file.
Result<void> write_plain(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(io_error_errno(path));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_errno(path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (const auto error = fd.close()) return fail(CoreError::io(path, error));
  return {};
}

bool has_home_state(const fs::path& home) {
  for (std::string_view name : kHomeStateFiles) {
    std::error_code error;
    if (fs::exists(fs::status(home / name, error))) return true;
  }
  std::error_code error;
  fs::directory_iterator listing(instances_dir(home), error);
  if (error) return false;
  // An entry that cannot be read still counts: the iterator stops on it with an error.
  return listing != fs::directory_iterator();
}

// Claims a folder name no other backup uses. Two backups in one second would otherwise share a folder and the
// second would overwrite the first one's copies; the suffix "-2", "-3", ... sorts after the plain name.
Result<fs::path> make_backup_folder(const fs::path& home, const std::string& base_name) {
  const fs::path parent = backups_dir(home);
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return fail(CoreError::io(parent / base_name, error));
  for (unsigned attempt = 1;; ++attempt) {
    const fs::path folder = parent / (attempt == 1 ? base_name : fmt::format("{}-{}", base_name, attempt));
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) return fail(io_error_errno(folder));
  }
}

void remove_backup_folder(const fs::path& folder) {
  std::error_code error;
  // A linked folder loses only its link; what it points at is not ours.
  if (fs::is_symlink(fs::symlink_status(folder, error))) {
    fs::remove(folder, error);
  } else {
    fs::remove_all(folder, error);
  }
}

}  // namespace

std::string local_time_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, length);
}

std::optional<std::string> read_last_version(const fs::path& home) {
  auto content = read_whole_file(home / kLastVersionFile);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::optional<fs::path>> backup_on_upgrade(const fs::path& home, std::string_view running_version,
                                                  const Clock& clock) {
  const std::optional<std::string> previous = read_last_version(home);
  if (previous && *previous == running_version) return std::optional<fs::path>();
  std::optional<fs::path> backup;
  if (has_home_state(home)) backup = TRY(create_upgrade_backup(home, previous.value_or("older"), clock));
  const fs::path marker = home / kLastVersionFile;
  TRY(write_plain(marker, running_version));
  return backup;
}

std::string clean_backup_label(std::string_view label) {
  std::string cleaned;
  cleaned.reserve(label.size());
  while (!label.empty()) {
    const char c = label.front();
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') {
      cleaned += c;
      label.remove_prefix(1);
      continue;
    }
    // One '_' per character; a malformed byte counts as a character of its own.
    cleaned += '_';
    label.remove_prefix(std::max<std::size_t>(decode_utf8(label).length, 1));
  }
  return cleaned;
}

Result<fs::path> create_upgrade_backup(const fs::path& home, std::string_view label, const Clock& clock) {
  const std::string base_name = fmt::format("{}-{}", local_time_stamp(clock.wall_now()), clean_backup_label(label));
  const fs::path folder = TRY(make_backup_folder(home, base_name));

  for (std::string_view name : kHomeStateFiles) TRY(copy_if_file(home / name, folder / name));

  std::error_code error;
  fs::directory_iterator listing(instances_dir(home), error);
  if (!error) {
    for (const fs::path backup_instances = folder / "instances"; listing != fs::directory_iterator();
         listing.increment(error)) {
      const fs::path entry = listing->path();
      for (std::string_view relative : kInstanceStateFiles)
        TRY(copy_if_file(entry / relative, backup_instances / entry.filename() / relative));
    }
  }

  // The new folder always stays, even when a clock set back makes it sort as the oldest.
  std::size_t kept = 1;
  for (const fs::path& backup : list_backups(home)) {
    if (backup == folder) continue;
    if (kept < kBackupsKept) {
      ++kept;
    } else {
      remove_backup_folder(backup);
    }
  }
  return folder;
}

Result<void> copy_if_file(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  if (!fs::is_regular_file(fs::status(source, error))) return {};
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), error);
    if (error) return fail(CoreError::io(destination.parent_path(), error));
  }
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
  if (error) return fail(CoreError::io(destination, error));
  return {};
}

std::vector<fs::path> list_backups(const fs::path& home) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator listing(backups_dir(home), error);
  if (error) return folders;
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    std::error_code status_error;
    if (listing->is_directory(status_error)) folders.push_back(listing->path());
  }
  std::sort(folders.begin(), folders.end(), std::greater<>());
  return folders;
}

void quarantine_broken_file(const fs::path& path, const Clock& clock) {
  std::error_code error;
  if (!fs::exists(fs::status(path, error))) return;
  fs::path target = path;
  target += fmt::format(".broken-{}", local_time_stamp(clock.wall_now()));
  fs::rename(path, target, error);
}

}  // namespace kavro
