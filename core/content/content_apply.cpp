#include "core/content/content_apply.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/spread.hpp"
#include "core/base/text.hpp"
#include "core/content/early_downloads.hpp"
#include "core/content/history.hpp"
#include "core/content/jar_metadata.hpp"
#include "core/content/journal.hpp"
#include "core/content/local_files.hpp"
#include "core/content/ownership.hpp"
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

// A second name of a store object: read-only with the object, so a save in place fails instead of changing the
// store and every instance that shares the file. Where the mode can't be changed the file stays as it is.
void make_read_only(const fs::path& linked) {
  std::error_code ignored;
  fs::permissions(linked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ignored);
}

// A second name of a store file linked straight at the target while nothing lies there (the name appears whole or
// not at all, and Discard knows it as a name of the store copy). False when it can't be linked so. `folder_known`:
// the target's folder is known to be there, so it is not looked for again.
bool link_on_arrival(const fs::path& stored, const fs::path& target, bool folder_known = false) {
  std::error_code error;
  if (!folder_known) fs::create_directories(target.parent_path(), error);
  if (error || hard_link_file(stored, target)) return false;
  make_read_only(target);
  return true;
}

// A store file put back at the target by Discard: linked straight when nothing lies there, else made as
// `temp` in the staging folder and renamed over the target.
Result<void> place_fresh(const fs::path& stored, const fs::path& target, const fs::path& temp) {
  if (link_on_arrival(stored, target)) return {};
  if (TRY(place_atomic(stored, target, temp)) == PlaceMethod::linked) make_read_only(target);
  return {};
}

// The player's bytes put back as a writable copy of their own: never a second name of a store object.
std::error_code never_link(const fs::path&, const fs::path&) { return std::make_error_code(std::errc::not_supported); }

Result<void> place_players_copy(const fs::path& stored, const fs::path& target, const fs::path& temp) {
  TRY(place_atomic(stored, target, temp, never_link));
  return {};
}

// What a kill left of this instance's copies into the store while keeping a player's file: the launcher's own names,
// cleared before the next keep (one writer per instance, so no keep of this instance is under way).
void clear_keep_leftovers(const fs::path& home, const std::string& id) {
  const fs::path copy = home / "store" / ("kept-" + id + ".tmp");
  std::error_code ignored;
  fs::remove(copy, ignored);
  fs::remove(part_path(copy), ignored);
  fs::remove(fs::path(copy.native() + ".tmp"), ignored);
}

using JarResults = std::vector<std::optional<std::optional<JarMetadata>>>;

// Where a target item's file is staged in the staging folder: under its own name, in a folder named as its content
// folder, so a content folder whose every file is new can go in whole, by one rename (place_items).
fs::path staged_folder(const fs::path& staging, const fs::path& folder) { return staging / "folders" / folder; }
fs::path staged_in_folder(const fs::path& staging, const fs::path& relative) {
  return staged_folder(staging, relative.parent_path()) / relative.filename();
}

// The most threads that link and read downloaded files at once.
constexpr std::size_t kPlacers = 4;
// Files handed in wake a thread only once this many wait: waking a sleeping thread costs the download thread about
// what staging one file costs (tens of microseconds on a virtual machine), and a wake per file slowed the downloads.
constexpr std::size_t kPlacerBatch = 16;

// Works through downloaded files on threads of its own (one, and more up to kPlacers while files wait, woken a batch
// at a time) in the order they are handed in: stages them (a second name in the staging folder) where it can, and
// reads the metadata of the jars that need it, so a download thread's next request never waits for either; the
// files of the downloads' last batch wake a thread each, so the last arrival finds no backlog. Nothing goes into the
// game folder here: the placing pass renames the staged files in once the journal names them. Each index is written by
// one of these threads (or finish's caller) only, and read once finish has returned.
class Placer {
 public:
  struct Task {
    std::size_t index;
    fs::path stored;
    fs::path staged;  // in the staging folder, which is there
    bool read_metadata;
  };

  Placer(std::vector<char>& staged, std::vector<std::optional<FileStamp>>& stamps, JarResults& metadata)
      : staged_(staged), stamps_(stamps), metadata_(metadata) {}
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;
  ~Placer() { finish(); }

  // May be called from several threads at once, never after finish. `closing`: the downloads are in their last
  // batch, so the file waits for no batch to fill and the last arrival finds only the files in hand.
  void hand(Task task, bool closing) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      // A thread at work takes what is handed in meanwhile; a full batch wakes a sleeping one, or starts another.
      if (!closing && queue_.size() % kPlacerBatch != 0) return;
      if (idle_ > 0)
        wake = true;
      else if (threads_.size() < kPlacers)
        threads_.emplace_back([this] { run(); });
    }
    if (wake) queued_.notify_one();
  }

  // Works through what is left on the calling thread too, and waits until every task handed in is done.
  void finish() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    queued_.notify_all();
    work_through(lock);
    lock.unlock();
    for (std::jthread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      queued_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      work_through(lock);
    }
  }

  // Takes tasks until none is left; called, and returns, with the lock held.
  void work_through(std::unique_lock<std::mutex>& lock) {
    while (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      stage(task);
      lock.lock();
    }
  }

  void stage(const Task& task) {
    if (link_on_arrival(task.stored, task.staged, true)) {
      // The link is a second name of the store copy: its stamp is the staged file's, which the journal names
      // before the file is renamed in.
      if (const std::optional<FileStamp> stamp = regular_file_stamp(task.staged)) {
        staged_[task.index] = 1;
        stamps_[task.index] = stamp;
      }
    }
    if (task.read_metadata) metadata_[task.index] = read_jar_metadata_file(task.stored);
  }

  std::vector<char>& staged_;
  std::vector<std::optional<FileStamp>>& stamps_;
  JarResults& metadata_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Task> queue_;
  bool closed_ = false;
  std::size_t idle_ = 0;  // threads waiting for a task
  std::vector<std::jthread> threads_;
};

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The names in `folder`, in ASCII lower case, so that a name a file system matches without regard to case is never
// missed; an empty set when there is no such folder. None when it cannot be listed, or when a name in it lies outside
// ASCII (a file system's folding could match it to another): then each name is looked at by itself.
std::optional<std::unordered_set<std::string>> folded_names(const fs::path& folder) {
  std::unordered_set<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error == std::errc::no_such_file_or_directory) return names;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!is_ascii(name)) return std::nullopt;
    names.insert(ascii_lowercase(name));
  }
  if (error) return std::nullopt;
  return names;
}

// The names in `folders` of the game folder, relative to the game folder and folded as folded_names folds them;
// none when a folder gives no such listing (then every name may be there).
std::optional<std::unordered_set<std::string>> names_in(const fs::path& game,
                                                        const std::unordered_set<std::string>& folders) {
  std::unordered_set<std::string> names;
  for (const std::string& folder : folders) {
    const std::optional<std::unordered_set<std::string>> in_folder = folded_names(game / folder);
    if (!in_folder) return std::nullopt;
    for (const std::string& name : *in_folder) names.insert(ascii_lowercase((fs::path(folder) / name).string()));
  }
  return names;
}

// The names in the game folder's content folders that the items may lie under, as names_in gives them.
std::optional<std::unordered_set<std::string>> listed_names(const fs::path& game, const ContentLock& target) {
  std::unordered_set<std::string> folders;
  for (const ContentItem& item : target.items) folders.insert(installed_path(item).parent_path().string());
  return names_in(game, folders);
}

using Listed = std::optional<std::unordered_set<std::string>>;

// Whether a file may lie at the path below the game folder, by the listing (any, when there is none). A name outside
// ASCII may lie under a name the listing folds otherwise, so it always may.
bool may_lie(const Listed& listed, const fs::path& relative) {
  const std::string path = relative.string();
  return !listed || !is_ascii(path) || listed->contains(ascii_lowercase(path));
}

std::unordered_set<std::string> installed_paths(const std::vector<ContentItem>& items) {
  std::unordered_set<std::string> paths;
  for (const ContentItem& item : items) paths.insert(installed_path(item).string());
  return paths;
}

// Deletes the installed file of each current item found holding its bytes before the placing pass (`held`, by
// index, with the file's stamp then), while it is still that very file: one the player saved there since, or one
// the placing already took away, stays.
Result<void> remove_left_items(const fs::path& game, const std::vector<ContentItem>& items,
                               const std::vector<std::optional<FileStamp>>& held) {
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (!held[index]) continue;
    const fs::path installed = game / installed_path(items[index]);
    if (file_stamp(installed) != held[index]) continue;
    std::error_code error;
    fs::remove(installed, error);
    if (error) return fail(CoreError::io(installed, error));
  }
  return {};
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
  // Items staged, and jars read, as their download arrived; by target item, the stamp of the file staged then.
  std::vector<char> staged_early;
  std::vector<std::optional<FileStamp>> staged_early_as;
  JarResults jar_metadata;
  // The journal as last written.
  Journal journal;
  // The history snapshot this apply took.
  std::optional<std::string> snapshot;
  // The stamps of the files the launcher placed for the current lock's items, as the lock recorded them.
  PlacedStamps placed_stamps;
  // The current lock's items by content_item_key.
  std::unordered_map<std::string, std::size_t> current_by_key;
  // The files the caller adopts as they lie (ApplyOptions::adopted), and on a Resume those its journal names.
  PlacedStamps adopted;
  // The content folders (below the game folder) whose files are staged beside their paths: another file system.
  std::unordered_set<std::string> beside;
  // The current lock's files it took in as they lay (an import's): the player's bytes, never the launcher's.
  AdoptedPaths lock_adopted;
};

// Whether the file under the other form of the target item's name is the launcher's file of that very item, by the
// lock's record: the one it placed for the item under that name (the item is being switched), or the one it placed
// under the item's own name that the player switched by hand (a rename keeps the stamp), or the very file the caller
// adopts for it. A lock without stamps (an older build's) is judged by the item's bytes at the name it gave the item.
// A file of the same bytes the player put there, or another item's file, is not: it stays where it is.
bool other_form_is_launchers(const fs::path& game, const ContentItem& item, const ApplyWork& work,
                             const std::unordered_set<std::string>& target_paths) {
  const fs::path other = other_form(item);
  if (target_paths.contains(other.string())) return false;
  if (const auto adopted = work.adopted.find(other.native()); adopted != work.adopted.end())
    return file_stamp(game / other) == adopted->second && verifies(item, game / other);
  const auto known = work.current_by_key.find(content_item_key(item));
  if (known == work.current_by_key.end()) return false;
  const ContentItem& current = work.current.items[known->second];
  if (!ascii_iequal(current.sha1, item.sha1) || content_item_names_problem(current)) return false;
  const fs::path placed_at = installed_path(current);
  if (placed_at != other && placed_at != installed_path(item)) return false;
  std::error_code error;
  if (fs::symlink_status(game / other, error).type() != fs::file_type::regular) return false;
  if (work.placed_stamps.empty()) return placed_at == other && verifies(item, game / other);
  const auto recorded = work.placed_stamps.find(placed_at.native());
  if (recorded == work.placed_stamps.end() || file_stamp(game / other) != recorded->second) return false;
  // Placed files are links of one store object, so the stamp names every link of it: while the recorded file still
  // lies under the name it was placed at, a file of that stamp under the other form is a second name (the player's),
  // not the launcher's file moved.
  return placed_at == other || file_stamp(game / placed_at) != recorded->second;
}

// Where a target item's file lies in the game folder now.
enum class Lies : char { in_place, other_form, nowhere };

// `seen`: the stamp of the file found there, taken before it was judged (a file saved over it since has another).
Lies where_it_lies(const fs::path& game, const ContentItem& item, const ApplyWork& work,
                   const std::unordered_set<std::string>& target_paths, std::optional<FileStamp>& seen) {
  seen = regular_file_stamp(game / installed_path(item));
  if (verifies(item, game / installed_path(item))) return Lies::in_place;
  seen = regular_file_stamp(game / other_form(item));
  if (other_form_is_launchers(game, item, work, target_paths)) return Lies::other_form;
  seen.reset();
  return Lies::nowhere;
}

// A lock is a file anyone may write: its names become paths only once they are known to be plain. Two items at one
// path would leave one of them without its file, so such a target is refused before anything is touched.
Result<void> check_target_names(const ContentLock& target) {
  std::unordered_map<std::string, const ContentItem*> at;
  for (const ContentItem& item : target.items) {
    if (auto problem = content_item_names_problem(item)) return fail(CoreError::invalid(std::move(*problem)));
    const fs::path relative = installed_path(item);
    if (const auto [taken, fresh] = at.emplace(relative.native(), &item); !fresh)
      return fail(CoreError::invalid(fmt::format("{} and {} would both be the file {}. Remove one of them first.",
                                                 taken->second->title, item.title, path_display(relative))));
  }
  return {};
}

// Every content folder the change may create a file in, looked at once: those on another file system than the
// staging folder (linked to another drive) get their files staged beside their paths. io error when one can't be
// looked at.
Result<std::unordered_set<std::string>> folders_staged_beside(const InstanceDir& dir, const ContentLock& target,
                                                              const std::vector<KeptFile>& restore) {
  std::unordered_set<std::string> folders;
  std::unordered_set<std::string> beside;
  const auto check = [&](const fs::path& relative) -> Result<void> {
    if (folders.insert(relative.parent_path().native()).second && TRY(stages_beside(dir, relative.parent_path())))
      beside.insert(relative.parent_path().native());
    return {};
  };
  for (const ContentItem& item : target.items) TRY(check(installed_path(item)));
  for (const KeptFile& file : restore)
    if (auto path = recorded_path(file); path && kept_path_usable(*path)) TRY(check(*path));
  return beside;
}

// Whether anything (a link too, never followed) lies at the path, or it can't be told.
bool anything_at(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Each path in a folder staged beside gets the name its staged file will have, recorded before the file is made. A
// Resume keeps the name its journal gave while it has the launcher's shape and nothing lies there: what the clearing
// of the cut-short run left at it is the player's, never made over.
void name_staged_beside(const fs::path& game, std::vector<PathBefore>& records,
                        const std::unordered_set<std::string>& beside) {
  if (beside.empty()) return;
  for (PathBefore& record : records) {
    const auto path = recorded_path(record);
    if (!path || !beside.contains(path->parent_path().native())) continue;
    if (record.staged_beside && is_staged_beside_name(*record.staged_beside) &&
        !anything_at((game / *path).parent_path() / *record.staged_beside))
      continue;
    record.staged_beside = new_staged_beside_name();
  }
}

// Sorting pass, reading only. What the store lacks comes from the game folder when a right copy lies at the item's
// name (or is the launcher's own under the other form), else from the item's addresses. Only files that are there
// are read (their digests, on several threads): one listing of each folder tells which game-folder copies there may
// be. An item with addresses and no such copy goes to the downloads as it is, whose own look at the store finds a
// copy there.
std::vector<Source> find_sources(const CoreContext& context, const fs::path& game, const ApplyWork& work) {
  const ContentLock& target = work.target;
  std::vector<Source> sources(target.items.size(), Source::download);
  const std::unordered_set<std::string> target_paths = installed_paths(target.items);
  const Listed listed = listed_names(game, target);
  std::vector<std::size_t> to_read;
  for (std::size_t index = 0; index < target.items.size(); ++index) {
    const ContentItem& item = target.items[index];
    if (work.early[index]) continue;
    if (item.urls.empty() || may_lie(listed, installed_path(item)) || may_lie(listed, other_form(item)))
      to_read.push_back(index);
  }
  for_each_index(to_read.size(), kPresenceCheckWidth, [&](std::size_t position) {
    const std::size_t index = to_read[position];
    const ContentItem& item = target.items[index];
    if (store_copy_current(item, store_path(context.home, item.sha1)))
      sources[index] = Source::store;
    else if (verifies(item, game / installed_path(item)))
      sources[index] = Source::installed;
    else if (other_form_is_launchers(game, item, work, target_paths))
      sources[index] = Source::other;
    // An item with no address can be had only from a copy the player brought: read, never moved.
    else if (item.urls.empty() && verifies(item, game / other_form(item)))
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
        // Two items for one game path are staged and placed in list order by the placing pass, never as they arrive.
        if (items_per_path[installed_path(item).string()] == 1) work.brought_by[store.string()].push_back(index);
        if (work.early[index]) break;
        // A listed size of 0 is none: the body is held to the kind's cap instead, and fails once past it.
        work.downloads.push_back(DownloadItem{item.urls, store,
                                              item.size == 0 ? std::nullopt : std::optional<std::uint64_t>(item.size),
                                              ExpectedHash{HashAlgo::sha1, item.sha1}, kContentFileMaxBytes});
        break;
    }
  }
  if (!manual.empty())
    return fail(CoreError::provider("curseforge", fmt::format("manual download required for: {}", join_titles(manual)),
                                    ProviderErrorCode::distribution_blocked));
  return {};
}

// Whether the regular file at `path` (a link there is never followed) holds the first bytes of the regular file
// `whole`, all of them at most: what a copy of `whole` written from its start leaves, cut short or complete. Reads at
// most `whole`'s size of each; false when either can't be read.
bool holds_start_of(const fs::path& path, const fs::path& whole) {
  const Result<OpenFile> file = open_regular_file(path, Links::refuse);
  const Result<OpenFile> source = open_regular_file(whole, Links::follow);
  if (!file || !source || file->size > source->size) return false;
  const auto read_some = [](const UniqueFd& fd, char* into, std::size_t size) -> ssize_t {
    for (;;) {
      const ssize_t got = ::read(fd.get(), into, size);
      if (got >= 0 || errno != EINTR) return got;
    }
  };
  std::vector<char> ours(1 << 16);
  std::vector<char> theirs(ours.size());
  // Never read past the source's size: a file that grew since it was opened is no copy of it.
  std::uint64_t left = source->size;
  for (;;) {
    const ssize_t got =
        read_some(file->fd, ours.data(), static_cast<std::size_t>(std::min<std::uint64_t>(ours.size(), left + 1)));
    if (got < 0 || static_cast<std::uint64_t>(got) > left) return false;
    if (got == 0) return true;
    std::size_t matched = 0;
    while (matched < static_cast<std::size_t>(got)) {
      const ssize_t more = read_some(source->fd, theirs.data() + matched, static_cast<std::size_t>(got) - matched);
      if (more <= 0) return false;
      matched += static_cast<std::size_t>(more);
    }
    if (std::memcmp(ours.data(), theirs.data(), matched) != 0) return false;
    left -= matched;
  }
}

// What the launcher may have copied to the names a record gives beside a path, by path: the store copies of the
// target item and of the rollback's kept file there (a staged file), of the bytes the record kept and of the lock's
// item there (a Discard's put-back), and a pack's override as it was unpacked. A copy is made from its start, so a
// kill leaves the first bytes of one of them.
using CopiedFrom = std::unordered_map<std::string, std::vector<fs::path>>;

CopiedFrom copied_from(const fs::path& home, const InstanceDir& dir, const Journal& journal) {
  CopiedFrom sources;
  for (const PathBefore& record : journal.before.value_or(std::vector<PathBefore>{}))
    if (auto path = recorded_path(record); path && (record.staged_beside || record.put_back_beside))
      if (const auto unpacked = safe_join(pack_overrides_folder(dir), path->string()))
        sources[path->native()].push_back(*unpacked);
  const auto add = [&](const fs::path& relative, const std::string& sha1) {
    if (is_sha1_hex(sha1)) sources[relative.native()].push_back(store_path(home, sha1));
  };
  for (const ContentItem& item : journal.target.items)
    if (!content_item_names_problem(item)) add(installed_path(item), item.sha1);
  for (const KeptFile& file : journal.restore.value_or(std::vector<KeptFile>{}))
    if (auto path = recorded_path(file); path && !file.link) add(*path, file.sha1);
  for (const PathBefore& record : journal.before.value_or(std::vector<PathBefore>{}))
    if (auto path = recorded_path(record); path && record.kept) add(*path, *record.kept);
  if (const Result<ContentLock> lock = read_content_lock(dir))
    for (const ContentItem& item : lock->items)
      if (!content_item_names_problem(item)) add(installed_path(item), item.sha1);
  return sources;
}

// Whether the regular file at a name the record gives beside `relative` is a copy the launcher made or was making
// there: the start of one of its sources, or (a pack's override, whose source is no store copy) every byte the record
// names. Anything else is the player's: saved over that name in place, or put there by a rename.
bool launchers_copy(const fs::path& file, const fs::path& relative, const PathBefore& record, const CopiedFrom& from) {
  if (const auto sources = from.find(relative.native()); sources != from.end())
    for (const fs::path& source : sources->second)
      if (holds_start_of(file, source)) return true;
  if (!record.placed_sha1 || !regular_file_stamp(file)) return false;
  const Result<std::string> sha1 = file_sha1(file);
  return sha1 && ascii_iequal(*sha1, *record.placed_sha1);
}

// The file a record names as staged beside its path: only a name of the launcher's own shape, in the folder of a
// path below the game folder (the journal is a file anyone may write), and only a regular file there. Named before it
// was made, it is the launcher's only while it holds what the launcher copies there (a player who saved over it made
// it theirs); after the record names its stamp, only that very file is (a player's kept link staged there to be put
// back, too: that very link, never what it leads to).
void clear_staged_beside(const fs::path& game, const fs::path& relative, const PathBefore& record,
                         const CopiedFrom& from) {
  if (!record.staged_beside || !is_staged_beside_name(*record.staged_beside) || !kept_path_usable(relative)) return;
  const fs::path staged = (game / relative).parent_path() / *record.staged_beside;
  std::optional<FileStamp> stamp = regular_file_stamp(staged);
  std::error_code error;
  if (!stamp && record.placed && fs::is_symlink(fs::symlink_status(staged, error))) stamp = file_stamp(staged);
  if (!stamp || (record.placed && stamp != record.placed)) return;
  if (!record.placed && !launchers_copy(staged, relative, record, from)) return;
  std::error_code ignored;
  fs::remove(staged, ignored);
}

// What a Discard cut short made beside a path to put back what lay there (a copy, or the player's link made again):
// named in the journal before it was made, while the name has the launcher's own shape in the folder of a path below
// the game folder. A link there (never followed) is the launcher's while it points where the record says the
// player's link did; a file while it holds what the launcher copies there.
void clear_put_back_beside(const fs::path& game, const fs::path& relative, const PathBefore& record,
                           const CopiedFrom& from) {
  if (!record.put_back_beside || !is_staged_beside_name(*record.put_back_beside) || !kept_path_usable(relative)) return;
  const fs::path temp = (game / relative).parent_path() / *record.put_back_beside;
  std::error_code error;
  const fs::file_type type = fs::symlink_status(temp, error).type();
  if (type == fs::file_type::symlink) {
    const fs::path points_to = fs::read_symlink(temp, error);
    if (error || !record.kept_link || points_to.native() != *record.kept_link) return;
  } else if (type != fs::file_type::regular || !launchers_copy(temp, relative, record, from)) {
    return;
  }
  fs::remove(temp, error);
}

// The staged files of a change that did not place them. Its own are in the staging folder, cleared whole, or beside
// the paths their records name (a Discard's put-backs too); a journal of an older build staged beside each path
// under `x.part`: such a name holds the launcher's file only while it is the very file the journal recorded staging
// there; anything else at that name is the player's and stays.
void clear_staged(const fs::path& home, const InstanceDir& dir, const Journal& journal) {
  (void)clear_staging_folder(dir);
  if (!journal.before) return;
  const fs::path game = dir.game();
  const bool beside = std::ranges::any_of(
      *journal.before, [](const PathBefore& record) { return record.staged_beside || record.put_back_beside; });
  const CopiedFrom from = beside ? copied_from(home, dir, journal) : CopiedFrom{};
  for (const PathBefore& record : *journal.before) {
    const auto path = recorded_path(record);
    if (!path) continue;
    clear_staged_beside(game, *path, record, from);
    clear_put_back_beside(game, *path, record, from);
    if (!record.placed) continue;
    const fs::path staged = part_path(game / *path);
    if (file_stamp(staged) != record.placed) continue;
    std::error_code ignored;
    fs::remove(staged, ignored);
  }
}

// A Resume runs over its own journal: what that record says lay at a path, was placed or kept there, stays the
// record while the path still holds what lay there, what the cut-short run placed, or nothing. A file found there
// that is neither was put there since: it is the player's, and the record says so. In a copy of the folder the
// journal began in no stamp of it names a file here: `placed_by_bytes` (set only then) lists the paths holding
// exactly the bytes the change places there, the change's own (their record keeps what lay there and takes the
// stamp found now as the placed one); any other file is the player's.
std::vector<PathBefore> began_with(std::vector<PathBefore> now, const std::optional<Journal>& earlier,
                                   const std::unordered_set<std::string>* placed_by_bytes = nullptr) {
  if (!earlier || !earlier->before) return now;
  std::unordered_map<std::string, const PathBefore*> recorded;
  for (const PathBefore& record : *earlier->before)
    if (auto path = recorded_path(record)) recorded.emplace(path->native(), &record);
  std::unordered_set<std::string> seen;
  for (PathBefore& record : now) {
    const auto path = recorded_path(record);
    if (!path) continue;
    seen.insert(path->native());
    const auto found = recorded.find(path->native());
    if (found == recorded.end()) continue;
    const PathBefore& old = *found->second;
    if (placed_by_bytes) {
      if (record.found && placed_by_bytes->contains(path->native())) {
        const FileStamp here = *record.found;
        record = old;
        record.placed = here;
      } else if (!record.found) {
        record = old;
      }
      continue;
    }
    if (!record.found || record.found == old.found || record.found == old.placed) record = old;
  }
  for (const PathBefore& record : *earlier->before) {
    const auto path = recorded_path(record);
    if (path && !seen.contains(path->native())) now.push_back(record);
  }
  return now;
}

bool holds_placed_bytes(const fs::path& game, const fs::path& relative,
                        const std::unordered_map<std::string, const ContentItem*>& target_at,
                        const std::unordered_map<std::string, std::string>& restored_sha1, const PathBefore& record);

// The recorded paths that hold, as a regular file, the bytes the change places there (read on several threads).
std::unordered_set<std::string> holding_placed_bytes(const fs::path& game, const std::vector<PathBefore>& records,
                                                     const ContentLock& target, const std::vector<KeptFile>& restore) {
  std::unordered_map<std::string, const ContentItem*> target_at;
  for (const ContentItem& item : target.items)
    if (!content_item_names_problem(item)) target_at.insert_or_assign(installed_path(item).native(), &item);
  std::unordered_map<std::string, std::string> restored_sha1;
  for (const KeptFile& file : restore)
    if (auto path = recorded_path(file)) restored_sha1.emplace(path->native(), file.sha1);
  std::vector<fs::path> paths;
  std::vector<const PathBefore*> of;
  for (const PathBefore& record : records)
    if (auto path = recorded_path(record); path && record.found) {
      paths.push_back(std::move(*path));
      of.push_back(&record);
    }
  std::vector<char> holds(paths.size(), 0);
  for_each_index(paths.size(), kPresenceCheckWidth, [&](std::size_t index) {
    holds[index] = holds_placed_bytes(game, paths[index], target_at, restored_sha1, *of[index]) ? 1 : 0;
  });
  std::unordered_set<std::string> holding;
  for (std::size_t index = 0; index < paths.size(); ++index)
    if (holds[index]) holding.insert(paths[index].native());
  return holding;
}

// Whether the lock already is the change's target, its files named alike and its pins alike (a change cut short
// after it wrote content.json): the change has landed, and its record edit belongs with it. A pin changes no file, so
// only its flag tells a pin that landed from one that did not.
bool lock_is_target(const ContentLock& lock, const ContentLock& target) {
  return std::ranges::equal(lock.items, target.items, [](const ContentItem& one, const ContentItem& two) {
    return content_item_key(one) == content_item_key(two) && one.sha1 == two.sha1 &&
           installed_path(one) == installed_path(two) && one.pinned == two.pinned;
  });
}

// The snapshot of the current lock (not while a journal is pending, nor for the reason "verify", nor of a lock never
// written when the caller says so), then the journal with what lies at every path the change may touch; a Resume
// keeps its journal's record (began_with), any other change records what lies there now.
Result<void> record_start(const fs::path& home, const InstanceDir& dir, std::string_view reason, const Clock& clock,
                          ApplyWork& work, const ApplyOptions& options) {
  const bool pending = journal_pending(dir);
  if (!pending && reason != "verify" && (options.snapshot_new_instance || lock_written(dir)))
    work.snapshot = TRY(write_history_snapshot(dir, reason, clock)).id;
  std::optional<Journal> earlier;
  if (pending && options.resume)
    if (auto read = read_journal(dir)) earlier = std::move(*read);
  // What a cut-short run staged and did not place is the launcher's own, by the name its record gives.
  if (earlier && earlier->before) clear_staged(home, dir, *earlier);
  std::vector<PathBefore> now = record_paths_before(dir.game(), work.current, work.target);
  std::unordered_set<std::string> recorded;
  for (const PathBefore& record : now) recorded.insert(recorded_path(record).value_or(fs::path()).native());
  // A path is put back once (a journal is a file anyone may write): two files for it would take one staged copy.
  const std::vector<KeptFile> restore = one_kept_file_per_path(options.restore);
  for (const KeptFile& file : restore)
    if (auto path = recorded_path(file); path && kept_path_usable(*path) && recorded.insert(path->native()).second)
      now.push_back(path_before(*path, file_stamp(dir.game() / *path)));
  std::optional<std::unordered_set<std::string>> placed_by_bytes;
  if (earlier && earlier->before && journal_from_another_folder(dir, *earlier))
    placed_by_bytes = holding_placed_bytes(dir.game(), now, work.target, restore);
  work.journal = Journal{std::string(reason), unix_seconds(clock), work.target,
                         began_with(std::move(now), earlier, placed_by_bytes ? &*placed_by_bytes : nullptr),
                         options.perf_excluded};
  // The copy a cut-short run staged beside a path and did not place is gone (cleared above): the copy this run makes
  // at that name is another file, named before it is made, so the record's stamp of the old one goes. One it placed
  // keeps the stamp that tells it at the path.
  for (PathBefore& record : *work.journal.before)
    if (record.staged_beside && record.placed)
      if (const auto path = recorded_path(record); !path || file_stamp(dir.game() / *path) != record.placed)
        record.placed.reset();
  name_staged_beside(dir.game(), *work.journal.before, work.beside);
  if (!restore.empty()) work.journal.restore = restore;
  // A Resume began where its cut-short run did: the lock it finds may be the one that run landed.
  const bool at_target = earlier ? earlier->began_at_target == true : lock_is_target(work.current, work.target);
  if (at_target) work.journal.began_at_target = true;
  // What the cut-short run adopted stays adopted: its Resume moves those very files as it would have.
  if (earlier && earlier->adopted)
    for (const PathBefore& record : *earlier->adopted)
      if (auto path = recorded_path(record); path && record.found) work.adopted.emplace(path->native(), *record.found);
  if (!work.adopted.empty()) {
    work.journal.adopted.emplace();
    for (const auto& [path, stamp] : work.adopted) work.journal.adopted->push_back(path_before(fs::path(path), stamp));
    std::ranges::sort(*work.journal.adopted, {}, [](const PathBefore& one) -> const std::string& {
      return one.path_bytes ? *one.path_bytes : one.path;
    });
  }
  work.journal.placed_links = true;
  // The folder its stamps belong to: a copy of it is judged by the bytes it holds. A Resume keeps the folder its
  // journal began in.
  if (earlier && earlier->folder)
    work.journal.folder = earlier->folder;
  else
    work.journal.folder = TRY(folder_mark(dir));
  TRY(write_journal(dir, work.journal));
  return {};
}

// Waits for `running` and then downloads `more`: every file of the change is in the store and verified when this
// returns without an error. Each arrival is handed to the placer: its jar is read when the item lacks identity,
// and its file is staged at once (its name in the staging folder: the job number stage_files gives it), while the
// others still download.
Result<void> fetch(const CoreContext& context, const fs::path& staging, EarlyDownloads& running,
                   std::vector<DownloadItem> more, ApplyWork& work, const CancelToken& cancel,
                   ProgressReporter& progress, std::size_t download_limit) {
  // The folders the files are staged in, made before the first arrives (one that can't be made stages nothing early).
  std::unordered_set<std::string> folders;
  for (const ContentItem& item : work.target.items)
    if (folders.insert(installed_path(item).parent_path().native()).second) {
      std::error_code ignored;
      fs::create_directories(staged_in_folder(staging, installed_path(item)).parent_path(), ignored);
    }
  Placer placer(work.staged_early, work.staged_early_as, work.jar_metadata);
  const std::size_t expected = running.size() + more.size();
  std::atomic<std::size_t> arrivals{0};
  const AfterDownload arrived = [&](const DownloadItem& download, bool downloaded) -> Result<void> {
    const bool closing = ++arrivals + kPlacerBatch > expected;
    const auto found = work.brought_by.find(download.target.string());
    if (!downloaded || found == work.brought_by.end()) return {};
    for (const std::size_t index : found->second) {
      const ContentItem& item = work.target.items[index];
      placer.hand({index, download.target, staged_in_folder(staging, installed_path(item)), lacks_identity(item)},
                  closing);
    }
    return {};
  };
  Result<void> downloaded = running.finish(arrived);
  // An empty batch after the caller's starts no stage of its own, which would hide theirs.
  if (downloaded && !more.empty())
    downloaded = download_all(context.http.get(), std::move(more), cancel, progress, "Downloading content",
                              download_limit, arrived);
  placer.finish();
  TRY(downloaded);
  return {};
}

// Whether the file's SHA-1 is the item's (ASCII case ignored); false when it cannot be read.
bool sha1_is(const Result<std::string>& found, const ContentItem& item) {
  return found && ascii_iequal(*found, item.sha1);
}

// What the pass before the placing found.
struct Found {
  // By current item: the stamp of its installed file when that held its bytes where no target item lies (the
  // removal pass deletes only that very file).
  std::vector<std::optional<FileStamp>> leaving;
  // By path below the game folder: the SHA-1 of a file that is not the launcher's at a target item's name, whose
  // bytes the store now keeps.
  std::unordered_map<std::string, std::string> kept;
  // By path below the game folder: where the player's symbolic link at a target item's name points.
  std::unordered_map<std::string, std::string> kept_links;
};

// What the look at one current item's file found, and the stamps it was based on: a verdict counts only while
// both paths still hold those very files.
struct CurrentVerdict {
  // The file at the item's name is the player's and is replaced: its bytes are kept first.
  bool foreign = false;
  // The item's file as it lay holding its bytes where no target item lies: the removal pass deletes only it.
  std::optional<FileStamp> leaving;
  // The store lacked a right copy of the item: it is made from here (the item's name, or its other form).
  std::optional<fs::path> copy_from;
  std::optional<FileStamp> installed_seen;
  // Set when the item's other form was looked at (its stamp then, if anything lay there).
  std::optional<std::optional<FileStamp>> other_seen;
};

using CurrentVerdicts = std::vector<CurrentVerdict>;

CurrentVerdict judge_current_item(const fs::path& home, const fs::path& game, const ApplyWork& work,
                                  const ContentItem& item, const std::unordered_set<std::string>& target_files,
                                  const std::unordered_map<std::string, std::size_t>& target_at) {
  CurrentVerdict verdict;
  const fs::path relative = installed_path(item);
  const fs::path installed = game / relative;
  verdict.installed_seen = file_stamp(installed);
  const std::optional<FileStamp>& stamp_now = verdict.installed_seen;
  if (target_files.contains(item.sha1 + "/" + relative.string())) {
    // The item stays where it is: a file the player saved at its name since (in place or by a rename) is
    // replaced by the item's own, so its bytes are kept first.
    std::error_code error;
    if (stamp_now && fs::symlink_status(installed, error).type() == fs::file_type::regular &&
        !launchers_own(game, relative, item, stamp_now, work.placed_stamps))
      verdict.foreign = true;
    return verdict;
  }
  const fs::path store = store_path(home, item.sha1);
  const auto incoming = target_at.find(relative.string());
  const bool leaving = incoming == target_at.end();
  std::error_code error;
  const bool regular = fs::symlink_status(installed, error).type() == fs::file_type::regular;
  const std::optional<FileStamp> stamp = regular ? stamp_now : std::nullopt;
  bool in_place = false;
  bool stored = false;
  std::optional<Result<std::string>> found_sha1;
  const auto recorded = work.placed_stamps.find(relative.native());
  if (regular && stamp && recorded != work.placed_stamps.end() && recorded->second == *stamp) {
    // The very file the launcher placed: known by its record, not read again. As a second name of its store
    // copy it answers for that copy too.
    in_place = true;
    stored = same_file(installed, store) || store_copy_current(item, store);
  } else if (regular && same_file(installed, store)) {
    in_place = stored = store_copy_current(item, store);
  } else {
    stored = store_copy_current(item, store);
    if (regular) {
      found_sha1 = file_sha1(installed);
      in_place = sha1_is(*found_sha1, item);
    }
  }
  if (regular && !in_place && !leaving) {
    // The player's file, unless it already holds the bytes the target puts there: then nothing replaces it.
    if (!found_sha1) found_sha1 = file_sha1(installed);
    if (!sha1_is(*found_sha1, work.target.items[incoming->second])) verdict.foreign = true;
  }
  if (leaving && in_place) verdict.leaving = stamp;
  if (stored) return verdict;
  const fs::path other = game / other_form(item);
  verdict.other_seen = file_stamp(other);
  if (in_place)
    verdict.copy_from = installed;
  else if (verifies(item, other))
    verdict.copy_from = other;
  return verdict;
}

// The sets the verdicts are judged against: the target's files by digest and name, and its items by name.
struct TargetNames {
  std::unordered_set<std::string> files;
  std::unordered_map<std::string, std::size_t> at;
};

TargetNames target_names(const ContentLock& target) {
  TargetNames names;
  for (std::size_t index = 0; index < target.items.size(); ++index) {
    const ContentItem& item = target.items[index];
    names.files.insert(item.sha1 + "/" + installed_path(item).string());
    names.at.insert_or_assign(installed_path(item).string(), index);
  }
  return names;
}

// Looks at every current item's file, reading only (the digests on several threads): a placed file is a second name
// of its store copy, so one check answers for both, and the very file the lock recorded placing is known by its
// stamp, not read again. Runs beside the downloads; keep_current_copies acts on the verdicts.
CurrentVerdicts judge_current(const fs::path& home, const fs::path& game, const ApplyWork& work) {
  const TargetNames names = target_names(work.target);
  const std::vector<ContentItem>& current = work.current.items;
  CurrentVerdicts verdicts;
  verdicts.resize(current.size());
  for_each_index(current.size(), kPresenceCheckWidth, [&](std::size_t index) {
    if (content_item_names_problem(current[index])) return;
    verdicts[index] = judge_current_item(home, game, work, current[index], names.files, names.at);
  });
  return verdicts;
}

// Before a file is replaced or deleted, its bytes get a store copy when the store lacks one: a file of the current
// lock (brought by the player, or a store emptied by hand), and any file at a target item's name that holds neither
// that item's bytes nor a lock file's. A Discard (or a later change) can then put it back. `verdicts` come from
// judge_current, which may have run beside the downloads: a file changed since is looked at again.
Result<Found> keep_current_copies(const fs::path& home, const InstanceDir& dir, const ApplyWork& work,
                                  CurrentVerdicts verdicts, const Listed& listed) {
  const fs::path game = dir.game();
  const TargetNames names = target_names(work.target);
  const std::unordered_map<std::string, std::size_t>& target_at = names.at;
  const std::vector<ContentItem>& current = work.current.items;
  Found found;
  found.leaving.resize(current.size());
  std::vector<std::optional<CoreError>> errors(current.size());
  std::vector<char> foreign(current.size(), 0);
  for_each_index(current.size(), kPresenceCheckWidth, [&](std::size_t index) {
    const ContentItem& item = current[index];
    if (content_item_names_problem(item)) return;
    CurrentVerdict& verdict = verdicts[index];
    const fs::path other = game / other_form(item);
    if (file_stamp(game / installed_path(item)) != verdict.installed_seen ||
        (verdict.other_seen && file_stamp(other) != *verdict.other_seen))
      verdict = judge_current_item(home, game, work, item, names.files, target_at);
    foreign[index] = verdict.foreign ? 1 : 0;
    found.leaving[index] = verdict.leaving;
    if (!verdict.copy_from) return;
    // A download may have brought the store copy since the look.
    const fs::path store = store_path(home, item.sha1);
    if (store_copy_current(item, store)) return;
    if (auto copied = copy_atomic(*verdict.copy_from, store, part_path(store)); !copied)
      errors[index] = std::move(copied).error();
  });
  for (std::optional<CoreError>& error : errors)
    if (error) return fail(std::move(*error));

  std::vector<fs::path> players;
  for (std::size_t index = 0; index < current.size(); ++index)
    if (foreign[index]) players.push_back(installed_path(current[index]));
  // A target's name no current item has: whatever regular file lies there with other bytes is the player's.
  std::unordered_set<std::string> current_paths;
  for (const ContentItem& item : current)
    if (!content_item_names_problem(item)) current_paths.insert(installed_path(item).string());
  std::vector<std::pair<std::string, std::size_t>> unknown;
  for (const auto& [relative, index] : target_at)
    if (!current_paths.contains(relative) && may_lie(listed, relative)) unknown.emplace_back(relative, index);
  std::vector<char> theirs(unknown.size(), 0);
  for_each_index(unknown.size(), kPresenceCheckWidth, [&](std::size_t position) {
    const auto& [relative, index] = unknown[position];
    std::error_code error;
    if (fs::symlink_status(game / relative, error).type() != fs::file_type::regular) return;
    if (!sha1_is(file_sha1(game / relative), work.target.items[index])) theirs[position] = 1;
  });
  for (std::size_t position = 0; position < unknown.size(); ++position)
    if (theirs[position]) players.emplace_back(unknown[position].first);
  for (const fs::path& relative : players)
    found.kept.insert_or_assign(relative.string(), TRY(keep_players_bytes(home, dir, game / relative)));
  return found;
}

// Every file the change creates from the store, made first in the instance's staging folder (the same file system
// as the game folder's, checked per folder): a second name of the store copy where links are allowed, else a
// flushed copy. A player's kept file put back is always a copy of its own.
struct Staged {
  // By target item: where the item's file lies now (placing from the store only for Lies::nowhere).
  std::vector<Lies> lies;
  // By target item lying in place or under its other form: the stamp of that file when it was judged.
  std::vector<std::optional<FileStamp>> seen;
  // By path below the game folder: the staged file and its stamp, which the journal names before it is renamed in.
  std::unordered_map<std::string, std::pair<fs::path, FileStamp>> files;
};

Result<FileStamp> stage_file(const fs::path& stored, const fs::path& staged, bool players) {
  std::error_code error;
  fs::remove(staged, error);
  if (players || hard_link_file(stored, staged))
    TRY(copy_atomic(stored, staged, atomic_temp_path(staged)));
  else
    make_read_only(staged);
  const std::optional<FileStamp> stamp = file_stamp(staged);
  if (!stamp) return fail(CoreError::io(staged, std::make_error_code(std::errc::no_such_file_or_directory)));
  return *stamp;
}

// A file staged beside its path, on another file system than the store: always a flushed copy, made under its
// recorded name itself (a kill leaves it there, for the record to clear).
Result<FileStamp> stage_copy_beside(const fs::path& stored, const fs::path& staged) {
  TRY(copy_atomic(stored, staged, staged));
  const std::optional<FileStamp> stamp = file_stamp(staged);
  if (!stamp) return fail(CoreError::io(staged, std::make_error_code(std::errc::no_such_file_or_directory)));
  return *stamp;
}

// A player's kept link made again, as the staged file renamed into place.
Result<FileStamp> stage_link(const std::string& points_to, const fs::path& staged) {
  std::error_code error;
  fs::remove(staged, error);
  error.clear();
  fs::create_symlink(fs::path(points_to), staged, error);
  if (error) return fail(CoreError::io(staged, error));
  const std::optional<FileStamp> stamp = file_stamp(staged);
  if (!stamp) return fail(CoreError::io(staged, std::make_error_code(std::errc::no_such_file_or_directory)));
  return *stamp;
}

// Decides where each target item lies (its bytes read once, on several threads) and stages what the placing pass
// takes from the store, and the rollback's kept files. Nothing in the game folder is replaced yet.
Result<Staged> stage_files(const fs::path& home, const InstanceDir& dir, const ApplyWork& work,
                           const std::vector<KeptFile>& restore, const std::unordered_set<std::string>& target_paths,
                           const Listed& listed) {
  const fs::path game = dir.game();
  const fs::path staging = staging_folder(dir);
  const std::size_t count = work.target.items.size();
  Staged staged;
  staged.lies.assign(count, Lies::in_place);
  staged.seen.assign(count, std::nullopt);
  struct Job {
    fs::path relative;
    fs::path stored;
    bool players;
    std::optional<FileStamp> early{};   // the stamp of the file staged on its arrival under the job's name
    std::optional<std::string> link{};  // a player's kept link, made again pointing where it pointed
  };
  std::vector<std::optional<Job>> jobs(count + restore.size());
  for_each_index(count, kPresenceCheckWidth, [&](std::size_t index) {
    const ContentItem& item = work.target.items[index];
    fs::path relative = installed_path(item);
    // Neither name listed: the item's file lies nowhere, known without a look at either.
    staged.lies[index] = may_lie(listed, relative) || may_lie(listed, other_form(item))
                             ? where_it_lies(game, item, work, target_paths, staged.seen[index])
                             : Lies::nowhere;
    if (staged.lies[index] == Lies::nowhere)
      jobs[index] = Job{std::move(relative), store_path(home, item.sha1), false, work.staged_early_as[index]};
  });
  for (std::size_t position = 0; position < restore.size(); ++position) {
    const KeptFile& file = restore[position];
    const auto path = recorded_path(file);
    if (!path || !kept_path_usable(*path) || target_paths.contains(path->string())) continue;
    if (file.link) {
      jobs[count + position] = Job{*path, {}, true, std::nullopt, file.link};
      continue;
    }
    const fs::path stored = store_path(home, file.sha1);
    if (!is_file_current(stored, std::nullopt, ExpectedHash{HashAlgo::sha1, file.sha1})) continue;
    jobs[count + position] = Job{*path, stored, true};
  }
  // One look per folder: a thousand mods share one.
  std::unordered_set<std::string> folders;
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    const std::optional<Job>& job = jobs[index];
    if (!job || !folders.insert(job->relative.parent_path().native()).second) continue;
    std::error_code error;
    fs::create_directories(game / job->relative.parent_path(), error);
    if (error) return fail(CoreError::io(game / job->relative.parent_path(), error));
    const fs::path in_staging = staged_in_folder(staging, job->relative).parent_path();
    fs::create_directories(in_staging, error);
    if (error) return fail(CoreError::io(in_staging, error));
  }
  // A target item's file is staged under its own name in the staging folder's folder of its content folder; a
  // rollback's kept file by its job's number (names of the launcher's own either way). In a folder on another file
  // system it is made beside its path, under the name the journal already gives it. One staged on its arrival is
  // taken as it lies while it is still that file; one whose item lies in place already goes.
  std::unordered_map<std::string, std::string> beside_names;
  if (work.journal.before)
    for (const PathBefore& record : *work.journal.before)
      if (auto path = recorded_path(record); path && record.staged_beside)
        beside_names.emplace(path->native(), *record.staged_beside);
  const auto beside_name = [&](std::size_t index) -> std::optional<std::string> {
    const fs::path& relative = jobs[index]->relative;
    if (work.beside.empty() || !work.beside.contains(relative.parent_path().native())) return std::nullopt;
    const auto name = beside_names.find(relative.native());
    return name == beside_names.end() ? std::nullopt : std::optional<std::string>(name->second);
  };
  const auto staged_at = [&](std::size_t index) {
    const fs::path& relative = jobs[index]->relative;
    if (const std::optional<std::string> name = beside_name(index)) return (game / relative).parent_path() / *name;
    return index < count ? staged_in_folder(staging, relative) : staging / std::to_string(index);
  };
  std::vector<std::optional<Result<FileStamp>>> stamps(jobs.size());
  std::vector<fs::path> staged_paths(jobs.size());
  for_each_index(jobs.size(), kPresenceCheckWidth, [&](std::size_t index) {
    if (!jobs[index]) {
      if (index < count && work.staged_early[index])
        ::unlink(staged_in_folder(staging, installed_path(work.target.items[index])).c_str());
      return;
    }
    const fs::path& at = staged_paths[index] = staged_at(index);
    if (jobs[index]->link)
      stamps[index] = stage_link(*jobs[index]->link, at);
    else if (beside_name(index))
      stamps[index] = stage_copy_beside(jobs[index]->stored, at);
    else if (jobs[index]->early)
      stamps[index] = *jobs[index]->early;
    else
      stamps[index] = stage_file(jobs[index]->stored, at, jobs[index]->players);
  });
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    if (!jobs[index]) continue;
    const FileStamp stamp = TRY(std::move(*stamps[index]));
    staged.files.insert_or_assign(jobs[index]->relative.native(), std::pair{std::move(staged_paths[index]), stamp});
  }
  return staged;
}

// The one journal write before anything is placed: the player's files kept (the SHA-1 each is kept under, first in
// the durable record and in the snapshot this change took) and the stamp of every staged file at its path.
Result<void> record_ahead(const InstanceDir& dir, const Found& found, const Staged& staged, ApplyWork& work) {
  if (!work.journal.before) return {};
  std::vector<KeptFile> kept;
  std::vector<KeptRecord> durable;
  for (PathBefore& record : *work.journal.before) {
    const auto path = recorded_path(record);
    if (!path) continue;
    if (const auto file = staged.files.find(path->native()); file != staged.files.end())
      record.placed = file->second.second;
    if (const auto link = found.kept_links.find(path->string()); link != found.kept_links.end()) {
      record.kept_link = link->second;
      durable.push_back(KeptRecord{record.path, record.path_bytes, "", work.journal.started_at, work.journal.reason,
                                   work.snapshot, link->second});
      continue;
    }
    const auto sha1 = found.kept.find(path->string());
    if (sha1 == found.kept.end()) continue;
    record.kept = sha1->second;
    kept.push_back(KeptFile{record.path, record.path_bytes, sha1->second, std::nullopt});
    durable.push_back(KeptRecord{record.path, record.path_bytes, sha1->second, work.journal.started_at,
                                 work.journal.reason, work.snapshot, std::nullopt});
  }
  // The durable record first: it outlives the journal and every snapshot the history limit prunes.
  TRY(add_kept_records(dir, durable));
  if (work.snapshot && !kept.empty()) TRY(add_kept_files(dir, *work.snapshot, kept));
  if (staged.files.empty() && kept.empty() && found.kept_links.empty()) return {};
  return write_journal(dir, work.journal);
}

// Whether the path still holds what the journal recorded lying there (or nothing): only then may a staged file be
// renamed over it. Anything else appeared since the record was written.
bool holds_recorded(const fs::path& game, const fs::path& relative,
                    const std::unordered_map<std::string, const PathBefore*>& recorded) {
  const std::optional<FileStamp> now = file_stamp(game / relative);
  if (!now) return true;
  const auto record = recorded.find(relative.native());
  return record != recorded.end() && record->second->found == now;
}

Result<void> rename_in(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return fail(CoreError::io(to, error));
  return {};
}

// Renames `from` to the path below the game folder while it holds what the journal recorded lying there. Where the
// record says nothing lay there, the rename itself refuses a file that appeared since: no moment between a look and
// the rename in which the player's file could be replaced. False, changing nothing, when the path holds anything else.
Result<bool> rename_over_recorded(const fs::path& from, const fs::path& game, const fs::path& relative,
                                  const std::unordered_map<std::string, const PathBefore*>& recorded) {
  const auto record = recorded.find(relative.native());
  if (record == recorded.end() || !record->second->found) return rename_no_replace(from, game / relative);
  if (!holds_recorded(game, relative, recorded)) return false;
  TRY(rename_in(from, game / relative));
  return true;
}

CoreError changed_while_placing(const fs::path& relative) {
  return CoreError::conflict(
      fmt::format("{} changed while the change was being placed. Resume the change to keep "
                  "that file and finish, or Discard it.",
                  path_display(relative)));
}

// A rollback puts back each player's file it lists where no target item goes and nothing lies now: its staged copy
// is renamed in. A file it cannot put back stays kept in the store. Answers those put back.
Result<std::vector<KeptFile>> restore_kept(const fs::path& game, const std::vector<KeptFile>& files,
                                           const Staged& staged) {
  std::vector<KeptFile> put_back;
  for (const KeptFile& file : files) {
    const auto path = recorded_path(file);
    const auto stage = path ? staged.files.find(path->native()) : staged.files.end();
    if (stage == staged.files.end()) continue;
    std::error_code error;
    if (fs::symlink_status(game / *path, error).type() != fs::file_type::not_found) {
      fs::remove(stage->second.first, error);
      continue;
    }
    TRY(rename_in(stage->second.first, game / *path));
    put_back.push_back(file);
  }
  return put_back;
}

// Placing pass, in list order: every target item's file where the target wants it, each staged file renamed in
// only while its path holds what the journal recorded. The cancellation is looked at before each item. Answers,
// by target item, whether this run put its file at its name.
Result<std::vector<char>> place_items(const fs::path& game, const fs::path& staging, const ApplyWork& work,
                                      const Staged& staged, const std::unordered_set<std::string>& target_paths,
                                      const CancelToken& cancel, ProgressReporter& progress) {
  std::unordered_map<std::string, const PathBefore*> recorded;
  if (work.journal.before)
    for (const PathBefore& record : *work.journal.before)
      if (auto path = recorded_path(record)) recorded.emplace(path->native(), &record);
  std::vector<char> put(work.target.items.size(), 0);
  progress.set_stage("Installing files", work.target.items.size(), 0);
  // A content folder whose every target file is new and staged in its folder of the staging folder (which then holds
  // those files and nothing else) goes in whole where an empty folder lies: one rename instead of one per file, and
  // the kernel refuses it once anything lies in the folder. Each file's record is the journal's as for a rename of
  // its own; a refused folder's files go in one by one.
  std::unordered_map<std::string, bool> whole;  // by content folder: whether every file of it can go in so
  for (std::size_t index = 0; index < work.target.items.size(); ++index) {
    const fs::path relative = installed_path(work.target.items[index]);
    const auto stage = staged.files.find(relative.native());
    const bool fits = staged.lies[index] == Lies::nowhere && stage != staged.files.end() &&
                      stage->second.first == staged_in_folder(staging, relative);
    const auto [entry, fresh] = whole.try_emplace(relative.parent_path().native(), fits);
    if (!fresh) entry->second = entry->second && fits;
  }
  std::unordered_set<std::string> placed_whole;
  for (const auto& [folder, fits] : whole) {
    if (!fits || work.beside.contains(folder)) continue;
    if (cancel.cancelled()) return fail(CoreError::cancelled());
    if (TRY(rename_folder_onto_empty(staged_folder(staging, folder), game / folder))) placed_whole.insert(folder);
  }
  for (std::size_t index = 0; index < work.target.items.size(); ++index) {
    const ContentItem& item = work.target.items[index];
    if (cancel.cancelled()) return fail(CoreError::cancelled());
    const fs::path relative = installed_path(item);
    if (!placed_whole.empty() && placed_whole.contains(relative.parent_path().native())) {
      put[index] = 1;
      progress.done_items.fetch_add(1);
      progress.tick();
      continue;
    }
    const fs::path installed = game / relative;
    switch (staged.lies[index]) {
      case Lies::in_place: {
        // Both forms at once would load the mod twice, or neither as the player chose: a stray other form goes
        // when the record says it is the launcher's file of this item and no target item lies there.
        const fs::path other_relative = other_form(item);
        if (other_form_is_launchers(game, item, work, target_paths)) {
          std::error_code ignored;
          fs::remove(game / other_relative, ignored);
        }
        break;
      }
      case Lies::other_form:
        if (!TRY(rename_over_recorded(game / other_form(item), game, relative, recorded)))
          return fail(changed_while_placing(relative));
        break;
      case Lies::nowhere: {
        const auto stage = staged.files.find(relative.native());
        if (stage == staged.files.end())
          return fail(CoreError::io(installed, std::make_error_code(std::errc::no_such_file_or_directory)));
        if (!TRY(rename_over_recorded(stage->second.first, game, relative, recorded)))
          return fail(changed_while_placing(relative));
        put[index] = 1;
        break;
      }
    }
    progress.done_items.fetch_add(1);
    progress.tick();
  }
  return put;
}

// The stamp the lock keeps of each item's file: the file the launcher placed (renamed in from the staging folder), or
// the one it found holding the item's bytes, as it was then. A file saved at the name since is not the launcher's,
// so it is judged by its bytes, never taken for the placed one.
PlacedStamps stamps_placed(const ApplyWork& work, const Staged& staged) {
  PlacedStamps stamps;
  for (std::size_t index = 0; index < work.target.items.size(); ++index) {
    const fs::path relative = installed_path(work.target.items[index]);
    std::optional<FileStamp> stamp;
    if (staged.lies[index] != Lies::nowhere) stamp = staged.seen[index];
    if (staged.lies[index] == Lies::nowhere)
      if (const auto file = staged.files.find(relative.native()); file != staged.files.end())
        stamp = file->second.second;
    if (stamp) stamps.insert_or_assign(relative.native(), *stamp);
  }
  return stamps;
}

// What a landed change did, in the words of its plan (plan_changes): an item of a key the lock held is replaced
// when its bytes changed, whether or not a file had to be placed for it (its new bytes may already lie at its
// name, another item's file it takes over), and repaired when this run put back its unchanged file. A new item
// that takes the file of an item leaving the lock (same kind and file name) is that item's replacement, or an add
// when the bytes are the same; any other new item is added when this run placed its file (one that lay there
// already, as an import's, is not). Every other item leaving the lock is removed, its file deleted or left as the
// player's; of copies of one local file under one key, the later ones the target holds no more.
ApplySummary summarize(const ContentLock& current, const ContentLock& target, const std::vector<char>& put) {
  std::unordered_map<std::string, const ContentItem*> current_by_key;
  for (const ContentItem& item : current.items) current_by_key.insert_or_assign(content_item_key(item), &item);
  std::unordered_map<std::string, std::size_t> in_target;
  for (const ContentItem& item : target.items) ++in_target[content_item_key(item)];
  std::vector<char> leaves(current.items.size(), 0);
  // The first leaving item of each file, which a new item at that file takes over.
  std::map<std::pair<ContentKind, std::string>, std::size_t> leaving_at;
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t index = 0; index < current.items.size(); ++index) {
    const ContentItem& item = current.items[index];
    const std::string key = content_item_key(item);
    const auto wanted = in_target.find(key);
    if (seen[key]++ < (wanted == in_target.end() ? 0 : wanted->second)) continue;
    leaves[index] = 1;
    leaving_at.emplace(std::pair{item.kind, item.file_name}, index);
  }
  std::vector<char> taken(current.items.size(), 0);
  ApplySummary summary;
  for (std::size_t index = 0; index < target.items.size(); ++index) {
    const ContentItem& item = target.items[index];
    if (const auto known = current_by_key.find(content_item_key(item)); known != current_by_key.end()) {
      if (known->second->sha1 != item.sha1)
        summary.replaced.push_back(item.title);
      else if (put[index])
        summary.repaired.push_back(item.title);
      continue;
    }
    const auto leaving = leaving_at.find(std::pair{item.kind, item.file_name});
    if (leaving != leaving_at.end() && !taken[leaving->second]) {
      taken[leaving->second] = 1;
      (current.items[leaving->second].sha1 != item.sha1 ? summary.replaced : summary.added).push_back(item.title);
    } else if (put[index]) {
      summary.added.push_back(item.title);
    }
  }
  for (std::size_t index = 0; index < current.items.size(); ++index)
    if (leaves[index] && !taken[index]) summary.removed.push_back(current.items[index].title);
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

// Whether the path holds, as a regular file, the bytes a change placed there: its target item's, the player's kept
// file a rollback put back, or those its record names (a pack's override). Reads the file.
bool holds_placed_bytes(const fs::path& game, const fs::path& relative,
                        const std::unordered_map<std::string, const ContentItem*>& target_at,
                        const std::unordered_map<std::string, std::string>& restored_sha1, const PathBefore& record) {
  std::optional<std::string> placed;
  if (const auto target = target_at.find(relative.native()); target != target_at.end())
    placed = target->second->sha1;
  else if (const auto restored = restored_sha1.find(relative.native()); restored != restored_sha1.end())
    placed = restored->second;
  else
    placed = record.placed_sha1;
  if (!placed || !regular_file_stamp(game / relative)) return false;
  const Result<std::string> sha1 = file_sha1(game / relative);
  return sha1 && ascii_iequal(*sha1, *placed);
}

// A file about to be replaced by a staged one is the player's unless it holds the bytes the launcher placed for the
// lock's item at that name (an imported file never counts: its bytes were the player's), whatever its stamp says: a
// save in place that kept the size and the time is still the player's. Its bytes are kept first, as any file of the
// player's at a target's name. Reads only the files about to be replaced that no earlier look kept.
Result<void> keep_replaced_files(const fs::path& home, const InstanceDir& dir, const ApplyWork& work,
                                 const Staged& staged, const Listed& listed, Found& found) {
  const fs::path game = dir.game();
  std::unordered_map<std::string, const ContentItem*> current_at;
  for (const ContentItem& item : work.current.items)
    if (!content_item_names_problem(item)) current_at.insert_or_assign(installed_path(item).native(), &item);
  std::vector<std::size_t> candidates;
  for (std::size_t index = 0; index < work.target.items.size(); ++index) {
    const fs::path relative = installed_path(work.target.items[index]);
    // A file from the staging folder or the item's own file from its other form is renamed over this name: what
    // lies there is looked at either way.
    if (staged.lies[index] == Lies::in_place || found.kept.contains(relative.string()) || !may_lie(listed, relative))
      continue;
    candidates.push_back(index);
  }
  std::vector<char> theirs(candidates.size(), 0);
  std::vector<std::optional<CoreError>> errors(candidates.size());
  std::vector<std::optional<std::string>> links(candidates.size());
  for_each_index(candidates.size(), kPresenceCheckWidth, [&](std::size_t position) {
    const ContentItem& item = work.target.items[candidates[position]];
    const fs::path relative = installed_path(item);
    std::error_code error;
    const fs::file_type type = fs::symlink_status(game / relative, error).type();
    if (type == fs::file_type::symlink) {
      // The player's link: kept by where it points, the file it names never read nor touched.
      const fs::path points_to = fs::read_symlink(game / relative, error);
      if (error)
        errors[position] = CoreError::io(game / relative, error);
      else
        links[position] = points_to.native();
      return;
    }
    if (type != fs::file_type::regular) return;
    Result<std::string> sha1 = file_sha1(game / relative);
    if (!sha1) {
      errors[position] = std::move(sha1).error();
      return;
    }
    if (ascii_iequal(*sha1, item.sha1)) return;
    const auto current = current_at.find(relative.native());
    if (current != current_at.end() && ascii_iequal(*sha1, current->second->sha1) &&
        !work.lock_adopted.contains(relative.native()))
      return;
    theirs[position] = 1;
  });
  for (std::optional<CoreError>& error : errors)
    if (error) return fail(std::move(*error));
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    if (links[position])
      found.kept_links.insert_or_assign(installed_path(work.target.items[candidates[position]]).string(),
                                        *links[position]);
    if (!theirs[position]) continue;
    const fs::path relative = installed_path(work.target.items[candidates[position]]);
    found.kept.insert_or_assign(relative.string(), TRY(keep_players_bytes(home, dir, game / relative)));
  }
  return {};
}

// An imported file leaving the lock (removed, or a rollback to before its import) holds the player's bytes, not the
// launcher's: they are kept under a durable record before the file goes, so no history limit loses them and the
// content view can put them back.
Result<void> keep_adopted_leaving(const fs::path& home, const InstanceDir& dir, const ApplyWork& work, Found& found) {
  std::unordered_set<std::string> staying;  // an item switched on or off keeps its file under the other name
  for (const ContentItem& item : work.target.items) staying.insert(content_item_key(item));
  for (std::size_t index = 0; index < work.current.items.size(); ++index) {
    const fs::path relative = installed_path(work.current.items[index]);
    if (!found.leaving[index] || !work.lock_adopted.contains(relative.native()) ||
        staying.contains(content_item_key(work.current.items[index])))
      continue;
    found.kept.insert_or_assign(relative.string(), TRY(keep_players_bytes(home, dir, dir.game() / relative)));
  }
  return {};
}

// The target's files that are taken in as they lay: those the caller adopts now, and those the lock had taken in
// that stay the very file under the same item's bytes (at its name, or switched under the other form). A file this
// run placed is the launcher's.
AdoptedPaths adopted_after(const ApplyWork& work, const Staged& staged, const std::vector<char>& put) {
  AdoptedPaths adopted;
  for (std::size_t index = 0; index < work.target.items.size(); ++index) {
    if (put[index] || staged.lies[index] == Lies::nowhere) continue;
    const ContentItem& item = work.target.items[index];
    const fs::path relative = installed_path(item);
    const fs::path other = other_form(item);
    bool taken_in = work.adopted.contains(relative.native()) || work.adopted.contains(other.native());
    if (!taken_in)
      if (const auto known = work.current_by_key.find(content_item_key(item)); known != work.current_by_key.end()) {
        const ContentItem& current = work.current.items[known->second];
        taken_in =
            ascii_iequal(current.sha1, item.sha1) && work.lock_adopted.contains(installed_path(current).native());
      }
    if (taken_in) adopted.insert(relative.native());
  }
  return adopted;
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
  // What a run cut short left in the staging folder is the launcher's own; a content folder on another file system
  // gets its files staged beside them instead.
  TRY(clear_staging_folder(dir));
  ApplyWork work;
  work.beside = TRY(folders_staged_beside(dir, target, options.restore));
  work.current = TRY(read_content_lock(dir));
  LockOwnership ownership = read_lock_ownership(dir);
  work.placed_stamps = std::move(ownership.placed);
  work.lock_adopted = std::move(ownership.adopted);
  for (std::size_t index = 0; index < work.current.items.size(); ++index)
    work.current_by_key.insert_or_assign(content_item_key(work.current.items[index]), index);
  work.target = std::move(target);
  work.adopted = options.adopted;
  clear_keep_leftovers(context.home, dir.id());
  const std::size_t count = work.target.items.size();
  work.early.assign(count, 0);
  work.staged_early.assign(count, 0);
  work.staged_early_as.assign(count, std::nullopt);
  work.jar_metadata.resize(count);
  if (options.early)
    for (std::size_t index = 0; index < count; ++index)
      work.early[index] = options.early->covers(store_path(context.home, work.target.items[index].sha1)) ? 1 : 0;

  TRY(fill_store(context, game, find_sources(context, game, work), work));
  // The downloads start now, while the snapshot and the journal are written: they only fill the store.
  std::optional<EarlyDownloads> own_downloads;
  if (!options.early)
    own_downloads.emplace(context.http.get(), std::exchange(work.downloads, {}), cancel, progress,
                          "Downloading content", download_limit);
  // The current files are looked at beside the downloads (reading only): the verdicts are acted on after them.
  std::future<CurrentVerdicts> judged =
      std::async(std::launch::async, [&] { return judge_current(context.home, game, work); });
  TRY(record_start(context.home, dir, reason, *context.clock, work, options));
  EarlyDownloads& running = own_downloads ? *own_downloads : *options.early;
  TRY(fetch(context, staging_folder(dir), running, std::exchange(work.downloads, {}), work, cancel, progress,
            download_limit));
  // The look reads the target: it ends before the caller completes it.
  CurrentVerdicts verdicts = judged.get();
  if (options.complete_target) options.complete_target(work.target);

  const std::unordered_set<std::string> target_paths = installed_paths(work.target.items);
  // One listing of the content folders after the downloads tells which target names may hold a file at all.
  const Listed listed = listed_names(game, work.target);
  Found found = TRY(keep_current_copies(context.home, dir, work, std::move(verdicts), listed));
  TRY(keep_adopted_leaving(context.home, dir, work, found));
  const std::vector<KeptFile> restore = work.journal.restore.value_or(std::vector<KeptFile>{});
  Result<Staged> staging = stage_files(context.home, dir, work, restore, target_paths, listed);
  if (!staging) {
    clear_staged(context.home, dir, work.journal);
    return fail(std::move(staging).error());
  }
  const Staged& staged = *staging;
  Result<void> ahead = keep_replaced_files(context.home, dir, work, staged, listed, found);
  if (ahead) ahead = record_ahead(dir, found, staged, work);
  Result<std::vector<char>> placing = fail(CoreError::cancelled());
  if (ahead)
    placing = place_items(game, staging_folder(dir), work, staged, target_paths, cancel, progress);
  else
    placing = fail(ahead.error());
  if (!placing) {
    // What was staged and not renamed in is the launcher's own, by its place or its recorded name: it goes.
    clear_staged(context.home, dir, work.journal);
    return fail(std::move(placing).error());
  }
  const ApplySummary summary = summarize(work.current, work.target, *placing);
  TRY(remove_left_items(game, work.current.items, found.leaving));
  const std::vector<KeptFile> put_back = TRY(restore_kept(game, restore, staged));
  // Every staged file is in place or gone: what is left there is the folders they were staged in.
  (void)clear_staging_folder(dir);

  fill_identity(context.home, work.target, work.jar_metadata);
  TRY(write_stamped_content_lock(dir, work.target, stamps_placed(work, staged), adopted_after(work, staged, *placing)));
  if (options.perf_excluded) TRY(set_perf_excluded(dir, *options.perf_excluded));
  std::error_code ignored;
  fs::remove(dir.pending_journal(), ignored);
  // The files a rollback put back are no longer only kept once it has landed, and not before: a Discard of the
  // change takes them away again, so until the journal is gone their records are all that names their bytes. A
  // record left by a cut here names bytes that also lie at their path, which a put-back refuses.
  (void)forget_kept_records(dir, put_back);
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
  // One listing per folder stands in for a look at each absent name: a new instance's hundreds of names cost one
  // read of an empty folder, not a failed look each.
  std::unordered_set<std::string> folders;
  for (const fs::path& relative : paths) folders.insert(relative.parent_path().string());
  const Listed listed = names_in(game, folders);
  std::vector<PathBefore> record;
  record.reserve(paths.size());
  for (const fs::path& relative : paths)
    record.push_back(path_before(relative, may_lie(listed, relative) ? file_stamp(game / relative) : std::nullopt));
  return record;
}

Result<void> discard_pending_change(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                    std::vector<fs::path>* left_beside) {
  if (claim.id() != dir.id()) return fail(CoreError::invalid("the claim is not this instance's"));
  if (!journal_pending(dir)) return {};
  clear_keep_leftovers(context.home, dir.id());
  const Journal journal = TRY(read_journal(dir));
  clear_staged(context.home, dir, journal);
  if (!journal.before)
    return fail(CoreError::conflict(
        "The change can't be discarded: it was started by an earlier version of the launcher, which did not record "
        "the files it made. Resume the change instead."));
  const ContentLock lock = TRY(read_content_lock(dir));
  const fs::path game = dir.game();
  const fs::path& home = context.home;
  std::unordered_map<std::string, const ContentItem*> lock_at;
  for (const ContentItem& item : lock.items)
    if (!content_item_names_problem(item)) lock_at.insert_or_assign(installed_path(item).native(), &item);
  std::unordered_map<std::string, const ContentItem*> target_at;
  for (const ContentItem& item : journal.target.items)
    if (!content_item_names_problem(item)) target_at.insert_or_assign(installed_path(item).native(), &item);
  // A change cut short after it wrote content.json has landed: the files it placed at the lock's names are the
  // lock's, and the player's bytes it replaced stay kept by their durable record rather than taking the lock's place.
  // A repair's target is the lock from its start: undone, it puts the player's files back as before.
  const bool landed = journal.reason != "verify" && journal.reason != "repair" && journal.began_at_target != true &&
                      lock_is_target(lock, journal.target);

  struct Spot {
    fs::path relative;
    const PathBefore* record;
    std::optional<FileStamp> now;
  };
  std::vector<Spot> spots;
  std::unordered_map<std::string, std::size_t> spot_at;
  for (const PathBefore& record : *journal.before)
    if (auto path = recorded_path(record); path && spot_at.emplace(path->native(), spots.size()).second)
      spots.push_back(Spot{*path, &record, std::nullopt});
  // The very file the change placed: the stamp its record names, else a second name of the store copy of the item
  // the change puts there (only the launcher makes those) while that copy still holds the item's bytes: a player who
  // saved over the placed file wrote through both names, and what they wrote is theirs. A file with the same bytes
  // is not the change's either. In a copy of the folder the change began in (a home or instance folder copied
  // elsewhere while it was pending) no stamp names a file: a path holds what the change placed while it holds the
  // bytes the change placed there.
  const bool copied = journal_from_another_folder(dir, journal);
  std::unordered_map<std::string, std::string> restored_sha1;
  for (const KeptFile& file : journal.restore.value_or(std::vector<KeptFile>{}))
    if (auto path = recorded_path(file)) restored_sha1.emplace(path->native(), file.sha1);
  std::vector<char> holds_placed(spots.size(), 0);
  std::vector<std::optional<FileStamp>> linked(spots.size());
  for_each_index(spots.size(), kPresenceCheckWidth, [&](std::size_t index) {
    spots[index].now = file_stamp(game / spots[index].relative);
    if (copied)
      holds_placed[index] =
          holds_placed_bytes(game, spots[index].relative, target_at, restored_sha1, *spots[index].record);
    const auto target = target_at.find(spots[index].relative.native());
    if (journal.placed_links != true || !spots[index].now || target == target_at.end()) return;
    const fs::path stored = store_path(home, target->second->sha1);
    const std::optional<FileStamp> copy = file_stamp(stored);
    if (copy == spots[index].now && store_copy_current(*target->second, stored)) linked[index] = copy;
  });
  const auto placed_here = [&](std::size_t index) {
    const Spot& spot = spots[index];
    if (!spot.now) return false;
    if (copied) return holds_placed[index] != 0;
    if (spot.record->placed) return spot.now == spot.record->placed;
    return linked[index] == spot.now;
  };

  // What each path needs to be as the change found it, decided before anything is touched. A path that holds what
  // lay there, or a file the change did not place, is left alone.
  enum class Undo : char { none, remove, rename_back, from_store, link_back };
  struct Step {
    Undo undo = Undo::none;
    std::size_t from = 0;  // rename_back: the spot whose file goes back
    fs::path stored;       // from_store
    bool players = false;  // from_store: the player's kept bytes, put back as a copy of their own
  };
  std::vector<Step> steps(spots.size());
  std::vector<char> renamed_away(spots.size(), 0);
  std::vector<std::string> lost;
  std::vector<std::string> blocked;
  std::vector<std::size_t> left_at;
  // The spot holding, under the other form of this spot's name, the very file that lay here when the change began,
  // where the change puts an item under that form: a change renames a file only to a name its target gives. Moved
  // elsewhere, the move was the player's own.
  const auto moved_from_here = [&](std::size_t index) -> std::optional<std::size_t> {
    const Spot& spot = spots[index];
    if (!spot.record->found) return std::nullopt;
    for (const fs::path& other :
         {fs::path(spot.relative.native() + ".disabled"),
          spot.relative.extension() == ".disabled" ? spot.relative.parent_path() / spot.relative.stem() : fs::path()}) {
      if (other.empty() || !target_at.contains(other.native()) || (landed && lock_at.contains(other.native())))
        continue;
      const auto found = spot_at.find(other.native());
      if (found != spot_at.end() && !renamed_away[found->second] && spots[found->second].now == spot.record->found)
        return found->second;
    }
    return std::nullopt;
  };
  for (std::size_t index = 0; index < spots.size(); ++index) {
    const Spot& spot = spots[index];
    const PathBefore& record = *spot.record;
    if (spot.now == record.found) continue;
    if (spot.now && !placed_here(index)) {
      // A file the player put at a name the change renamed a file away from: that file cannot go back without
      // taking the player's place, nor be deleted as the change's.
      if (moved_from_here(index))
        blocked.push_back(path_display(spot.relative));
      else if (!record.found)
        left_at.push_back(index);
      continue;
    }
    const auto lock_item = lock_at.find(spot.relative.native());
    const ContentItem* owner = lock_item == lock_at.end() ? nullptr : lock_item->second;
    if (owner && spot.now && ((!record.kept && !record.kept_link) || landed)) {
      // The lock's own file, placed by a change that landed (or repaired): it stays. Where a change that has not
      // landed replaced the player's file, that file goes back.
      const auto target = target_at.find(spot.relative.native());
      if (target != target_at.end() && ascii_iequal(target->second->sha1, owner->sha1)) continue;
    }
    Step& step = steps[index];
    if (!record.found) {
      step.undo = Undo::remove;
      continue;
    }
    // Something lay here: the player's link or bytes the change kept, that file renamed to the other form of its
    // name, or the lock file from the store.
    if (record.kept_link) {
      step.undo = Undo::link_back;
      continue;
    }
    if (record.kept) {
      const fs::path stored = store_path(home, *record.kept);
      if (is_file_current(stored, std::nullopt, ExpectedHash{HashAlgo::sha1, *record.kept}))
        step = Step{Undo::from_store, 0, stored, true};
      else
        lost.push_back(path_display(spot.relative));
      continue;
    }
    if (const std::optional<std::size_t> from = moved_from_here(index)) {
      // A change that landed its lock before it was cut off renamed the file to the name that lock gives it: there
      // it stays, the lock's own.
      const auto lands = lock_at.find(spots[*from].relative.native());
      const auto wanted = target_at.find(spots[*from].relative.native());
      if (lands != lock_at.end() && wanted != target_at.end() &&
          ascii_iequal(lands->second->sha1, wanted->second->sha1))
        continue;
      step = Step{Undo::rename_back, *from, {}};
      renamed_away[*from] = 1;
    } else if (owner && store_copy_current(*owner, store_path(home, owner->sha1))) {
      step = Step{Undo::from_store, 0, store_path(home, owner->sha1)};
    } else if (owner) {
      lost.push_back(owner->title);
    }
  }
  if (!blocked.empty())
    return fail(CoreError::conflict(
        fmt::format("The change can't be discarded: your own file {} lies where the file the change renamed goes "
                    "back. Move it elsewhere and Discard again, or Resume the change.",
                    fmt::join(blocked, ", "))));
  if (!lost.empty())
    return fail(CoreError::conflict(
        fmt::format("The change can't be discarded: no copy of {} is left to put back. Resume the change instead.",
                    join_titles(lost))));

  // What is put back beside its path (a folder on another file system, and every link made again) is made under a
  // name the journal gives it first, in one write before the first is made: a kill leaves nothing there that the
  // next Discard or Resume does not clear by that name. A name an earlier Discard gave stays the name.
  std::vector<fs::path> beside(spots.size());
  {
    Journal named = journal;
    bool renamed = false;
    for (std::size_t index = 0; index < spots.size(); ++index) {
      const Undo undo = steps[index].undo;
      if (undo != Undo::link_back &&
          (undo != Undo::from_store || !TRY(stages_beside(dir, spots[index].relative.parent_path()))))
        continue;
      PathBefore& record = (*named.before)[static_cast<std::size_t>(spots[index].record - journal.before->data())];
      // What the clearing above left at an earlier Discard's name is the player's: never made over.
      if (!record.put_back_beside || !is_staged_beside_name(*record.put_back_beside) ||
          anything_at((game / spots[index].relative).parent_path() / *record.put_back_beside)) {
        record.put_back_beside = new_staged_beside_name();
        renamed = true;
      }
      beside[index] = (game / spots[index].relative).parent_path() / *record.put_back_beside;
    }
    if (renamed) TRY(write_journal(dir, named));
  }

  for (std::size_t index = 0; index < spots.size(); ++index) {
    if (steps[index].undo != Undo::rename_back) continue;
    const fs::path to = game / spots[index].relative;
    std::error_code error;
    fs::rename(game / spots[steps[index].from].relative, to, error);
    if (error) return fail(CoreError::io(to, error));
  }
  std::vector<KeptFile> put_back;
  for (std::size_t index = 0; index < spots.size(); ++index) {
    if (steps[index].undo != Undo::from_store) continue;
    const fs::path path = game / spots[index].relative;
    // Made whole in the staging folder (a kill leaves it there, for the next run to clear), then renamed in; in a
    // folder on another file system, beside it under the name the journal gives it.
    const fs::path temp =
        beside[index].empty() ? staging_folder(dir) / fmt::format("discard-{}", index) : beside[index];
    if (!steps[index].players) {
      TRY(place_fresh(steps[index].stored, path, temp));
      continue;
    }
    TRY(place_players_copy(steps[index].stored, path, temp));
    put_back.push_back(
        KeptFile{spots[index].record->path, spots[index].record->path_bytes, *spots[index].record->kept, std::nullopt});
  }
  for (std::size_t index = 0; index < spots.size(); ++index) {
    if (steps[index].undo != Undo::link_back) continue;
    const PathBefore& record = *spots[index].record;
    TRY(put_link(*record.kept_link, game / spots[index].relative, beside[index]));
    put_back.push_back(KeptFile{record.path, record.path_bytes, "", record.kept_link});
  }
  for (std::size_t index = 0; index < spots.size(); ++index) {
    if (steps[index].undo != Undo::remove || renamed_away[index]) continue;
    const fs::path path = game / spots[index].relative;
    std::error_code error;
    fs::remove(path, error);
    if (error) return fail(CoreError::io(path, error));
  }
  if (journal.perf_excluded && lock_is_target(lock, journal.target))
    TRY(set_perf_excluded(dir, *journal.perf_excluded));
  TRY(forget_kept_records(dir, put_back));
  TRY(discard_journal(dir));
  if (left_beside) {
    // Only a file at the name of a target item whose mod the lock holds under another name lies beside another
    // version of itself; one renamed back to the name it lay under lies beside nothing.
    std::unordered_map<std::string, std::string> lock_path_of;
    for (const ContentItem& item : lock.items)
      if (!content_item_names_problem(item))
        lock_path_of.emplace(content_item_key(item), installed_path(item).native());
    left_beside->clear();
    for (const std::size_t index : left_at) {
      const auto target = target_at.find(spots[index].relative.native());
      if (renamed_away[index] || target == target_at.end()) continue;
      const auto held = lock_path_of.find(content_item_key(*target->second));
      if (held != lock_path_of.end() && held->second != spots[index].relative.native())
        left_beside->push_back(spots[index].relative);
    }
  }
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
  options.restore = std::move(journal.restore).value_or(std::vector<KeptFile>{});
  Result<ApplySummary> applied = apply_content(context, claim, dir, std::move(journal.target), journal.reason, cancel,
                                               progress, kReplayDownloadLimit, options);
  if (!applied && !undoable) return fail(unrecorded_change_error(applied.error()));
  return applied;
}

json::Value serialize_apply_summary(const ApplySummary& summary) { return json::to_value(summary); }

}  // namespace kavro
