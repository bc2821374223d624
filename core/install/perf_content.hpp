// The performance content stage of a Fabric install: the instance's performance stack (from the built-in manifest
// of its game version, with the files it does not know looked up in the catalogue and without any mod whose
// requirement is left out, else a fixed list of performance mods resolved from the catalogue), its companion mod and
// the Fabric API that needs, one apply, and after a catalogue fill the disabling of the stack mods that do not work
// together. The lock is changed in memory; only apply_content writes files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/content/apply_summary.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_dir.hpp"

namespace kavro {

struct CoreContext;
struct Instance;
struct ResolverCatalogue;
class CancelToken;
class InstanceClaim;
class ProgressReporter;

// The Modrinth projects a game version without a performance manifest gets, resolved in this order.
inline constexpr std::array<std::string_view, 10> kFallbackPerfSlugs = {
    "fabric-api",    "sodium",      "lithium",      "ferrite-core",          "immediatelyfast",
    "entityculling", "moreculling", "sodium-extra", "reeses-sodium-options", "modmenu"};

inline constexpr std::string_view kAutoDisabledReview =
    "Disabled automatically: not compatible with the other performance mods for this version";

// One entry of a lock's fingerprint: what tells whether the stage changed the lock.
struct LockEntry {
  std::string key;  // content_item_key
  std::string sha1;
  bool enabled = false;
  bool operator==(const LockEntry&) const = default;
};

// One entry per item, in lock order. Pure.
std::vector<LockEntry> lock_fingerprint(const std::vector<ContentItem>& items);

// Resolves the Modrinth project (by slug, newest fitting version, required dependencies, no optional ones) for the
// instance's game version and loader against the lock, and on success puts the plan's lock in its place: items
// new to the lock get `origin`, items already there keep theirs. False, with the lock untouched, when the
// resolution fails or plans a conflict or a manual download. Never fails.
[[nodiscard]] bool add_project_to_lock(const ResolverCatalogue& catalogue, const Instance& instance, ContentLock& lock,
                                       std::string_view slug, Origin origin, std::int64_t now);

// The whole stage for a Fabric instance (see the header comment), resolving through `catalogue`. After a catalogue
// fill, the stack mods that break another or miss a dependency (or its version) are disabled with a review note,
// again until none is left that the disabled ones leave short, and applied once more. Returns the summary of the
// first apply, whose history reason names what it changes ("install performance stack", "remove performance stack",
// "install companion mod", "remove companion mod"; "verify" when nothing). The fill stops at the first project that
// finds the catalogue unreachable. Fails with the error of reading the lock, loading the manifest, storing the
// companion jar or either apply, or kind cancelled when the token fires between resolutions; before the first apply
// nothing is written. A failing second apply leaves the first one's change in place.
Result<ApplySummary> ensure_performance_content(const CoreContext& context, const InstanceClaim& claim,
                                                const InstanceDir& dir, const Instance& instance,
                                                const ResolverCatalogue& catalogue, const CancelToken& cancel,
                                                ProgressReporter& progress);

// The same over the context's HTTP client and catalogue addresses.
Result<ApplySummary> ensure_performance_content(const CoreContext& context, const InstanceClaim& claim,
                                                const InstanceDir& dir, const Instance& instance,
                                                const CancelToken& cancel, ProgressReporter& progress);

}  // namespace kavro
