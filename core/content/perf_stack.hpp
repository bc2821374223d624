// Merging a performance manifest's mods into a content lock as items of origin perf_stack, chosen by profile and
// kept out where the player's own content already provides a mod or a manifest conflict rules it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/content/content.hpp"
#include "core/content/perf_manifest.hpp"

namespace kavro {

struct PerfSkip {
  std::string title;
  std::string reason;
  bool operator==(const PerfSkip&) const = default;
};

constexpr auto json_record(json::Of<PerfSkip>) {
  using json::field;
  return json::record("PerfSkip", field("title", &PerfSkip::title), field("reason", &PerfSkip::reason));
}

// What a merge added (titles, manifest order) and left out for a reason the player should see.
struct PerfMerge {
  std::vector<std::string> added;
  std::vector<PerfSkip> skipped;
  bool operator==(const PerfMerge&) const = default;
};

constexpr auto json_record(json::Of<PerfMerge>) {
  using json::field;
  return json::record("PerfMerge", field("added", &PerfMerge::added), field("skipped", &PerfMerge::skipped));
}

// The content item of one manifest mod: enabled, not pinned, origin perf_stack, installed at `installed_at`.
ContentItem perf_mod_content_item(const PerfMod& mod, std::int64_t installed_at);

// (mod id, item title) of every enabled item whose origin is not perf_stack, items in lock order.
std::vector<std::pair<std::string, std::string>> installed_mod_ids(const std::vector<ContentItem>& items);

// Adds the manifest's mods of the wanted profiles to the lock (upserted, at the end, in manifest order): a mod
// replaced by a wanted profile is left out silently; a mod whose Fabric id the player's content provides, or
// that an active conflict names (itself, or a mod it depends on), is skipped with its reason. The working values
// are taken before the first addition, so the stack's own mods never block one another. Never fails.
PerfMerge merge_perf_stack(ContentLock& lock, const PerfManifest& manifest, const std::vector<std::string>& profiles,
                           std::int64_t installed_at);

// Why a stack item cannot be installed from the data it carries, or none: values the manifest does not know
// (empty file name, address or SHA-1, size 0) and values that cannot become a path or a hash check (a file name
// that is not one safe component, a SHA-1 of other than 40 or a SHA-512 of other than 128 hexadecimal digits).
std::optional<std::string> perf_stack_item_problem(const ContentItem& item);

// Takes out of the list every perf_stack item with a problem and answers them as skips ("unavailable: {}").
std::vector<PerfSkip> drop_unavailable_perf_items(std::vector<ContentItem>& items);

}  // namespace kavro
