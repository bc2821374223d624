#include "core/content/plan_fix.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <ranges>

#include "core/content/content_issues.hpp"

namespace kavro {

namespace {

constexpr int kMaxPasses = 16;

int origin_precedence(Origin origin) {
  switch (origin) {
    case Origin::companion: return 0;
    case Origin::user: return 1;
    case Origin::modpack: return 2;
    case Origin::perf_stack: return 3;
    case Origin::dependency: return 4;
  }
  return 5;
}

bool can_disable(const ContentItem& item) {
  return item.enabled && item.kind == ContentKind::mod && item.origin != Origin::companion;
}

struct Fixer {
  ContentLock& lock;
  std::vector<std::string>& warnings;

  bool disable_titled(std::string_view title, std::string message) {
    const auto found = std::ranges::find_if(
        lock.items, [&](const ContentItem& item) { return can_disable(item) && item.title == title; });
    if (found == lock.items.end()) return false;
    found->enabled = false;
    warnings.push_back(std::move(message));
    return true;
  }

  bool operator()(const issue::DuplicateModId& issue) {
    std::vector<ContentItem*> group;
    for (ContentItem& item : lock.items) {
      if (item.enabled && std::ranges::find(issue.items, item.title) != issue.items.end()) group.push_back(&item);
    }
    if (group.size() < 2) return false;
    std::ranges::stable_sort(group, {}, [](const ContentItem* item) { return origin_precedence(item->origin); });
    bool changed = false;
    for (ContentItem* member : group | std::views::drop(1)) {
      if (member->kind != ContentKind::mod || member->origin == Origin::companion) continue;
      member->enabled = false;
      warnings.push_back(
          fmt::format("Disable {}: {} already provides the same mod.", member->title, group.front()->title));
      changed = true;
    }
    return changed;
  }

  bool operator()(const issue::DuplicateFile& issue) {
    std::vector<std::size_t> later;
    bool first_seen = false;
    for (std::size_t i = 0; i < lock.items.size(); ++i) {
      const ContentItem& item = lock.items[i];
      if (!item.enabled || item.sha1 != issue.sha1) continue;
      if (first_seen) later.push_back(i);
      first_seen = true;
    }
    for (std::size_t i : later) warnings.push_back(fmt::format("Remove the second copy of {}.", lock.items[i].title));
    for (std::size_t i : later | std::views::reverse)
      lock.items.erase(lock.items.begin() + static_cast<std::ptrdiff_t>(i));
    return !later.empty();
  }

  bool operator()(const issue::MissingDependency& issue) {
    return disable_titled(
        issue.item, fmt::format("Disable {}: it needs {}, which is not installed.", issue.item, issue.dependency));
  }

  bool operator()(const issue::WrongDependencyVersion& issue) {
    return disable_titled(issue.item, fmt::format("Disable {}: it needs {} {}, but {} is installed.", issue.item,
                                                  issue.dependency, issue.requirement, issue.found));
  }

  bool operator()(const issue::Breaks& issue) {
    return disable_titled(issue.item, fmt::format("Disable {}: it does not work with {}.", issue.item, issue.other));
  }

  bool operator()(const issue::NeedsReview&) { return false; }
};

}  // namespace

Plan build_fix_plan(const ContentLock& lock) {
  ContentLock working = lock;
  std::vector<std::string> warnings;
  Fixer fixer{working, warnings};
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool changed = false;
    for (const ContentIssue& issue : find_issues(working)) changed = std::visit(fixer, issue) || changed;
    if (!changed) break;
  }
  return plan_without_downloads(lock, std::move(working), std::move(warnings));
}

}  // namespace kavro
