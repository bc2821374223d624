#include "core/game/versions_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// Read by the same reader as a replacement file, so both follow one set of rules.
constexpr std::string_view kBuiltinVersionsJson = R"json({
  "schema": 1,
  "default": "1.21.11",
  "targets": [
    {
      "minecraft": "1.21.11",
      "label": "Minecraft 1.21.11",
      "loaders": ["fabric", "vanilla"],
      "fabric_loader": "0.20.1",
      "perf_manifest": "perf-1.21.11-fabric.json",
      "companion_jar": "videruzurav-1.21.11.jar",
      "java_major": 21,
      "data_version": 4671
    },
    {
      "minecraft": "1.8.9",
      "label": "Minecraft 1.8.9 (Legacy Fabric)",
      "loaders": ["fabric", "vanilla"],
      "fabric_loader": "0.20.1",
      "perf_manifest": "perf-1.8.9-fabric.json",
      "companion_jar": "videruzurav-1.8.9.jar",
      "java_major": 8
    }
  ],
  "companions": [
    {"jar": "videruzurav-1.20.1.jar", "minecraft": ["1.20", "1.20.1"]},
    {"jar": "videruzurav-1.20.2.jar", "minecraft": ["1.20.2"]},
    {"jar": "videruzurav-1.20.4.jar", "minecraft": ["1.20.3", "1.20.4"]},
    {"jar": "videruzurav-1.20.6.jar", "minecraft": ["1.20.5", "1.20.6"]},
    {"jar": "videruzurav-1.21.1.jar", "minecraft": ["1.21", "1.21.1"]},
    {"jar": "videruzurav-1.21.3.jar", "minecraft": ["1.21.2", "1.21.3"]},
    {"jar": "videruzurav-1.21.4.jar", "minecraft": ["1.21.4"]},
    {"jar": "videruzurav-1.21.5.jar", "minecraft": ["1.21.5"]},
    {"jar": "videruzurav-1.21.8.jar", "minecraft": ["1.21.6", "1.21.7", "1.21.8"]},
    {"jar": "videruzurav-1.21.10.jar", "minecraft": ["1.21.9", "1.21.10"]}
  ]
})json";

}  // namespace

VersionsFile builtin_versions_file() {
  auto parsed = json::read<VersionsFile>(kBuiltinVersionsJson);
  if (!parsed) {
    // The compiled-in copy always parses; reaching this means the program itself is broken.
    std::fprintf(stderr, "embedded versions.json %s\n", parsed.error().text().c_str());
    std::abort();
  }
  return std::move(*parsed);
}

VersionsFile load_versions_file(const CoreContext& context) {
  // Read at every bootstrap: a replacement grown absurd is left unread like a broken one.
  if (auto text = read_whole_file(bundled_dir(context.home) / "versions.json", kJsonFileMax)) {
    if (auto parsed = json::read<VersionsFile>(*text)) return std::move(*parsed);
  }
  return builtin_versions_file();
}

const Target* find_target(const VersionsFile& versions, std::string_view minecraft) {
  const auto found = std::find_if(versions.targets.begin(), versions.targets.end(),
                                  [&](const Target& target) { return target.minecraft == minecraft; });
  return found == versions.targets.end() ? nullptr : &*found;
}

std::optional<std::string> companion_jar_for(const VersionsFile& versions, std::string_view minecraft) {
  if (const Target* target = find_target(versions, minecraft)) return target->companion_jar;
  for (const Companion& companion : versions.companions)
    if (std::find(companion.minecraft.begin(), companion.minecraft.end(), minecraft) != companion.minecraft.end())
      return companion.jar;
  return std::nullopt;
}

std::optional<fs::path> find_companion_jar(const std::vector<fs::path>& folders, std::string_view jar) {
  // An empty name would find the search folder itself.
  if (jar.empty()) return std::nullopt;
  for (const fs::path& folder : folders) {
    fs::path candidate = folder / fs::path(jar);
    std::error_code error;
    const auto status = fs::status(candidate, error);
    if (!error && fs::exists(status)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> bundled_companion_jar(const CoreContext& context, std::string_view minecraft) {
  const auto name = companion_jar_for(load_versions_file(context), minecraft);
  return name ? find_companion_jar(context.companion_dirs, *name) : std::nullopt;
}

}  // namespace kavro
