// What the launcher owns in an instance's game folder and what it kept of the player's: the stamp of every file it
// placed for a lock item, kept with the lock in .kavro/content.json (a key older builds skip), and the durable
// record .kavro/kept.json of the player's files whose bytes the store keeps because a change replaced them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/files.hpp"
#include "core/content/content.hpp"
#include "core/content/journal.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"

namespace kavro {

// The stamp of the file the launcher placed at a path below the game folder.
struct PlacedFile {
  std::string path;                       // as text when it is UTF-8
  std::optional<std::string> path_bytes;  // else its bytes in lowercase hexadecimal
  FileStamp stamp;
  // True for a file the lock took in as it lay (an import's): the player's own bytes, never deleted as the
  // launcher's. None otherwise.
  std::optional<bool> adopted;
  bool operator==(const PlacedFile&) const = default;
};

constexpr auto json_record(json::Of<PlacedFile>) {
  using json::field;
  return json::record("PlacedFile", field("path", &PlacedFile::path),
                      field("path_bytes", &PlacedFile::path_bytes, json::omit_none), field("stamp", &PlacedFile::stamp),
                      field("adopted", &PlacedFile::adopted, json::omit_none));
}

// The placed stamps by path below the game folder (its native bytes).
using PlacedStamps = std::unordered_map<std::string, FileStamp>;

// Paths below the game folder (their native bytes) of the lock's files it took in as they lay: an import's.
using AdoptedPaths = std::unordered_set<std::string>;

// The paths the lock file marks as adopted; empty as read_placed_stamps is.
AdoptedPaths read_adopted_paths(const InstanceDir& dir);

// Both of the above from one read of the lock file (a change reads them before its downloads start).
struct LockOwnership {
  PlacedStamps placed;
  AdoptedPaths adopted;
};
LockOwnership read_lock_ownership(const InstanceDir& dir);

// The stamps the lock file keeps; empty when there is none, it cannot be read or it was written without them (an
// older build's): its files are then judged by their bytes.
PlacedStamps read_placed_stamps(const InstanceDir& dir);

// Writes .kavro/content.json whole (write_atomic): the lock as content_lock_text writes it and, beside its items,
// the stamps of the files placed for them, those of `adopted` marked so. io error with the path; the old file stays
// on failure.
Result<void> write_stamped_content_lock(const InstanceDir& dir, const ContentLock& lock, const PlacedStamps& placed,
                                        const AdoptedPaths& adopted = {});

// Whether the file at `relative` is the launcher's own for `item`: the very file it placed there (its stamp, when
// the lock recorded one) or one holding the item's bytes. `now` is the file's stamp (none: nothing there). Reads the
// file's bytes only when the stamp does not tell.
bool launchers_own(const std::filesystem::path& game, const std::filesystem::path& relative, const ContentItem& item,
                   const std::optional<FileStamp>& now, const PlacedStamps& placed);

// One of the player's files a change replaced: its bytes kept in the store under their SHA-1.
struct KeptRecord {
  std::string path;                       // below the game folder, as text when it is UTF-8
  std::optional<std::string> path_bytes;  // else its bytes in lowercase hexadecimal
  std::string sha1;
  std::int64_t kept_at = 0;             // Unix seconds, UTC
  std::string change;                   // the reason of the change that kept it
  std::optional<std::string> snapshot;  // the history snapshot taken before that change, when it took one
  // For a symbolic link of the player's: where it pointed, byte for byte (its sha1 is then empty: the store keeps
  // nothing of it, and the file it named is never touched).
  std::optional<std::string> link{};
  bool operator==(const KeptRecord&) const = default;
};

constexpr auto json_record(json::Of<KeptRecord>) {
  using json::field;
  return json::record(
      "KeptRecord", field("path", &KeptRecord::path), field("path_bytes", &KeptRecord::path_bytes, json::omit_none),
      field("sha1", &KeptRecord::sha1), field("kept_at", &KeptRecord::kept_at), field("change", &KeptRecord::change),
      field("snapshot", &KeptRecord::snapshot, json::omit_none), field("link", &KeptRecord::link, json::omit_none));
}

// The player's kept files, oldest first; empty without a record. io error with the path when it cannot be read,
// json error when it is no list of them.
Result<std::vector<KeptRecord>> read_kept_records(const InstanceDir& dir);

// Adds the records (one already listed with the same path and SHA-1 is not listed twice) and writes the file whole.
// Errors as read_kept_records's or write_atomic's; the file stays as it was on failure.
Result<void> add_kept_records(const InstanceDir& dir, const std::vector<KeptRecord>& records);

// Drops the records of these paths and SHA-1s (their files were put back) and writes the file whole; nothing is
// written when none is listed. Errors as add_kept_records's.
Result<void> forget_kept_records(const InstanceDir& dir, const std::vector<KeptFile>& files);

// The kept file a record names, as a journal and a rollback take it.
KeptFile kept_file_of(const KeptRecord& record);

// The player's files a rollback to the snapshot puts back: those the snapshot lists, and every durable record of a
// change made after it (by snapshot id, else by time), each path once. Errors as read_history_kept's and
// read_kept_records's.
Result<std::vector<KeptFile>> files_a_rollback_restores(const InstanceDir& dir, std::string_view snapshot_id);

// The list with only the first file of each path (a path is put back once, from the first that names it).
std::vector<KeptFile> one_kept_file_per_path(std::vector<KeptFile> files);

// Puts a kept file back at its path from the store (a kept link: the link, pointing where it pointed), under the
// caller's claim, and drops its record. Refused
// (invalid) when no record names that path and SHA-1, or its path is no plain name in a content folder; conflict
// when anything lies at the path (nothing is replaced) or the store no longer holds its bytes. Errors part-way (io)
// leave the record.
Result<void> restore_kept_file(const std::filesystem::path& home, const InstanceDir& dir,
                               const std::filesystem::path& relative, std::string_view sha1);

// Makes a symbolic link pointing at `points_to` as `temp` (on the target's file system) and renames it over
// `target`: the player's link put back whole. io error with the failing path; `temp` is removed on failure.
Result<void> put_link(const std::string& points_to, const std::filesystem::path& target,
                      const std::filesystem::path& temp);

// Whether a kept file's path (a record anyone may write) is usable: relative, below the game folder, every part a
// plain name.
bool kept_path_usable(const std::filesystem::path& relative);

// The content changes' staging folder, .kavro/content-staging (a pack install unpacks its overrides into
// .kavro/staging): the launcher's own by its place, on the instance folder's file system. Every file a change creates
// in the game folder is made whole there first and renamed in, so a kill leaves nothing half-made in the game
// folder; whatever lies in it while no writer runs is a leftover of one cut short.
std::filesystem::path staging_folder(const InstanceDir& dir);
// The folder a pack install unpacks its overrides into before they are placed, .kavro/staging.
std::filesystem::path pack_overrides_folder(const InstanceDir& dir);

// Removes whatever lies in the staging folder (under the caller's claim: no other writer stages now) and makes the
// folder. io error with the path when it can't be cleared or made.
Result<void> clear_staging_folder(const InstanceDir& dir);

// Whether a file made in the staging folder (made by clear_staging_folder first) can be renamed into the game
// folder's `relative` folder (or, while that is not made yet, the nearest folder above it that is there): both on one
// file system. conflict error naming the folder when it lies on another (a content folder linked to another drive):
// a file renamed in must never be a half-made copy. io error when a folder can't be looked at. Makes nothing.
Result<void> check_stageable(const InstanceDir& dir, const std::filesystem::path& relative);

// Whether files for the game folder's `relative` folder (or the nearest folder above it that is there) are staged
// beside their paths rather than in the staging folder: true when that folder lies on another file system (a content
// folder linked to another drive), so that each file is still made whole on its own file system and renamed in. io
// error when a folder can't be looked at. Makes nothing.
Result<bool> stages_beside(const InstanceDir& dir, const std::filesystem::path& relative);

// Copies the player's file into the store under its own SHA-1, through a name of this instance's in the store
// (store/kept-{id}.tmp, so that what is stored is what was hashed). Answers that SHA-1. io error with the failing
// path; the file itself is only read.
Result<std::string> keep_players_bytes(const std::filesystem::path& home, const InstanceDir& dir,
                                       const std::filesystem::path& file);

}  // namespace kavro
