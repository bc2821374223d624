// What every core operation needs from the process: the home folder, where companion jars are looked
// for, the shared HTTP client, the download width and the outside services' addresses.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/net/endpoints.hpp"
#include "core/base/error.hpp"
#include "core/platform/env.hpp"

namespace kavro {

struct HttpClient;

struct CoreContext {
  std::filesystem::path home;
  // Searched in order; the first folder holding the file wins. Missing folders simply find nothing.
  std::vector<std::filesystem::path> companion_dirs;
  std::shared_ptr<HttpClient> http;
  // Downloads the parallel downloader may run at once for the operations that pass it on.
  std::size_t download_concurrency = 8;
  Endpoints endpoints;
};

// The context of the process: companion folders by companion_search_dirs, the one HTTP client, a
// download width of 8, and the endpoints of "endpoints.json" in the home folder (the real services
// when there is none). Fails only when that file exists but cannot be read.
Result<CoreContext> make_core_context(std::filesystem::path home, const EnvLookup& env = process_env());

// KAVRO_COMPANION_DIR (when set), <home>/bundled, the executable's folder and its "resources" folder
// (when the executable's path is known and has a parent).
std::vector<std::filesystem::path> companion_search_dirs(const std::filesystem::path& home, const EnvLookup& env,
                                                         const std::optional<std::filesystem::path>& executable);

// The path of the running program, when the system can tell it.
std::optional<std::filesystem::path> executable_path();

}  // namespace kavro
