// File import: the files a player picks or drops become local items of an instance (untracked files of its kind
// folders are adopted too), are identified against the catalogues and applied; and a file downloaded by hand for
// one of the instance's pending manual files takes its place.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/catalogue/vocabulary.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;
class CancelToken;
class FingerprintCatalogue;
class InstanceClaim;
class ProgressReporter;

// The kind a picked file is imported as, by its name (exact and case-sensitive): ".jar" a mod; ".zip" a shader
// pack when an entry of its central directory begins with "shaders/", else (also when it is no readable zip) a
// resource pack; anything else, or a name shorter than 4 bytes, none.
std::optional<ContentKind> picked_file_kind(const std::filesystem::path& path);

// The instance's lock, plus one local item per picked file (in order) and per untracked file (adopted, except a
// stray other form of a tracked item), identified when `identify` is true (through Modrinth, and CurseForge when
// given; a failed identification is dropped) and applied with the reason "import". Answers {"added": titles of the
// picked files, "identified": [...], "report": the apply's summary, and, only when there is one, "skipped": [{"path",
// "reason"}] for each picked or untracked file whose name cannot be a file name of the lock (not one safe component),
// left as it lies, and for each untracked file that can be no content: not a zip archive or larger than
// kContentFileMaxBytes}. Each file is hashed as it is copied into the store, never held whole. A picked file that is
// not a zip archive is refused (invalid, naming it) and one that cannot be read or stored (or is too large) ends the
// import likewise, before the lock is written and with nothing of it in the store or the game folder; store copies of
// files before it stay. Refused while a change is unfinished (its journal pending), before anything is read
// (conflict, as apply_content's).
Result<json::Value> import_files(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                 std::span<const std::string> paths, std::string_view minecraft, Loader loader,
                                 bool identify, const FingerprintCatalogue* curseforge, const CancelToken& cancel,
                                 ProgressReporter& progress);

// The pending manual file whose SHA-1 is the file's (ASCII case ignored) leaves the instance's list and becomes a
// CurseForge item, applied with the reason "manual import"; an emptied list makes the instance ready (not a pack whose
// own install has not landed: its .kavro/pack-unfinished mark is there and the record is not ready). A pack's file
// whose project another pack item already names keys by its file, so both stay. Answers
// {"title": the entry's title}. The file is hashed as it is copied, never held whole. No matching entry: an integrity
// error (expected: the pending SHA-1s joined by " or ") and nothing written; not a zip archive or too large:
// stage_local_file's errors, nothing written. A failed apply leaves the entry pending; the instance is saved only after
// it. Refused while a change is unfinished, before anything is read.
Result<json::Value> import_manual_file(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                       const std::filesystem::path& path, const CancelToken& cancel,
                                       ProgressReporter& progress);

}  // namespace kavro
