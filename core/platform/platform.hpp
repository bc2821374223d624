// What the game files depend on about the operating system: one profile per platform.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/env.hpp"

namespace kavro {

struct Platform {
  std::string os_name;              // the name in version-file rules and `natives` maps: "linux", "windows", "osx"
  std::string arch;                 // the rule architecture text: "x86_64" ("x86", "arm64" elsewhere)
  std::string runtime_key;          // the platform key of the Java runtime index: "linux", "windows-x64"
  std::string java_executable;      // below a Java home's "bin": "java", "javaw.exe"
  std::string classpath_separator;  // ":" or ";"
  std::vector<std::filesystem::path> java_search_folders;  // fixed folders whose entries are Java homes
  std::vector<std::string> java_search_env;                // variables naming base folders, in order
  std::vector<std::string> java_vendor_names;              // joined to each base folder, in order
  bool runtime_files_executable = false;                   // installed runtime files need the executable bit
};

// The profile of the machine the program runs on.
const Platform& host_platform();
const Platform& linux_platform();
const Platform& windows_platform();

// The folders to list for Java homes, in search order: the fixed folders, then for each set variable its
// value joined with each vendor name. Missing folders are left for the search to pass over.
std::vector<std::filesystem::path> java_search_folders(const Platform& platform, const EnvLookup& env);

}  // namespace kavro
