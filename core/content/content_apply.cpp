#include "core/content/content_apply.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/content/history.hpp"
#include "core/content/jar_metadata.hpp"
#include "core/content/journal.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/json/json_record.hpp"
#include "core/net/download.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// The in-flight limit a replay downloads with.
constexpr std::size_t kReplayDownloadLimit = 8;

bool verifies(const ContentItem& item, const fs::path& path) {
  return verify_file_hash(ExpectedHash{HashAlgo::sha1, item.sha1}, path);
}

// The store copy counts when its length is the item's (any length for a size of 0) and its SHA-1 is right.
bool store_copy_current(const ContentItem& item, const fs::path& store) {
  std::error_code error;
  const std::uintmax_t length = fs::file_size(store, error);
  if (error || (item.size != 0 && length != item.size)) return false;
  return verifies(item, store);
}

// A mod whose ids or version the lock does not know: its jar says them.
bool lacks_identity(const ContentItem& item) {
  return item.kind == ContentKind::mod && (item.mod_ids.empty() || !item.mod_version);
}

// The item's file as it lies with its enabled state inverted.
fs::path other_form(const ContentItem& item) {
  ContentItem flipped;
  flipped.kind = item.kind;
  flipped.file_name = item.file_name;
  flipped.enabled = !item.enabled;
  return installed_path(flipped);
}

// Whether the instance's lock file is there, or might be (it cannot be looked at).
bool lock_written(const InstanceDir& dir) {
  std::error_code error;
  return fs::symlink_status(dir.content_lock(), error).type() != fs::file_type::not_found;
}

std::string join_titles(const std::vector<std::string>& titles) {
  std::string joined;
  for (const std::string& title : titles) {
    if (!joined.empty()) joined += ", ";
    joined += title;
  }
  return joined;
}

}  // namespace

Result<ApplySummary> apply_content(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                   ContentLock target, std::string_view reason, const CancelToken& cancel,
                                   ProgressReporter& progress, std::size_t download_limit) {
  return apply_content(context, claim, dir, std::move(target), reason, cancel, progress, download_limit,
                       ApplyOptions{});
}

Result<ApplySummary> apply_content(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                   ContentLock target, std::string_view reason, const CancelToken& cancel,
                                   ProgressReporter& progress, std::size_t download_limit,
                                   const ApplyOptions& options) {
  if (claim.id() != dir.id()) return fail(CoreError::invalid("the claim is not this instance's"));
  const Clock& clock = *context.clock;
  const fs::path game = dir.game();
  // A lock is a file anyone may write: its names become paths only once they are known to be plain.
  for (const ContentItem& item : target.items)
    if (auto problem = content_item_names_problem(item)) return fail(CoreError::invalid(std::move(*problem)));
  const ContentLock current = TRY(read_content_lock(dir));

  // What the store lacks comes from the game folder when a copy there is right, else from the item's addresses.
  std::vector<DownloadItem> downloads;
  // The items each download brings, by store path: they are placed as soon as their file is in the store.
  std::unordered_map<std::string, std::vector<std::size_t>> placed_after;
  std::unordered_map<std::string, std::size_t> items_per_path;
  for (const ContentItem& item : target.items) ++items_per_path[installed_path(item).string()];
  std::vector<std::string> manual;
  for (std::size_t index = 0; index < target.items.size(); ++index) {
    const ContentItem& item = target.items[index];
    const fs::path store = store_path(context.home, item.sha1);
    if (store_copy_current(item, store)) continue;
    // The file of an item being enabled or disabled lies under its other form: it counts as a copy too.
    const fs::path installed = game / installed_path(item);
    const fs::path other = game / other_form(item);
    if (verifies(item, installed)) {
      TRY(copy_atomic(installed, store, part_path(store)));
    } else if (verifies(item, other)) {
      TRY(copy_atomic(other, store, part_path(store)));
    } else if (item.urls.empty()) {
      manual.push_back(item.title);
    } else {
      // Two items for one game path are placed in list order, after the downloads.
      if (items_per_path[installed_path(item).string()] == 1) placed_after[store.string()].push_back(index);
      downloads.push_back(DownloadItem{item.urls, store,
                                       item.size == 0 ? std::nullopt : std::optional<std::uint64_t>(item.size),
                                       ExpectedHash{HashAlgo::sha1, item.sha1}});
    }
  }
  if (!manual.empty())
    return fail(CoreError::provider("curseforge", fmt::format("manual download required for: {}", join_titles(manual)),
                                    ProviderErrorCode::distribution_blocked));

  if (!journal_pending(dir) && reason != "verify" && (options.snapshot_new_instance || lock_written(dir)))
    TRY(write_history_snapshot(dir, reason, clock));
  const auto started_at = unix_seconds(clock);
  TRY(write_journal(dir, Journal{std::string(reason), started_at, target}));

  // Each download is placed in the game folder as it completes, on the download's thread; each index is written
  // by one call only, and read after download_all has joined its threads.
  // The jar of a mod without identity is read there too, while the file is still in the page cache.
  std::vector<char> placed(target.items.size(), 0);
  std::vector<std::optional<std::optional<JarMetadata>>> jar_metadata(target.items.size());
  const AfterDownload place_downloaded = [&](const DownloadItem& download) -> Result<void> {
    const auto found = placed_after.find(download.target.string());
    if (found == placed_after.end()) return {};
    for (const std::size_t index : found->second) {
      const ContentItem& item = target.items[index];
      const fs::path installed = game / installed_path(item);
      TRY(place_atomic(download.target, installed, part_path(installed)));
      placed[index] = 1;
      if (lacks_identity(item)) jar_metadata[index] = read_jar_metadata_file(download.target);
    }
    return {};
  };
  TRY(download_all(*context.http, std::move(downloads), cancel, progress, "Downloading content", download_limit,
                   place_downloaded));
  if (options.complete_target) options.complete_target(target);

  std::unordered_set<std::string> target_paths;
  std::unordered_set<std::string> target_keys;
  for (const ContentItem& item : target.items) {
    target_paths.insert(installed_path(item).string());
    target_keys.insert(content_item_key(item));
  }
  std::unordered_map<std::string, const ContentItem*> current_by_key;
  for (const ContentItem& item : current.items) current_by_key.insert_or_assign(content_item_key(item), &item);

  progress.set_stage("Installing files", target.items.size(), 0);
  ApplySummary summary;
  const auto count_placed = [&](const ContentItem& item) {
    const auto known = current_by_key.find(content_item_key(item));
    if (known == current_by_key.end())
      summary.added.push_back(item.title);
    else if (known->second->sha1 != item.sha1)
      summary.replaced.push_back(item.title);
    else
      summary.repaired.push_back(item.title);
  };
  for (std::size_t index = 0; index < target.items.size(); ++index) {
    const ContentItem& item = target.items[index];
    if (cancel.cancelled()) return fail(CoreError::cancelled());
    const fs::path installed = game / installed_path(item);
    const fs::path other_relative = other_form(item);
    const fs::path other = game / other_relative;
    if (placed[index]) {
      count_placed(item);
    } else if (verifies(item, installed)) {
      // Both forms at once would load the mod twice (or neither as the player chose): the stray one goes, but only
      // when it is this item's file; a player's own file that merely shares the name stays.
      if (!target_paths.contains(other_relative.string()) && verifies(item, other)) {
        std::error_code ignored;
        fs::remove(other, ignored);
      }
    } else if (verifies(item, other)) {
      std::error_code error;
      fs::rename(other, installed, error);
      if (error) return fail(CoreError::io(installed, error));
    } else {
      TRY(place_atomic(store_path(context.home, item.sha1), installed, part_path(installed)));
      count_placed(item);
    }
    progress.done_items.fetch_add(1);
    progress.tick();
  }

  for (const ContentItem& item : current.items) {
    if (target_paths.contains(installed_path(item).string())) continue;
    // A current item whose names are not plain is never joined to a path; it just leaves the lock.
    if (!content_item_names_problem(item)) {
      const fs::path installed = game / installed_path(item);
      if (verifies(item, installed)) {
        std::error_code error;
        fs::remove(installed, error);
        if (error) return fail(CoreError::io(installed, error));
      }
    }
    if (!target_keys.contains(content_item_key(item))) summary.removed.push_back(item.title);
  }

  for (std::size_t index = 0; index < target.items.size(); ++index) {
    ContentItem& item = target.items[index];
    if (!lacks_identity(item)) continue;
    const std::optional<JarMetadata> metadata =
        jar_metadata[index] ? *jar_metadata[index] : read_jar_metadata_file(store_path(context.home, item.sha1));
    if (metadata) apply_jar_metadata(item, *metadata);
  }

  TRY(write_atomic(dir.content_lock(), content_lock_text(target)));
  std::error_code ignored;
  fs::remove(dir.pending_journal(), ignored);
  progress.finish("Content up to date");
  return summary;
}

Result<std::optional<ApplySummary>> replay_journal(const CoreContext& context, const InstanceClaim& claim,
                                                   const InstanceDir& dir, const CancelToken& cancel,
                                                   ProgressReporter& progress) {
  if (!journal_pending(dir)) return std::nullopt;
  Journal journal = TRY(read_journal(dir));
  return apply_content(context, claim, dir, std::move(journal.target), journal.reason, cancel, progress,
                       kReplayDownloadLimit);
}

json::Value serialize_apply_summary(const ApplySummary& summary) { return json::to_value(summary); }

}  // namespace kavro
