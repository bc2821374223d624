/*
 * Finds Java installations by their folders and release files, without running a Java. java_search
 * turns the platform and environment into places to look. find_java_installations expands these
 * into candidate homes in a fixed order of places, and probe_java_home drops a candidate whose
 * version or executable is missing or whose executable is already listed. The set of resolved
 * executables lives for one search, so the order decides which of several routes to an
 * installation is reported.
 */
#include "core/game/java.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/app/state_files.hpp"
#include "core/base/sanitize.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/platform/platform.hpp"

namespace kavro {

namespace fs = std::filesystem;

Result<fs::path> runtime_dir(const fs::path& home, std::string_view name) {
  if (!is_safe_component(name))
    return fail(CoreError::invalid(fmt::format("runtime name \"{}\" cannot be used as a folder name", name)));
  return runtimes_dir(home) / name;
}

fs::path java_executable(const fs::path& java_home, const Platform& platform) {
  return java_home / "bin" / platform.java_executable;
}

namespace {

std::optional<std::uint32_t> read_u32(std::string_view text) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // The whole text must be digits: from_chars stops at the first other character, so "17a" leaves
  // at short of end, and a value above 32 bits sets error.
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_java_major(std::string_view version) {
  constexpr std::string_view kSeparators = "._-+";
  const auto first_end = version.find_first_of(kSeparators);
  const auto first = read_u32(version.substr(0, first_end));
  if (!first) return std::nullopt;
  // A leading 1 means that the major is the next number: "1.8.0_292" gives 1, then 8 from the
  // rest. A bare "1" gives none.
  if (*first != 1) return first;
  if (first_end == std::string_view::npos) return std::nullopt;
  const std::string_view rest = version.substr(first_end + 1);
  return read_u32(rest.substr(0, rest.find_first_of(kSeparators)));
}

std::optional<JavaRelease> read_java_release(const fs::path& java_home) {
  constexpr std::string_view kKey = "JAVA_VERSION=";
  const fs::path file = java_home / "release";
  std::error_code error;
  // Only a plain file: a fifo or a device named "release" must not stall the search.
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  // A few lines of "KEY=value".
  auto text = read_whole_file(file, kRecordFileMaxBytes);
  if (!text || !json::valid_utf8(*text)) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line break empties rest, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Past this test the key and the quotes are stripped, however often they repeat:
    // JAVA_VERSION="17.0.1" leaves 17.0.1.
    if (!line.starts_with(kKey)) continue;
    while (line.starts_with(kKey)) line.remove_prefix(kKey.size());
    while (line.starts_with('"')) line.remove_prefix(1);
    while (line.ends_with('"')) line.remove_suffix(1);
    const auto major = parse_java_major(line);
    // The first line with the key decides: a value without a readable major ends the reading, and
    // later lines are not tried.
    if (!major) return std::nullopt;
    return JavaRelease{*major, std::string(line)};
  }
  return std::nullopt;
}

JavaSearch java_search(const Platform& platform, const EnvLookup& env, const fs::path& home) {
  JavaSearch search;
  // An empty JAVA_HOME would make the current folder a candidate.
  if (auto java_home = env("JAVA_HOME"); java_home && !java_home->empty()) search.java_home = fs::path(*java_home);
  search.folders = java_search_folders(platform, env);
  // The Windows profile searches exactly JAVA_HOME and the vendor folders.
  if (platform.os_name == "windows") return search;
  if (auto path = env("PATH")) {
    std::string_view rest = *path;
    while (!rest.empty()) {
      // The early return for Windows keeps drive letters out of this split, where "C:\jdk" would
      // be cut at its colon.
      const auto end = rest.find(':');
      const std::string_view dir = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // An empty entry means the current folder, which is no place to pick a Java from.
      if (!dir.empty()) search.path_dirs.emplace_back(dir);
    }
  }
  search.runtimes = runtimes_dir(home);
  return search;
}

std::optional<JavaInstallation> probe_java_home(const fs::path& candidate, std::set<std::string>& listed,
                                                const Platform& platform) {
  auto release = read_java_release(candidate);
  if (!release) return std::nullopt;
  const fs::path executable = java_executable(candidate, platform);
  std::error_code error;
  if (!fs::exists(executable, error) || fs::is_directory(executable, error)) return std::nullopt;
  // One installation reached through links (an alias folder, JAVA_HOME, the PATH) is listed once.
  fs::path resolved = fs::canonical(executable, error);
  if (error) resolved = executable;
  // When the links cannot be resolved, the plain path serves as the key. The insert comes after
  // the other checks, so a refused candidate does not hide a good one.
  if (!listed.insert(resolved.native()).second) return std::nullopt;
  return JavaInstallation{executable, release->major, std::move(release->version), path_display(candidate)};
}

std::vector<JavaInstallation> find_java_installations(const JavaSearch& search, const Platform& platform) {
  std::vector<fs::path> candidates;
  if (search.java_home) candidates.push_back(*search.java_home);
  const auto add_entries = [&](const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A folder that is missing or cannot be opened adds no candidates and does not stop the
    // search.
    if (error) return;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      const fs::path entry = it->path();
      // A macOS bundle keeps its Java home in Contents/Home, so that folder becomes the candidate
      // instead of the entry.
      const fs::path bundle = entry / "Contents/Home";
      std::error_code exists_error;
      candidates.push_back(fs::exists(bundle, exists_error) ? bundle : entry);
    }
  };
  for (const fs::path& folder : search.folders) add_entries(folder);
  for (const fs::path& dir : search.path_dirs) {
    std::error_code error;
    // Resolving comes before going up: if /usr/bin/java links to /opt/jdk/bin/java, two steps up
    // give the Java home /opt/jdk, where the unresolved path would give /usr. A folder without the
    // executable fails here and is skipped.
    const fs::path found = fs::canonical(dir / platform.java_executable, error);
    if (!error) candidates.push_back(found.parent_path().parent_path());
  }
  if (search.runtimes) add_entries(*search.runtimes);

  std::vector<JavaInstallation> rows;
  std::set<std::string> listed;
  for (const fs::path& candidate : candidates)
    if (auto row = probe_java_home(candidate, listed, platform)) rows.push_back(std::move(*row));
  return rows;
}

namespace {

// The form written to JSON: path is display text here, where JavaInstallation holds a path object.
struct JavaRow {
  std::string path;
  std::uint32_t major = 0;
  std::string version;
  std::string source;
};

constexpr auto json_record(json::Of<JavaRow>) {
  using json::field;
  return json::record("JavaInstallation", field("path", &JavaRow::path), field("major", &JavaRow::major),
                      field("version", &JavaRow::version), field("source", &JavaRow::source));
}

}  // namespace

std::string java_installations_json(const std::vector<JavaInstallation>& installations) {
  std::vector<JavaRow> rows;
  rows.reserve(installations.size());
  for (const JavaInstallation& row : installations)
    rows.push_back(JavaRow{path_display(row.path), row.major, row.version, row.source});
  return json::write_compact(rows);
}

}  // namespace kavro
