#include "core/content/content_apply.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/content/early_downloads.hpp"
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

// Whether a regular file lies at the path with the item's SHA-1; a missing file costs one failed stat.
bool verifies(const ContentItem& item, const fs::path& path) {
  return is_file_current(path, std::nullopt, ExpectedHash{HashAlgo::sha1, item.sha1});
}

// The store copy counts when its length is the item's (any length for a size of 0) and its SHA-1 is right.
bool store_copy_current(const ContentItem& item, const fs::path& store) {
  return is_file_current(store, item.size == 0 ? std::nullopt : std::optional<std::uint64_t>(item.size),
                         ExpectedHash{HashAlgo::sha1, item.sha1});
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

// Runs `work` for every index below `count`, shared among up to kPresenceCheckWidth threads when there are enough
// indices to be worth a thread.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work) {
  constexpr std::size_t kIndicesPerThread = 4;
  const std::size_t threads = std::min(kPresenceCheckWidth, count / kIndicesPerThread);
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t index = next++; index < count; index = next++) work(index);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t thread = 1; thread < threads; ++thread) helpers.emplace_back(run);
  run();
}

// A file just verified into the store becomes a second name in the game folder: linked straight at the target when
// nothing lies there yet (the name appears whole or not at all), else through place_atomic's temporary name.
Result<void> place_fresh(const fs::path& stored, const fs::path& target) {
  if (!hard_link_file(stored, target)) return {};
  TRY(place_atomic(stored, target, part_path(target)));
  return {};
}

// Places downloaded files in the game folder and reads the metadata of the jars that need it, on a thread of its
// own in the order they are handed in, so a download thread's next request never waits for either. Each index is
// written by this thread only, and read once finish has returned.
class Placer {
 public:
  using JarResults = std::vector<std::optional<std::optional<JarMetadata>>>;
  struct Task {
    std::size_t index;
    fs::path stored;
    fs::path target;
    bool read_metadata;
  };

  Placer(std::vector<char>& placed, JarResults& metadata) : placed_(placed), metadata_(metadata) {}
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;
  ~Placer() { (void)finish(); }

  // May be called from several threads at once, never after finish.
  void place(Task task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      if (!thread_.joinable()) thread_ = std::jthread([this] { run(); });
    }
    queued_.notify_one();
  }

  // The first placing that failed so far; nothing is placed after it.
  std::optional<CoreError> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Waits until every task handed in is done (or dropped after a failure); the first failure.
  Result<void> finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Task task = std::move(queue_.front());
      queue_.pop_front();
      if (failure_) continue;
      lock.unlock();
      Result<void> done = place_fresh(task.stored, task.target);
      if (done) {
        placed_[task.index] = 1;
        if (task.read_metadata) metadata_[task.index] = read_jar_metadata_file(task.stored);
      }
      lock.lock();
      if (!done) failure_ = std::move(done).error();
    }
  }

  std::vector<char>& placed_;
  JarResults& metadata_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Task> queue_;
  std::optional<CoreError> failure_;
  bool closed_ = false;
  std::jthread thread_;
};

// The names in the game folder's content folders that the items may lie under, relative to the game folder; none
// when a folder cannot be listed (then every name may be there).
std::optional<std::unordered_set<std::string>> listed_names(const fs::path& game, const ContentLock& target) {
  std::unordered_set<std::string> folders;
  for (const ContentItem& item : target.items) folders.insert(installed_path(item).parent_path().string());
  std::unordered_set<std::string> names;
  for (const std::string& folder : folders) {
    std::error_code error;
    fs::directory_iterator entries(game / folder, error);
    if (error == std::errc::no_such_file_or_directory) continue;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
      names.insert((fs::path(folder) / entries->path().filename()).string());
    if (error) return std::nullopt;
  }
  return names;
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
  // Only files that are there are read (their digests, on several threads): one listing of each folder tells which
  // game-folder copies there may be. An item with addresses and no such copy goes to the downloads as it is, whose
  // own look at the store finds a copy there.
  enum class Source : char { store, installed, other, manual, download };
  std::vector<Source> sources(target.items.size(), Source::download);
  // Items the early downloads bring: their store copy is being written, so nothing else may write it.
  std::vector<char> early(target.items.size(), 0);
  if (options.early)
    for (std::size_t index = 0; index < target.items.size(); ++index)
      early[index] = options.early->covers(store_path(context.home, target.items[index].sha1)) ? 1 : 0;
  {
    const auto listed = listed_names(game, target);
    const auto may_lie = [&](const fs::path& relative) { return !listed || listed->contains(relative.string()); };
    std::vector<std::size_t> to_read;
    for (std::size_t index = 0; index < target.items.size(); ++index) {
      const ContentItem& item = target.items[index];
      if (early[index]) continue;
      if (item.urls.empty() || may_lie(installed_path(item)) || may_lie(other_form(item))) to_read.push_back(index);
    }
    for_each_index(to_read.size(), [&](std::size_t position) {
      const std::size_t index = to_read[position];
      const ContentItem& item = target.items[index];
      if (store_copy_current(item, store_path(context.home, item.sha1)))
        sources[index] = Source::store;
      else if (verifies(item, game / installed_path(item)))
        sources[index] = Source::installed;
      else if (verifies(item, game / other_form(item)))
        sources[index] = Source::other;
      else if (item.urls.empty())
        sources[index] = Source::manual;
    });
  }
  std::vector<DownloadItem> downloads;
  // The items each download brings, by store path: they are placed as soon as their file is in the store.
  std::unordered_map<std::string, std::vector<std::size_t>> placed_after;
  std::unordered_map<std::string, std::size_t> items_per_path;
  for (const ContentItem& item : target.items) ++items_per_path[installed_path(item).string()];
  // Digests whose store copy an earlier item of this list brought from the game folder.
  std::unordered_set<std::string> copied;
  std::vector<std::string> manual;
  for (std::size_t index = 0; index < target.items.size(); ++index) {
    const ContentItem& item = target.items[index];
    const fs::path store = store_path(context.home, item.sha1);
    // An earlier item's copy from the game folder is this one's store copy too.
    const Source source = copied.contains(item.sha1) ? Source::store : sources[index];
    switch (source) {
      case Source::store: break;
      case Source::installed:
      case Source::other:
        // The file of an item being enabled or disabled lies under its other form: it counts as a copy too.
        TRY(copy_atomic(game / (source == Source::installed ? installed_path(item) : other_form(item)), store,
                        part_path(store)));
        copied.insert(item.sha1);
        break;
      case Source::manual: manual.push_back(item.title); break;
      case Source::download:
        // Two items for one game path are placed in list order, after the downloads.
        if (items_per_path[installed_path(item).string()] == 1) placed_after[store.string()].push_back(index);
        if (early[index]) break;
        downloads.push_back(DownloadItem{item.urls, store,
                                         item.size == 0 ? std::nullopt : std::optional<std::uint64_t>(item.size),
                                         ExpectedHash{HashAlgo::sha1, item.sha1}});
        break;
    }
  }
  if (!manual.empty())
    return fail(CoreError::provider("curseforge", fmt::format("manual download required for: {}", join_titles(manual)),
                                    ProviderErrorCode::distribution_blocked));

  // The downloads start now, while the snapshot and the journal are written: they only fill the store, and nothing
  // they bring is placed before the journal is there.
  std::optional<EarlyDownloads> own_downloads;
  if (!options.early)
    own_downloads.emplace(*context.http, std::move(downloads), cancel, progress, "Downloading content", download_limit);
  if (!journal_pending(dir) && reason != "verify" && (options.snapshot_new_instance || lock_written(dir)))
    TRY(write_history_snapshot(dir, reason, clock));
  const auto started_at = unix_seconds(clock);
  TRY(write_journal(dir, Journal{std::string(reason), started_at, target}));

  // Each download is handed to the placer as it completes; the files the store already held are placed after the
  // downloads, in list order.
  std::vector<char> placed(target.items.size(), 0);
  std::vector<std::optional<std::optional<JarMetadata>>> jar_metadata(target.items.size());
  Placer placer(placed, jar_metadata);
  const AfterDownload place_downloaded = [&](const DownloadItem& download, bool downloaded) -> Result<void> {
    const auto found = placed_after.find(download.target.string());
    if (!downloaded || found == placed_after.end()) return {};
    if (auto failure = placer.failure()) return fail(std::move(*failure));
    for (const std::size_t index : found->second) {
      const ContentItem& item = target.items[index];
      placer.place({index, download.target, game / installed_path(item), lacks_identity(item)});
    }
    return {};
  };
  Result<void> downloaded{};
  if (own_downloads) {
    downloaded = own_downloads->finish(place_downloaded);
  } else {
    downloaded = options.early->finish(place_downloaded);
    // An empty batch after the caller's starts no stage of its own, which would hide theirs.
    if (downloaded && !downloads.empty())
      downloaded = download_all(*context.http, std::move(downloads), cancel, progress, "Downloading content",
                                download_limit, place_downloaded);
  }
  const Result<void> placed_all = placer.finish();
  TRY(downloaded);
  TRY(placed_all);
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
