// A mod pack installed straight from a catalogue: the project resolved (a CurseForge slug searched for), the
// version chosen (the one asked for, else the newest release), the pack file picked, the archive downloaded into
// the home folder's cache and handed to create_pack_instance.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/catalogue/provider.hpp"
#include "core/instance/instances.hpp"

namespace kavro {

struct CoreContext;
class CancelToken;
class ProgressReporter;

// Whether `a` sorts before `b`: releases ("release" exactly) first, then the larger `published` text first (byte
// order); equal versions keep the catalogue's order under a stable sort.
bool compare_release_then_newest(const ProviderVersion& a, const ProviderVersion& b);

// The pack file of a version: the first primary file named "*.mrpack" or "*.zip" (exact, case-sensitive), else the
// first such file; none when the version has none.
const ProviderFile* choose_pack_file(const ProviderVersion& version);

// <home>/cache/packs/{provider}-{version id}-{file name}, each "/" and "\" of the ids and name made "_" so the
// name stays one file in that folder.
std::filesystem::path pack_cache_path(const std::filesystem::path& home, Provider provider, std::string_view version_id,
                                      std::string_view file_name);

// Downloads the chosen pack archive (stage "Downloading modpack", checked against the catalogue's SHA-1, else
// SHA-512, and size) and installs it as a new instance named `name` (the pack's own name when none). Errors: the
// catalogue's; provider not_found "No CurseForge project with slug {}" and "this modpack has no downloadable
// versions"; unsupported "this version has no .mrpack or .zip pack file"; provider distribution_blocked "The
// author disabled third-party downloads. Download it from {page} and drop the file onto Kavro Client."; the
// download's; those of create_pack_instance. No instance exists before the download has finished.
Result<Instance> install_remote_pack(const CoreContext& context, const ProviderClient& client, Provider provider,
                                     std::string_view project, const std::optional<std::string>& version,
                                     const std::optional<std::string>& name, const CancelToken& cancel,
                                     ProgressReporter& progress);

}  // namespace kavro
