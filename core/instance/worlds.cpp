#include "core/instance/worlds.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/fd.hpp"
#include "core/base/files.hpp"
#include "core/base/inflate.hpp"
#include "core/base/removal.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/base/zip.hpp"
#include "core/instance/nbt.hpp"
#include "core/instance/options.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> string_at(const NbtCompound& compound, std::string_view name) {
  const auto* tag = compound.find(name);
  if (!tag || !tag->string()) return std::nullopt;
  return tag->string()->text();
}

std::optional<std::int64_t> integer_at(const NbtCompound& compound, std::string_view name) {
  const auto* tag = compound.find(name);
  return tag ? tag->integer() : std::nullopt;
}

std::string_view mode_of(std::int64_t game_type) {
  switch (game_type) {
    case 1: return "Creative";
    case 2: return "Adventure";
    case 3: return "Spectator";
    default: return "Survival";
  }
}

}  // namespace

fs::path saves_dir(const InstanceDir& dir) { return dir.game() / "saves"; }
fs::path world_backups_dir(const InstanceDir& dir) { return dir.game() / "backups"; }

std::optional<NbtCompound> read_level_data(const fs::path& level_dat) {
  const auto compressed = read_file_up_to(level_dat, kLevelDataMaxBytes);
  if (!compressed) return std::nullopt;
  const auto bytes = gunzip(*compressed, kLevelDataMaxBytes);
  if (!bytes) return std::nullopt;
  auto root = parse_nbt(*bytes);
  if (!root) return std::nullopt;
  return std::move(*root);
}

void apply_level_data(WorldInfo& world, const NbtCompound* level) {
  world.name = world.folder;
  const NbtTag* data_tag = level ? level->find("Data") : nullptr;
  const NbtCompound* data = data_tag ? data_tag->compound() : nullptr;
  if (!data) return;
  if (auto name = string_at(*data, "LevelName"); name && !name->empty()) world.name = std::move(*name);
  world.last_played = integer_at(*data, "LastPlayed").value_or(0) / 1000;
  world.mode = mode_of(integer_at(*data, "GameType").value_or(0));
  world.hardcore = integer_at(*data, "hardcore").value_or(0) != 0;
  world.cheats = integer_at(*data, "allowCommands").value_or(0) != 0;
  if (const auto* version = data->find("Version"); version && version->compound())
    world.version = string_at(*version->compound(), "Name");
}

std::vector<WorldInfo> list_worlds(const InstanceDir& dir) {
  std::vector<WorldInfo> worlds;
  const auto saves = saves_dir(dir);
  std::error_code error;
  fs::directory_iterator it(saves, error);
  if (error) return worlds;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    std::error_code exists_error;
    // A world whose delete a kill cut short is gone for the player.
    if (!removed_name(path.filename().native()).empty()) continue;
    if (!fs::exists(path / "level.dat", exists_error)) continue;
    WorldInfo world;
    world.folder = name_text(path.filename().native());
    world.path = path_display(path);
    world.folder_bytes = bytes_for_page(path.filename().native());
    world.path_bytes = bytes_for_page(path.native());
    const auto level = read_level_data(path / "level.dat");
    apply_level_data(world, level ? &*level : nullptr);
    if (auto icon = read_file_up_to(path / "icon.png", kWorldIconMaxBytes - 1)) world.icon = base64_encode(*icon);
    // A linked world folder could lead anywhere (to /): it is listed, never walked.
    std::error_code link_error;
    const bool linked = fs::is_symlink(fs::symlink_status(path, link_error));
    const FolderSize size = linked ? FolderSize{0, false} : dir_size(path);
    world.size = size.bytes;
    world.size_partial = !size.whole;
    worlds.push_back(std::move(world));
  }
  std::stable_sort(worlds.begin(), worlds.end(),
                   [](const WorldInfo& a, const WorldInfo& b) { return a.last_played > b.last_played; });
  return worlds;
}

Result<fs::path> check_world(const InstanceDir& dir, std::string_view folder) {
  auto world = TRY(child_path(saves_dir(dir), folder));
  std::error_code error;
  if (!fs::exists(world / "level.dat", error))
    return fail(CoreError::invalid(fmt::format("{} is not a world", folder)));
  return world;
}

Result<void> delete_world(const InstanceDir& dir, std::string_view folder) {
  const auto world = TRY(check_world(dir, folder));
  return remove_whole(world);
}

std::size_t finish_world_removals(const InstanceDir& dir) {
  // The name a world had is one folder name; remove_whole never hides anything else there.
  return finish_removals(saves_dir(dir), [](std::string_view name) {
    return name != "." && name != ".." && name.find('/') == std::string_view::npos;
  });
}

std::string world_backup_name(std::chrono::system_clock::time_point when, std::string_view folder) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return fmt::format("{}_{}.zip", stamp, folder);
}

namespace {

bool has_parent_segment(std::string_view name) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = name.find('/', start);
    if (name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// An archive holding one entry name twice unpacks as one file: the backup names both files rather than keep one
// of them. Entry names keep the folder's bytes, so only the walk itself could give one name twice.
Result<void> check_distinct_entries(const std::vector<ArchiveFile>& files) {
  std::unordered_map<std::string_view, const ArchiveFile*> seen;
  for (const ArchiveFile& file : files) {
    const auto [other, fresh] = seen.emplace(file.entry, &file);
    if (fresh) continue;
    return fail(CoreError::invalid(fmt::format("{} cannot be backed up: its name in the archive is that of {}",
                                               path_display(file.source), path_display(other->second->source))));
  }
  return {};
}

}  // namespace

Result<std::vector<ArchiveFile>> collect_world_files(const fs::path& world, std::string_view folder) {
  std::vector<ArchiveFile> files;
  struct Pending {
    fs::path path;
    std::string entry;              // the entry name of the folder itself
    std::vector<fs::path> on_path;  // the real folders from the world down to this one
  };
  // Linked folders are walked wherever a link puts them; only a link back to a folder on its own path (a loop)
  // is passed over.
  std::error_code resolve_error;
  fs::path root = fs::canonical(world, resolve_error);
  if (resolve_error) return fail(CoreError::io(world, resolve_error));
  std::vector<Pending> stack{{world, std::string(folder), {std::move(root)}}};
  while (!stack.empty()) {
    const Pending current = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator it(current.path, error);
    if (error) return fail(CoreError::io(current.path, error));
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) return fail(CoreError::io(current.path, error));
      const auto& path = it->path();
      // The entry keeps the name's bytes, UTF-8 or not, so the file comes back under its own name. A backslash is
      // part of a name here ("a\\b" beside a folder "a" holding "b"; "x\\"): the entry keeps it too. Where a
      // backslash is read as a separator, the entry must not leave its folder.
      const std::string name = path.filename().native();
      std::string as_separated = name;
      std::replace(as_separated.begin(), as_separated.end(), '\\', '/');
      if (has_parent_segment(as_separated))
        return fail(CoreError::invalid(fmt::format(
            "{} cannot be backed up: its name would leave the world folder in the archive", path_display(path))));
      const auto entry = current.entry + "/" + name;
      std::error_code status_error;
      const auto type = fs::status(path, status_error).type();
      if (type == fs::file_type::directory) {
        auto real = fs::canonical(path, resolve_error);
        if (resolve_error) return fail(CoreError::io(path, resolve_error));
        if (std::ranges::find(current.on_path, real) != current.on_path.end()) continue;
        std::vector<fs::path> on_path = current.on_path;
        on_path.push_back(std::move(real));
        stack.push_back({path, entry, std::move(on_path)});
        continue;
      }
      if (path.filename() == "session.lock") continue;
      std::error_code link_error;
      if (it->is_symlink(link_error)) {
        // The archive writer never opens a file through a link, so it gets the file the link leads to.
        auto real = fs::canonical(path, status_error);
        if (status_error) return fail(CoreError::io(path, status_error));
        if (type == fs::file_type::regular) files.push_back({entry, std::move(real)});
        continue;
      }
      // Metadata that cannot be read counts as a file, so its read failure stops the backup.
      if (type == fs::file_type::regular || status_error) files.push_back({entry, path});
    }
  }
  TRY(check_distinct_entries(files));
  return files;
}

Result<void> write_world_archive(const fs::path& archive, const std::vector<ArchiveFile>& files) {
  // The form the page expects of a backup; files are read only while the archive is written.
  constexpr ZipEntryStyle kBackupEntry{.deflate_level = 6, .dos_time = 0, .dos_date = 0x21, .unix_mode = 0100644};
  ZipWriter writer = TRY(ZipWriter::create(archive));
  for (const auto& file : files) TRY(writer.add_file(file.entry, file.source, kBackupEntry));
  return std::move(writer).commit();
}

Result<fs::path> backup_world(const InstanceDir& dir, std::string_view folder, const Clock& clock) {
  const auto world = TRY(check_world(dir, folder));
  const auto backups = world_backups_dir(dir);
  std::error_code error;
  fs::create_directories(backups, error);
  if (error) return fail(CoreError::io(backups, error));
  const auto archive = backups / world_backup_name(clock.wall_now(), folder);
  const auto files = TRY(collect_world_files(world, folder));
  TRY(write_world_archive(archive, files));
  return archive;
}

}  // namespace kavro
