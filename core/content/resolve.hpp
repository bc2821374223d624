// Request resolution: install wishes (a catalogue project, at a version or at the best one) become a Plan. It asks
// the catalogues for each project and its versions, picks one that fits the instance, follows required
// dependencies breadth first, offers optional ones and records every problem as a conflict or warning. It also
// builds the update plan, which turns the installed items that have a newer version into such requests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/catalogue/provider.hpp"
#include "core/content/plan.hpp"

namespace kavro {

// One wish to install a catalogue project.
struct Request {
  Provider provider = Provider::modrinth;
  std::string project_id;
  std::optional<std::string> version_id;
  std::optional<ContentKind> kind;
  bool operator==(const Request&) const = default;
};

constexpr auto json_record(json::Of<Request>) {
  using json::field;
  return json::record("Request", field("provider", &Request::provider, json::required),
                      field("project_id", &Request::project_id, json::required),
                      field("version_id", &Request::version_id), field("kind", &Request::kind));
}

// The instance a plan is for, and the time stamp new items get.
struct ResolveTarget {
  std::string minecraft;
  Loader loader = Loader::fabric;
  std::int64_t now = 0;  // Unix seconds
};

// What the resolution keeps of a catalogue project.
struct ProjectSummary {
  std::string title;
  std::string slug;
  std::optional<std::string> icon_url;
  ContentKind kind = ContentKind::mod;
};

// The catalogue calls the resolution makes; tests put their own answers in. A loader filter of "minecraft"
// means no loader filter.
struct ResolverCatalogue {
  std::function<Result<ProjectSummary>(Provider, std::string_view project_id)> project;
  std::function<Result<ProviderVersion>(Provider, std::string_view project_id, std::string_view version_id)> version;
  std::function<Result<std::vector<ProviderVersion>>(Provider, std::string_view project_id, std::string_view minecraft,
                                                     std::string_view loader_filter)>
      versions;
  // Modrinth projects by id in one batch, which the update plan uses to fetch many summaries at once; unknown
  // ids have no entry. Empty when not offered.
  std::function<Result<std::map<std::string, ProjectSummary>>(std::span<const std::string> ids)> projects_by_ids;
};

// The catalogue calls over the provider layer (provider_project, provider_version, provider_versions).
ResolverCatalogue provider_resolver_catalogue(ProviderClient client);

// Whether a version listing these loaders (any ASCII case) runs for the kind on the instance's loader: mods need
// the loader's name (Fabric also takes "legacy-fabric"), resource packs "minecraft", shader packs a shader loader;
// an empty list fits resource and shader packs only.
bool loader_compatible(ContentKind kind, Loader loader, std::span<const std::string> loaders);

// The version to install: of those listing the Minecraft version (shader packs may list none), fitting the
// loader and having a file, the most stable channel (release, beta, other), then the greatest `published` text,
// the later one on a tie. None when none fits.
std::optional<ProviderVersion> pick_version(std::span<const ProviderVersion> versions, ContentKind kind,
                                            const ResolveTarget& target);

// The loader filter a catalogue version list is asked with: "minecraft" for packs and Vanilla.
std::string loader_filter(ContentKind kind, const ResolveTarget& target);

// The item for the version's primary (else first) file, enabled and unpinned. Fails with invalid
// "{title} has no files", "{title} publishes no SHA-1 for {file}" or "unsafe file name {file}".
Result<ContentItem> plan_item(const ProviderVersion& version, const ProjectSummary& project, ContentKind kind,
                              Origin origin, std::int64_t now);

// ASCII letters (lowered) and digits of the text, in order; everything else dropped.
std::string normalize_name(std::string_view text);

// The first enabled item from another provider whose slug or title normalizes as the project's does. Names that
// normalize to empty text never match: they say nothing about being the same project.
const ContentItem* find_copy_from_other_provider(const ContentLock& lock, Provider provider,
                                                 const ProjectSummary& project);

// The plan for the requests against the current lock. Fails at the first catalogue request that fails or at an
// unusable file, with no plan. The optional ids are chosen optional dependencies, by project id.
Result<Plan> resolve_requests(const ResolverCatalogue& catalogue, std::span<const Request> requests,
                              const ContentLock& current, const ResolveTarget& target,
                              const std::set<std::string>& chosen_optional);

// The update plan: each catalogue item of the lock (only those whose key is listed, when `keys` is given) that
// is neither pinned nor of the performance stack has its version list fetched (one request per item, in lock
// order) and `pick_version` chooses from it; a chosen version published after the installed one becomes a
// request; an updated item keeps its enabled state. Pinned items named in `keys` get a warning, and an item whose
// versions cannot be fetched gets "Could not check ..." and the others go on. Optional dependencies are never offered.
// Fails as resolve_requests fails.
Result<Plan> build_update_plan(const ResolverCatalogue& catalogue, const ContentLock& current,
                               const ResolveTarget& target, const std::optional<std::vector<std::string>>& keys);

}  // namespace kavro
