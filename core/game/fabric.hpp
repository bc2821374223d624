// The Fabric and Legacy Fabric metadata services: the loader versions of a game version, and loader profiles
// stored as version files under <home>/versions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/game/mojang.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;
struct Endpoints;

struct LoaderVersion {
  std::string version;
  bool stable = false;
  bool operator==(const LoaderVersion&) const = default;
};

// One element of a service's loader list; only `loader` is read.
struct LoaderEntry {
  LoaderVersion loader;
  bool operator==(const LoaderEntry&) const = default;
};

constexpr auto json_record(json::Of<LoaderVersion>) {
  return json::record("LoaderVersion", json::field("version", &LoaderVersion::version),
                      json::field("stable", &LoaderVersion::stable));
}
constexpr auto json_record(json::Of<LoaderEntry>) {
  return json::record("LoaderEntry", json::field("loader", &LoaderEntry::loader));
}

// Game versions before 1.14 are served by Legacy Fabric.
struct FabricService {
  std::string_view label;  // "Fabric" or "Legacy Fabric", for messages
  std::string base;        // the service's base address, API version included
};
FabricService fabric_service(const Endpoints& endpoints, std::string_view game_version);

// "fabric-loader-{loader}-{game}".
std::string fabric_profile_id(std::string_view loader_version, std::string_view game_version);

// A loader list body: a JSON array of LoaderEntry, nothing after it.
Result<std::vector<LoaderVersion>, json::Error> decode_loader_list(std::string_view bytes);

// The loader versions of a game version in the service's order, never empty: unsupported "Fabric does not support
// Minecraft {} yet" for an empty list; json errors name the list address.
Result<std::vector<LoaderVersion>> fabric_loader_versions(const CoreContext& context, std::string_view game_version);

// The loader an instance without one gets: the first stable version in the list's order, else the first.
std::string preferred_loader(const std::vector<LoaderVersion>& versions);

// The "Fabric profile for {} inherits from {}" check: the profile must build on exactly this game version.
Result<void> check_profile_base(const VersionJson& profile, std::string_view game_version);

// The loader profile of a game version and loader version. A readable profile file in <home>/versions is used
// without a request; otherwise the service's answer is checked, stored byte for byte and returned. A 400 or 404
// answer is unsupported "{label} loader {} is not available for Minecraft {}".
Result<VersionJson> install_fabric_profile(const CoreContext& context, std::string_view game_version,
                                           std::string_view loader_version);

// The page's form of a list: [{"version":..., "stable":...}, ...] in the given order.
std::string loader_versions_json(const std::vector<LoaderVersion>& versions);

}  // namespace kavro
