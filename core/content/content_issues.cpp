#include "core/content/content_issues.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "core/base/text.hpp"
#include "core/content/content.hpp"
#include "core/content/version_range.hpp"
#include "core/json/json_record.hpp"

namespace kavro {
namespace {

// Dependencies on the game, Java and the loader are the loader's business, not content problems.
constexpr std::array<std::string_view, 5> platform_ids = {"java", "minecraft", "fabricloader", "quilt_loader",
                                                          "fabric-loader"};

bool provides(const ContentItem& mod, std::string_view id) {
  return std::ranges::find(mod.mod_ids, id) != mod.mod_ids.end();
}

// Titles of the items that share a key, for every key held by two or more; keys in ascending byte order.
template <class Issue, class KeyOf>
void add_duplicates(std::vector<ContentIssue>& issues, const std::vector<const ContentItem*>& items, KeyOf key_of) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const ContentItem* item : items)
    if (const std::string* key = key_of(*item)) groups[*key].push_back(item->title);
  for (auto& [key, titles] : groups)
    if (titles.size() >= 2) issues.push_back(Issue{key, std::move(titles)});
}

// Each provided id with the version of the earliest enabled mod that lists it: its mod_version when the id is
// that mod's own (first) id, none when it is a further one.
using ProviderTable = std::map<std::string, std::optional<std::string>, std::less<>>;

ProviderTable provider_table(const std::vector<const ContentItem*>& mods) {
  ProviderTable table;
  for (const ContentItem* mod : mods)
    for (std::size_t i = 0; i < mod->mod_ids.size(); ++i)
      table.try_emplace(mod->mod_ids[i], i == 0 ? mod->mod_version : std::nullopt);
  return table;
}

void add_dependency_issues(std::vector<ContentIssue>& issues, const ContentItem& mod, const ProviderTable& table) {
  for (const auto& [id, requirement] : mod.depends) {
    if (std::ranges::find(platform_ids, id) != platform_ids.end()) continue;
    const auto provider = table.find(id);
    if (provider == table.end()) {
      issues.push_back(issue::MissingDependency{mod.title, id, requirement});
    } else if (provider->second && version_matches(requirement, *provider->second) == RangeMatch::no) {
      issues.push_back(issue::WrongDependencyVersion{mod.title, id, requirement, *provider->second});
    }
  }
}

void add_breaks_issues(std::vector<ContentIssue>& issues, const ContentItem& mod, const ProviderTable& table,
                       const std::vector<const ContentItem*>& mods) {
  for (const auto& [id, requirement] : mod.breaks) {
    const auto provider = table.find(id);
    if (provider == table.end()) continue;
    const bool conflict = provider->second ? version_matches(requirement, *provider->second) == RangeMatch::yes
                                           : trim_white_space(requirement) == "*";
    if (!conflict || provides(mod, id)) continue;
    const auto other = std::ranges::find_if(mods, [&](const ContentItem* m) { return provides(*m, id); });
    issues.push_back(issue::Breaks{mod.title, (*other)->title});
  }
}

void write_field(json::Writer& writer, std::string_view key, std::string_view value) {
  writer.key(key);
  writer.string(value);
}

void write_field(json::Writer& writer, std::string_view key, const std::vector<std::string>& values) {
  writer.key(key);
  writer.begin_array();
  for (const std::string& value : values) writer.string(value);
  writer.end_array();
}

void write_fields(json::Writer& writer, const issue::DuplicateModId& i) {
  write_field(writer, "mod_id", i.mod_id);
  write_field(writer, "items", i.items);
}
void write_fields(json::Writer& writer, const issue::DuplicateFile& i) {
  write_field(writer, "sha1", i.sha1);
  write_field(writer, "items", i.items);
}
void write_fields(json::Writer& writer, const issue::MissingDependency& i) {
  write_field(writer, "item", i.item);
  write_field(writer, "dependency", i.dependency);
  write_field(writer, "requirement", i.requirement);
}
void write_fields(json::Writer& writer, const issue::WrongDependencyVersion& i) {
  write_field(writer, "item", i.item);
  write_field(writer, "dependency", i.dependency);
  write_field(writer, "requirement", i.requirement);
  write_field(writer, "found", i.found);
}
void write_fields(json::Writer& writer, const issue::Breaks& i) {
  write_field(writer, "item", i.item);
  write_field(writer, "other", i.other);
}
void write_fields(json::Writer& writer, const issue::NeedsReview& i) {
  write_field(writer, "item", i.item);
  write_field(writer, "reason", i.reason);
}

}  // namespace

std::string_view issue_type(const ContentIssue& issue) {
  constexpr std::array<std::string_view, std::variant_size_v<ContentIssue>> names = {
      "duplicate_mod_id", "duplicate_file", "missing_dependency", "wrong_dependency_version", "breaks", "needs_review"};
  return names[issue.index()];
}

std::vector<ContentIssue> find_issues(const ContentLock& lock) {
  std::vector<const ContentItem*> enabled;
  std::vector<const ContentItem*> mods;
  for (const ContentItem& item : lock.items) {
    if (!item.enabled) continue;
    enabled.push_back(&item);
    if (item.kind == ContentKind::mod) mods.push_back(&item);
  }

  std::vector<ContentIssue> issues;
  add_duplicates<issue::DuplicateModId>(
      issues, mods, [](const ContentItem& mod) { return mod.mod_ids.empty() ? nullptr : &mod.mod_ids.front(); });
  add_duplicates<issue::DuplicateFile>(issues, enabled, [](const ContentItem& item) { return &item.sha1; });

  const ProviderTable table = provider_table(mods);
  for (const ContentItem* mod : mods) {
    add_dependency_issues(issues, *mod, table);
    add_breaks_issues(issues, *mod, table, mods);
    if (mod->review) issues.push_back(issue::NeedsReview{mod->title, *mod->review});
  }
  return issues;
}

void serialize_issue(json::Writer& writer, const ContentIssue& issue) {
  writer.begin_object();
  write_field(writer, "type", issue_type(issue));
  std::visit([&](const auto& variant) { write_fields(writer, variant); }, issue);
  writer.end_object();
}

std::string issue_json(const ContentIssue& issue) {
  std::string out;
  json::CompactWriter writer(out);
  serialize_issue(writer, issue);
  return out;
}

}  // namespace kavro
