#include "core/content/resolve.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/base/legacy.hpp"
#include "core/base/text.hpp"
#include "core/catalogue/browse.hpp"
#include "core/catalogue/modrinth.hpp"
#include "core/instance/instances.hpp"

namespace kavro {

namespace {

bool lists(std::span<const std::string> loaders, std::initializer_list<std::string_view> wanted) {
  return std::ranges::any_of(loaders, [&](const std::string& loader) {
    const std::string lowered = ascii_lowercase(loader);
    return std::ranges::find(wanted, std::string_view(lowered)) != wanted.end();
  });
}

// The loader's word as the catalogues list it; Vanilla is "minecraft".
std::string_view loader_name(Loader loader) { return loader == Loader::vanilla ? "minecraft" : json::word(loader); }

int channel(std::string_view release_type) {
  if (release_type == "release") return 0;
  if (release_type == "beta") return 1;
  return 2;
}

struct Entry {
  Provider provider;
  std::string project_id;
  std::optional<std::string> version_id;
  std::optional<ContentKind> kind;
  bool dependency = false;
  std::string wanted_by;
};

using ProjectRef = std::pair<Provider, std::string>;

bool is_copy_from_other_provider(const ContentItem& item, Provider provider, std::string_view slug,
                                 std::string_view title) {
  if (item.provider == provider || !item.enabled) return false;
  if (item.slug && !slug.empty() && normalize_name(*item.slug) == slug) return true;
  return !title.empty() && normalize_name(item.title) == title;
}

// The lock a walk builds, with its items indexed so that each replacement and each look-up costs the same however
// many items it holds. Replacing follows upsert_content_item: every item with the new one's key, or of its kind
// with its file name, goes and the new one is appended; except that an item this walk itself added under another
// key never goes for its file name: two items the walk wants at one file are a clash to name, not a replacement.
// Slots keep lock order; a replaced item leaves an empty slot.
class WorkingItems {
 public:
  explicit WorkingItems(const ContentLock& lock) : schema_(lock.schema), from_lock_(lock.items.size()) {
    slots_.reserve(lock.items.size());
    for (const ContentItem& item : lock.items) enter(item);
  }

  // Answers the title of the item this walk added before at the new one's file name, which stays beside it.
  std::optional<std::string> upsert(ContentItem item) {
    std::vector<std::size_t>& same_key = by_key_[content_item_key(item)];
    for (const std::size_t index : same_key) drop(index);
    same_key.clear();
    std::vector<std::size_t>& same_file = by_file_[{item.kind, item.file_name}];
    std::vector<std::size_t> kept;
    for (const std::size_t index : same_file) {
      if (!slots_[index]) continue;
      if (index >= from_lock_)
        kept.push_back(index);
      else
        drop(index);
    }
    same_file = std::move(kept);
    std::optional<std::string> clash;
    if (!same_file.empty()) clash = slots_[same_file.front()]->title;
    enter(std::move(item));
    return clash;
  }

  // The first item of the project, in lock order.
  const ContentItem* installed(Provider provider, const std::string& project_id) const {
    const auto found = by_project_.find({provider, project_id});
    return found == by_project_.end() || found->second.empty() ? nullptr : &*slots_[*found->second.begin()];
  }

  // The first enabled item of the project, in lock order.
  const ContentItem* enabled(Provider provider, const std::string& project_id) const {
    const auto found = by_project_.find({provider, project_id});
    if (found == by_project_.end()) return nullptr;
    for (const std::size_t index : found->second)
      if (slots_[index]->enabled) return &*slots_[index];
    return nullptr;
  }

  // The enabled items that declare the project incompatible, in lock order.
  std::vector<const ContentItem*> declaring_incompatible(Provider provider, const std::string& project_id) const {
    std::vector<const ContentItem*> out;
    const auto found = declaring_.find({provider, project_id});
    if (found == declaring_.end()) return out;
    for (const std::size_t index : found->second)
      if (slots_[index]->enabled) out.push_back(&*slots_[index]);
    return out;
  }

  const ContentItem* copy_from_other_provider(Provider provider, const ProjectSummary& project) const {
    const std::string slug = normalize_name(project.slug);
    const std::string title = normalize_name(project.title);
    for (const auto& slot : slots_)
      if (slot && is_copy_from_other_provider(*slot, provider, slug, title)) return &*slot;
    return nullptr;
  }

  ContentLock take() {
    ContentLock lock{schema_, {}};
    lock.items.reserve(slots_.size());
    for (auto& slot : slots_)
      if (slot) lock.items.push_back(std::move(*slot));
    return lock;
  }

 private:
  void enter(ContentItem item) {
    const std::size_t index = slots_.size();
    by_key_[content_item_key(item)].push_back(index);
    by_file_[{item.kind, item.file_name}].push_back(index);
    if (item.project_id) by_project_[{item.provider, *item.project_id}].insert(index);
    for (const DepRef& dep : item.dependencies)
      if (dep.kind == DepKind::incompatible) declaring_[{dep.provider, dep.project_id}].insert(index);
    slots_.emplace_back(std::move(item));
  }

  void drop(std::size_t index) {
    if (!slots_[index]) return;
    const ContentItem& item = *slots_[index];
    if (item.project_id) by_project_[{item.provider, *item.project_id}].erase(index);
    for (const DepRef& dep : item.dependencies)
      if (dep.kind == DepKind::incompatible) declaring_[{dep.provider, dep.project_id}].erase(index);
    slots_[index].reset();
  }

  std::uint32_t schema_;
  std::size_t from_lock_;  // slots below this hold the lock's own items
  std::vector<std::optional<ContentItem>> slots_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_key_;
  std::map<std::pair<ContentKind, std::string>, std::vector<std::size_t>> by_file_;
  std::map<ProjectRef, std::set<std::size_t>> by_project_;
  std::map<ProjectRef, std::set<std::size_t>> declaring_;
};

class RequestWalk {
 public:
  RequestWalk(const ResolverCatalogue& catalogue, const ContentLock& current, const ResolveTarget& target,
              const std::set<std::string>& chosen)
      : catalogue_(catalogue), current_(current), target_(target), chosen_(chosen), working_(current) {}

  Result<Plan> run(std::span<const Request> requests) {
    for (const Request& request : requests) {
      queue_.push_back(Entry{request.provider, request.project_id, request.version_id, request.kind, false, {}});
    }
    while (!queue_.empty()) {
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      TRY(handle(entry));
    }
    plan_.target = working_.take();
    plan_.changes = plan_changes(current_, plan_.target);
    plan_.download_bytes = plan_download_bytes(current_, plan_.target);
    return std::move(plan_);
  }

 private:
  Result<ProjectSummary> project(Provider provider, const std::string& id) {
    const auto key = std::make_pair(provider, id);
    if (const auto found = projects_.find(key); found != projects_.end()) return found->second;
    ProjectSummary summary = TRY(catalogue_.project(provider, id));
    projects_.emplace(key, summary);
    return summary;
  }

  Result<void> handle(const Entry& entry) {
    if (!visited_.emplace(entry.provider, entry.project_id).second) return {};
    const ProjectSummary summary = TRY(project(entry.provider, entry.project_id));
    const ContentKind kind = entry.kind.value_or(summary.kind);
    if (kind == ContentKind::modpack) {
      plan_.conflicts.push_back(fmt::format(
          "{} is a modpack; install it from the Modpacks page so it gets its own instance.", summary.title));
      return {};
    }
    const bool present = working_.installed(entry.provider, entry.project_id) != nullptr;
    if (present && entry.dependency) return {};
    if (!present && entry.dependency) {
      if (const ContentItem* copy = working_.copy_from_other_provider(entry.provider, summary)) {
        plan_.warnings.push_back(fmt::format("{} needs {}; using the {} copy already installed from {}.",
                                             entry.wanted_by, summary.title, copy->version_name,
                                             json::word(copy->provider)));
        return {};
      }
    }
    const auto chosen = TRY(choose_version(entry, summary, kind));
    if (!chosen) return {};
    check_incompatible(*chosen, entry, summary);
    ContentItem item =
        TRY(plan_item(*chosen, summary, kind, entry.dependency ? Origin::dependency : Origin::user, target_.now));
    if (const ContentItem* old = working_.installed(entry.provider, entry.project_id)) {
      item.pinned = old->pinned;
      item.origin = old->origin;
    }
    if (item.urls.empty()) {
      plan_.manual.push_back(
          ManualDownload{item.title, item.file_name, item.manual_url.value_or(""), item.sha1, item.size});
    }
    const std::string file_name = item.file_name;
    const std::string title = item.title;
    // Both stay in the target, so the apply refuses it too, before anything is touched.
    if (const std::optional<std::string> clash = working_.upsert(std::move(item)))
      plan_.conflicts.push_back(fmt::format("{} and {} would both be the file {}. Only one of them can be installed.",
                                            *clash, title, file_name));
    TRY(follow_dependencies(*chosen, summary));
    return {};
  }

  Result<std::optional<ProviderVersion>> choose_version(const Entry& entry, const ProjectSummary& summary,
                                                        ContentKind kind) {
    const std::string_view loader_label = loader_display_name(target_.loader);
    if (entry.version_id) {
      ProviderVersion version = TRY(catalogue_.version(entry.provider, entry.project_id, *entry.version_id));
      if (std::ranges::find(version.game_versions, target_.minecraft) == version.game_versions.end()) {
        plan_.warnings.push_back(
            fmt::format("{} {} does not list Minecraft {}.", summary.title, version.version_number, target_.minecraft));
      }
      if (!loader_compatible(kind, target_.loader, version.loaders)) {
        plan_.conflicts.push_back(fmt::format("{} {} is built for {} and cannot load on {}.", summary.title,
                                              version.version_number, fmt::join(version.loaders, "/"), loader_label));
        return std::optional<ProviderVersion>();
      }
      return std::optional(std::move(version));
    }
    const auto versions =
        TRY(catalogue_.versions(entry.provider, entry.project_id, target_.minecraft, loader_filter(kind, target_)));
    auto picked = pick_version(versions, kind, target_);
    if (!picked) {
      plan_.conflicts.push_back(
          fmt::format("{} has no version for Minecraft {} with {}.", summary.title, target_.minecraft, loader_label));
    }
    return picked;
  }

  void check_incompatible(const ProviderVersion& version, const Entry& entry, const ProjectSummary& summary) {
    for (const DepRef& dep : version.dependencies) {
      if (dep.kind != DepKind::incompatible) continue;
      if (const ContentItem* found = working_.enabled(dep.provider, dep.project_id)) {
        plan_.conflicts.push_back(fmt::format("{} declares it is incompatible with {}.", summary.title, found->title));
      }
    }
    for (const ContentItem* item : working_.declaring_incompatible(entry.provider, entry.project_id)) {
      plan_.conflicts.push_back(fmt::format("{} declares it is incompatible with {}.", item->title, summary.title));
    }
  }

  Result<void> follow_dependencies(const ProviderVersion& version, const ProjectSummary& summary) {
    for (const DepRef& dep : version.dependencies) {
      const bool required = dep.kind == DepKind::required;
      if (!required && dep.kind != DepKind::optional) continue;
      if (required || chosen_.contains(dep.project_id)) {
        queue_.push_back(Entry{dep.provider, dep.project_id, std::nullopt, std::nullopt, true, summary.title});
        continue;
      }
      if (working_.installed(dep.provider, dep.project_id)) continue;
      // The title only enriches the offer: without it the project id stands in.
      auto found = project(dep.provider, dep.project_id);
      plan_.optional.push_back(
          OptionalDependency{dep.provider, dep.project_id, found ? found->title : dep.project_id, summary.title});
    }
    return {};
  }

  const ResolverCatalogue& catalogue_;
  const ContentLock& current_;
  const ResolveTarget& target_;
  const std::set<std::string>& chosen_;
  WorkingItems working_;
  Plan plan_;
  std::deque<Entry> queue_;
  std::set<std::pair<Provider, std::string>> visited_;
  std::map<std::pair<Provider, std::string>, ProjectSummary> projects_;
};

}  // namespace

ResolverCatalogue provider_resolver_catalogue(ProviderClient client) {
  // The projects batch of the Modrinth client takes a core context: one holding the client's HTTP and addresses.
  auto core = std::make_shared<CoreContext>();
  core->http = client.http;
  core->endpoints = client.endpoints;
  auto shared = std::make_shared<const ProviderClient>(std::move(client));
  return ResolverCatalogue{
      .project = [shared](Provider provider, std::string_view id) -> Result<ProjectSummary> {
        ProjectInfo info = TRY(provider_project(*shared, provider, id));
        return ProjectSummary{std::move(info.title), std::move(info.slug), std::move(info.icon_url), info.kind};
      },
      .version =
          [shared](Provider provider, std::string_view project_id, std::string_view version_id) {
            return provider_version(*shared, provider, project_id, version_id);
          },
      .versions =
          [shared](Provider provider, std::string_view project_id, std::string_view minecraft,
                   std::string_view filter) {
            std::optional<std::string_view> loader;
            if (filter != "minecraft") loader = filter;
            return provider_versions(*shared, provider, project_id, minecraft, loader);
          },
      .projects_by_ids = [core](std::span<const std::string> ids) -> Result<std::map<std::string, ProjectSummary>> {
        std::map<std::string, ProjectSummary> out;
        for (auto& [id, brief] : TRY(modrinth_projects_by_ids(*core, ids))) {
          out.emplace(
              id, ProjectSummary{std::move(brief.title), std::move(brief.slug), std::move(brief.icon_url), brief.kind});
        }
        return out;
      },
  };
}

bool loader_compatible(ContentKind kind, Loader loader, std::span<const std::string> loaders) {
  switch (kind) {
    case ContentKind::resourcepack: return loaders.empty() || lists(loaders, {"minecraft"});
    case ContentKind::shaderpack: return loaders.empty() || lists(loaders, {"iris", "canvas", "vanilla", "optifine"});
    case ContentKind::mod:
      if (loader == Loader::fabric) return lists(loaders, {"fabric", "legacy-fabric"});
      return lists(loaders, {loader_name(loader)});
    case ContentKind::modpack: return lists(loaders, {loader_name(loader)});
  }
  return false;
}

std::optional<ProviderVersion> pick_version(std::span<const ProviderVersion> versions, ContentKind kind,
                                            const ResolveTarget& target) {
  const ProviderVersion* best = nullptr;
  for (const ProviderVersion& version : versions) {
    const bool lists_game = std::ranges::find(version.game_versions, target.minecraft) != version.game_versions.end() ||
                            (kind == ContentKind::shaderpack && version.game_versions.empty());
    if (!lists_game || !loader_compatible(kind, target.loader, version.loaders) || version.files.empty()) continue;
    if (best) {
      const int mine = channel(version.release_type);
      const int theirs = channel(best->release_type);
      if (mine > theirs || (mine == theirs && version.published < best->published)) continue;
    }
    best = &version;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::string loader_filter(ContentKind kind, const ResolveTarget& target) {
  if (kind == ContentKind::resourcepack || kind == ContentKind::shaderpack) return "minecraft";
  if (target.loader == Loader::fabric && is_legacy_minecraft(target.minecraft)) return "legacy-fabric";
  return std::string(loader_name(target.loader));
}

Result<ContentItem> plan_item(const ProviderVersion& version, const ProjectSummary& project, ContentKind kind,
                              Origin origin, std::int64_t now) {
  if (version.files.empty()) return fail(CoreError::invalid(fmt::format("{} has no files", project.title)));
  const auto primary = std::ranges::find_if(version.files, &ProviderFile::primary);
  const ProviderFile& file = primary != version.files.end() ? *primary : version.files.front();
  if (!file.sha1) {
    return fail(CoreError::invalid(fmt::format("{} publishes no SHA-1 for {}", project.title, file.file_name)));
  }
  if (file.file_name.find_first_of("/\\") != std::string::npos || file.file_name.find("..") != std::string::npos) {
    return fail(CoreError::invalid(fmt::format("unsafe file name {}", file.file_name)));
  }
  ContentItem item;
  item.provider = version.provider;
  item.kind = kind;
  item.project_id = version.project_id;
  item.version_id = version.version_id;
  item.slug = project.slug;
  item.title = project.title;
  item.version_name = version.version_number;
  item.file_name = file.file_name;
  item.sha1 = *file.sha1;
  item.sha512 = file.sha512;
  item.size = file.size;
  if (file.url) item.urls.push_back(*file.url);
  item.manual_url = version.manual_url;
  item.enabled = true;
  item.origin = origin;
  item.dependencies = version.dependencies;
  item.icon_url = project.icon_url;
  item.installed_at = now;
  return item;
}

std::string normalize_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

const ContentItem* find_copy_from_other_provider(const ContentLock& lock, Provider provider,
                                                 const ProjectSummary& project) {
  const std::string slug = normalize_name(project.slug);
  const std::string title = normalize_name(project.title);
  for (const ContentItem& item : lock.items)
    if (is_copy_from_other_provider(item, provider, slug, title)) return &item;
  return nullptr;
}

Result<Plan> resolve_requests(const ResolverCatalogue& catalogue, std::span<const Request> requests,
                              const ContentLock& current, const ResolveTarget& target,
                              const std::set<std::string>& chosen_optional) {
  return RequestWalk(catalogue, current, target, chosen_optional).run(requests);
}

namespace {

// The catalogue with the versions the update already fetched answered from memory, and a head start on the
// projects the resolution will ask for: each update's and its required dependencies', in one batch.
ResolverCatalogue primed(const ResolverCatalogue& base, const std::vector<ProviderVersion>& chosen) {
  using VersionKey = std::tuple<Provider, std::string, std::string>;
  auto versions = std::make_shared<std::map<VersionKey, ProviderVersion>>();
  std::vector<std::string> ids;
  for (const ProviderVersion& version : chosen) {
    versions->emplace(VersionKey{version.provider, version.project_id, version.version_id}, version);
    if (version.provider != Provider::modrinth) continue;
    ids.push_back(version.project_id);
    for (const DepRef& dep : version.dependencies)
      if (dep.provider == Provider::modrinth && dep.kind == DepKind::required) ids.push_back(dep.project_id);
  }
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  auto projects = std::make_shared<std::map<std::string, ProjectSummary>>();
  if (base.projects_by_ids && !ids.empty()) {
    // Only a head start: what it does not answer is fetched one by one.
    if (auto found = base.projects_by_ids(ids)) *projects = std::move(*found);
  }
  ResolverCatalogue out = base;
  out.project = [base, projects](Provider provider, std::string_view id) -> Result<ProjectSummary> {
    if (provider == Provider::modrinth)
      if (const auto found = projects->find(std::string(id)); found != projects->end()) return found->second;
    return base.project(provider, id);
  };
  out.version = [base, versions](Provider provider, std::string_view project,
                                 std::string_view id) -> Result<ProviderVersion> {
    const auto found = versions->find(VersionKey{provider, std::string(project), std::string(id)});
    if (found != versions->end()) return found->second;
    return base.version(provider, project, id);
  };
  return out;
}

}  // namespace

Result<Plan> build_update_plan(const ResolverCatalogue& catalogue, const ContentLock& current,
                               const ResolveTarget& target, const std::optional<std::vector<std::string>>& keys) {
  std::vector<std::string> warnings;
  std::vector<Request> requests;
  std::vector<ProviderVersion> chosen_versions;
  std::unordered_set<std::string> listed;
  if (keys) listed.insert(keys->begin(), keys->end());
  for (const ContentItem& item : current.items) {
    if (keys && !listed.contains(content_item_key(item))) continue;
    if (!item.project_id) continue;
    if (item.provider != Provider::modrinth && item.provider != Provider::curseforge) continue;
    if (item.origin == Origin::perf_stack) continue;
    if (item.pinned) {
      if (keys) warnings.push_back(fmt::format("{} is pinned; unpin it to update.", item.title));
      continue;
    }
    const auto versions =
        catalogue.versions(item.provider, *item.project_id, target.minecraft, loader_filter(item.kind, target));
    if (!versions) {
      warnings.push_back(fmt::format("Could not check {}: {}", item.title, versions.error().display()));
      continue;
    }
    auto chosen = pick_version(*versions, item.kind, target);
    if (!chosen || item.version_id == chosen->version_id) continue;
    std::string_view installed_published;
    if (item.version_id) {
      const auto found = std::ranges::find(*versions, *item.version_id, &ProviderVersion::version_id);
      if (found != versions->end()) installed_published = found->published;
    }
    if (chosen->published <= installed_published) continue;
    requests.push_back(Request{item.provider, *item.project_id, chosen->version_id, item.kind});
    chosen_versions.push_back(std::move(*chosen));
  }
  Plan plan = TRY(resolve_requests(primed(catalogue, chosen_versions), requests, current, target, {}));
  // A new version replaces the file, not the player's choice: a disabled item stays disabled. The first current
  // item of the project and kind decides.
  std::map<std::tuple<Provider, std::string, ContentKind>, bool> enabled_before;
  for (const ContentItem& c : current.items)
    if (c.project_id) enabled_before.emplace(std::tuple{c.provider, *c.project_id, c.kind}, c.enabled);
  for (ContentItem& item : plan.target.items) {
    if (!item.project_id) continue;
    const auto old = enabled_before.find(std::tuple{item.provider, *item.project_id, item.kind});
    if (old != enabled_before.end() && !old->second) item.enabled = false;
  }
  plan.changes = plan_changes(current, plan.target);
  plan.optional.clear();
  std::ranges::move(warnings, std::back_inserter(plan.warnings));
  return plan;
}

}  // namespace kavro
