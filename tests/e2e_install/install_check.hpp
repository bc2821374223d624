// What an install left on disk, checked against the documents it installed from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/content/perf_manifest.hpp"
#include "core/game/mojang.hpp"
#include "core/json/json.hpp"

namespace kavro::test {

class Fakes;
class DriverProcess;

struct FileCheck {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> problems;  // one line per file that is missing or wrong
};

// The version file of an installed id, merged over its base when it is a loader profile.
Result<VersionJson> installed_version(const std::filesystem::path& home, std::string_view id);

// Every file the version names for this machine (client jar, libraries, asset index and objects, logging
// configuration): present, of its size and SHA-1.
FileCheck check_version_files(const std::filesystem::path& home, const VersionJson& version);

// Every file of the installed runtime (by its manifest copy in the cache) current, executable where the manifest
// says so, every link in place; the marker present.
FileCheck check_runtime(const std::filesystem::path& home, std::string_view component);

// A Java home under the folder: bin/java, and a release file stating the version when one is given. Answers the
// path of bin/java.
std::filesystem::path fake_java(const std::filesystem::path& folder, std::optional<std::string_view> version);

// Reads the driver's output until the task's "{kind}:done" event and answers its payload (null, with a test
// failure, when the output ends first); the non-empty progress messages of the task on the way are put in
// `messages`.
json::Value await_task(DriverProcess& driver, std::string_view task, std::string_view done_kind,
                       std::vector<std::string>& messages);

// The shipped 1.21.11 manifest with every file it knows served by the fake mirror (deterministic bytes of a small
// size, digests to match); of the mods whose file it does not know (Sodium, Iris) it vouches only for the SHA-512 of
// the file the fake catalogue serves for the pinned version, so an install looks the rest up there.
PerfManifest mirrored_perf_manifest(const Fakes& fakes);

}  // namespace kavro::test
