#include "core/instance/instance_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/app/backups.hpp"
#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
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

// A damaged record comes back from the newest start-up backup that holds a readable record of the same id, as
// settings and accounts do; the damaged file is kept beside it. None when no backup can stand in.
std::optional<Instance> restore_from_backup(const CoreContext& context, const fs::path& folder) {
  const fs::path record = folder / kRecordFile;
  for (const fs::path& backup : list_backups(context.home)) {
    const fs::path copy = backup / "instances" / folder.filename() / kRecordFile;
    if (!can_stat(copy)) continue;
    auto instance = read_instance_file(copy);
    if (!instance || instance->id != folder.filename().native()) continue;
    auto bytes = read_whole_file(copy);
    if (!bytes) continue;
    quarantine_broken_file(record, context.clock ? *context.clock : *system_clock());
    if (!write_atomic(record, *bytes)) return std::nullopt;
    return std::move(*instance);
  }
  return std::nullopt;
}

// The recency that orders the list: the last start, else the creation.
std::int64_t recency(const Instance& instance) { return instance.last_played.value_or(instance.created_at); }

// Claims the first free id of base, base-2, base-3, ... by creating its folder.
Result<std::string> claim_instance_folder(const fs::path& instances, const std::string& base) {
  std::string candidate = base;
  for (std::uint64_t counter = 2;; ++counter) {
    const fs::path folder = instances / candidate;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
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
    if (auto instance = read_instance_file(record)) {
      found.push_back(std::move(*instance));
    } else if (auto restored = restore_from_backup(context, it->path())) {
      found.push_back(std::move(*restored));
    }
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
  return read_instance_file(dir.record());
}

Result<void> save_instance(const InstanceDir& dir, const Instance& instance) {
  if (instance.id != dir.id())
    return fail(CoreError::invalid(fmt::format("instance {} cannot be saved as {}", instance.id, dir.id())));
  return write_atomic(dir.record(), instance_file_text(instance));
}

Result<Instance> create_instance(const CoreContext& context, Instance instance) {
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
  const InstanceDir dir = TRY(InstanceDir::make(context.home, instance.id));
  std::vector<fs::path> made;
  for (const std::string_view name : kGameFolders) made.push_back(dir.game() / name);
  made.push_back(dir.meta());
  for (const fs::path& path : made) {
    fs::create_directories(path, error);
    if (error) return fail(CoreError::io(path, error));
  }
  TRY(save_instance(dir, instance));
  return instance;
}

Result<void> delete_instance(const InstanceDir& dir) {
  const fs::path& folder = dir.path();
  if (!can_stat(dir.record())) return {};
  // remove_all takes links away without following them, so nothing outside the folder goes.
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) return fail(CoreError::io(folder, error));
  return {};
}

Result<Instance> duplicate_instance(const CoreContext& context, const InstanceDir& source, std::string_view name) {
  Instance copy = TRY(load_instance(source));
  copy.name = std::string(name);
  copy.last_played.reset();
  copy.play_time_secs = 0;
  Instance created = TRY(create_instance(context, std::move(copy)));
  const InstanceDir target = TRY(InstanceDir::make(context.home, created.id));
  constexpr std::array<std::string_view, 1> skip = {kRecordFile};
  Result<void> copied = copy_tree(source.path(), target.path(), skip);
  if (copied) copied = save_instance(target, created);
  if (!copied) {
    // A half copy would show in the list as a working instance.
    std::error_code ignored;
    fs::remove_all(target.path(), ignored);
    return fail(std::move(copied).error());
  }
  return created;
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
                             const fs::path& copy_root) {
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
      if (std::ranges::find(ancestors, real) != ancestors.end() || is_within(real, copy_root)) continue;
      ancestors.push_back(std::move(real));
      auto copied = copy_tree_along(it->path(), target, {}, ancestors, copy_root);
      ancestors.pop_back();
      TRY(copied);
    } else if (status_error || fs::is_regular_file(status)) {
      // Unreadable metadata (a dangling link) counts as a file, so the copy reports it.
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
    }  // pipes, sockets and devices are left out: reading one could block or never end
    if (error) return fail(CoreError::io(target, error));
  }
  if (error) return fail(CoreError::io(source, error));
  return {};
}

}  // namespace

Result<void> copy_tree(const fs::path& source, const fs::path& destination, std::span<const std::string_view> skip) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(CoreError::io(destination, error));
  fs::path copy_root = fs::canonical(destination, error);
  if (error) return fail(CoreError::io(destination, error));
  std::vector<fs::path> ancestors;
  if (auto real = fs::canonical(source, error); !error) ancestors.push_back(std::move(real));
  return copy_tree_along(source, destination, skip, ancestors, copy_root);
}

Result<Instance> set_instance_icon(const CoreContext& context, const InstanceDir& dir,
                                   const std::optional<std::string>& file) {
  Instance instance = TRY(load_instance(dir));
  const fs::path& folder = dir.path();
  if (!file) {
    instance.icon.reset();
    TRY(save_instance(dir, instance));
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

  // The size is checked again on what was read, in case the file grew meanwhile.
  const std::string bytes = TRY(read_whole_file(*file));
  if (bytes.size() > kMaxIconBytes) return fail(CoreError::invalid("Icons must be 5 MB or smaller."));
  const std::string name = fmt::format("icon.{}", *extension);
  if (auto written = write_atomic(folder / name, bytes); !written)
    return fail(io_error(*file, written.error().os_error));
  instance.icon = fmt::format("file:{}:{}", name, unix_seconds(*context.clock));
  TRY(save_instance(dir, instance));
  remove_icons_except(folder, name);
  return instance;
}

json::Value instance_paths(const CoreContext& context, const InstanceDir& dir) {
  const fs::path game = dir.game();
  return json::Value(json::Object{
      {"root", path_display(dir.path())},
      {"game", path_display(game)},
      {"mods", path_display(dir.mods())},
      {"config", path_display(dir.config())},
      {"resourcepacks", path_display(game / "resourcepacks")},
      {"shaderpacks", path_display(game / "shaderpacks")},
      {"screenshots", path_display(game / "screenshots")},
      {"saves", path_display(game / "saves")},
      {"logs", path_display(game / "logs")},
      {"crash_reports", path_display(game / "crash-reports")},
      {"launch_logs", path_display(dir.launch_logs())},
      {"data", path_display(context.home)},
  });
}

}  // namespace kavro
