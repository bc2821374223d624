// Installing a mod pack into an instance: the new instance made from a pack archive (create_pack_instance), the
// install itself (install_pack_files), run again in full by every resume (resume_pack), and their helpers. The
// instance keeps the archive ("pack.mrpack" or "pack.zip") and the options ("pack-options.json") in its .kavro
// folder, so everything a resume needs is on disk before the first file is downloaded. Nothing here deletes an
// instance after a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/files.hpp"
#include "core/catalogue/vocabulary.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/instances.hpp"
#include "core/modpack/pack_archive.hpp"
#include "core/modpack/pack_options.hpp"

namespace kavro {

struct CoreContext;
struct ProviderClient;
class CancelToken;
class EarlyDownloads;
class InstanceClaim;
class ProgressReporter;

// The content kind of a pack path: exactly "mods/{name}", "resourcepacks/{name}" or "shaderpacks/{name}" with a
// non-empty name (a backslash is an ordinary character); none for every other path.
std::optional<ContentKind> pack_path_kind(std::string_view path);

// The error for a CurseForge file that is gone: provider "curseforge", not_found, with the message.
CoreError curseforge_not_found(std::string message);

// The bytes all override entries of one pack may unpack to; an archive that gives more is refused.
inline constexpr std::uint64_t kMaxOverrideBytes = 8ull * 1024 * 1024 * 1024;
// An override entry declaring more than kInflationCheckBytes may inflate at most kMaxInflationRatio times its
// compressed size: real files stay far below that, an archive built to fill the disk does not.
inline constexpr std::uint64_t kInflationCheckBytes = 4ull << 20;
inline constexpr std::uint64_t kMaxInflationRatio = 200;

// The bytes the file system holding the path still has for us, or an io error.
using FreeSpaceFn = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;
Result<std::uint64_t> free_disk_space(const std::filesystem::path& path);

// One override file unpacked and staged, before it is placed.
struct StagedOverride {
  std::filesystem::path relative;  // below the game folder
  // The file renamed into place: in the staging folder, or (where the target's folder lies on another file system
  // than the staging folder) a copy beside the target under `staged_beside`, so the rename keeps its stamp.
  std::filesystem::path staged;
  FileStamp stamp;                 // the staged file's, which the placed file keeps
  std::optional<FileStamp> found;  // what lay at the target when it was staged (a link not followed); none: nothing
  bool place = true;               // false: what lies there stays, and the staged file goes
  // The staged file's name in the target's folder (new_staged_beside_name's shape, made new, never over anything)
  // when it is staged beside the target; none when it is staged in the staging folder.
  std::optional<std::string> staged_beside;
  // The SHA-1 of the staged bytes, taken as they were unpacked; none when it is not known.
  std::optional<std::string> sha1;
};

// Called once with every staged override, before the first one is placed: it records them (and may set `place`
// false to leave what lies at a target). Its error ends the extraction before anything is placed.
using RecordOverridesFn = std::function<Result<void>(std::vector<StagedOverride>&)>;

// The record of the overrides staged beside their targets, written before the first of them is made.
struct BesideIntent {
  // Called once, only when some override goes beside its target, with every override (`staged_beside` set on
  // those, none made yet, no stamps): it records every such name. Its error ends the extraction before any is made.
  std::function<Result<void>(const std::vector<StagedOverride>&)> intend;
  // Called when the extraction fails after `intend` and before `record` succeeded, once every file it made beside a
  // target is gone: the intent names nothing left. Not called when one of them could not be removed.
  std::function<void()> withdraw;
};

// Unpacks the files below each override folder (in the given order; a later folder overwrites an earlier one) into
// `staging` (emptied first), hands the staged files to `record`, then renames each one to be placed over its target
// in `game` (a file there is replaced, never written through), only while that target still holds what was found
// there when it was staged (else conflict naming the path, and the rest stays unplaced); removes `staging`; answers
// the number of files unpacked. An entry whose name could leave the folder fails with "pack contains an unsafe path:
// {}" (archive) before it is written; so does an entry that gives more bytes than it declares or than
// kMaxOverrideBytes allows. Before anything is unpacked, an entry whose declared inflation is over
// kMaxInflationRatio is refused ("pack entry {} would unpack to {} bytes from {}", archive), and so is a pack whose
// declared sizes, twice over (the staging copy and the game folder's), are more than `free_space` reports for the
// staging folder (io, no space left). A folder at a target's place is refused (io, is_a_directory) before anything is
// placed. Errors: io with the staging folder's, the archive's or a target's path; archive for the archive's own
// faults. A failure part-way leaves what was placed, and the staging folder, in place. Placed files are writable
// files of their own, never links of another file. Each of `more` (a path below the game folder, made safe by the
// caller, and the file to copy there) is copied into the staging tree after the unpack, over what the overrides put
// at that path, and placed with them; it is not counted. A target whose folder lies on another file system than the
// staging folder is staged beside it: `beside.intend` records the new names first, then each copy is made under its
// name (created new, never over what lies there) and flushed; a failure before `record` succeeds removes the copies
// made, then calls `beside.withdraw` when all of them are gone. Targets on the staging folder's file system take no
// such step.
using MoreFiles = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;
Result<std::uint64_t> extract_overrides(const std::filesystem::path& archive, std::span<const std::string> dirs,
                                        const std::filesystem::path& game, const std::filesystem::path& staging,
                                        const FreeSpaceFn& free_space = free_disk_space,
                                        const RecordOverridesFn& record = {}, const MoreFiles& more = {},
                                        const BesideIntent& beside = {});

// Installs the pack into the instance: CurseForge references resolved against the catalogue, the client's files
// selected (optional ones whose pack_file_key or path `options.exclude_optional` holds left out, CurseForge ones
// before they are resolved), content files as "modpack" items of the target
// lock (every earlier "modpack" item dropped), Modrinth content identified by SHA-1, the other files downloaded into
// the store, the overrides unpacked and placed with those files, the content they placed imported, and the lock applied
// with the reason "install modpack" (no history snapshot when the instance never had a lock: nothing to roll back
// to). The catalogue is asked for the Modrinth content's identity while the files download. CurseForge files without a
// download address, and not yet in the content store, replace `instance.pending_manual` (also when a later step fails);
// the record is not saved here. A file without a valid SHA-1 is refused ("{path} has no SHA-1 hash in the pack;
// refusing to install unverifiable files" or "... has an invalid SHA-1 hash ..."). The first failure ends the call;
// nothing done before is undone. Cancellation takes effect at the downloads and the apply (kind cancelled). Runs under
// the caller's claim of the instance. Content files that `early` downloads into the store are staged from there as
// they arrive instead of being fetched by the apply, and placed under the apply's journal. Two files cannot share a
// name: of the rows listing one path the last stands, a repeat of its file is one row, and each other file is left out
// (and off the files to fetch by hand). Answers a sentence per path with files left out, naming them where the
// catalogue does. The overrides are placed write-ahead: all staged, then one journal write (reason "install modpack",
// the lock as it is) names every path they take, what lay there and the staged file, before the first is renamed in;
// the apply then continues that journal, so a Discard takes away just what they placed and a Resume keeps their record.
// Overrides whose folder lies on another drive are copied beside their targets under names of the launcher's own, and
// one journal write before that (the lock as it is, what lay at each of those paths and the copy's name) names every
// copy before it is made: a Discard or Resume of it clears the copies, and a failure before the second write removes
// them and that journal (it stays when a copy can't be removed). Overrides on the staging folder's drive take no such
// write. An override that would replace a file holding other bytes, or a symbolic link (never read through), replaces
// it only on an install not yet whole
// (`installed_whole` false), after that file's bytes (a link: where it points) are kept under a durable kept record
// and in the journal, so a Discard puts it back; on a pack installed whole that file or link stays. A folder, pipe or
// socket at an override's path stays too: an install not yet whole then ends with a conflict naming it before anything
// is placed. Only the content
// files the overrides placed (the very files, by their stamps) become the pack's items; any other untracked file there
// is the player's and stays untracked.
Result<std::vector<std::string>> install_pack_files(const CoreContext& context, const InstanceClaim& claim,
                                                    const ProviderClient& client, const std::filesystem::path& archive,
                                                    Instance& instance, const PackInfo& pack,
                                                    const PackOptions& options, const CancelToken& cancel,
                                                    ProgressReporter& progress, EarlyDownloads* early = nullptr,
                                                    bool installed_whole = false);

// The kept archive of an instance folder: .kavro/pack.mrpack when something is there, else .kavro/pack.zip when
// something is there, else none.
std::optional<std::filesystem::path> pack_archive_path(const InstanceDir& dir);

// Runs the pack install of an existing instance from its kept archive and options: loads it, reads the options
// and the pack (a failure so far changes nothing on disk), saves the state "installing", installs, then saves
// "ready", or "incomplete" with "{n} file(s) must be downloaded manually from CurseForge" and the sentences of files
// left out (joined by ". "), or with the install's masked error text. The mark pack_unfinished is made (flushed)
// before the state "installing" is saved, and taken away only after the install landed and its state was saved. A
// content change left unfinished (its journal pending) is resumed first, as Play does. Answers the saved instance, or
// the install's error (a failed final save wins over it). Refused (conflict) while another install or change holds the
// instance, and (invalid kGameRunsMessage) while a game runs from its folder, whichever launcher started it. Errors
// before the install: those of load_instance; unsupported "This pack needs {loader} {version}. Only Fabric and Vanilla
// can be installed right now." for an instance whose state is "unsupported_loader" (it keeps that state); invalid "the
// original pack archive is missing; import the pack again"; io or json naming pack-options.json; those of read_pack. A
// pack whose record says "ready" (read under the claim) is not installed again: a pending change is resumed, and the
// record is answered with the lock, the pins and the player's files as they were (errors: those of load_instance and of
// the Resume).
Result<Instance> resume_pack(const CoreContext& context, const ProviderClient& client, std::string_view id,
                             const CancelToken& cancel, ProgressReporter& progress);

// For start-up, while no install runs: a pack instance a kill left "installing" becomes "incomplete" with the
// reason kCutShortPackInstall, so the page offers the Resume that finishes it; any other record stays as it is.
// Answers whether it changed the record. Errors: those of modify_instance (the record stays as it was).
inline constexpr std::string_view kCutShortPackInstall = "The pack's install was cut short. Install to finish it.";
Result<bool> mark_cut_short_pack_install(const InstanceDir& dir);

// The mark of a pack whose own install has not finished (InstanceDir::pack_unfinished), made before the install's
// first step (inside the new instance's hidden folder, so it is there the moment the instance is) and taken away once
// the install has landed and its state is saved. While it is there and the record is not "ready", the pack is not
// whole: nothing but the pack's own install (resume_pack) may mark it ready.
// Whether the pack's own install is unfinished: the mark is there (a link or anything else counts too) and the record
// is not "ready".
bool pack_install_unfinished(const InstanceDir& dir, const Instance& record);

// A new instance from the pack archive at `path`: read_pack, the instance record (the options' name unless blank,
// else the pack's; the pack's game version and loader; no preset, no performance profiles, no companion; the pack
// origin, "local" when the options name no catalogue; the state "installing" for a vanilla or Fabric pack, so a kill
// before its install saves a state of its own leaves what start-up marks cut short), create_instance with the archive
// copied to .kavro/pack.mrpack or pack.zip, the options written to pack-options.json and (for a pack to install) the
// mark pack_unfinished made before the folder is listed, then resume_pack for a vanilla or Fabric pack; a pack for
// another loader answers the created instance with nothing installed. A Modrinth pack's content files start downloading
// into the store right after read_pack, while the rest is made; what reached the store before a failure stays there.
// Errors: those of read_pack and create_instance, io naming the kept archive or the options file (for all of these
// nothing stays in the instances folder, and a kill leaves nothing listed or taking the name); those of resume_pack
// (the instance stays, "incomplete").
Result<Instance> create_pack_instance(const CoreContext& context, const ProviderClient& client,
                                      const std::filesystem::path& path, const PackOptions& options,
                                      const CancelToken& cancel, ProgressReporter& progress);

}  // namespace kavro
