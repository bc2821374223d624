#include "core/app/paths.hpp"

#include <array>
#include <system_error>

namespace kavro {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kHomeFolderName = "ViderUzurav";

bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
}  // namespace

fs::path home_dir() { return home_dir_from(process_env()); }

fs::path home_dir_from(const EnvLookup& env) {
  // An empty variable counts as unset: on Linux it can be set empty, and an empty home would be the working folder.
  if (auto home = env("KAVRO_HOME"); home && !home->empty()) return fs::path(*home);
  // The base directory spec ignores an empty or relative XDG_DATA_HOME.
  if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && fs::path(*data).is_absolute())
    return fs::path(*data) / kHomeFolderName;
  if (auto user_home = env("HOME"); user_home && !user_home->empty())
    return fs::path(*user_home) / ".local" / "share" / kHomeFolderName;
  return fs::path(".") / kHomeFolderName;
}

Result<void> ensure_layout(const fs::path& home) {
  static constexpr std::array<std::string_view, 8> kFolders = {"versions",  "libraries", "assets", "runtimes",
                                                               "instances", "store",     "cache",  "logs"};
  for (std::string_view name : kFolders) {
    const fs::path folder = home / name;
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error && !fs::is_directory(folder, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
    if (error) return fail(CoreError::io(folder, error));
  }
  return {};
}

fs::path version_dir(const fs::path& home, std::string_view version_id) { return home / "versions" / version_id; }
fs::path libraries_dir(const fs::path& home) { return home / "libraries"; }
fs::path assets_dir(const fs::path& home) { return home / "assets"; }
fs::path runtimes_dir(const fs::path& home) { return home / "runtimes"; }
fs::path instances_dir(const fs::path& home) { return home / "instances"; }
fs::path store_dir(const fs::path& home) { return home / "store"; }
fs::path cache_dir(const fs::path& home) { return home / "cache"; }
fs::path logs_dir(const fs::path& home) { return home / "logs"; }
fs::path backups_dir(const fs::path& home) { return home / "backups"; }
fs::path bundled_dir(const fs::path& home) { return home / "bundled"; }

fs::path store_path(const fs::path& home, std::string_view hash) {
  // The prefix must not split a character: two bytes, and the third (if any) starts a new one.
  const bool prefix_fits =
      hash.size() >= 2 && (hash.size() == 2 || !is_utf8_continuation(static_cast<unsigned char>(hash[2])));
  const std::string_view prefix = prefix_fits ? hash.substr(0, 2) : std::string_view("00");
  return store_dir(home) / prefix / hash;
}

}  // namespace kavro
