#include "core/content/content_apply.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
#include "core/content/unfinished_change.hpp"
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

using JarResults = std::vector<std::optional<std::optional<JarMetadata>>>;

// Works through downloaded files on a thread of its own in the order they are handed in: places them in the game
// folder when asked, and reads the metadata of the jars that need it, so a download thread's next request never
// waits for either. Each index is written by this thread only, and read once finish has returned.
class Placer {
 public:
  struct Task {
    std::size_t index;
    fs::path stored;
    fs::path target;
    bool place;
    bool read_metadata;
  };

  Placer(std::vector<char>& placed, JarResults& metadata) : placed_(placed), metadata_(metadata) {}
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;
  ~Placer() { (void)finish(); }

  // May be called from several threads at once, never after finish.
  void hand(Task task) {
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
      Result<void> done = task.place ? place_fresh(task.stored, task.target) : Result<void>{};
      if (done) {
        if (task.place) placed_[task.index] = 1;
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

std::unordered_set<std::string> installed_paths(const std::vector<ContentItem>& items) {
  std::unordered_set<std::string> paths;
  for (const ContentItem& item : items) paths.insert(installed_path(item).string());
  return paths;
}

// Where an item's file lies in the game folder now.
enum class Lies : char { in_place, other_form, nowhere };

Lies where_it_lies(const fs::path& game, const ContentItem& item) {
  if (verifies(item, game / installed_path(item))) return Lies::in_place;
  if (verifies(item, game / other_form(item))) return Lies::other_form;
  return Lies::nowhere;
}

// Puts the item's file at its installed path from where it lies: an item in place loses a stray other form (both
// at once would load the mod twice, or neither as the player chose), but only when that is this item's file and no
// target item lies there; an item under its other form is renamed; else its store copy is placed.
Result<void> settle(const fs::path& home, const fs::path& game, const ContentItem& item, Lies lies,
                    const std::unordered_set<std::string>& target_paths) {
  const fs::path installed = game / installed_path(item);
  const fs::path other_relative = other_form(item);
  const fs::path other = game / other_relative;
  switch (lies) {
    case Lies::in_place:
      if (!target_paths.contains(other_relative.string()) && verifies(item, other)) {
        std::error_code ignored;
        fs::remove(other, ignored);
      }
      return {};
    case Lies::other_form: {
      std::error_code error;
      fs::rename(other, installed, error);
      if (error) return fail(CoreError::io(installed, error));
      return {};
    }
    case Lies::nowhere: return place_fresh(store_path(home, item.sha1), installed);
  }
  return {};
}

// Deletes the installed file of each current item found holding its bytes before the placing pass (`held`, by
// index): a file the player changed stays, and so does one the placing already took away.
Result<void> remove_left_items(const fs::path& game, const std::vector<ContentItem>& items,
                               const std::vector<char>& held) {
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (!held[index]) continue;
    const fs::path installed = game / installed_path(items[index]);
    std::error_code error;
    fs::remove(installed, error);
    if (error) return fail(CoreError::io(installed, error));
  }
  return {};
}

// Whether a regular file at the path holds the item's bytes. A second name of the item's store copy is not read
// again: the store copy is what the change (or the apply before it) verified and placed.
bool holds(const fs::path& home, const ContentItem& item, const fs::path& path) {
  std::error_code error;
  const fs::file_type type = fs::symlink_status(path, error).type();
  if (error || type == fs::file_type::not_found) return false;
  if (type == fs::file_type::regular && same_file(path, store_path(home, item.sha1))) {
    const std::optional<FileStamp> stamp = file_stamp(path);
    if (stamp && (item.size == 0 || stamp->size == item.size)) return true;
  }
  return verifies(item, path);
}

// Where a target item's bytes come from before it is placed.
enum class Source : char { store, installed, other, manual, download };

// What one apply works with, filled phase by phase.
struct ApplyWork {
  ContentLock target;
  ContentLock current;
  // Items the caller's early downloads bring: their store copy is being written, so nothing else may write it.
  std::vector<char> early;
  // What the apply fetches itself.
  std::vector<DownloadItem> downloads;
  // The items each download brings, by store path.
  std::unordered_map<std::string, std::vector<std::size_t>> brought_by;
  // Items placed, and jars read, as their download arrived.
  std::vector<char> placed;
  JarResults jar_metadata;
};

// A lock is a file anyone may write: its names become paths only once they are known to be plain.
Result<void> check_target_names(const ContentLock& target) {
  for (const ContentItem& item : target.items)
    if (auto problem = content_item_names_problem(item)) return fail(CoreError::invalid(std::move(*problem)));
  return {};
}

// Sorting pass, reading only. What the store lacks comes from the game folder when a copy there is right, else from
// the item's addresses. Only files that are there are read (their digests, on several threads): one listing of each
// folder tells which game-folder copies there may be. An item with addresses and no such copy goes to the downloads
// as it is, whose own look at the store finds a copy there.
std::vector<Source> find_sources(const CoreContext& context, const fs::path& game, const ApplyWork& work) {
  const ContentLock& target = work.target;
  std::vector<Source> sources(target.items.size(), Source::download);
  const auto listed = listed_names(game, target);
  const auto may_lie = [&](const fs::path& relative) { return !listed || listed->contains(relative.string()); };
  std::vector<std::size_t> to_read;
  for (std::size_t index = 0; index < target.items.size(); ++index) {
    const ContentItem& item = target.items[index];
    if (work.early[index]) continue;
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
  return sources;
}

// Copies the game folder's right copies into the store and lists the downloads; an item that can be had from
// nowhere ends the apply with the "distribution_blocked" error, before the snapshot and the journal.
Result<void> fill_store(const CoreContext& context, const fs::path& game, const std::vector<Source>& sources,
                        ApplyWork& work) {
  std::unordered_map<std::string, std::size_t> items_per_path;
  for (const ContentItem& item : work.target.items) ++items_per_path[installed_path(item).string()];
  // Digests whose store copy an earlier item of this list brought from the game folder.
  std::unordered_set<std::string> copied;
  std::vector<std::string> manual;
  for (std::size_t index = 0; index < work.target.items.size(); ++index) {
    const ContentItem& item = work.target.items[index];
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
        // Two items for one game path are placed in list order by the placing pass, never as they arrive.
        if (items_per_path[installed_path(item).string()] == 1) work.brought_by[store.string()].push_back(index);
        if (work.early[index]) break;
        work.downloads.push_back(DownloadItem{item.urls, store,
                                              item.size == 0 ? std::nullopt : std::optional<std::uint64_t>(item.size),
                                              ExpectedHash{HashAlgo::sha1, item.sha1}});
        break;
    }
  }
  if (!manual.empty())
    return fail(CoreError::provider("curseforge", fmt::format("manual download required for: {}", join_titles(manual)),
                                    ProviderErrorCode::distribution_blocked));
  return {};
}

// A change run again while an earlier one's journal is pending began where that one began: what the earlier record
// says lay at a path wins, so the files that change made stay its own. Without a readable earlier record, what lies
// there now counts as the player's.
std::vector<PathBefore> began_with(std::vector<PathBefore> now, const std::optional<Journal>& earlier) {
  if (!earlier || !earlier->before) return now;
  std::unordered_map<std::string, const PathBefore*> recorded;
  for (const PathBefore& record : *earlier->before)
    if (auto path = recorded_path(record)) recorded.emplace(path->native(), &record);
  std::vector<PathBefore> merged = *earlier->before;
  for (PathBefore& record : now) {
    const auto path = recorded_path(record);
    if (path && !recorded.contains(path->native())) merged.push_back(std::move(record));
  }
  return merged;
}

// The snapshot of the current lock (not while a journal is pending, nor for the reason "verify", nor of a lock never
// written when the caller says so), then the journal with what lies at every path the change may touch.
Result<void> record_start(const InstanceDir& dir, std::string_view reason, const Clock& clock, const ApplyWork& work,
                          const ApplyOptions& options) {
  const bool pending = journal_pending(dir);
  if (!pending && reason != "verify" && (options.snapshot_new_instance || lock_written(dir)))
    TRY(write_history_snapshot(dir, reason, clock));
  std::optional<Journal> earlier;
  if (pending)
    if (auto read = read_journal(dir)) earlier = std::move(*read);
  Journal journal{std::string(reason), unix_seconds(clock), work.target,
                  began_with(record_paths_before(dir.game(), work.current, work.target), earlier),
                  options.perf_excluded};
  TRY(write_journal(dir, journal));
  return {};
}

// Waits for `running` and then downloads `more`: every file of the change is in the store and verified when this
// returns without an error. Each arrival is handed to the placer: its jar is read when the item lacks identity,
// and with `place_on_arrival` its file is placed at once, while the others still download.
Result<void> fetch(const CoreContext& context, const fs::path& game, EarlyDownloads& running,
                   std::vector<DownloadItem> more, bool place_on_arrival, ApplyWork& work, const CancelToken& cancel,
                   ProgressReporter& progress, std::size_t download_limit) {
  Placer placer(work.placed, work.jar_metadata);
  const AfterDownload arrived = [&](const DownloadItem& download, bool downloaded) -> Result<void> {
    const auto found = work.brought_by.find(download.target.string());
    if (!downloaded || found == work.brought_by.end()) return {};
    if (auto failure = placer.failure()) return fail(std::move(*failure));
    for (const std::size_t index : found->second) {
      const ContentItem& item = work.target.items[index];
      if (place_on_arrival || lacks_identity(item))
        placer.hand({index, download.target, game / installed_path(item), place_on_arrival, lacks_identity(item)});
    }
    return {};
  };
  Result<void> downloaded = running.finish(arrived);
  // An empty batch after the caller's starts no stage of its own, which would hide theirs.
  if (downloaded && !more.empty())
    downloaded =
        download_all(*context.http, std::move(more), cancel, progress, "Downloading content", download_limit, arrived);
  const Result<void> handled = placer.finish();
  TRY(downloaded);
  TRY(handled);
  return {};
}

// Before a file of the current lock is replaced or deleted, its bytes get a store copy when the store lacks one (a
// file the player brought, or a store emptied by hand): a Discard after a kill part-way can then put it back. Each
// file is read once, on several threads: a placed file is a second name of its store copy, so one check answers for
// both. Answers, by current item, whether its installed file holds its bytes where no target item lies (the removal
// pass deletes only those).
Result<std::vector<char>> keep_current_copies(const fs::path& home, const fs::path& game, const ApplyWork& work,
                                              const std::unordered_set<std::string>& target_paths) {
  std::unordered_set<std::string> target_files;
  for (const ContentItem& item : work.target.items)
    target_files.insert(item.sha1 + "/" + installed_path(item).string());
  const std::vector<ContentItem>& current = work.current.items;
  std::vector<char> held(current.size(), 0);
  std::vector<std::optional<CoreError>> errors(current.size());
  for_each_index(current.size(), [&](std::size_t index) {
    const ContentItem& item = current[index];
    if (content_item_names_problem(item)) return;
    const fs::path relative = installed_path(item);
    if (target_files.contains(item.sha1 + "/" + relative.string())) return;
    const fs::path installed = game / relative;
    const fs::path store = store_path(home, item.sha1);
    std::optional<bool> in_place;
    bool stored = false;
    if (same_file(installed, store))
      in_place = stored = store_copy_current(item, store);
    else
      stored = store_copy_current(item, store);
    const bool leaving = !target_paths.contains(relative.string());
    if (!in_place && (leaving || !stored)) in_place = verifies(item, installed);
    held[index] = leaving && in_place.value_or(false) ? 1 : 0;
    if (stored) return;
    const fs::path other = game / other_form(item);
    const fs::path* from = *in_place ? &installed : verifies(item, other) ? &other : nullptr;
    if (!from) return;
    if (auto copied = copy_atomic(*from, store, part_path(store)); !copied) errors[index] = std::move(copied).error();
  });
  for (std::optional<CoreError>& error : errors)
    if (error) return fail(std::move(*error));
  return held;
}

// Placing pass, in list order: every target item's file where the target wants it. The cancellation is looked at
// before each item. Answers the summary's added, replaced and repaired lists.
Result<ApplySummary> place_items(const CoreContext& context, const fs::path& game, const ApplyWork& work,
                                 const std::unordered_set<std::string>& target_paths, const CancelToken& cancel,
                                 ProgressReporter& progress) {
  std::unordered_map<std::string, const ContentItem*> current_by_key;
  for (const ContentItem& item : work.current.items) current_by_key.insert_or_assign(content_item_key(item), &item);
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
  progress.set_stage("Installing files", work.target.items.size(), 0);
  for (std::size_t index = 0; index < work.target.items.size(); ++index) {
    const ContentItem& item = work.target.items[index];
    if (cancel.cancelled()) return fail(CoreError::cancelled());
    if (work.placed[index]) {
      count_placed(item);
    } else {
      const Lies lies = where_it_lies(game, item);
      TRY(settle(context.home, game, item, lies, target_paths));
      if (lies == Lies::nowhere) count_placed(item);
    }
    progress.done_items.fetch_add(1);
    progress.tick();
  }
  return summary;
}

// The record edit that belongs to a change: it lands with the change, never before.
Result<void> set_perf_excluded(const InstanceDir& dir, const std::vector<std::string>& slugs) {
  TRY(modify_instance(dir, [&](Instance& instance) -> Result<void> {
    instance.perf_excluded = slugs;
    return {};
  }));
  return {};
}

// Whether the lock already is the change's target, its files named alike (a change cut short after it wrote
// content.json): the change has landed, and its record edit belongs with it.
bool lock_is_target(const ContentLock& lock, const ContentLock& target) {
  return std::ranges::equal(lock.items, target.items, [](const ContentItem& one, const ContentItem& two) {
    return content_item_key(one) == content_item_key(two) && one.sha1 == two.sha1 &&
           installed_path(one) == installed_path(two);
  });
}

// What a Discard does to put one lock item's file back.
enum class PutBack : char { nothing, rename_back, from_store, lost };

// Mods whose ids or version the lock does not know take them from their jars: read as they arrived, else now from
// the store.
void fill_identity(const fs::path& home, ContentLock& target, const JarResults& read) {
  for (std::size_t index = 0; index < target.items.size(); ++index) {
    ContentItem& item = target.items[index];
    if (!lacks_identity(item)) continue;
    const std::optional<JarMetadata> metadata =
        read[index] ? *read[index] : read_jar_metadata_file(store_path(home, item.sha1));
    if (metadata) apply_jar_metadata(item, *metadata);
  }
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
  // A change over an unfinished one would leave that one's files beside its own.
  if (!options.resume) TRY(refuse_while_unfinished(dir));
  const fs::path game = dir.game();
  TRY(check_target_names(target));
  ApplyWork work;
  work.current = TRY(read_content_lock(dir));
  work.target = std::move(target);
  const std::size_t count = work.target.items.size();
  work.early.assign(count, 0);
  work.placed.assign(count, 0);
  work.jar_metadata.resize(count);
  if (options.early)
    for (std::size_t index = 0; index < count; ++index)
      work.early[index] = options.early->covers(store_path(context.home, work.target.items[index].sha1)) ? 1 : 0;

  TRY(fill_store(context, game, find_sources(context, game, work), work));
  // The downloads start now, while the snapshot and the journal are written: they only fill the store.
  std::optional<EarlyDownloads> own_downloads;
  if (!options.early)
    own_downloads.emplace(*context.http, std::exchange(work.downloads, {}), cancel, progress, "Downloading content",
                          download_limit);
  TRY(record_start(dir, reason, *context.clock, work, options));
  EarlyDownloads& running = own_downloads ? *own_downloads : *options.early;
  TRY(fetch(context, game, running, std::exchange(work.downloads, {}), options.place_on_arrival, work, cancel, progress,
            download_limit));
  if (options.complete_target) options.complete_target(work.target);

  const std::unordered_set<std::string> target_paths = installed_paths(work.target.items);
  const std::vector<char> held = TRY(keep_current_copies(context.home, game, work, target_paths));
  ApplySummary summary = TRY(place_items(context, game, work, target_paths, cancel, progress));
  TRY(remove_left_items(game, work.current.items, held));
  std::unordered_set<std::string> target_keys;
  for (const ContentItem& item : work.target.items) target_keys.insert(content_item_key(item));
  for (const ContentItem& item : work.current.items)
    if (!target_paths.contains(installed_path(item).string()) && !target_keys.contains(content_item_key(item)))
      summary.removed.push_back(item.title);

  fill_identity(context.home, work.target, work.jar_metadata);
  TRY(write_atomic(dir.content_lock(), content_lock_text(work.target)));
  if (options.perf_excluded) TRY(set_perf_excluded(dir, *options.perf_excluded));
  std::error_code ignored;
  fs::remove(dir.pending_journal(), ignored);
  progress.finish("Content up to date");
  return summary;
}

std::vector<PathBefore> record_paths_before(const fs::path& game, const ContentLock& current,
                                            const ContentLock& target) {
  std::vector<fs::path> paths;
  std::unordered_set<std::string> seen;
  const auto add = [&](fs::path relative) {
    if (seen.insert(relative.native()).second) paths.push_back(std::move(relative));
  };
  for (const ContentItem& item : target.items) {
    if (content_item_names_problem(item)) continue;
    add(installed_path(item));
    add(other_form(item));
  }
  for (const ContentItem& item : current.items)
    if (!content_item_names_problem(item)) add(installed_path(item));
  std::vector<PathBefore> record;
  record.reserve(paths.size());
  for (const fs::path& relative : paths) record.push_back(path_before(relative, file_stamp(game / relative)));
  return record;
}

Result<void> discard_pending_change(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir) {
  if (claim.id() != dir.id()) return fail(CoreError::invalid("the claim is not this instance's"));
  if (!journal_pending(dir)) return {};
  const Journal journal = TRY(read_journal(dir));
  if (!journal.before)
    return fail(CoreError::conflict(
        "The change can't be discarded: it was started by an earlier version of the launcher, which did not record "
        "the files it made. Resume the change instead."));
  const ContentLock lock = TRY(read_content_lock(dir));
  std::vector<ContentItem> kept;
  for (const ContentItem& item : lock.items)
    if (!content_item_names_problem(item)) kept.push_back(item);
  const fs::path game = dir.game();
  const fs::path& home = context.home;

  std::unordered_map<std::string, std::optional<FileStamp>> before;
  for (const PathBefore& record : *journal.before)
    if (auto path = recorded_path(record)) before.emplace(path->native(), record.found);
  // A path the record does not name was never the change's to touch.
  const auto touched = [&](const fs::path& relative) {
    const auto found = before.find(relative.native());
    return found != before.end() && file_stamp(game / relative) != found->second;
  };
  const auto created = [&](const fs::path& relative) {
    const auto found = before.find(relative.native());
    return found != before.end() && !found->second;
  };

  // Every lock file the change touched is found before one is touched back: in place, under its other form where
  // the change made that, or in the store. Files the change left alone are not read.
  std::vector<PutBack> put_back(kept.size(), PutBack::nothing);
  for_each_index(kept.size(), [&](std::size_t index) {
    const ContentItem& item = kept[index];
    const fs::path installed = installed_path(item);
    if (!touched(installed) || holds(home, item, game / installed)) return;
    const fs::path other = other_form(item);
    if (created(other) && holds(home, item, game / other))
      put_back[index] = PutBack::rename_back;
    else if (store_copy_current(item, store_path(home, item.sha1)))
      put_back[index] = PutBack::from_store;
    else
      put_back[index] = PutBack::lost;
  });
  std::vector<std::string> lost;
  for (std::size_t index = 0; index < kept.size(); ++index)
    if (put_back[index] == PutBack::lost) lost.push_back(kept[index].title);
  if (!lost.empty())
    return fail(CoreError::conflict(
        fmt::format("The change can't be discarded: no copy of {} is left to put back. Resume the change instead.",
                    join_titles(lost))));

  // Only paths the change created, where no lock file belongs and where what it placed still lies, go.
  const std::unordered_set<std::string> lock_paths = installed_paths(kept);
  std::vector<const ContentItem*> made;
  for (const ContentItem& item : journal.target.items) {
    if (content_item_names_problem(item)) continue;
    const fs::path relative = installed_path(item);
    if (!lock_paths.contains(relative.string()) && created(relative)) made.push_back(&item);
  }
  std::vector<char> placed(made.size(), 0);
  for_each_index(made.size(), [&](std::size_t index) {
    placed[index] = holds(home, *made[index], game / installed_path(*made[index])) ? 1 : 0;
  });

  for (std::size_t index = 0; index < kept.size(); ++index) {
    const ContentItem& item = kept[index];
    const fs::path installed = game / installed_path(item);
    if (put_back[index] == PutBack::rename_back) {
      std::error_code error;
      fs::rename(game / other_form(item), installed, error);
      if (error) return fail(CoreError::io(installed, error));
    } else if (put_back[index] == PutBack::from_store) {
      TRY(place_fresh(store_path(home, item.sha1), installed));
    }
  }
  for (std::size_t index = 0; index < made.size(); ++index) {
    if (!placed[index]) continue;
    const fs::path installed = game / installed_path(*made[index]);
    std::error_code error;
    fs::remove(installed, error);
    if (error) return fail(CoreError::io(installed, error));
  }
  if (journal.perf_excluded && lock_is_target(lock, journal.target))
    TRY(set_perf_excluded(dir, *journal.perf_excluded));
  TRY(discard_journal(dir));
  return {};
}

Result<std::optional<ApplySummary>> replay_journal(const CoreContext& context, const InstanceClaim& claim,
                                                   const InstanceDir& dir, const CancelToken& cancel,
                                                   ProgressReporter& progress) {
  if (!journal_pending(dir)) return std::nullopt;
  Result<Journal> read = read_journal(dir);
  if (!read) return fail(unreadable_journal_error(read.error()));
  Journal journal = std::move(*read);
  const bool undoable = undoable_by_record(journal);
  ApplyOptions options;
  options.perf_excluded = std::move(journal.perf_excluded);
  options.resume = true;
  Result<ApplySummary> applied = apply_content(context, claim, dir, std::move(journal.target), journal.reason, cancel,
                                               progress, kReplayDownloadLimit, options);
  if (!applied && !undoable) return fail(unrecorded_change_error(applied.error()));
  return applied;
}

json::Value serialize_apply_summary(const ApplySummary& summary) { return json::to_value(summary); }

}  // namespace kavro
