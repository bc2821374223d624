#include "core/content/perf_stack.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/base/sanitize.hpp"
#include "core/content/jar_metadata.hpp"

namespace kavro {

namespace {

DepKind dep_kind(std::string_view kind) {
  if (kind == "required") return DepKind::required;
  if (kind == "embedded") return DepKind::embedded;
  if (kind == "incompatible") return DepKind::incompatible;
  return DepKind::optional;
}

std::map<std::string, std::string> flatten(const std::map<std::string, json::Value>& requirements) {
  std::map<std::string, std::string> out;
  for (const auto& [id, value] : requirements) out.emplace_hint(out.end(), id, join_version_predicates(value));
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_hex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

struct ActiveConflict {
  const Conflict* conflict;
  std::string installed_title;
};

}  // namespace

ContentItem perf_mod_content_item(const PerfMod& mod, std::int64_t installed_at) {
  ContentItem item;
  item.provider = Provider::modrinth;
  item.kind = ContentKind::mod;
  item.project_id = mod.project_id;
  item.version_id = mod.version_id;
  item.slug = mod.slug;
  item.title = mod.title;
  item.version_name = mod.version_number;
  item.file_name = mod.file_name;
  item.sha1 = mod.sha1;
  item.sha512 = mod.sha512;
  item.size = mod.size;
  item.urls = {mod.url};
  item.enabled = true;
  item.pinned = false;
  item.origin = Origin::perf_stack;
  for (const PerfDep& dep : mod.dependencies)
    item.dependencies.push_back(DepRef{Provider::modrinth, dep.project_id, dep.version_id, dep_kind(dep.kind)});
  item.mod_ids.push_back(mod.fabric.mod_id);
  item.mod_ids.insert(item.mod_ids.end(), mod.fabric.provides.begin(), mod.fabric.provides.end());
  item.depends = flatten(mod.fabric.depends);
  item.breaks = flatten(mod.fabric.breaks);
  item.icon_url = mod.icon_url;
  item.installed_at = installed_at;
  return item;
}

std::vector<std::pair<std::string, std::string>> installed_mod_ids(const std::vector<ContentItem>& items) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const ContentItem& item : items) {
    if (!item.enabled || item.origin == Origin::perf_stack) continue;
    for (const std::string& id : item.mod_ids) pairs.emplace_back(id, item.title);
  }
  return pairs;
}

PerfMerge merge_perf_stack(ContentLock& lock, const PerfManifest& manifest, const std::vector<std::string>& profiles,
                           std::int64_t installed_at) {
  const auto installed = installed_mod_ids(lock.items);
  const auto provider_of = [&](std::string_view id) -> const std::string* {
    for (const auto& [mod_id, title] : installed)
      if (mod_id == id) return &title;
    return nullptr;
  };

  std::vector<ActiveConflict> active;
  for (const Conflict& conflict : manifest.conflicts) {
    for (const auto& [mod_id, title] : installed) {
      if (!contains(conflict.mod_ids, mod_id)) continue;
      active.push_back({&conflict, title});
      break;
    }
  }
  std::vector<std::string> replaced;
  for (const std::string& profile : profiles)
    if (auto found = manifest.replaces.find(profile); found != manifest.replaces.end())
      replaced.insert(replaced.end(), found->second.begin(), found->second.end());

  // The Fabric id of the first manifest mod with a slug: what a conflict's `with` names among dependencies.
  const auto fabric_id_of = [&](std::string_view slug) -> const std::string* {
    for (const PerfMod& mod : manifest.mods)
      if (mod.slug == slug) return &mod.fabric.mod_id;
    return nullptr;
  };

  PerfMerge merge;
  for (const PerfMod& mod : manifest.mods) {
    if (!contains(profiles, mod.profile) || contains(replaced, mod.slug)) continue;
    if (const std::string* title = provider_of(mod.fabric.mod_id)) {
      merge.skipped.push_back({mod.title, fmt::format("already provided by {}", *title)});
      continue;
    }
    const ActiveConflict* blocking = nullptr;
    for (const ActiveConflict& conflict : active) {
      if (!conflict.conflict->with) continue;
      const std::string& with = *conflict.conflict->with;
      const std::string* with_id = fabric_id_of(with);
      if (mod.slug == with || (with_id && mod.fabric.depends.contains(*with_id))) {
        blocking = &conflict;
        break;
      }
    }
    if (blocking) {
      merge.skipped.push_back(
          {mod.title, fmt::format("conflicts with {}: {}", blocking->installed_title, blocking->conflict->reason)});
      continue;
    }
    upsert_content_item(lock.items, perf_mod_content_item(mod, installed_at));
    merge.added.push_back(mod.title);
  }
  return merge;
}

std::optional<std::string> perf_stack_item_problem(const ContentItem& item) {
  std::vector<std::string_view> unknown;
  if (item.file_name.empty()) unknown.push_back("file name");
  if (item.urls.empty() || item.urls.front().empty()) unknown.push_back("download address");
  if (item.size == 0) unknown.push_back("size");
  if (item.sha1.empty()) unknown.push_back("SHA-1");
  if (!item.sha512 || item.sha512->empty()) unknown.push_back("SHA-512");
  if (!unknown.empty()) return fmt::format("the manifest does not give its {}", fmt::join(unknown, ", "));
  if (!is_safe_component(item.file_name)) return fmt::format("unusable file name \"{}\"", item.file_name);
  if (!is_sha1_hex(item.sha1)) return fmt::format("unusable SHA-1 \"{}\"", item.sha1);
  if (!is_hex(*item.sha512, 128)) return fmt::format("unusable SHA-512 \"{}\"", *item.sha512);
  return std::nullopt;
}

std::vector<PerfSkip> drop_unavailable_perf_items(std::vector<ContentItem>& items) {
  std::vector<PerfSkip> dropped;
  std::erase_if(items, [&](const ContentItem& item) {
    if (item.origin != Origin::perf_stack) return false;
    auto problem = perf_stack_item_problem(item);
    if (!problem) return false;
    dropped.push_back({item.title, fmt::format("unavailable: {}", *problem)});
    return true;
  });
  return dropped;
}

}  // namespace kavro
