// The home folder and every fixed place in it (the places inside an instance folder are InstanceDir's). Apart from
// ensure_layout these are pure path joins: the caller's texts are used unchanged and unchecked, and nothing touches
// the disk.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"
#include "core/platform/env.hpp"

namespace kavro {

// KAVRO_HOME when set (unchanged); else $XDG_DATA_HOME, else ~/.local/share, joined with "ViderUzurav";
// "./ViderUzurav" when no base can be found.
std::filesystem::path home_dir();
std::filesystem::path home_dir_from(const EnvLookup& env);

// Creates versions, libraries, assets, runtimes, instances, store, cache and logs in that order; the first
// failure stops with an io error naming that folder.
Result<void> ensure_layout(const std::filesystem::path& home);

std::filesystem::path version_dir(const std::filesystem::path& home, std::string_view version_id);
std::filesystem::path libraries_dir(const std::filesystem::path& home);
std::filesystem::path assets_dir(const std::filesystem::path& home);
std::filesystem::path runtimes_dir(const std::filesystem::path& home);
std::filesystem::path instances_dir(const std::filesystem::path& home);
std::filesystem::path store_dir(const std::filesystem::path& home);
std::filesystem::path cache_dir(const std::filesystem::path& home);
std::filesystem::path logs_dir(const std::filesystem::path& home);
std::filesystem::path backups_dir(const std::filesystem::path& home);
std::filesystem::path bundled_dir(const std::filesystem::path& home);

// <home>/store/<first two bytes of the hash, or "00">/<hash>.
std::filesystem::path store_path(const std::filesystem::path& home, std::string_view hash);

}  // namespace kavro
