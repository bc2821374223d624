/*
 * Turns files on the player's disk into content items and works out which files of a game folder a
 * lock does not account for. An import runs in two steps: the bytes are copied to a staging file
 * while both digests are taken, then the copy is renamed to its SHA-1 in the store. A StagedFile
 * owns the copy in between, so a check that may refuse a file belongs between the steps. The scan
 * and the two review functions change no file: they compare paths from installed_path with what
 * lies on disk, and turn to stamps or bytes where a path alone can't decide.
 */
#include "core/content/local_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/fd.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/random.hpp"
#include "core/base/text.hpp"
#include "core/base/zip.hpp"
#include "core/content/jar_metadata.hpp"
#include "core/content/ownership.hpp"
#include "core/json/json_file.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDisabledSuffix = ".disabled";
constexpr std::string_view kCompanionProject = "videruzurav";

// Takes the suffix off as often as it repeats: "a.jar.jar" becomes "a". The suffix must not be
// empty, since every name ends with an empty one and the loop would never finish.
std::string strip_repeated(std::string name, std::string_view suffix) {
  while (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return name;
}

}  // namespace

// The exchange leaves the source's path empty, which its destructor reads as nothing to delete. A
// plain move promises no particular value for the source, so it might delete the copy the new
// object now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})), stored_(std::move(other.stored_)) {}

// An empty path means the copy was renamed into the store or handed to another object. A failed
// removal is dropped, as a destructor has no way to report it.
StagedFile::~StagedFile() {
  if (temp_.empty()) return;
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

Result<StagedFile> stage_local_file(const CoreContext& context, const fs::path& path) {
  const OpenFile source = TRY(open_regular_file(path, Links::follow));
  const auto too_large = [&] {
    CoreError error = CoreError::io(path, std::make_error_code(std::errc::file_too_large));
    error.detail = fmt::format("larger than {} bytes", kContentFileMaxBytes);
    return fail(std::move(error));
  };
  // Refuses by the size at opening, before anything is written; the loop checks again by bytes
  // read. A file of exactly 536,870,912 bytes passes both checks, one byte more does not.
  if (source.size > kContentFileMaxBytes) return too_large();
  // Beside the store's objects, under a name start-up clears when a kill leaves it (".part").
  const fs::path temp = fs::path(store_path(context.home, "import-" + uuid_v4_hex()).native() + ".part");
  std::error_code error;
  fs::create_directories(temp.parent_path(), error);
  if (error) return fail(CoreError::io(temp.parent_path(), error));
  // O_EXCL makes the open fail if the name is taken, so no existing file is ever written over.
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out) return fail(io_error_errno(temp));
  // Made only once the open has succeeded, so every return below deletes the copy, while a failed
  // open deletes nothing. The digests stay empty until the whole file has been read.
  StagedFile staged(temp, {});
  Hasher sha1(HashAlgo::sha1);
  Hasher sha512(HashAlgo::sha512);
  std::uint64_t total = 0;
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const ssize_t got = ::read(source.fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal took no bytes, so it is simply tried again; zero means the
    // end of the file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(io_error_errno(path));
    if (got == 0) break;
    // A file that grows while it is read is held to the same cap.
    total += static_cast<std::uint64_t>(got);
    if (total > kContentFileMaxBytes) return too_large();
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    sha1.update(bytes);
    sha512.update(bytes);
    TRY(write_all(out, bytes, temp));
  }
  // The bytes must be on disk before the commit gives them their final name, or a power loss could
  // leave a store name with partial contents behind it.
  if (::fsync(out.get()) != 0) return fail(io_error_errno(temp));
  if (const std::error_code closed = out.close()) return fail(CoreError::io(temp, closed));
  // The size is the count of bytes hashed, not the one seen at opening, so it agrees with the
  // digests even if the file changed length meanwhile.
  staged.stored_ = StoredFile{sha1.hex_final(), sha512.hex_final(), total};
  return staged;
}

Result<void> require_zip_archive(const StagedFile& staged, const fs::path& shown) {
  // Judged on the copy, which no one else writes: the player's file may change meanwhile.
  if (auto archive = ZipDirectory::open(staged.copy()); !archive)
    return fail(CoreError::invalid(fmt::format(
        "{} is not a zip archive ({}), so it is no mod, resource pack or shader pack; nothing of it was added",
        path_display(shown), archive.error().detail)));
  return {};
}

// When the store already holds these bytes, the staged path stays set and the copy is deleted with
// the object. After a rename the path is empty, so copy() names nothing any more: whatever needs
// the staged copy must run before this.
Result<void> commit_staged_file(const CoreContext& context, StagedFile& staged) {
  const fs::path target = store_path(context.home, staged.stored_.sha1);
  // The store's names are promises: a file there with other bytes (damaged, or planted) is replaced.
  if (verify_file_hash(ExpectedHash{HashAlgo::sha1, staged.stored_.sha1}, target)) return {};
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fail(CoreError::io(target.parent_path(), error));
  // The rename swaps the name in one step, so a reader finds either the old file or the whole new
  // one. If it fails, the path is still set and the destructor clears the copy.
  fs::rename(staged.temp_, target, error);
  if (error) return fail(CoreError::io(target, error));
  staged.temp_.clear();
  discard_result(flush_folder(target.parent_path()), "the object is whole; its name may need the next flush");
  return {};
}

Result<StoredFile> store_local_file(const CoreContext& context, const fs::path& path) {
  StagedFile staged = TRY(stage_local_file(context, path));
  TRY(commit_staged_file(context, staged));
  return staged.stored();
}

namespace {

// The zip check sits between staging and commit, so a refused file goes with the staged copy and
// never gets a store name. Only picked files are checked.
Result<ContentItem> local_item(const CoreContext& context, const UntrackedFile& file, bool picked) {
  StagedFile staged = TRY(stage_local_file(context, file.path));
  if (picked) TRY(require_zip_archive(staged, file.path));
  TRY(commit_staged_file(context, staged));
  const StoredFile stored = staged.stored();
  std::optional<JarMetadata> metadata;
  // From the stored copy: the bytes the item names, whatever became of the player's file since.
  if (file.kind == ContentKind::mod) metadata = read_jar_metadata_file(store_path(context.home, stored.sha1));

  ContentItem item;
  item.provider = Provider::local;
  item.kind = file.kind;
  // The fallback strips ".jar" first, then ".zip": "pack.zip.jar" becomes "pack", while
  // "pack.jar.zip" becomes "pack.jar".
  item.title =
      metadata && metadata->name ? *metadata->name : strip_repeated(strip_repeated(file.file_name, ".jar"), ".zip");
  item.version_name = metadata && metadata->version ? *metadata->version : std::string();
  item.file_name = file.file_name;
  item.sha1 = stored.sha1;
  item.sha512 = stored.sha512;
  item.size = stored.size;
  item.enabled = file.enabled;
  item.origin = Origin::user;
  item.installed_at = unix_seconds(*context.clock);
  if (metadata) {
    apply_jar_metadata(item, *metadata);
    // The comparison is exact, and a jar that names no loader is left as it is. One that names
    // "forge" is disabled even if its file was enabled, with the review "Built for forge, not
    // Fabric".
    if (metadata->loader && *metadata->loader != "fabric" && *metadata->loader != "quilt") {
      item.review = fmt::format("Built for {}, not Fabric", *metadata->loader);
      item.enabled = false;
    }
  }
  return item;
}

}  // namespace

Result<ContentItem> import_local_file(const CoreContext& context, const UntrackedFile& file) {
  return local_item(context, file, false);
}

Result<ContentItem> import_picked_file(const CoreContext& context, const UntrackedFile& file) {
  return local_item(context, file, true);
}

Result<ContentItem> companion_content_item(const CoreContext& context, const fs::path& jar) {
  const StoredFile stored = TRY(store_local_file(context, jar));
  // A jar without readable metadata still gives an item, with no version id and an empty version
  // name.
  const JarMetadata metadata = read_jar_metadata_file(jar).value_or(JarMetadata{});
  ContentItem item;
  item.provider = Provider::kavro;
  item.kind = ContentKind::mod;
  item.project_id = std::string(kCompanionProject);
  item.version_id = metadata.version;
  item.slug = std::string(kCompanionProject);
  item.title = "Kavro Client";
  item.version_name = metadata.version.value_or("");
  item.file_name = jar.has_filename() ? jar.filename().string() : fmt::format("{}.jar", kCompanionProject);
  item.sha1 = stored.sha1;
  item.sha512 = stored.sha512;
  item.size = stored.size;
  item.enabled = true;
  item.origin = Origin::companion;
  item.installed_at = unix_seconds(*context.clock);
  apply_jar_metadata(item, metadata);
  return item;
}

std::vector<UntrackedFile> scan_untracked_files(const InstanceDir& dir, std::span<const ContentItem> items) {
  std::unordered_set<std::string> expected;
  for (const ContentItem& item : items) expected.insert(installed_path(item).string());

  std::vector<UntrackedFile> found;
  const fs::path game = dir.game();
  for (const auto& [kind, extension] : {std::pair{ContentKind::mod, std::string_view(".jar")},
                                        std::pair{ContentKind::resourcepack, std::string_view(".zip")},
                                        std::pair{ContentKind::shaderpack, std::string_view(".zip")}}) {
    const std::string_view folder = content_kind_folder(kind);
    std::error_code error;
    fs::directory_iterator it(game / folder, error);
    // A missing folder ends up here too: it only means there are no files of this kind, and the
    // other kinds are still scanned.
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      // The entry itself, by lstat: a link is nobody's file to adopt, and what it leads to is never looked at.
      std::error_code status_error;
      if (it->symlink_status(status_error).type() != fs::file_type::regular) continue;
      // The name as the folder holds it: a lossy form would be another file, and the original would stay beside
      // the copy made under that name.
      const std::string name = it->path().filename().native();
      std::string base = name;
      bool enabled = true;
      // One suffix of nine characters is taken off: "a.jar.disabled" (14) leaves "a.jar" (5).
      if (name.size() > 8 && name.ends_with(kDisabledSuffix)) {
        base.resize(name.size() - kDisabledSuffix.size());
        enabled = false;
      }
      // Checked on the name without the suffix, so "notes.txt.disabled" and
      // "a.jar.disabled.disabled" are dropped, as is a bare ".disabled", which leaves an empty
      // base. Case counts: "A.JAR" is no mod here.
      if (base.size() < 4 || !base.ends_with(extension)) continue;
      // Compares the name on disk, suffix included. If the lock expects "a.jar" and the folder
      // holds "a.jar.disabled", that file counts as untracked.
      if (expected.contains((fs::path(folder) / name).string())) continue;
      found.push_back(UntrackedFile{it->path(), std::move(base), enabled, kind});
    }
  }
  return found;
}

// A jar that declares several mod ids gives one pair for each, all with the same owner text.
// Disabled files are passed over before their metadata is read.
std::vector<std::pair<std::string, std::string>> untracked_mod_ids(const InstanceDir& dir,
                                                                   std::span<const ContentItem> items) {
  std::vector<std::pair<std::string, std::string>> ids;
  for (const UntrackedFile& file : scan_untracked_files(dir, items)) {
    if (file.kind != ContentKind::mod || !file.enabled) continue;
    const auto metadata = read_jar_metadata_file(file.path);
    if (!metadata) continue;
    const std::string owner = fmt::format("your own {}", name_text(file.file_name));
    for (std::string& id : jar_mod_ids(*metadata))
      if (!id.empty()) ids.emplace_back(std::move(id), owner);
  }
  return ids;
}

std::vector<std::string> own_file_conflicts(const InstanceDir& dir, const ContentLock& current,
                                            const ContentLock& target) {
  // Points into current.items, which must outlive the map. When two items share a path, the later
  // one counts.
  std::unordered_map<std::string, const ContentItem*> known;
  for (const ContentItem& item : current.items)
    if (!content_item_names_problem(item)) known.insert_or_assign(installed_path(item).native(), &item);
  const PlacedStamps placed = read_placed_stamps(dir);
  std::vector<std::string> conflicts;
  std::unordered_set<std::string> named;
  for (const ContentItem& item : target.items) {
    if (content_item_names_problem(item)) continue;
    const std::filesystem::path relative = installed_path(item);
    // Two target items at one path give one sentence, for the first of them.
    if (!named.insert(relative.native()).second) continue;
    std::error_code error;
    const std::filesystem::path file = dir.game() / relative;
    if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular) continue;
    const auto tracked = known.find(relative.native());
    // A lock item's name: the launcher's own file (stamp or bytes) is no conflict; anything else the player saved
    // there since.
    if (tracked != known.end() && launchers_own(dir.game(), relative, *tracked->second, file_stamp(file), placed))
      continue;
    const Result<std::string> sha1 = file_sha1(file);
    // The file already holds the bytes the target would put there, so nothing of the player's is
    // lost. A failed read falls through and is reported as a conflict.
    if (sha1 && ascii_iequal(*sha1, item.sha1)) continue;
    conflicts.push_back(fmt::format(
        "{} replaces your own file {}. A copy of your file is kept, and Discard or a rollback brings it back.",
        item.title, path_display(relative)));
  }
  return conflicts;
}

std::vector<std::string> own_files_left(const InstanceDir& dir, const ContentLock& current, const ContentLock& target) {
  // Paths the target fills again are left out here; own_file_conflicts judges those.
  std::unordered_set<std::string> taken;
  for (const ContentItem& item : target.items)
    if (!content_item_names_problem(item)) taken.insert(installed_path(item).native());
  const auto [placed, adopted] = read_lock_ownership(dir);
  std::vector<std::string> left;
  for (const ContentItem& item : current.items) {
    if (content_item_names_problem(item)) continue;
    const std::filesystem::path relative = installed_path(item);
    if (taken.contains(relative.native())) continue;
    const std::filesystem::path file = dir.game() / relative;
    std::error_code error;
    if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular) continue;
    // An item can leave this path and still be in the target under another one, so it is looked up
    // by key, not by path.
    const bool stays_tracked = std::ranges::any_of(
        target.items, [&](const ContentItem& other) { return content_item_key(other) == content_item_key(item); });
    // Must come before the launchers_own test: an imported file can hold exactly the item's bytes,
    // and that test would then pass over it as the launcher's own.
    if (adopted.contains(relative.native()) && !stays_tracked) {
      left.push_back(fmt::format(
          "{} leaves {}; it is your own imported file: a copy is kept, and the content view lists it to put back.",
          item.title, path_display(relative)));
      continue;
    }
    if (launchers_own(dir.game(), relative, item, file_stamp(file), placed)) continue;
    left.push_back(fmt::format("{} leaves {}; your own file there stays where it lies, untracked.", item.title,
                               path_display(relative)));
  }
  return left;
}

}  // namespace kavro
