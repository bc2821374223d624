#include "core/content/ownership.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/hash.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/content/history.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/net/download.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// The lock file as written with its stamps: the lock's own keys first, as content_lock_text writes them.
struct StampedLock {
  std::uint32_t schema = 1;
  std::vector<ContentItem> items;
  std::vector<PlacedFile> placed;
};

constexpr auto json_record(json::Of<StampedLock>) {
  using json::field;
  return json::record("StampedLock", field("schema", &StampedLock::schema), field("items", &StampedLock::items),
                      field("placed", &StampedLock::placed));
}

// Only the stamps of the lock file: the reader steps over the items.
struct LockStamps {
  std::vector<PlacedFile> placed;
};

constexpr auto json_record(json::Of<LockStamps>) {
  return json::record("LockStamps", json::field("placed", &LockStamps::placed, json::defaulted));
}

struct KeptList {
  std::vector<KeptRecord> kept;
};

constexpr auto json_record(json::Of<KeptList>) {
  return json::record("KeptList", json::field("kept", &KeptList::kept));
}

fs::path kept_list_path(const InstanceDir& dir) { return dir.meta() / "kept.json"; }

std::optional<fs::path> path_of(const std::string& text, const std::optional<std::string>& bytes) {
  if (!bytes) return fs::path(text);
  auto decoded = name_bytes_of_hex(*bytes);
  if (!decoded) return std::nullopt;
  return fs::path(std::move(*decoded));
}

// A link is known by where it points: two links the player put at one name are two records, not one.
bool same_entry(const KeptRecord& record, const KeptFile& file) {
  return record.path == file.path && record.path_bytes == file.path_bytes && ascii_iequal(record.sha1, file.sha1) &&
         record.link == file.link;
}

Result<void> write_kept_records(const InstanceDir& dir, std::vector<KeptRecord> records) {
  return write_json_atomic(kept_list_path(dir), KeptList{std::move(records)});
}

}  // namespace

LockOwnership read_lock_ownership(const InstanceDir& dir) {
  LockOwnership ownership;
  auto read = read_json_file_as<LockStamps>(dir.content_lock());
  if (!read) return ownership;
  for (const PlacedFile& file : read->placed) {
    auto path = path_of(file.path, file.path_bytes);
    if (!path) continue;
    if (file.adopted == true) ownership.adopted.insert(path->native());
    ownership.placed.insert_or_assign(path->native(), file.stamp);
  }
  return ownership;
}

PlacedStamps read_placed_stamps(const InstanceDir& dir) { return read_lock_ownership(dir).placed; }

AdoptedPaths read_adopted_paths(const InstanceDir& dir) { return read_lock_ownership(dir).adopted; }

Result<void> write_stamped_content_lock(const InstanceDir& dir, const ContentLock& lock, const PlacedStamps& placed,
                                        const AdoptedPaths& adopted) {
  StampedLock file{lock.schema, lock.items, {}};
  file.placed.reserve(placed.size());
  for (const auto& [path, stamp] : placed) {
    const PathBefore named = path_before(fs::path(path), std::nullopt);
    file.placed.push_back(PlacedFile{named.path, named.path_bytes, stamp,
                                     adopted.contains(path) ? std::optional<bool>(true) : std::nullopt});
  }
  std::ranges::sort(file.placed, {}, [](const PlacedFile& one) -> const std::string& {
    return one.path_bytes ? *one.path_bytes : one.path;
  });
  return write_atomic(dir.content_lock(), json::write_pretty(file));
}

bool launchers_own(const fs::path& game, const fs::path& relative, const ContentItem& item,
                   const std::optional<FileStamp>& now, const PlacedStamps& placed) {
  if (!now) return false;
  if (const auto recorded = placed.find(relative.native()); recorded != placed.end() && recorded->second == *now)
    return true;
  std::error_code error;
  if (fs::symlink_status(game / relative, error).type() != fs::file_type::regular) return false;
  const Result<std::string> sha1 = file_sha1(game / relative);
  return sha1 && ascii_iequal(*sha1, item.sha1);
}

Result<std::vector<KeptRecord>> read_kept_records(const InstanceDir& dir) {
  const fs::path path = kept_list_path(dir);
  std::error_code error;
  if (fs::symlink_status(path, error).type() == fs::file_type::not_found) return std::vector<KeptRecord>{};
  return TRY(read_json_file_as<KeptList>(path)).kept;
}

Result<void> add_kept_records(const InstanceDir& dir, const std::vector<KeptRecord>& records) {
  if (records.empty()) return {};
  std::vector<KeptRecord> all = TRY(read_kept_records(dir));
  for (const KeptRecord& record : records)
    if (std::ranges::none_of(all, [&](const KeptRecord& listed) { return same_entry(listed, kept_file_of(record)); }))
      all.push_back(record);
  return write_kept_records(dir, std::move(all));
}

Result<void> forget_kept_records(const InstanceDir& dir, const std::vector<KeptFile>& files) {
  if (files.empty()) return {};
  std::vector<KeptRecord> all = TRY(read_kept_records(dir));
  const std::size_t before = all.size();
  std::erase_if(all, [&](const KeptRecord& record) {
    return std::ranges::any_of(files, [&](const KeptFile& file) { return same_entry(record, file); });
  });
  if (all.size() == before) return {};
  return write_kept_records(dir, std::move(all));
}

KeptFile kept_file_of(const KeptRecord& record) {
  return KeptFile{record.path, record.path_bytes, record.sha1, record.link};
}

Result<std::vector<KeptFile>> files_a_rollback_restores(const InstanceDir& dir, std::string_view snapshot_id) {
  std::vector<KeptFile> files = TRY(read_history_kept(dir, snapshot_id));
  const auto meta = read_snapshot_meta(dir.history() / fmt::format("{}.json", snapshot_id));
  // Kept by the change after the snapshot or a later one: the snapshot's lock had the file where it lay. Of several
  // kept at one path, the first change's lay there at the snapshot; the later ones the player put there since, and
  // their records stay.
  std::vector<KeptRecord> later = TRY(read_kept_records(dir));
  std::erase_if(later, [&](const KeptRecord& record) {
    return record.snapshot ? *record.snapshot < snapshot_id : !meta || record.kept_at < meta->created_at;
  });
  std::ranges::stable_sort(later, {}, &KeptRecord::kept_at);
  for (const KeptRecord& record : later) files.push_back(kept_file_of(record));
  return one_kept_file_per_path(std::move(files));
}

std::vector<KeptFile> one_kept_file_per_path(std::vector<KeptFile> files) {
  std::set<std::pair<std::string, std::optional<std::string>>> seen;
  std::erase_if(files, [&](const KeptFile& file) { return !seen.emplace(file.path, file.path_bytes).second; });
  return files;
}

Result<void> put_link(const std::string& points_to, const fs::path& target, const fs::path& temp) {
  std::error_code error;
  fs::remove(temp, error);
  error.clear();
  fs::create_directories(target.parent_path(), error);
  if (!error) fs::create_symlink(fs::path(points_to), temp, error);
  if (error) return fail(CoreError::io(temp, error));
  fs::rename(temp, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(CoreError::io(target, error));
  }
  return {};
}

bool kept_path_usable(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  return std::ranges::all_of(relative, [](const fs::path& part) { return is_safe_component(part.native()); });
}

fs::path staging_folder(const InstanceDir& dir) { return dir.meta() / "content-staging"; }
fs::path pack_overrides_folder(const InstanceDir& dir) { return dir.meta() / "staging"; }

Result<void> clear_staging_folder(const InstanceDir& dir) {
  const fs::path folder = staging_folder(dir);
  std::error_code error;
  // A link or a file at the folder's name is no staging folder: it goes as a whole, its target untouched.
  std::error_code unseen;
  if (const auto type = fs::symlink_status(folder, unseen).type();
      type != fs::file_type::directory && type != fs::file_type::not_found)
    fs::remove(folder, error);
  if (!error) fs::remove_all(folder, error);
  if (!error) fs::create_directories(folder, error);
  if (error) return fail(CoreError::io(folder, error));
  return {};
}

Result<bool> stages_beside(const InstanceDir& dir, const fs::path& relative) {
  Result<void> same = check_stageable(dir, relative);
  if (same) return false;
  if (same.error().kind == ErrorKind::conflict) return true;
  return fail(std::move(same).error());
}

Result<void> check_stageable(const InstanceDir& dir, const fs::path& relative) {
  // A folder not made yet will be made inside the nearest one that is there, on its file system.
  fs::path there = dir.game() / relative;
  struct stat folder {};
  while (::stat(there.c_str(), &folder) != 0) {
    if (errno != ENOENT || there == dir.path() || !there.has_relative_path())
      return fail(CoreError::io(there, std::error_code(errno, std::generic_category())));
    there = there.parent_path();
  }
  struct stat staging {};
  if (::stat(staging_folder(dir).c_str(), &staging) != 0)
    return fail(CoreError::io(staging_folder(dir), std::error_code(errno, std::generic_category())));
  if (staging.st_dev == folder.st_dev) return {};
  return fail(CoreError::conflict(fmt::format(
      "The folder {} lies on another drive than the instance's own folder (it is linked elsewhere), so the launcher "
      "can't put files into it whole. Move that folder back into the instance folder, or link the whole instance "
      "folder instead.",
      path_display(relative.empty() ? fs::path("minecraft") : relative))));
}

Result<std::string> keep_players_bytes(const fs::path& home, const InstanceDir& dir, const fs::path& file) {
  const fs::path copy = home / "store" / ("kept-" + dir.id() + ".tmp");
  TRY(copy_atomic(file, copy));
  const Result<std::string> sha1 = file_sha1(copy);
  std::error_code error;
  if (!sha1) {
    fs::remove(copy, error);
    return fail(sha1.error());
  }
  const fs::path stored = store_path(home, *sha1);
  fs::create_directories(stored.parent_path(), error);
  if (!error) fs::rename(copy, stored, error);
  if (error) return fail(CoreError::io(stored, error));
  return *sha1;
}

namespace {

CoreError put_back_blocked(const fs::path& relative) {
  return CoreError::conflict(
      fmt::format("Your kept file {} can't be put back: another file lies there. Move it elsewhere first.",
                  path_display(relative)));
}

}  // namespace

Result<void> restore_kept_file(const fs::path& home, const InstanceDir& dir, const fs::path& relative,
                               std::string_view sha1) {
  const std::vector<KeptRecord> records = TRY(read_kept_records(dir));
  const auto record = std::ranges::find_if(records, [&](const KeptRecord& listed) {
    return path_of(listed.path, listed.path_bytes) == relative && ascii_iequal(listed.sha1, sha1);
  });
  if (record == records.end() || !kept_path_usable(relative))
    return fail(CoreError::invalid(fmt::format("No kept copy of {} is recorded.", path_display(relative))));
  const fs::path target = dir.game() / relative;
  std::error_code error;
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) return fail(put_back_blocked(relative));
  if (record->link) {
    // Made at its name at once (a link appears whole or not at all): nothing is staged, so a folder on another drive
    // takes it too, and a file that appeared there since is never replaced.
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::create_symlink(fs::path(*record->link), target, error);
    if (error == std::errc::file_exists) return fail(put_back_blocked(relative));
    if (error) return fail(CoreError::io(target, error));
    TRY(forget_kept_records(dir, {kept_file_of(*record)}));
    return {};
  }
  const fs::path stored = store_path(home, record->sha1);
  if (!is_file_current(stored, std::nullopt, ExpectedHash{HashAlgo::sha1, record->sha1}))
    return fail(
        CoreError::conflict(fmt::format("The kept copy of {} is no longer in the store.", path_display(relative))));
  fs::create_directories(target.parent_path(), error);
  if (error) return fail(CoreError::io(target.parent_path(), error));
  // A writable copy: the player's file is theirs to edit again, and no store object is shared with it. It is made
  // whole as an unnamed file in its folder and then named, never over a file that appeared there since, on whatever
  // drive the folder lies; where the file system has no unnamed files, whole in the staging folder and renamed in.
  const Result<bool> copied = copy_whole_new_file(stored, target);
  if (!copied && copied.error().os_error != std::make_error_code(std::errc::not_supported)) return fail(copied.error());
  if (copied && !*copied) return fail(put_back_blocked(relative));
  if (!copied) {
    TRY(clear_staging_folder(dir));
    TRY(copy_atomic(stored, target, staging_folder(dir) / "restore"));
  }
  TRY(forget_kept_records(dir, {kept_file_of(*record)}));
  return {};
}

}  // namespace kavro
