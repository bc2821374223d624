#include "core/content/plan_remove.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace kavro {

namespace {

bool provides(const std::vector<ContentItem>& items, std::string_view mod_id) {
  return std::ranges::any_of(items, [&](const ContentItem& item) {
    return item.enabled && std::ranges::find(item.mod_ids, mod_id) != item.mod_ids.end();
  });
}

bool depends_on(const ContentItem& item, const ContentItem& removed, const std::vector<ContentItem>& items) {
  if (!item.enabled) return false;
  if (removed.project_id) {
    const bool by_project = std::ranges::any_of(item.dependencies, [&](const DepRef& dep) {
      return dep.kind == DepKind::required && dep.provider == removed.provider && dep.project_id == *removed.project_id;
    });
    if (by_project) return true;
  }
  return std::ranges::any_of(item.depends, [&](const auto& entry) {
    return std::ranges::find(removed.mod_ids, entry.first) != removed.mod_ids.end() && !provides(items, entry.first);
  });
}

// Removes the first item of origin dependency that no required catalogue entry names; false when there is none.
bool prune_one(std::vector<ContentItem>& items) {
  std::set<std::pair<Provider, std::string_view>> needed;
  for (const ContentItem& item : items) {
    for (const DepRef& dep : item.dependencies) {
      if (dep.kind == DepKind::required) needed.emplace(dep.provider, dep.project_id);
    }
  }
  const auto orphan = std::ranges::find_if(items, [&](const ContentItem& item) {
    return item.origin == Origin::dependency &&
           (!item.project_id || !needed.contains({item.provider, std::string_view(*item.project_id)}));
  });
  if (orphan == items.end()) return false;
  items.erase(orphan);
  return true;
}

}  // namespace

Result<Plan> build_remove_plan(const ContentLock& lock, std::string_view key, bool prune) {
  ContentLock working = lock;
  std::vector<std::string> warnings;
  auto taken = take_content_item(working.items, key);
  if (!taken) return fail(CoreError::invalid(fmt::format("{} is not installed", key)));
  std::vector<ContentItem> stack{std::move(*taken)};
  while (!stack.empty()) {
    const ContentItem removed = std::move(stack.back());
    stack.pop_back();
    std::vector<std::string> dependants;
    for (const ContentItem& item : working.items) {
      if (depends_on(item, removed, working.items)) dependants.push_back(content_item_key(item));
    }
    for (const std::string& dependant : dependants) {
      const auto found = std::ranges::find_if(
          working.items, [&](const ContentItem& item) { return content_item_key(item) == dependant; });
      if (found == working.items.end()) continue;
      if (found->origin == Origin::companion) {
        warnings.push_back(fmt::format("{} needs {}; Kavro Client features may not load until it is added back.",
                                       found->title, removed.title));
        continue;
      }
      warnings.push_back(fmt::format("Also removing {} because it needs {}.", found->title, removed.title));
      stack.push_back(std::move(*found));
      working.items.erase(found);
    }
  }
  if (prune) {
    while (prune_one(working.items)) {
    }
  }
  return plan_without_downloads(lock, std::move(working), std::move(warnings));
}

}  // namespace kavro
