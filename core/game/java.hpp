// Java installations on this computer, the version in a Java home's `release` file, and where the launcher keeps
// its own runtimes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/platform/env.hpp"

namespace kavro {

struct Platform;

struct JavaInstallation {
  std::filesystem::path path;  // the Java home's bin/<java executable>
  std::uint32_t major = 0;
  std::string version;  // JAVA_VERSION of the release file, quotes removed
  std::string source;   // the Java home where it was found, as display text
  bool operator==(const JavaInstallation&) const = default;
};

// <home>/runtimes/<name>; invalid when the name (a runtime component from a version file) is not a single safe
// name.
Result<std::filesystem::path> runtime_dir(const std::filesystem::path& home, std::string_view name);
// <java home>/bin/<the profile's java executable>.
std::filesystem::path java_executable(const std::filesystem::path& java_home, const Platform& platform);

// "17.0.1" -> 17, "21" -> 21, "11.0.2+9" -> 11, "1.8.0_292" -> 8; none when unreadable.
std::optional<std::uint32_t> parse_java_major(std::string_view version);

struct JavaRelease {
  std::uint32_t major = 0;
  std::string version;
  bool operator==(const JavaRelease&) const = default;
};
// The first JAVA_VERSION= line of <java home>/release; none when the file or a readable value is missing.
std::optional<JavaRelease> read_java_release(const std::filesystem::path& java_home);

// Where to look, in order: the JAVA_HOME value, the entries of each folder (an entry holding Contents/Home is
// probed there), the Java homes behind the executables found in the PATH folders (links resolved), and the
// entries of the runtimes folder.
struct JavaSearch {
  std::optional<std::filesystem::path> java_home;
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> path_dirs;
  std::optional<std::filesystem::path> runtimes;
};

// The places for a profile: JAVA_HOME and the profile's folders (with its vendor folders); other than on the
// "windows" profile also the PATH and the launcher's runtimes folder below home.
JavaSearch java_search(const Platform& platform, const EnvLookup& env, const std::filesystem::path& home);

// A row for the candidate when its release file reads and its executable exists and is not listed yet (compared
// with links resolved); the executable is added to `listed`.
std::optional<JavaInstallation> probe_java_home(const std::filesystem::path& candidate, std::set<std::string>& listed,
                                                const Platform& platform);

// Every installation found, in search order, each once; never fails.
std::vector<JavaInstallation> find_java_installations(const JavaSearch& search, const Platform& platform);

// The rows as the page receives them: a compact JSON array of objects with path, major, version, source.
std::string java_installations_json(const std::vector<JavaInstallation>& installations);

}  // namespace kavro
