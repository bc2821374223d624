#include "core/instance/worlds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <zip.h>

#include "core/base/files.hpp"
#include "core/json/json_record.hpp"
#include "core/instance/nbt.hpp"
#include "core/instance/options.hpp"
#include "core/app/paths.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {


bool native_is_utf8(const fs::path& path) { return json::valid_utf8(path.native()); }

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
    if (!fs::exists(path / "level.dat", exists_error)) continue;
    WorldInfo world;
    world.folder = name_text(path.filename().native());
    world.path = path_display(path);
    world.path_is_utf8 = native_is_utf8(path);
    const auto level = read_level_data(path / "level.dat");
    apply_level_data(world, level ? &*level : nullptr);
    if (auto icon = read_file_up_to(path / "icon.png", kWorldIconMaxBytes - 1)) world.icon = base64_encode(*icon);
    world.size = dir_size(path);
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
  std::error_code error;
  fs::remove_all(world, error);
  if (error) return fail(CoreError::io(world, error));
  return {};
}

std::string world_backup_name(std::chrono::system_clock::time_point when, std::string_view folder) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return fmt::format("{}_{}.zip", stamp, folder);
}

Result<std::vector<ArchiveFile>> collect_world_files(const fs::path& world, std::string_view folder) {
  std::vector<ArchiveFile> files;
  struct Pending {
    fs::path path;
    std::string entry;  // the entry name of the folder itself
  };
  std::vector<Pending> stack{{world, std::string(folder)}};
  while (!stack.empty()) {
    const Pending current = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator it(current.path, error);
    if (error) return fail(CoreError::io(current.path, error));
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) return fail(CoreError::io(current.path, error));
      const auto& path = it->path();
      auto name = name_text(path.filename().native());
      std::replace(name.begin(), name.end(), '\\', '/');
      const auto entry = current.entry + "/" + name;
      std::error_code status_error;
      // Links are neither followed nor stored: a backup holds the world's own files only.
      const auto type = fs::symlink_status(path, status_error).type();
      if (type == fs::file_type::directory) {
        stack.push_back({path, entry});
        continue;
      }
      if (path.filename() == "session.lock") continue;
      // Metadata that cannot be read counts as a file, so its read failure stops the backup.
      if (type == fs::file_type::regular || status_error) files.push_back({entry, path});
    }
  }
  return files;
}

namespace {

// Where the first failure of a file source happened, for the error the caller gets.
struct SourceFailure {
  fs::path path;
  std::error_code error;
};

// A zip source over one file, opened only when libzip packs it, never through a symbolic link.
struct FileSource {
  fs::path path;
  SourceFailure* failure = nullptr;
  int fd = -1;
  zip_error_t error{};

  zip_int64_t fail_with(int zip_code) {
    const int system_error = errno;
    if (failure->path.empty()) {
      failure->path = path;
      failure->error = std::error_code(system_error, std::generic_category());
    }
    zip_error_set(&error, zip_code, system_error);
    return -1;
  }

  static zip_int64_t callback(void* self_pointer, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<FileSource*>(self_pointer);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self->fd = ::open(self->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (self->fd < 0) return self->fail_with(ZIP_ER_OPEN);
        return 0;
      case ZIP_SOURCE_READ: {
        for (;;) {
          const auto n = ::read(self->fd, data, length);
          if (n >= 0) return n;
          if (errno != EINTR) return self->fail_with(ZIP_ER_READ);
        }
      }
      case ZIP_SOURCE_CLOSE:
        if (self->fd >= 0) ::close(self->fd);
        self->fd = -1;
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_FREE:
        if (self->fd >= 0) ::close(self->fd);
        zip_error_fini(&self->error);
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

Result<void> write_world_archive(const fs::path& archive, const std::vector<ArchiveFile>& files) {
  // libzip writes no file for an archive without entries; an empty archive is its end record alone.
  if (files.empty()) return write_atomic(archive, std::string_view("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
  int open_error = 0;
  errno = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (!zip) {
    const int system_error = errno != 0 ? errno : EIO;
    return fail(CoreError::io(archive, std::error_code(system_error, std::generic_category())));
  }
  SourceFailure failure;
  const auto abandon = [&](CoreError error) -> Result<void> {
    zip_discard(zip);
    return fail(std::move(error));
  };
  for (const auto& file : files) {
    auto* state = new FileSource{file.source, &failure};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(&FileSource::callback, state, nullptr);
    if (!source) {
      zip_error_fini(&state->error);
      delete state;
      return abandon(CoreError::archive(zip_error_text(zip_get_error(zip))));
    }
    const auto index = zip_file_add(zip, file.entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return abandon(CoreError::archive(zip_error_text(zip_get_error(zip))));
    }
    const auto idx = static_cast<zip_uint64_t>(index);
    // 1980-01-01 00:00:00 in DOS form: time 0, date (0 << 9) | (1 << 5) | 1.
    if (zip_set_file_compression(zip, idx, ZIP_CM_DEFLATE, 6) < 0 || zip_file_set_dostime(zip, idx, 0, 0x21, 0) < 0 ||
        zip_file_set_external_attributes(zip, idx, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) < 0)
      return abandon(CoreError::archive(zip_error_text(zip_get_error(zip))));
  }
  // libzip writes a temporary file beside the archive and renames it into place only once it is complete.
  if (zip_close(zip) < 0) {
    if (!failure.path.empty()) return abandon(CoreError::io(failure.path, failure.error));
    zip_error_t* error = zip_get_error(zip);
    const int system_error = zip_error_code_system(error);
    if (zip_error_system_type(error) == ZIP_ET_SYS && system_error != 0)
      return abandon(CoreError::io(archive, std::error_code(system_error, std::generic_category())));
    return abandon(CoreError::archive(zip_error_text(error)));
  }
  return {};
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
