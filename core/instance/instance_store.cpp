#include "core/instance/instance_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/app/backups.hpp"
#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/random.hpp"
#include "core/base/redact.hpp"
#include "core/base/removal.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordFile = "instance.json";  // InstanceDir::record's name, skipped by a copy
constexpr std::array<std::string_view, 5> kIconExtensions = {"png", "jpg", "jpeg", "webp", "gif"};
constexpr std::array<std::string_view, 7> kGameFolders = {"mods",        "config", "resourcepacks", "shaderpacks",
                                                          "screenshots", "logs",   "saves"};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

bool can_stat(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The identity a folder is given at creation, in its meta folder beside the record: a random token and the folder's
// name. A backup stands in for a damaged record only when it holds the same identity, so a namesake deleted
// before, or the folder a hand copy came from, never does.
constexpr std::string_view kIdentityFile = "identity";

fs::path identity_path(const fs::path& folder) { return folder / ".kavro" / kIdentityFile; }

std::string new_identity(const fs::path& folder) {
  return fmt::format("{}\n{}", uuid_v4_hex(), folder.filename().native());
}

// The folder's identity when it was made for this folder; none when it is missing, unreadable, or names another
// folder (a copy made by hand).
std::optional<std::string> own_identity(const fs::path& folder) {
  auto text = read_whole_file(identity_path(folder), kIdentityMaxBytes);
  if (!text) return std::nullopt;
  const std::size_t line_end = text->find('\n');
  if (line_end == std::string::npos || std::string_view(*text).substr(line_end + 1) != folder.filename().native())
    return std::nullopt;
  return std::move(*text);
}

Result<void> write_identity(const fs::path& folder) {
  return write_atomic(identity_path(folder), new_identity(folder));
}

// A damaged record comes back from the newest start-up backup of this very folder: one holding the folder's own
// identity and a readable record. The damaged file is kept beside it. None when no backup can stand in.
std::optional<Instance> restore_from_backup(const CoreContext& context, const fs::path& folder) {
  const std::optional<std::string> identity = own_identity(folder);
  if (!identity) return std::nullopt;
  const fs::path record = folder / kRecordFile;
  for (const fs::path& backup : list_backups(context.home)) {
    const fs::path saved = backup / "instances" / folder.filename();
    const fs::path copy = saved / kRecordFile;
    if (!can_stat(copy)) continue;
    auto saved_identity = read_whole_file(identity_path(saved), kIdentityMaxBytes);
    if (!saved_identity || *saved_identity != *identity) continue;
    auto instance = read_instance_file(copy);
    if (!instance) continue;
    auto bytes = read_whole_file(copy, kJsonFileMax);
    if (!bytes) continue;
    quarantine_broken_file(record, context.clock ? *context.clock : *system_clock());
    if (!write_atomic(record, *bytes)) return std::nullopt;
    return std::move(*instance);
  }
  return std::nullopt;
}

// The stand-in listed for a record that neither reads nor comes back from a backup, so the player sees it and can
// delete or repair it: named by its folder, under the folder's id. The reason is shown, so the home is masked.
Instance unreadable_instance(const fs::path& folder, const CoreError& error) {
  Instance instance = default_instance();
  instance.name = name_text(folder.filename().native());
  instance.id = InstanceDir::id_of_folder(folder.filename().native());
  instance.state =
      InstallState::incomplete(redact(fmt::format("This instance's settings can't be read: {}", error.display())));
  return instance;
}

// One record edit at a time in this process, so no edit is put back by another's save.
std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}

constexpr std::string_view kCopySuffix = ".copying";
constexpr std::string_view kCreateSuffix = ".creating";

// The hidden folder a new instance of `id` is filled in before it is renamed over its claimed empty folder.
fs::path staging_folder(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / fmt::format(".{}{}", target.filename().native(), suffix);
}

// The recency that orders the list: the last start, else the creation.
std::int64_t recency(const Instance& instance) { return instance.last_played.value_or(instance.created_at); }

bool name_taken(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Claims the first free id of base, base-2, base-3, ... by creating its folder. An id whose hidden build names
// are taken (a build of the launcher's, or the player's folder of such a name) is not free: its build would need
// them.
Result<std::string> claim_instance_folder(const fs::path& instances, const std::string& base) {
  std::string candidate = base;
  for (std::uint64_t counter = 2;; ++counter) {
    const fs::path folder = instances / candidate;
    if (!name_taken(folder) && !name_taken(staging_folder(folder, kCreateSuffix)) &&
        !name_taken(staging_folder(folder, kCopySuffix))) {
      if (::mkdir(folder.c_str(), 0777) == 0) return candidate;
      if (errno != EEXIST) return fail(CoreError::io(folder, last_error()));
    }
    candidate = fmt::format("{}-{}", base, counter);
  }
}

// The lowercase extension of a picture's file name when it is one of the accepted ones.
std::optional<std::string> icon_extension(const fs::path& file) {
  std::string extension = file.extension().string();
  if (extension.size() < 2) return std::nullopt;
  extension.erase(0, 1);
  extension = ascii_lowercase(extension);
  if (std::find(kIconExtensions.begin(), kIconExtensions.end(), extension) == kIconExtensions.end())
    return std::nullopt;
  return extension;
}

void remove_icons_except(const fs::path& folder, std::string_view keep) {
  for (const std::string_view extension : kIconExtensions) {
    const std::string name = fmt::format("icon.{}", extension);
    if (name == keep) continue;
    std::error_code ignored;
    fs::remove(folder / name, ignored);
  }
}

}  // namespace

std::vector<Instance> list_instances(const CoreContext& context) {
  std::vector<Instance> found;
  std::error_code error;
  fs::directory_iterator it(instances_dir(context.home), error);
  if (error) return found;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const fs::path record = it->path() / kRecordFile;
    if (!can_stat(record)) continue;
    if (it->path().filename().native().starts_with('.')) continue;  // a duplicate still being copied
    auto instance = read_instance_file(record);
    if (instance) {
      // The folder is the instance: a copy made by hand is listed, and reached, by its own folder's name.
      instance->id = InstanceDir::id_of_folder(it->path().filename().native());
      found.push_back(std::move(*instance));
      continue;
    }
    // Only a record that was read and is wrong is damage; one that can't be read is shown with its error and
    // left alone, so an older backup never replaces a good file this run can't open.
    if (instance.error().kind == ErrorKind::json) {
      if (auto restored = restore_from_backup(context, it->path())) {
        restored->id = InstanceDir::id_of_folder(it->path().filename().native());
        found.push_back(std::move(*restored));
        continue;
      }
    }
    found.push_back(unreadable_instance(it->path(), instance.error()));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Instance& a, const Instance& b) { return recency(a) > recency(b); });
  return found;
}

Result<void> require_instance(const InstanceDir& dir) {
  if (!can_stat(dir.record())) return fail(CoreError::invalid(fmt::format("instance {} does not exist", dir.id())));
  return {};
}

Result<Instance> load_instance(const InstanceDir& dir) {
  TRY(require_instance(dir));
  Instance instance = TRY(read_instance_file(dir.record()));
  instance.id = dir.id();
  return instance;
}

Result<void> save_instance(const InstanceDir& dir, const Instance& instance) {
  if (instance.id != dir.id())
    return fail(CoreError::invalid(fmt::format("instance {} cannot be saved as {}", instance.id, dir.id())));
  return write_atomic(dir.record(), instance_file_text(instance));
}

Result<Instance> modify_instance(const InstanceDir& dir, const std::function<Result<void>(Instance&)>& change) {
  std::lock_guard lock(record_mutex());
  Instance instance = TRY(load_instance(dir));
  // A folder made before identities, or copied by hand, gets its own now; without one it is only never restored.
  if (!own_identity(dir.path())) discard_result(write_identity(dir.path()), "the folder stays without an identity");
  TRY(change(instance));
  TRY(save_instance(dir, instance));
  return instance;
}

namespace {

// The record of a new instance, its id claimed by an empty folder; the caller fills the folder.
Result<Instance> new_record(const CoreContext& context, Instance instance) {
  if (is_blank(instance.name)) return fail(CoreError::invalid("instance name cannot be empty"));
  const fs::path instances = instances_dir(context.home);
  std::error_code error;
  fs::create_directories(instances, error);
  if (error) return fail(CoreError::io(instances, error));
  instance.id = TRY(claim_instance_folder(instances, slugify(instance.name)));
  instance.created_at = unix_seconds(*context.clock);
  if (instance.loader != Loader::fabric) {
    instance.companion = false;
    instance.perf_profiles.clear();
  }
  if (instance.loader == Loader::quilt || instance.loader == Loader::forge || instance.loader == Loader::neoforge)
    instance.state = InstallState::unsupported_loader(std::string(loader_display_name(instance.loader)),
                                                      instance.loader_version.value_or(""));
  return instance;
}

}  // namespace

namespace {

// Makes the hidden folder a new instance is built in, marked as the launcher's before anything goes into it, so
// start-up clears it after a kill and never a folder of the player's that has its name. A marked leftover there goes
// first; anything else there is refused (io, EEXIST), left as it is.
Result<void> make_staging_folder(const fs::path& staging) {
  if (is_marked_leftover(staging)) TRY(remove_marked(staging));
  if (::mkdir(staging.c_str(), 0777) != 0) return fail(CoreError::io(staging, last_error()));
  if (auto marked = mark_leftover(staging); !marked) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    return fail(std::move(marked).error());
  }
  return {};
}

// Builds a new instance in ".<id>.creating" beside `target` and renames it to `target` (nothing there, or an empty
// folder) once whole; `hold` runs on the hidden folder once its skeleton is made. A failure removes the hidden
// folder, which this call made, and nothing else.
Result<void> build_new_instance(const fs::path& target, const Instance& instance, const FillNewInstance& fill,
                                const FillNewInstance& hold = {}) {
  const fs::path staging = staging_folder(target, kCreateSuffix);
  TRY(make_staging_folder(staging));
  const auto make = [&]() -> Result<void> {
    std::error_code error;
    std::vector<fs::path> made;
    for (const std::string_view name : kGameFolders) made.push_back(staging / "minecraft" / name);
    made.push_back(staging / ".kavro");
    for (const fs::path& path : made) {
      fs::create_directories(path, error);
      if (error) return fail(CoreError::io(target / path.lexically_relative(staging), error));
    }
    TRY(write_new_file(identity_path(staging), new_identity(target)));
    if (hold) TRY(hold(staging));
    if (fill) TRY(fill(staging));
    TRY(write_new_file(staging / kRecordFile, instance_file_text(instance)));
    // Every file and folder made is flushed together once, before the folder takes its name: a power cut never
    // publishes an empty file, and a pack's downloads running beside wait on one commit, not one per file. An empty
    // folder holds no entry to flush: its own name is flushed with the folder that holds it.
    std::vector<fs::path> made_here{staging};
    error.clear();
    for (fs::recursive_directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
      std::error_code unseen;
      if (it->is_directory(unseen) && !it->is_symlink(unseen) && fs::is_empty(it->path(), unseen) && !unseen) continue;
      made_here.push_back(it->path());
    }
    if (error) return fail(CoreError::io(target, error));
    TRY(flush_files(made_here));
    if (::rename(staging.c_str(), target.c_str()) != 0) return fail(CoreError::io(target, last_error()));
    // Published: the mark has done its work. One a kill leaves in a listed folder is never read.
    unmark_leftover(target);
    discard_result(flush_folder(target.parent_path()), "the instance is whole; only its name's durability is unsure");
    return {};
  };
  if (auto made = make(); !made) {
    discard_result(remove_marked(staging), "start-up clears the rest of the marked build");
    return fail(std::move(made).error());
  }
  return {};
}

}  // namespace

Result<Instance> create_instance(const CoreContext& context, Instance instance, const FillNewInstance& fill) {
  instance = TRY(new_record(context, std::move(instance)));
  const InstanceDir target = TRY(InstanceDir::make(context.home, instance.id));
  // Made under a hidden name and renamed over the claimed empty folder once whole, so neither a kill nor a failure
  // (a full disk) leaves a skeleton that takes the name; start-up removes what a kill left of one.
  if (auto built = build_new_instance(target.path(), instance, fill); !built) {
    std::error_code ignored;
    fs::remove(target.path(), ignored);
    return fail(std::move(built).error());
  }
  return instance;
}

Result<Instance> create_instance_with_id(const CoreContext& context, InstanceClaim& claim, Instance instance,
                                         const FillNewInstance& fill) {
  const InstanceDir target = TRY(InstanceDir::make(context.home, claim.id()));
  if (can_stat(target.record()))
    return fail(CoreError::conflict(fmt::format("instance {} exists already", claim.id())));
  std::error_code error;
  fs::create_directories(target.path().parent_path(), error);
  if (error) return fail(CoreError::io(target.path().parent_path(), error));
  instance.id = claim.id();
  instance.created_at = unix_seconds(*context.clock);
  // The folder's writer lock is taken inside the build, so the claim holds it from the moment the folder is there.
  UniqueFd lock;
  TRY(build_new_instance(target.path(), instance, fill, [&lock](const fs::path& staging) -> Result<void> {
    lock = TRY(lock_new_folder(staging));
    return {};
  }));
  keep_folder_lock(claim, std::move(lock));
  return instance;
}

Result<void> delete_instance(const InstanceDir& dir) {
  if (!can_stat(dir.record())) return {};
  // Hidden first, so a kill midway never leaves half an instance listed; start-up removes the rest. The folder is
  // removed as a link when it is one, never followed.
  return remove_whole(dir.path());
}

Result<Instance> duplicate_instance(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& source,
                                    std::string_view name) {
  if (claim.id() != source.id()) return fail(CoreError::invalid("the claim is not the source instance's"));
  Instance copy = TRY(load_instance(source));
  copy.name = std::string(name);
  copy.last_played.reset();
  copy.play_time_secs = 0;
  Instance created = TRY(new_record(context, std::move(copy)));
  const InstanceDir target = TRY(InstanceDir::make(context.home, created.id));
  // The copy is made under a hidden name and renamed over the claimed empty folder once whole, so a copy cut
  // short is never listed; start-up removes what is left of one.
  const fs::path staging = staging_folder(target.path(), kCopySuffix);
  if (auto made = make_staging_folder(staging); !made) {
    std::error_code ignored;
    fs::remove(target.path(), ignored);
    return fail(std::move(made).error());
  }
  constexpr std::array<std::string_view, 2> skip = {kRecordFile, kLeftoverMark};
  const std::array<fs::path, 1> reserved = {target.path()};
  Result<void> copied = copy_tree(source.path(), staging, skip, reserved);
  // The copy is an instance of its own: the source's identity would let the source's backups stand in for it.
  if (copied) copied = write_atomic(identity_path(staging), new_identity(target.path()));
  if (copied) copied = write_atomic(staging / kRecordFile, instance_file_text(created));
  if (copied && ::rename(staging.c_str(), target.path().c_str()) != 0)
    copied = fail(CoreError::io(target.path(), last_error()));
  if (!copied) {
    discard_result(remove_marked(staging), "start-up clears the rest of the marked copy");
    std::error_code ignored;
    fs::remove(target.path(), ignored);
    return fail(std::move(copied).error());
  }
  unmark_leftover(target.path());
  return created;
}

std::size_t remove_interrupted_copies(const fs::path& home) {
  const fs::path instances = instances_dir(home);
  // A marked hidden ".<name>.deleting" there is a delete of this launcher's that a kill cut short.
  std::size_t removed = finish_removals(instances, [](std::string_view) { return true; });
  std::error_code error;
  std::vector<fs::path> leftovers;
  std::vector<fs::path> reserved_only;
  for (fs::directory_iterator it(instances, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool staged = (name.size() > 1 + kCopySuffix.size() && name.ends_with(kCopySuffix)) ||
                        (name.size() > 1 + kCreateSuffix.size() && name.ends_with(kCreateSuffix));
    // Only a build the launcher marked: the player's folder of such a name is theirs.
    if (staged && name.starts_with('.') && is_marked_leftover(it->path()))
      leftovers.push_back(it->path());
    else if (std::error_code ignored; !name.starts_with('.') && !it->is_symlink(ignored) && it->is_directory(ignored) &&
                                      fs::is_empty(it->path(), ignored) && !ignored)
      reserved_only.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers) {
    std::error_code ignored;
    if (!remove_marked(leftover)) continue;
    // The empty folder that held the copy's id; fs::remove leaves a folder with anything in it alone.
    const std::string name = leftover.filename().string();
    const std::size_t suffix = name.ends_with(kCopySuffix) ? kCopySuffix.size() : kCreateSuffix.size();
    const fs::path reserved = instances / name.substr(1, name.size() - 1 - suffix);
    if (fs::is_directory(fs::symlink_status(reserved, ignored)) && fs::is_empty(reserved, ignored))
      fs::remove(reserved, ignored);
    ++removed;
  }
  // A kill between claiming an id and starting the copy leaves only the claimed empty folder: no instance is
  // ever empty, and leaving it would push the next copy of that name onto "-2".
  for (const fs::path& folder : reserved_only) {
    std::error_code ignored;
    if (fs::remove(folder, ignored)) ++removed;
  }
  return removed;
}

namespace {

// Whether `path` is `root` or lies below it; both canonical.
bool is_within(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// Followed links may lead to one folder from two places, and it is copied at both; a link back to a folder on the
// way down (a loop) or into the copy is left out.
Result<void> copy_tree_along(const fs::path& source, const fs::path& destination,
                             std::span<const std::string_view> skip, std::vector<fs::path>& ancestors,
                             std::span<const fs::path> copy_roots) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(CoreError::io(destination, error));
  fs::directory_iterator it(source, error);
  if (error) return fail(CoreError::io(source, error));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const fs::path name = it->path().filename();
    if (std::find(skip.begin(), skip.end(), name.native()) != skip.end()) continue;
    const fs::path target = destination / name;
    std::error_code status_error;
    const fs::file_status status = it->status(status_error);
    if (!status_error && fs::is_directory(status)) {
      std::error_code resolve_error;
      fs::path real = fs::canonical(it->path(), resolve_error);
      if (resolve_error) return fail(CoreError::io(it->path(), resolve_error));
      if (std::ranges::find(ancestors, real) != ancestors.end() ||
          std::ranges::any_of(copy_roots, [&real](const fs::path& root) { return is_within(real, root); }))
        continue;
      ancestors.push_back(std::move(real));
      auto copied = copy_tree_along(it->path(), target, {}, ancestors, copy_roots);
      ancestors.pop_back();
      TRY(copied);
    } else if (status_error || fs::is_regular_file(status)) {
      // Unreadable metadata (a dangling link) counts as a file, so the copy reports it. A file already there is
      // replaced, never written through: it may be a second name of a content-store file, or a link.
      std::error_code ignored;
      const fs::file_type existing = fs::symlink_status(target, ignored).type();
      if (existing == fs::file_type::regular || existing == fs::file_type::symlink) fs::remove(target, ignored);
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
    }  // pipes, sockets and devices are left out: reading one could block or never end
    if (error) return fail(CoreError::io(target, error));
  }
  if (error) return fail(CoreError::io(source, error));
  return {};
}

}  // namespace

Result<void> copy_tree(const fs::path& source, const fs::path& destination, std::span<const std::string_view> skip,
                       std::span<const fs::path> never_enter) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(CoreError::io(destination, error));
  std::vector<fs::path> copy_roots{fs::canonical(destination, error)};
  if (error) return fail(CoreError::io(destination, error));
  for (const fs::path& folder : never_enter)
    if (auto real = fs::canonical(folder, error); !error) copy_roots.push_back(std::move(real));
  std::vector<fs::path> ancestors;
  if (auto real = fs::canonical(source, error); !error) ancestors.push_back(std::move(real));
  return copy_tree_along(source, destination, skip, ancestors, copy_roots);
}

Result<Instance> set_instance_icon(const CoreContext& context, const InstanceDir& dir,
                                   const std::optional<std::string>& file) {
  TRY(require_instance(dir));
  const fs::path& folder = dir.path();
  if (!file) {
    Instance instance = TRY(modify_instance(dir, [](Instance& record) -> Result<void> {
      record.icon.reset();
      return {};
    }));
    remove_icons_except(folder, {});
    return instance;
  }

  const std::optional<std::string> extension = icon_extension(fs::path(*file));
  if (!extension) return fail(CoreError::invalid("Use a PNG, JPG, WebP or GIF image."));
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0) return fail(io_error(*file, last_error()));
  // Only a plain file is copied: a folder, a device or a pipe never is.
  if (S_ISDIR(info.st_mode)) return fail(io_error(*file, std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(info.st_mode)) return fail(io_error(*file, std::make_error_code(std::errc::not_supported)));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxIconBytes)
    return fail(CoreError::invalid("Icons must be 5 MB or smaller."));

  // Read under the icon's own cap too, in case the file grew meanwhile: nothing past it is read.
  auto read = read_whole_file(*file, kMaxIconBytes);
  if (!read && read.error().os_error == std::errc::file_too_large)
    return fail(CoreError::invalid("Icons must be 5 MB or smaller."));
  const std::string bytes = TRY(std::move(read));
  const std::string name = fmt::format("icon.{}", *extension);
  if (auto written = write_atomic(folder / name, bytes); !written)
    return fail(io_error(*file, written.error().os_error));
  const std::string icon = fmt::format("file:{}:{}", name, unix_seconds(*context.clock));
  Instance instance = TRY(modify_instance(dir, [&icon](Instance& record) -> Result<void> {
    record.icon = icon;
    return {};
  }));
  remove_icons_except(folder, name);
  return instance;
}

json::Value instance_paths(const CoreContext& context, const InstanceDir& dir) {
  const fs::path game = dir.game();
  const std::pair<std::string_view, fs::path> places[] = {
      {"root", dir.path()},
      {"game", game},
      {"mods", dir.mods()},
      {"config", dir.config()},
      {"resourcepacks", game / "resourcepacks"},
      {"shaderpacks", game / "shaderpacks"},
      {"screenshots", game / "screenshots"},
      {"saves", game / "saves"},
      {"logs", game / "logs"},
      {"crash_reports", game / "crash-reports"},
      {"launch_logs", dir.launch_logs()},
      {"data", context.home},
  };
  json::Object paths;
  for (const auto& [key, path] : places) {
    paths.insert_or_assign(std::string(key), json::Value(path_display(path)));
    if (auto bytes = bytes_for_page(path.native()))
      paths.insert_or_assign(fmt::format("{}_bytes", key), json::Value(*bytes));
  }
  return json::Value(std::move(paths));
}

}  // namespace kavro
