// Whole-file writes that never leave a half-written target behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"

namespace kavro {

// The temporary name used beside a target: "settings.json" -> "settings.json.tmp",
// "options" -> "options..tmp", ".hidden" -> ".hidden..tmp".
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Writes the bytes to the temporary file, flushes it to disk, renames it over the target and flushes the folder,
// so the new name survives a power cut too. Creates missing parent folders. Writers of one temporary file inside this
// process take turns. Errors (kind io) name the parent folder, the temporary file or the target, by failing step; a
// failure before the rename leaves the target as it was. A folder that cannot be flushed after the rename is no
// failure: the target is already whole.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// As write_atomic, with the bytes of the regular file `from` (links followed), copied through `temp` (by default
// atomic_temp_path(target)); a stale file or link at `temp` is removed first, never written through. Errors (kind
// io) name the parent folder, `from` (missing, unreadable or not a regular file), `temp` or the target; the
// temporary file is removed on failure.
Result<void> copy_atomic(const std::filesystem::path& from, const std::filesystem::path& target);
Result<void> copy_atomic(const std::filesystem::path& from, const std::filesystem::path& target,
                         const std::filesystem::path& temp);

// Whether an open goes through a link at the last component of its path.
enum class Links { follow, refuse };

// Makes the new file `target` with the bytes (nothing may lie at the name: a file or a link there is refused, never
// written through), not flushed: for a folder published whole later, after flush_files. io error naming the target;
// what was written stays.
Result<void> write_new_file(const std::filesystem::path& target, std::string_view bytes);
// As write_new_file, with the bytes of the regular file `from` (a link there followed unless `links` refuses it); io
// error naming `from` or the target. A failure after the target was made removes it.
Result<void> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& target, Links links);

// Flushes each file or folder (a link not followed) to disk, side by side, so the file system commits them together
// rather than once each. io error naming a path that could not be flushed; every other one is still flushed.
Result<void> flush_files(const std::vector<std::filesystem::path>& paths);

// How place_atomic put a file in place.
enum class PlaceMethod { linked, copied };

// Makes `to` a second name of the file `from` (links followed); an empty code on success.
using LinkFileFn = std::error_code (*)(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code hard_link_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts the regular file `from` at `target` through `temp` without copying its bytes when both lie on one file
// system: `temp` becomes a hard link to `from` and is renamed over the target, so the target shares `from`'s inode.
// When linking fails for any reason (another file system, links refused or unsupported, too many links) it falls
// back to copy_atomic's copy through `temp`. Callers must never write a placed file in place, only replace it by a
// rename, or `from` changes too. A stale file or link at `temp` is removed first. Neither the linked name nor the
// folder is flushed (a copy is, as copy_atomic does): callers that need the names to survive a power cut flush the
// folder once with flush_folder. Errors (kind io) as copy_atomic's; `temp` is removed on failure and the target
// stays as it was.
Result<PlaceMethod> place_atomic(const std::filesystem::path& from, const std::filesystem::path& target,
                                 const std::filesystem::path& temp, LinkFileFn link = hard_link_file);

// What tells one file from another at a name without reading it: the entry itself (a link is not followed). A
// rename keeps it; writing, replacing or linking another file there changes it.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of whatever lies at the path (file, folder or link); none when nothing does or it cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The stamp of a regular file at the path, by one look (a link is not followed); none for anything else.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);

// When the entry at the path (a link is not followed) was made: its birth time where the file system keeps one, else
// the last change of its inode. A copy gets a new one even where it gets an old inode number back; none when nothing
// lies there.
std::optional<std::int64_t> made_at_ns(const std::filesystem::path& path);

// Whether the two paths (links followed) are names of one file.
bool same_file(const std::filesystem::path& first, const std::filesystem::path& second);

// Renames `from` to `target` only while nothing lies at the target: a file, link or folder there is never replaced.
// Answers false, changing nothing, when something lies there; io error naming the target on any other failure. Where
// the file system has no rename that refuses to replace, a look at the target comes just before a plain rename.
[[nodiscard]] Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& target);

// Renames the folder `from` onto `target` only while `target` is an empty folder (not a link) on the same file system,
// owned by this user and open to its writes: the kernel refuses to replace a folder that holds anything, so a file
// that appears in it meanwhile is never lost. The folder put in takes the replaced one's permissions. Answers false,
// nothing changed, when the rename is refused for what lies at the target; io error on any other failure.
[[nodiscard]] Result<bool> rename_folder_onto_empty(const std::filesystem::path& from,
                                                    const std::filesystem::path& target);

// Makes `target` a flushed copy of the regular file `from` (links followed) that appears whole or not at all, and never
// over anything at the name: the bytes go into an unnamed file in the target's folder, which is named only once they
// are on disk, so a kill leaves nothing behind. False, nothing made, when something lies at the name; io error naming
// `from` or the target otherwise (not_supported where the file system has no unnamed files).
[[nodiscard]] Result<bool> copy_whole_new_file(const std::filesystem::path& from, const std::filesystem::path& target);

// Flushes a folder's entries (renames inside it) to disk; io error naming the folder.
Result<void> flush_folder(const std::filesystem::path& folder);

// Writes every byte to `fd` (a short write or EINTR goes on where it stopped). io error naming `path`, which the
// descriptor is open on; what was written stays.
Result<void> write_all(const UniqueFd& fd, std::string_view bytes, const std::filesystem::path& path);

// A regular file opened for reading, and its size when it was opened.
struct OpenFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens the file at `path` for reading without waiting on a FIFO, and answers it when it is a regular file. With
// Links::refuse a link at the last component is never followed: it is refused as not being a regular file. Errors
// (kind io, naming the path): one that cannot be opened (its system error), a folder (is_a_directory), a link
// refused (too_many_symbolic_link_levels, detail "a link, not followed"), anything else (invalid_argument, detail
// "not a regular file"). Nothing is read.
Result<OpenFile> open_regular_file(const std::filesystem::path& path, Links links);

// Number of per-file locks currently held or waited for (zero when no write is running).
std::size_t atomic_write_locks_in_use();

}  // namespace kavro
