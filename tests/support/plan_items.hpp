// Content items for plan tests: each field a test cares about named, the rest plain.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/content/plan.hpp"

namespace kavro::test {

// Describes one content item by the fields a test cares about; plan_item_of turns it into a
// ContentItem, and lock_of does so for a whole list. Designated initialisers must follow the
// declaration order, so moving a field breaks callers that use them.
struct ItemSpec {
  std::string title;
  std::optional<std::string> project_id{};  // none: a local file
  Origin origin = Origin::user;
  bool enabled = true;
  std::vector<DepRef> dependencies{};
  std::vector<std::string> mod_ids{};
  std::map<std::string, std::string> depends{};
  std::string sha1{};  // empty: made from the title
  Provider provider = Provider::modrinth;
  ContentKind kind = ContentKind::mod;
  std::uint64_t size = 100;
  bool pinned = false;
  std::map<std::string, std::string> breaks{};
  std::string version_name = "1.0";
};

inline ContentItem plan_item_of(const ItemSpec& spec) {
  ContentItem item;
  // Without a project id the item is local, whatever provider the spec names.
  item.provider = spec.project_id ? spec.provider : Provider::local;
  item.kind = spec.kind;
  item.project_id = spec.project_id;
  item.title = spec.title;
  item.version_name = spec.version_name;
  item.file_name = spec.title + ".jar";
  // The title "Sodium" gives the file Sodium.jar and the hash "sha-Sodium", so two specs with the
  // same title share both unless sha1 is set.
  item.sha1 = spec.sha1.empty() ? "sha-" + spec.title : spec.sha1;
  item.size = spec.size;
  item.enabled = spec.enabled;
  item.pinned = spec.pinned;
  item.origin = spec.origin;
  item.dependencies = spec.dependencies;
  item.mod_ids = spec.mod_ids;
  // Fixed, and independent of version_name: a spec with another version name still has mod version
  // 1.0.
  item.mod_version = "1.0";
  item.depends = spec.depends;
  item.breaks = spec.breaks;
  return item;
}

inline ContentLock lock_of(const std::vector<ItemSpec>& specs) {
  ContentLock lock;
  // Order and duplicates are kept as given.
  for (const ItemSpec& spec : specs) lock.items.push_back(plan_item_of(spec));
  return lock;
}

inline DepRef requires_project(std::string project_id, DepKind kind = DepKind::required,
                               Provider provider = Provider::modrinth) {
  return DepRef{provider, std::move(project_id), std::nullopt, kind};
}

// Titles come out in lock order, so a comparison with a list also checks the order.
inline std::vector<std::string> titles(const ContentLock& lock) {
  std::vector<std::string> out;
  for (const ContentItem& item : lock.items) out.push_back(item.title);
  return out;
}

}  // namespace kavro::test
