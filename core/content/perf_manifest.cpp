#include "core/content/perf_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/sanitize.hpp"
#include "core/game/versions_file.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/json/messages.hpp"

namespace kavro {

namespace fs = std::filesystem;

Result<PerfManifest> load_perf_manifest(const CoreContext& context, std::string_view name) {
  // The callers pass names from the versions list, which a replacement file may set to anything.
  if (!is_safe_component(name)) return fail(CoreError::invalid(fmt::format("bad performance manifest name {}", name)));
  const fs::path path = bundled_dir(context.home) / fs::path(name);
  std::error_code error;
  (void)fs::status(path, error);
  if (!error) {
    const std::string text = TRY(read_whole_file(path, kJsonFileMax));
    auto parsed = json::read<PerfManifest>(text);
    if (!parsed) return fail(json::core_error(path, parsed.error()));
    return std::move(*parsed);
  }
  const auto builtin = builtin_perf_manifest_text(name);
  if (!builtin) return fail(CoreError::unsupported(fmt::format("no performance manifest named {}", name)));
  auto parsed = json::read<PerfManifest>(*builtin);
  if (!parsed) return fail(json::core_error(std::string(name), parsed.error()));
  return std::move(*parsed);
}

Result<std::optional<PerfManifest>> perf_manifest_for_version(const CoreContext& context, std::string_view minecraft) {
  std::string manifest;
  {
    const VersionsFile versions = load_versions_file(context);
    const Target* target = find_target(versions, minecraft);
    if (!target) return std::optional<PerfManifest>();
    manifest = target->perf_manifest;
  }
  return std::optional<PerfManifest>(TRY(load_perf_manifest(context, manifest)));
}

void remove_perf_stack_items(std::vector<ContentItem>& items) {
  std::erase_if(items, [](const ContentItem& item) { return item.origin == Origin::perf_stack; });
}

}  // namespace kavro
