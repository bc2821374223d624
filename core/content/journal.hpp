// The pending journal .kavro/pending.json: the content change an apply has started and not yet finished, kept so
// that an interrupted apply can be run again (replay_journal, beside the apply engine in content_apply).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/files.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"

namespace kavro {

// What lay at one path of the game folder that a change may create, replace or remove, when the change began, and
// what the change puts there: a Discard takes away only the very file the change placed.
struct PathBefore {
  std::string path;                       // below the game folder, as text when it is UTF-8
  std::optional<std::string> path_bytes;  // else its bytes in lowercase hexadecimal
  std::optional<FileStamp> found;         // none: nothing lay there, so the change creates it
  // The stamp of the file the change placed here when it is no second name of its store copy (a copy, where links
  // cannot be made); none otherwise.
  std::optional<FileStamp> placed;
  // The SHA-1 of the player's bytes that lay here and that the change replaces, copied into the store first.
  std::optional<std::string> kept;
  // The name, in this path's folder, of the file the change stages beside it to be renamed in (where that folder
  // lies on another file system than the staging folder): recorded before the file is made, so a record without
  // `placed` may name a file not made yet. None when the change stages nothing there. A Discard or Resume removes the
  // file at that name only when the name has new_staged_beside_name's shape, the path stays below the game folder,
  // and a regular file lies there whose stamp is `placed` (else one holding the start of what is copied there).
  std::optional<std::string> staged_beside;
  // Where the player's symbolic link that lay here and that the change replaces pointed (its target, byte for byte):
  // a Discard makes that link again.
  std::optional<std::string> kept_link;
  // The name, in this path's folder, of the file or link a Discard makes beside the path to put back what lay there
  // (where that folder lies on another file system, and for every link): recorded before it is made. A later Discard
  // or Resume removes a copy's start or that link (never followed) at the name while the name has
  // new_staged_beside_name's shape and the path stays below the game folder.
  std::optional<std::string> put_back_beside;
  // The SHA-1 (lowercase hexadecimal) of the bytes the change places here where no target item names them (a pack's
  // override): in a copy of the folder, where no stamp names a file, the path holds what the change placed while it
  // holds those bytes. None when the change places a target item's file here, or nothing.
  std::optional<std::string> placed_sha1;
  bool operator==(const PathBefore&) const = default;
};

// A player's file a change replaced, its bytes kept in the store under their SHA-1: the history snapshot taken
// before that change lists it, and a rollback to that snapshot puts it back.
struct KeptFile {
  std::string path;                       // below the game folder, as text when it is UTF-8
  std::optional<std::string> path_bytes;  // else its bytes in lowercase hexadecimal
  std::string sha1;
  // A player's symbolic link: where it pointed (its sha1 is then empty).
  std::optional<std::string> link;
  bool operator==(const KeptFile&) const = default;
};

// A new name for a file staged beside its target: ".kavro-", 16 random lowercase hexadecimal digits, ".part".
std::string new_staged_beside_name();
// Whether the name is exactly of that shape: only such a name in a record is ever cleared.
bool is_staged_beside_name(std::string_view name);

// The record of a path, its name kept byte for byte.
PathBefore path_before(const std::filesystem::path& relative, std::optional<FileStamp> found);
// The path below the game folder a record names; none when its bytes are not hexadecimal.
std::optional<std::filesystem::path> recorded_path(const PathBefore& record);
std::optional<std::filesystem::path> recorded_path(const KeptFile& record);

// The instance folder a journal was written in: the id in its .kavro/folder-id and that file's device, inode and
// making time. A folder copied elsewhere (cp -a, rsync) holds the same id in another file, so its stamps name no file
// of the copy; one copied away and back may get the old inode number, never the old making time.
struct FolderMark {
  std::string id;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::int64_t> made_ns;  // none in journals of builds that did not record it
  bool operator==(const FolderMark&) const = default;
};

struct Journal {
  std::string reason;
  std::int64_t started_at = 0;  // Unix seconds, UTC
  ContentLock target;           // as the caller of the apply handed it in
  // What lay at each path the change may touch when it began; none in journals written before it was kept, which
  // then say nothing of what the change created.
  std::optional<std::vector<PathBefore>> before{};
  // The instance record's perf_excluded once the change lands; none when the change leaves it alone.
  std::optional<std::vector<std::string>> perf_excluded{};
  // The player's files a rollback puts back; none when it puts back nothing.
  std::optional<std::vector<KeptFile>> restore{};
  // True when every file the change places from the store is a second name of its store copy (so its stamp is that
  // copy's) unless the path's record names the stamp placed: the store copy then tells the very file placed without
  // another write of the journal. None in journals of builds that did not record what they placed: nothing there is
  // known to be the change's.
  std::optional<bool> placed_links{};
  // The game folder's files the change takes into its target as they lay (an import's), each with its stamp then;
  // none when it adopts none.
  std::optional<std::vector<PathBefore>> adopted{};
  // The folder the change began in; none in journals of builds that did not record it (their stamps are trusted).
  std::optional<FolderMark> folder{};
  // True when the change began with the very lock it targets (a rollback to the lock as it is): its lock can't tell
  // that it landed, so a Discard undoes it as it undoes a repair. None otherwise, and in journals of older builds.
  std::optional<bool> began_at_target{};
  bool operator==(const Journal&) const = default;
};

constexpr auto json_record(json::Of<FileStamp>) {
  using json::field;
  return json::record("FileStamp", field("size", &FileStamp::size), field("device", &FileStamp::device),
                      field("inode", &FileStamp::inode), field("modified_ns", &FileStamp::modified_ns));
}

constexpr auto json_record(json::Of<PathBefore>) {
  using json::field;
  return json::record("PathBefore", field("path", &PathBefore::path),
                      field("path_bytes", &PathBefore::path_bytes, json::omit_none), field("found", &PathBefore::found),
                      field("placed", &PathBefore::placed, json::omit_none),
                      field("kept", &PathBefore::kept, json::omit_none),
                      field("staged_beside", &PathBefore::staged_beside, json::omit_none),
                      field("kept_link", &PathBefore::kept_link, json::omit_none),
                      field("put_back_beside", &PathBefore::put_back_beside, json::omit_none),
                      field("placed_sha1", &PathBefore::placed_sha1, json::omit_none));
}

constexpr auto json_record(json::Of<KeptFile>) {
  using json::field;
  return json::record("KeptFile", field("path", &KeptFile::path),
                      field("path_bytes", &KeptFile::path_bytes, json::omit_none), field("sha1", &KeptFile::sha1),
                      field("link", &KeptFile::link, json::omit_none));
}

constexpr auto json_record(json::Of<FolderMark>) {
  using json::field;
  return json::record("FolderMark", field("id", &FolderMark::id), field("device", &FolderMark::device),
                      field("inode", &FolderMark::inode), field("made_ns", &FolderMark::made_ns, json::omit_none));
}

constexpr auto json_record(json::Of<Journal>) {
  using json::field;
  return json::record("Journal", field("reason", &Journal::reason), field("started_at", &Journal::started_at),
                      field("target", &Journal::target), field("before", &Journal::before, json::omit_none),
                      field("perf_excluded", &Journal::perf_excluded, json::omit_none),
                      field("restore", &Journal::restore, json::omit_none),
                      field("placed_links", &Journal::placed_links, json::omit_none),
                      field("adopted", &Journal::adopted, json::omit_none),
                      field("folder", &Journal::folder, json::omit_none),
                      field("began_at_target", &Journal::began_at_target, json::omit_none));
}

// The mark of the instance's folder as it is now; none when .kavro/folder-id is missing or no regular file of an id.
std::optional<FolderMark> read_folder_mark(const InstanceDir& dir);

// The mark, its .kavro/folder-id written first (a random id) when there is none. io error with the path when it
// can't be written or read back.
Result<FolderMark> folder_mark(const InstanceDir& dir);

// Whether the journal was written in another folder than the instance's own now (a copy of it): its stamps then name
// no file here, and what lies at a path is judged by its bytes. False for a journal that recorded no folder.
bool journal_from_another_folder(const InstanceDir& dir, const Journal& journal);

// Whether the instance's journal path exists (its file information can be read), whatever it is.
bool journal_pending(const InstanceDir& dir);

// The journal as pretty JSON through write_atomic.
Result<void> write_journal(const InstanceDir& dir, const Journal& journal);

// io error with the journal's path when it cannot be read (not a regular file, or larger than a JSON file may be);
// json error with that path when it is no Journal.
Result<Journal> read_journal(const InstanceDir& dir);

// Deletes the journal; nothing to do without one. A failed deletion is an io error with its path.
Result<void> discard_journal(const InstanceDir& dir);

}  // namespace kavro
