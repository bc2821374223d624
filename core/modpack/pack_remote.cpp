#include "core/modpack/pack_remote.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>
#include <vector>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/base/url.hpp"
#include "core/catalogue/browse.hpp"
#include "core/catalogue/curseforge.hpp"
#include "core/json/json_record.hpp"
#include "core/modpack/pack_install.hpp"
#include "core/modpack/pack_options.hpp"
#include "core/net/download.hpp"
#include "core/net/http.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

std::string label_of(Provider provider) { return std::string(json::vocabulary_of<Provider>.text_of(provider)); }

bool is_pack_file_name(std::string_view name) { return name.ends_with(".mrpack") || name.ends_with(".zip"); }

Result<std::string> resolve_project(const ProviderClient& client, Provider provider, std::string_view project) {
  const bool digits = std::ranges::all_of(project, [](char c) { return c >= '0' && c <= '9'; });
  if (provider != Provider::curseforge || digits) return std::string(project);
  const CurseForgeClient curseforge = TRY(require_curseforge(client));
  const std::string path = fmt::format("/v1/mods/search?gameId={}&classId={}&slug={}", kCurseForgeGameId,
                                       curseforge_class_id(ContentKind::modpack), percent_encode(project));
  auto found = TRY(curseforge_get<std::vector<curseforge::Mod>>(curseforge, HttpMethod::get, path));
  if (found.data.empty()) {
    return fail(CoreError::provider(std::string(kCurseForgeLabel),
                                    fmt::format("No CurseForge project with slug {}", project),
                                    ProviderErrorCode::not_found));
  }
  return std::to_string(found.data.front().id);
}

}  // namespace

bool compare_release_then_newest(const ProviderVersion& a, const ProviderVersion& b) {
  const bool a_release = a.release_type == "release";
  const bool b_release = b.release_type == "release";
  if (a_release != b_release) return a_release;
  return b.published < a.published;
}

const ProviderFile* choose_pack_file(const ProviderVersion& version) {
  for (const ProviderFile& file : version.files) {
    if (file.primary && is_pack_file_name(file.file_name)) return &file;
  }
  for (const ProviderFile& file : version.files) {
    if (is_pack_file_name(file.file_name)) return &file;
  }
  return nullptr;
}

fs::path pack_cache_path(const fs::path& home, Provider provider, std::string_view version_id,
                         std::string_view file_name) {
  std::string name = fmt::format("{}-{}-{}", label_of(provider), version_id, file_name);
  std::ranges::replace(name, '/', '_');
  std::ranges::replace(name, '\\', '_');
  // A name of dots alone or with a NUL could still not be a plain file name.
  std::ranges::replace(name, '\0', '_');
  return cache_dir(home) / "packs" / name;
}

Result<Instance> install_remote_pack(const CoreContext& context, const ProviderClient& client, Provider provider,
                                     std::string_view project, const std::optional<std::string>& version,
                                     const std::optional<std::string>& name, const CancelToken& cancel,
                                     ProgressReporter& progress) {
  const std::string project_id = TRY(resolve_project(client, provider, project));
  ProviderVersion chosen;
  if (version) {
    chosen = TRY(provider_version(client, provider, project_id, *version));
  } else {
    std::vector<ProviderVersion> versions =
        TRY(provider_versions(client, provider, project_id, std::nullopt, std::nullopt));
    std::erase_if(versions, [](const ProviderVersion& v) { return v.files.empty(); });
    std::ranges::stable_sort(versions, compare_release_then_newest);
    if (versions.empty()) {
      return fail(CoreError::provider(label_of(provider), "this modpack has no downloadable versions",
                                      ProviderErrorCode::not_found));
    }
    chosen = std::move(versions.front());
  }
  const ProviderFile* file = choose_pack_file(chosen);
  if (!file) return fail(CoreError::unsupported("this version has no .mrpack or .zip pack file"));
  if (!file->url) {
    return fail(CoreError::provider(
        label_of(provider),
        fmt::format("The author disabled third-party downloads. Download it from {} and drop the file onto Kavro "
                    "Client.",
                    chosen.manual_url.value_or("")),
        ProviderErrorCode::distribution_blocked));
  }
  const fs::path target = pack_cache_path(context.home, provider, chosen.version_id, file->file_name);
  DownloadItem item{{*file->url}, target, std::nullopt, std::nullopt};
  if (file->size != 0) item.size = file->size;
  if (file->sha1) {
    item.hash = ExpectedHash{HashAlgo::sha1, *file->sha1};
  } else if (file->sha512) {
    item.hash = ExpectedHash{HashAlgo::sha512, *file->sha512};
  }
  TRY(download_all(*context.http, {std::move(item)}, cancel, progress, "Downloading modpack", 1));

  PackOptions options;
  options.name = name;
  options.origin_provider = provider;
  options.project_id = chosen.project_id;
  options.version_id = chosen.version_id;
  return create_pack_instance(context, client, target, options, cancel, progress);
}

}  // namespace kavro
