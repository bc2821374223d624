// The content apply engine: makes an instance's content files match a target lock (store, game folder, history,
// journal) and records that lock as the instance's .kavro/content.json; and the replay, or the discard, of a journal
// an interrupted apply left behind.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/error.hpp"
#include "core/content/apply_summary.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;
class CancelToken;
class EarlyDownloads;
class InstanceClaim;
class ProgressReporter;

// Runs under the caller's claim of the instance (invalid "the claim is not this instance's" when it is another's,
// before anything is read). In this order: fetch what neither the store nor the game folder has (an item with no
// address and no copy ends the apply with the "distribution_blocked" error before anything is written), snapshot
// the current lock (not while a journal is pending, nor for the reason "verify"), write the journal, wait until
// every download of the change is in the store and verified, then place, rename and delete files, fill missing mod
// identity, write content.json, delete the journal; the downloads into the store start before the snapshot and run
// alongside. A target whose file names or SHA-1s cannot become paths is refused (kind invalid) before anything
// happens. A failure or cancellation before the placing leaves the game folder as it was (the store keeps what
// arrived) and the journal; files already changed when an error or a cancellation ends the placing stay changed,
// and so does the journal. Downloads go through the context's HTTP client; the jars that need reading for their
// identity are read on a thread of their own as they arrive. The snapshot and the journal are dated by the context's
// clock.
Result<ApplySummary> apply_content(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                   ContentLock target, std::string_view reason, const CancelToken& cancel,
                                   ProgressReporter& progress, std::size_t download_limit);

// What a caller that builds a whole new instance may ask of an apply beyond the plain one.
struct ApplyOptions {
  // Whether an instance whose lock was never written gets a snapshot of that empty lock. An instance made from a
  // pack has nothing to roll back to before its pack.
  bool snapshot_new_instance = true;
  // Run on the target once its downloads are done, before the summary and the lock are made (never when the apply
  // ends earlier); the journal keeps the target as handed in. It may change what items say about themselves (ids,
  // titles, dependencies), never their kind, file name, digest or enabled state.
  std::function<void(ContentLock&)> complete_target;
  // Downloads into the store started before this apply: items whose store copy they bring are neither looked for
  // in the game folder nor fetched again, and the apply waits for them all where it would have downloaded.
  EarlyDownloads* early = nullptr;
  // Whether each downloaded file is placed (a hard link, else place_atomic) as soon as it is in the store, while the
  // others still download. Only for an instance with nothing playable yet (a brand-new pack instance): a failure
  // part-way leaves part of the change placed.
  bool place_on_arrival = false;
};

// As apply_content, with the options.
Result<ApplySummary> apply_content(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                   ContentLock target, std::string_view reason, const CancelToken& cancel,
                                   ProgressReporter& progress, std::size_t download_limit, const ApplyOptions& options);

// Runs the journal's change again through apply_content (download limit 8). None when there is no journal: then
// no file is read or written. A journal that cannot be read stays on disk.
Result<std::optional<ApplySummary>> replay_journal(const CoreContext& context, const InstanceClaim& claim,
                                                   const InstanceDir& dir, const CancelToken& cancel,
                                                   ProgressReporter& progress);

// Puts the game folder back as the instance's lock says after a change that did not finish (its journal pending),
// under the caller's claim (invalid when it is another's): the lock's files in place, renamed back or placed again
// from the store; then the files of the journal's target that no lock item's path has, where they still hold that
// item's bytes, are deleted; then the journal is deleted. Nothing to do without a journal. Every lock file is found
// before one is touched: when one is neither in the game folder nor in the store, the call ends (conflict, naming
// the titles) with nothing changed. A journal that cannot be read only stops the deleting. Errors part-way (io) leave
// the journal, so the call can run again, as can the replay.
Result<void> discard_pending_change(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir);

// The summary as a generic value: its keys in ascending byte order.
json::Value serialize_apply_summary(const ApplySummary& summary);

}  // namespace kavro
