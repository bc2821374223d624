// The supported game versions: the compiled-in list, or the replacement "versions.json" in the home folder's
// "bundled" folder when that file reads as a whole; which companion jar serves a game version, and where it lies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;

// One fully supported game version.
struct Target {
  std::string minecraft;
  std::string label;
  std::vector<std::string> loaders;  // loader words, passed to the page uninterpreted
  std::string fabric_loader;
  std::string perf_manifest;
  std::string companion_jar;
  std::uint32_t java_major = 0;
  std::optional<std::uint32_t> data_version;
  bool operator==(const Target&) const = default;
};

// A companion jar for game versions that have no target.
struct Companion {
  std::string jar;
  std::vector<std::string> minecraft;
  bool operator==(const Companion&) const = default;
};

struct VersionsFile {
  std::string default_version;  // the key "default"
  std::vector<Target> targets;
  std::vector<Companion> companions;
  bool operator==(const VersionsFile&) const = default;
};

constexpr auto json_record(json::Of<Target>) {
  using json::field;
  return json::record("Target", field("minecraft", &Target::minecraft), field("label", &Target::label),
                      field("loaders", &Target::loaders), field("fabric_loader", &Target::fabric_loader),
                      field("perf_manifest", &Target::perf_manifest), field("companion_jar", &Target::companion_jar),
                      field("java_major", &Target::java_major), field("data_version", &Target::data_version));
}

constexpr auto json_record(json::Of<Companion>) {
  using json::field;
  return json::record("Companion", field("jar", &Companion::jar), field("minecraft", &Companion::minecraft));
}

constexpr auto json_record(json::Of<VersionsFile>) {
  using json::field;
  return json::record("VersionsFile", field("default", &VersionsFile::default_version),
                      field("targets", &VersionsFile::targets),
                      field("companions", &VersionsFile::companions, json::defaulted));
}

// The list compiled into the program.
VersionsFile builtin_versions_file();

// The replacement file when it can be read and is valid as a whole, else the compiled-in list. Read afresh on
// every call; a bad replacement file is dropped without a trace.
VersionsFile load_versions_file(const CoreContext& context);

// The first target whose game version is exactly `minecraft` (no trimming, no case folding), or null.
const Target* find_target(const VersionsFile& versions, std::string_view minecraft);

// The companion jar's file name for a game version: the first matching target's, else the first companion entry
// listing the version, else none.
std::optional<std::string> companion_jar_for(const VersionsFile& versions, std::string_view minecraft);

// The jar name joined under each folder in turn; the first candidate that exists (of any kind) wins. Failures to
// look a candidate up count as absence; an empty name finds nothing.
std::optional<std::filesystem::path> find_companion_jar(const std::vector<std::filesystem::path>& folders,
                                                        std::string_view jar);

// The companion jar this build has for a game version: the version's jar name found in the context's companion-jar
// search folders; none when the version has no jar or no folder holds it.
std::optional<std::filesystem::path> bundled_companion_jar(const CoreContext& context, std::string_view minecraft);

}  // namespace kavro
