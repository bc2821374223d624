// Files from the player's disk as content items: the content store (files named by their SHA-1 in the home
// folder's "store"), the item of a local mod, resource pack or shader pack, the item of the launcher's companion
// jar, and the files of an instance's kind folders that its lock does not account for. Nothing here writes a lock
// or the game folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_dir.hpp"

namespace kavro {

struct CoreContext;

struct StoredFile {
  std::string sha1;    // 40 lowercase hexadecimal digits
  std::string sha512;  // 128 lowercase hexadecimal digits
  std::uint64_t size = 0;
  bool operator==(const StoredFile&) const = default;
};

// A file in a kind folder that could become a content item.
struct UntrackedFile {
  std::filesystem::path path;  // as found, ".disabled" included
  std::string file_name;       // without ".disabled"
  bool enabled = true;         // false when the name ended in ".disabled"
  ContentKind kind = ContentKind::mod;
  bool operator==(const UntrackedFile&) const = default;
};

// The largest file taken as a content item (a mod, resource pack or shader pack, imported or downloaded): larger than
// any file the catalogues hold.
inline constexpr std::uint64_t kContentFileMaxBytes = std::uint64_t{512} << 20;

// A player's file copied into the store's staging folder while it was hashed, not yet under its store name. The copy
// goes with the object unless commit_staged_file placed it.
class StagedFile {
 public:
  StagedFile(std::filesystem::path temp, StoredFile stored) : temp_(std::move(temp)), stored_(std::move(stored)) {}
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();
  const StoredFile& stored() const { return stored_; }
  // The staged copy, to read (its metadata) before it is committed.
  const std::filesystem::path& copy() const { return temp_; }

 private:
  friend Result<StagedFile> stage_local_file(const CoreContext& context, const std::filesystem::path& path);
  friend Result<void> commit_staged_file(const CoreContext& context, StagedFile& staged);
  std::filesystem::path temp_;
  StoredFile stored_;
};

// Copies the regular file at `path` (a link followed) into the store's staging, a block at a time while both digests
// are taken: the file is never held whole. Errors, each leaving nothing in the store: io naming the path when it
// cannot be opened or read, is no regular file (a FIFO is never waited on) or is larger than kContentFileMaxBytes
// ("larger than"); io naming the staging file when it cannot be written.
Result<StagedFile> stage_local_file(const CoreContext& context, const std::filesystem::path& path);

// Whether the staged copy is a zip archive, as every mod, resource pack and shader pack is. Error: invalid ("{shown}
// is not a zip archive (...), so it is no mod, resource pack or shader pack; nothing of it was added").
Result<void> require_zip_archive(const StagedFile& staged, const std::filesystem::path& shown);

// Puts the staged copy under its SHA-1 in the store: a store file that already verifies is kept (the copy goes),
// anything else there is replaced by the copy's rename, and the folder is flushed. Errors: io naming the store file;
// the store file is as it was then.
Result<void> commit_staged_file(const CoreContext& context, StagedFile& staged);

// stage_local_file, then commit_staged_file: the store holds exactly the file's bytes under their SHA-1. Their
// errors; the store is unchanged on a read error.
Result<StoredFile> store_local_file(const CoreContext& context, const std::filesystem::path& path);

// Stores the file and builds its item: provider local, origin user, title from the jar's name (mods only, read from
// the stored copy) or the file name without trailing ".jar"/".zip", installed now by the context's clock. A mod whose
// metadata names a loader other than Fabric or Quilt is disabled with the review "Built for {loader}, not Fabric".
// Fails only with the errors of store_local_file.
Result<ContentItem> import_local_file(const CoreContext& context, const UntrackedFile& file);
// As import_local_file, for a file the player picked to add: one that is not a zip archive is refused with
// require_zip_archive's error before anything of it reaches the store.
Result<ContentItem> import_picked_file(const CoreContext& context, const UntrackedFile& file);

// Stores the launcher's companion jar and builds its item (provider kavro, origin companion, enabled). Fails only
// with the errors of store_local_file.
Result<ContentItem> companion_content_item(const CoreContext& context, const std::filesystem::path& jar);

// The regular files of mods (".jar"), resourcepacks and shaderpacks (".zip") of the game folder, in that order
// and in listing order, that lie nowhere an item of the list expects its file (installed_path, case-sensitive).
// A link is no regular file here (it is not followed). Unreadable folders and entries are skipped; never fails.
std::vector<UntrackedFile> scan_untracked_files(const InstanceDir& dir, std::span<const ContentItem> items);

// (mod id, "your own {file name}") of every mod id in the metadata of the enabled jars of mods/ that
// scan_untracked_files finds for `items` (the player's own mods, which the game loads beside the lock's), in listing
// order: what a merge of the performance stack must count as already there. A jar without readable metadata gives
// none. Never fails.
std::vector<std::pair<std::string, std::string>> untracked_mod_ids(const InstanceDir& dir,
                                                                   std::span<const ContentItem> items);

// For a plan's review: one sentence per target item whose file would replace a file of the game folder that is not
// the launcher's (a regular file with other bytes than the item's that, at a current item's name, is neither the very
// file placed there nor one with that item's bytes), in target order:
// "{title} replaces your own file {path}. A copy of your file is kept, and Discard or a rollback brings it back."
// Only such files are read; never fails (a file that cannot be read counts as other bytes).
std::vector<std::string> own_file_conflicts(const InstanceDir& dir, const ContentLock& current,
                                            const ContentLock& target);

// For a plan's review: one sentence per current item whose path no target item takes (it leaves the lock, or moves
// to its other form) while a file of the player's lies there, in current order. A file the lock took in as it lay (an
// import's) goes kept: "{title} leaves {path}; it is your own imported file: a copy is kept, and the content view
// lists it to put back."; any other regular file that is not the launcher's own (as own_file_conflicts judges it)
// stays: "{title} leaves {path}; your own file there stays where it lies, untracked." Never fails.
std::vector<std::string> own_files_left(const InstanceDir& dir, const ContentLock& current, const ContentLock& target);

}  // namespace kavro
