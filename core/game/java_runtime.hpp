// The launcher's own Java runtimes: one per runtime component under <home>/runtimes, installed from the Java
// runtime index and reused once complete (marker file and Java executable present).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/game/java.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;
class CancelToken;
class ProgressReporter;

// <runtime folder>/.kavro-runtime.json
std::filesystem::path runtime_marker_path(const std::filesystem::path& runtime_folder);
// <home>/cache/runtime-{component}.json; invalid when the component is not a single safe name.
Result<std::filesystem::path> runtime_manifest_copy_path(const std::filesystem::path& home, std::string_view component);

// The major version of a runtime's version name: the decimal digits it starts with ("17.0.8" -> 17,
// "16.0.1+9" -> 16, "8u202" -> 8, "21" -> 21); 0 when it starts with none or they overflow 32 bits.
std::uint32_t runtime_major(std::string_view version_name);

// The marker's JSON text: component, major, version, two-space indent.
std::string runtime_marker_text(std::string_view component, std::uint32_t major, std::string_view version);

// One "link" entry of a runtime manifest, placed below the runtime folder.
struct RuntimeLink {
  std::filesystem::path path;
  std::string target;  // relative to the link's own folder
  bool operator==(const RuntimeLink&) const = default;
};

// The link entries of a runtime manifest document whose path joins safely below the folder and whose target is a
// relative text that, read from the link's folder, stays inside the folder. The refused entries' manifest paths
// are added to `skipped`.
std::vector<RuntimeLink> runtime_link_entries(const json::Value& manifest, const std::filesystem::path& folder,
                                              std::vector<std::string>& skipped);

// Creates the links (a link already there with another target is replaced; files and folders in their place are
// left alone), then removes every link of the list that, with the links on disk resolved, leads out of the folder
// (a chain of links can do that where each link alone does not). Answers the links removed.
Result<std::vector<std::filesystem::path>> make_runtime_links(const std::vector<RuntimeLink>& links,
                                                              const std::filesystem::path& folder);

// The managed runtime of the component, installed first when it is not complete. Installs of one component are
// serialised inside the process. source is "Mojang {component}". The runtime is the one for the context's platform.
Result<JavaInstallation> install_java_runtime(const CoreContext& context, std::string_view component,
                                              const CancelToken& cancel, ProgressReporter& progress);

}  // namespace kavro
