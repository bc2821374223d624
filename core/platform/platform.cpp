/*
 * Each profile is a constant built on first use and handed out by reference, so callers can keep
 * the reference for the life of the program. The folder search combines one profile with an
 * environment lookup and touches no disk.
 */
#include "core/platform/platform.hpp"

namespace kavro {

const Platform& linux_platform() {
  static const Platform platform{
      .os_name = "linux",
      .arch = "x86_64",
      .runtime_key = "linux",
      .java_executable = "java",
      .classpath_separator = ":",
      .java_search_folders = {"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java", "/opt/jdk"},
      .java_search_env = {},
      .java_vendor_names = {},
      .runtime_files_executable = true,
  };
  return platform;
}

const Platform& windows_platform() {
  static const Platform platform{
      .os_name = "windows",
      .arch = "x86_64",
      .runtime_key = "windows-x64",
      .java_executable = "javaw.exe",
      .classpath_separator = ";",
      .java_search_folders = {},
      .java_search_env = {"ProgramFiles", "ProgramFiles(x86)"},
      .java_vendor_names = {"Java", "Eclipse Adoptium", "Microsoft", "Zulu", "BellSoft", "Amazon Corretto"},
      .runtime_files_executable = false,
  };
  return platform;
}

const Platform& host_platform() { return linux_platform(); }

std::vector<std::filesystem::path> java_search_folders(const Platform& platform, const EnvLookup& env) {
  // Starts from a copy, since the profile is shared and must stay unchanged.
  std::vector<std::filesystem::path> folders = platform.java_search_folders;
  for (const std::string& variable : platform.java_search_env) {
    const auto base = env(variable);
    // An unset variable adds nothing: with one of the two Windows variables set, the six vendor
    // names give six folders, with both set twelve.
    if (!base) continue;
    for (const std::string& vendor : platform.java_vendor_names)
      folders.push_back(std::filesystem::path(*base) / vendor);
  }
  return folders;
}

}  // namespace kavro
