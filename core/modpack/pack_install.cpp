#include "core/modpack/pack_install.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/fd.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/base/redact.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/base/zip.hpp"
#include "core/catalogue/curseforge.hpp"
#include "core/catalogue/modrinth.hpp"
#include "core/catalogue/provider.hpp"
#include "core/content/content.hpp"
#include "core/content/content_apply.hpp"
#include "core/content/early_downloads.hpp"
#include "core/content/history.hpp"
#include "core/content/journal.hpp"
#include "core/content/local_files.hpp"
#include "core/content/ownership.hpp"
#include "core/content/unfinished_change.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/json/json_file.hpp"
#include "core/net/download.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kShaderPackClass = 6552;
constexpr std::uint32_t kResourcePackClass = 12;

std::int64_t now_seconds(const CoreContext& context) {
  return context.clock ? unix_seconds(*context.clock) : unix_seconds(*system_clock());
}

std::string provider_word(Provider provider) { return std::string(json::vocabulary_of<Provider>.text_of(provider)); }

bool store_has(const CoreContext& context, std::string_view sha1) {
  std::error_code error;
  return is_sha1_hex(sha1) && fs::exists(store_path(context.home, sha1), error);
}

// What CurseForge resolution learns about a pack path.
struct TitleInfo {
  std::string title;
  std::optional<std::string> slug;
  std::optional<std::string> icon;
};

std::string file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string title_from_file_name(std::string name) {
  while (name.ends_with(".jar")) name.resize(name.size() - 4);
  while (name.ends_with(".zip")) name.resize(name.size() - 4);
  return name;
}

// Rewrites the CurseForge rows with the catalogue's files and collects the titles and the files to fetch by hand.
Result<void> resolve_curseforge(const ProviderClient& client, std::vector<PackFileEntry>& rows,
                                std::map<std::string, TitleInfo>& titles, std::vector<ManualFile>& manual,
                                ProgressReporter& progress) {
  progress.emit("Resolving CurseForge files");
  const CurseForgeClient curseforge = TRY(require_curseforge(client));
  std::vector<std::uint64_t> file_ids;
  std::vector<std::uint64_t> project_ids;
  for (const PackFileEntry& row : rows) {
    if (!row.cf) continue;
    project_ids.push_back(row.cf->first);
    file_ids.push_back(row.cf->second);
  }
  const std::vector<curseforge::File> files = TRY(curseforge_files_by_ids(curseforge, file_ids));
  const std::vector<curseforge::Mod> mods = TRY(curseforge_mods_by_ids(curseforge, project_ids));
  for (PackFileEntry& row : rows) {
    if (!row.cf) continue;
    const auto [project_id, file_id] = *row.cf;
    const auto mod = std::ranges::find(mods, project_id, &curseforge::Mod::id);
    const curseforge::Mod* found_mod = mod == mods.end() ? nullptr : &*mod;
    const auto file = std::ranges::find(files, file_id, &curseforge::File::id);
    if (file == files.end()) {
      return fail(
          curseforge_not_found(fmt::format("CurseForge file {} (project {}) no longer exists", file_id, project_id)));
    }
    std::string_view folder = "mods";
    if (found_mod && found_mod->classId) {
      if (*found_mod->classId == kShaderPackClass) folder = "shaderpacks";
      if (*found_mod->classId == kResourcePackClass) folder = "resourcepacks";
    }
    const std::string& name = file->fileName;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos || !is_safe_component(name)) {
      return fail(CoreError::archive(fmt::format("unsafe file name from CurseForge: {}", name)));
    }
    row.path = fmt::format("{}/{}", folder, name);
    row.size = file->fileLength;
    row.sha1.reset();
    for (const curseforge::FileHash& hash : file->hashes) {
      if (hash.algo == 1) {
        row.sha1 = ascii_lowercase(hash.value);
        break;
      }
    }
    row.urls.clear();
    if (file->downloadUrl && !file->downloadUrl->empty()) row.urls.push_back(*file->downloadUrl);
    std::string page = found_mod && found_mod->links.websiteUrl
                           ? *found_mod->links.websiteUrl
                           : fmt::format("{}/minecraft/mc-mods/{}", curseforge.site, project_id);
    TitleInfo title;
    title.title = found_mod ? found_mod->name : file->displayName;
    if (found_mod) title.slug = found_mod->slug;
    if (found_mod && found_mod->logo && found_mod->logo->thumbnailUrl) title.icon = *found_mod->logo->thumbnailUrl;
    row.title = title.title;
    if (row.urls.empty()) {
      manual.push_back(ManualFile{title.title, name, curseforge_file_page_url(page, file_id), row.sha1,
                                  file->fileLength, std::to_string(project_id), std::to_string(file_id)});
    }
    titles.insert_or_assign(row.path, std::move(title));
  }
  return {};
}

ContentItem pack_item(const CoreContext& context, const PackInfo& pack, const PackFileEntry& row, ContentKind kind,
                      const std::map<std::string, TitleInfo>& titles) {
  ContentItem item;
  item.provider = pack.format == PackFormat::curseforge ? Provider::curseforge : Provider::modrinth;
  item.kind = kind;
  if (row.cf) {
    item.project_id = std::to_string(row.cf->first);
    item.version_id = std::to_string(row.cf->second);
  }
  item.file_name = file_name_of(row.path);
  if (auto title = titles.find(row.path); title != titles.end()) {
    item.title = title->second.title;
    item.slug = title->second.slug;
    item.icon_url = title->second.icon;
  } else {
    item.title = title_from_file_name(item.file_name);
  }
  item.sha1 = *row.sha1;
  if (row.sha512 && row.sha512->size() == hash_hex_length(HashAlgo::sha512)) item.sha512 = ascii_lowercase(*row.sha512);
  item.size = row.size;
  item.urls = row.urls;
  item.enabled = true;
  item.origin = Origin::modpack;
  item.installed_at = now_seconds(context);
  return item;
}

// What the Modrinth catalogue says about the pack's content; a catalogue that cannot be asked says nothing.
struct ModrinthIdentity {
  std::set<std::string> asked;  // the digests of the items to name
  Result<std::map<std::string, ProviderVersion>> versions = std::map<std::string, ProviderVersion>{};
  Result<std::map<std::string, ProjectBrief>> projects = std::map<std::string, ProjectBrief>{};
};

ModrinthIdentity ask_modrinth_identity(const CoreContext& context, std::vector<std::string> hashes) {
  ModrinthIdentity identity;
  identity.asked = {hashes.begin(), hashes.end()};
  if (hashes.empty()) return identity;
  identity.versions = modrinth_versions_by_hashes(context, hashes);
  if (!identity.versions) return identity;
  std::vector<std::string> project_ids;
  for (const auto& [hash, version] : *identity.versions) {
    if (std::ranges::find(project_ids, version.project_id) == project_ids.end()) {
      project_ids.push_back(version.project_id);
    }
  }
  identity.projects = modrinth_projects_by_ids(context, project_ids);
  return identity;
}

// Names the items that were asked about and still have no project. A key names one item in a lock: a project
// that already names an item (the same file under another path, or another file of it) leaves the later row
// unnamed, keyed by its digest and path.
void name_modrinth_items(const ModrinthIdentity& identity, ContentLock& lock) {
  const auto& versions = identity.versions;
  const auto& projects = identity.projects;
  if (!versions) return;
  ItemKeys keys(lock.items);
  for (ContentItem& item : lock.items) {
    if (item.project_id || !identity.asked.contains(item.sha1)) continue;
    const auto version = versions->find(item.sha1);
    if (version == versions->end()) continue;
    if (!keys.claim(item.provider, version->second.project_id)) continue;
    item.project_id = version->second.project_id;
    item.version_id = version->second.version_id;
    item.version_name = version->second.version_number;
    item.dependencies = version->second.dependencies;
    if (!projects) continue;
    if (auto project = projects->find(version->second.project_id); project != projects->end()) {
      item.title = project->second.title;
      item.slug = project->second.slug;
      item.icon_url = project->second.icon_url;
    }
  }
}

// Unpacks one entry to `target` (not flushed yet: they are flushed together once all are written). Answers the SHA-1
// of the bytes written.
Result<std::string> write_entry(ZipArchive& archive, const ZipEntry& entry, const fs::path& target,
                                std::uint64_t& budget) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fail(CoreError::io(target.parent_path(), error));
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out) return fail(io_error_errno(target));
  ZipEntryReader reader = TRY(archive.open_entry(entry.index));
  Hasher sha1(HashAlgo::sha1);
  std::uint64_t written = 0;
  for (;;) {
    const std::string_view chunk = TRY(reader.next());
    if (chunk.empty()) break;
    written += chunk.size();
    // Counted as produced, so a header that understates its size cannot fill the disk.
    if (written > entry.size || chunk.size() > budget) {
      return fail(CoreError::archive(fmt::format("pack entry {} unpacks to more than it declares", entry.name)));
    }
    budget -= chunk.size();
    sha1.update(chunk);
    TRY(write_all(out, chunk, target));
  }
  if (written != entry.size) {
    return fail(CoreError::archive(fmt::format("pack entry {} is shorter than it declares", entry.name)));
  }
  if (const std::error_code closed = out.close()) return fail(CoreError::io(target, closed));
  return sha1.hex_final();
}

// Copies the unpacked file to a name of its own beside the target: made new (never over anything, never through a
// link), flushed. A failure removes what it made.
Result<FileStamp> copy_beside(const fs::path& from, const fs::path& to) {
  TRY(copy_new_file(from, to, Links::refuse));
  Result<void> flushed = flush_files({to});
  const std::optional<FileStamp> stamp = regular_file_stamp(to);
  if (flushed && !stamp) flushed = fail(CoreError::io(to, std::make_error_code(std::errc::no_such_file_or_directory)));
  if (!flushed) {
    ::unlink(to.c_str());
    return fail(std::move(flushed).error());
  }
  return *stamp;
}

// Removes the copies made beside their targets (by their names and stamps); whether none is left.
bool remove_staged_beside(const std::vector<StagedOverride>& staged, std::size_t made) {
  bool gone = true;
  for (std::size_t index = 0; index < made; ++index) {
    const StagedOverride& file = staged[index];
    if (!file.staged_beside) continue;
    if (regular_file_stamp(file.staged) != file.stamp || ::unlink(file.staged.c_str()) != 0) gone = false;
  }
  return gone;
}

// The unpacked files of the staging tree, each with its target: staged beside a target whose folder lies on another
// file system (a rename can't reach it there, and a copy made by the rename's stand-in would carry no recorded
// stamp), under a new name that `beside.intend` records before the first such copy is made. Folders are made as
// needed; nothing at a target is touched. A failure after the intent removes the copies made and withdraws it.
Result<std::vector<StagedOverride>> stage_unpacked(const fs::path& staging, const fs::path& game,
                                                   const BesideIntent& beside,
                                                   const std::unordered_map<std::string, std::string>& sha1_of) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(staging, error), end; !error && it != end; it.increment(error))
    if (!fs::is_directory(it->symlink_status(error))) files.push_back(it->path());
  if (error) return fail(CoreError::io(staging, error));
  std::ranges::sort(files);
  std::vector<StagedOverride> staged;
  bool any_beside = false;
  for (const fs::path& file : files) {
    StagedOverride one{file.lexically_relative(staging), file, {}, std::nullopt, true, std::nullopt, std::nullopt};
    if (const auto known = sha1_of.find(one.relative.native()); known != sha1_of.end()) one.sha1 = known->second;
    const fs::path target = game / one.relative;
    fs::create_directories(target.parent_path(), error);
    if (error) return fail(CoreError::io(target.parent_path(), error));
    struct stat folder {};
    struct stat unpacked {};
    if (::stat(target.parent_path().c_str(), &folder) != 0) return fail(io_error_errno(target.parent_path()));
    if (::stat(file.c_str(), &unpacked) != 0) return fail(io_error_errno(file));
    if (folder.st_dev != unpacked.st_dev) {
      one.staged_beside = new_staged_beside_name();
      one.staged = target.parent_path() / *one.staged_beside;
      any_beside = true;
    }
    one.found = file_stamp(target);
    staged.push_back(std::move(one));
  }
  if (any_beside && beside.intend) TRY(beside.intend(staged));
  for (std::size_t index = 0; index < staged.size(); ++index) {
    StagedOverride& one = staged[index];
    Result<FileStamp> stamp = fail(CoreError::cancelled());
    if (one.staged_beside) {
      stamp = copy_beside(staging / one.relative, one.staged);
    } else if (const std::optional<FileStamp> own = file_stamp(one.staged)) {
      stamp = *own;
    } else {
      stamp = fail(CoreError::io(one.staged, std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    if (!stamp) {
      if (remove_staged_beside(staged, index) && any_beside && beside.withdraw) beside.withdraw();
      return fail(std::move(stamp).error());
    }
    one.stamp = *stamp;
  }
  return staged;
}

// What lies at a path that is neither a file nor a link, as a player reads it.
std::string_view not_a_file_words(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "something other than a file";
  }
}

// Renames each staged file to be placed over its target (never writing through what lies there: it may be a second
// name of a store file, or a link), only while the target still holds what was found there; a staged file left
// unplaced goes.
Result<void> place_staged(const fs::path& game, const std::vector<StagedOverride>& staged) {
  for (const StagedOverride& file : staged) {
    const fs::path target = game / file.relative;
    std::error_code error;
    if (!file.place) {
      fs::remove(file.staged, error);
      continue;
    }
    if (file_stamp(target) != file.found)
      return fail(
          CoreError::conflict(fmt::format("{} changed while the pack's overrides were being placed. Install "
                                          "again to keep that file and finish.",
                                          path_display(file.relative))));
    fs::rename(file.staged, target, error);
    if (error) return fail(CoreError::io(target, error));
  }
  return {};
}

// The pack's items as the lock takes them: a path listed twice is one file (the later row stands), and every file
// of a project after the first keeps the key of its file, so each listed file is an item of its own.
std::vector<ContentItem> files_of_a_pack(std::vector<ContentItem> items) {
  std::set<std::pair<ContentKind, std::string>> paths;
  std::vector<ContentItem> kept;
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (paths.emplace(it->kind, it->file_name).second) kept.push_back(std::move(*it));
  std::ranges::reverse(kept);
  keep_item_keys_unique(kept);
  return kept;
}

// Whether two rows of one path list the same file: the same bytes, and the same CurseForge project when either has one.
bool same_listed_file(const PackFileEntry& a, const PackFileEntry& b) {
  const auto digest = [](const PackFileEntry& row) { return row.sha1 ? ascii_lowercase(*row.sha1) : std::string(); };
  const auto project = [](const PackFileEntry& row) { return row.cf ? std::optional(row.cf->first) : std::nullopt; };
  return digest(a) == digest(b) && project(a) == project(b);
}

std::string listed_file_name(const PackFileEntry& row) {
  if (!row.cf) return {};
  if (row.title) return fmt::format("{} (CurseForge file {})", *row.title, row.cf->second);
  return fmt::format("CurseForge file {} of project {}", row.cf->second, row.cf->first);
}

// One row per path of the game folder, the last one listed standing: two files cannot share a name. A repeat of the
// standing file goes silently; each other file is left out, and a sentence per path names what was not installed.
// The files to fetch by hand lose those left out, and list each file once.
std::vector<const PackFileEntry*> one_row_per_path(const std::vector<const PackFileEntry*>& rows, const fs::path& game,
                                                   std::vector<ManualFile>& manual,
                                                   std::vector<std::string>& left_out) {
  const auto place = [&game](const PackFileEntry& row) {
    const std::optional<fs::path> target = safe_join(game, row.path);
    return target ? target->lexically_normal().string() : row.path;
  };
  std::map<std::string, const PackFileEntry*> standing;
  for (const PackFileEntry* row : rows) standing.insert_or_assign(place(*row), row);
  std::vector<const PackFileEntry*> kept;
  std::map<std::string, std::vector<const PackFileEntry*>> dropped;  // by path, in list order
  for (const PackFileEntry* row : rows) {
    const auto& [path, last] = *standing.find(place(*row));
    if (row == last) {
      kept.push_back(row);
    } else if (!same_listed_file(*row, *last) && std::ranges::none_of(dropped[path], [&](const PackFileEntry* other) {
                 return same_listed_file(*row, *other);
               })) {
      dropped[path].push_back(row);
    }
  }
  for (const PackFileEntry* last : kept) {
    const std::vector<const PackFileEntry*>& others = dropped[place(*last)];
    if (others.empty()) continue;
    std::string text = fmt::format("The pack lists {} different files as {}; only the last one listed was installed",
                                   others.size() + 1, last->path);
    if (std::ranges::all_of(others, [](const PackFileEntry* row) { return row->cf.has_value(); })) {
      std::vector<std::string> names;
      for (const PackFileEntry* row : others) names.push_back(listed_file_name(*row));
      text += fmt::format(", not {}", fmt::join(names, ", "));
    }
    left_out.push_back(std::move(text));
  }
  const auto lists = [](const ManualFile& file) {
    return [&file](const PackFileEntry* row) {
      return row->cf && std::to_string(row->cf->first) == file.project_id &&
             std::to_string(row->cf->second) == file.file_id;
    };
  };
  std::vector<ManualFile> wanted;
  for (ManualFile& file : manual) {
    const bool not_installed =
        std::ranges::none_of(kept, lists(file)) &&
        std::ranges::any_of(dropped, [&](const auto& entry) { return std::ranges::any_of(entry.second, lists(file)); });
    if (!not_installed && std::ranges::find(wanted, file) == wanted.end()) wanted.push_back(std::move(file));
  }
  manual = std::move(wanted);
  return kept;
}

// Whether the client installs the row: required ones, and optional ones the options do not leave out by their
// pack_file_key or their path.
bool wanted_row(const PackFileEntry& row, const PackOptions& options) {
  if (row.client == PackSide::required) return true;
  return row.client == PackSide::optional && !options.exclude_optional.contains(pack_file_key(row)) &&
         !options.exclude_optional.contains(row.path);
}

// Writes the install's own fields (its state and the files left to fetch by hand) into the record as it is now,
// so an edit made while the install runs (a rename) stays; `instance` becomes the saved record.
Result<void> save_state(const InstanceDir& dir, Instance& instance, InstallState state) {
  // A record that says so already is not written again (a new pack instance is made "installing"): a durable write
  // costs the downloads running beside it.
  if (Instance now = TRY(load_instance(dir)); now.state == state && now.pending_manual == instance.pending_manual) {
    instance = std::move(now);
    return {};
  }
  instance = TRY(modify_instance(dir, [&](Instance& record) -> Result<void> {
    record.state = std::move(state);
    record.pending_manual = instance.pending_manual;
    return {};
  }));
  return {};
}

}  // namespace

std::optional<ContentKind> pack_path_kind(std::string_view path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view folder = path.substr(0, slash);
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  if (folder == "mods") return ContentKind::mod;
  if (folder == "resourcepacks") return ContentKind::resourcepack;
  if (folder == "shaderpacks") return ContentKind::shaderpack;
  return std::nullopt;
}

CoreError curseforge_not_found(std::string message) {
  return CoreError::provider(std::string(kCurseForgeLabel), std::move(message), ProviderErrorCode::not_found);
}

Result<std::uint64_t> free_disk_space(const fs::path& path) {
  std::error_code error;
  const fs::space_info space = fs::space(path, error);
  if (error) return fail(CoreError::io(path, error));
  return space.available;
}

Result<std::uint64_t> extract_overrides(const fs::path& archive_path, std::span<const std::string> dirs,
                                        const fs::path& game, const fs::path& staging, const FreeSpaceFn& free_space,
                                        const RecordOverridesFn& record, const MoreFiles& more,
                                        const BesideIntent& beside) {
  std::error_code error;
  fs::remove_all(staging, error);
  if (error) return fail(CoreError::io(staging, error));
  fs::create_directories(staging, error);
  if (error) return fail(CoreError::io(staging, error));
  ZipArchive archive = TRY(ZipArchive::open(archive_path));
  // Every entry is checked before the first is written.
  std::vector<std::pair<ZipEntry, fs::path>> selected;
  std::uint64_t declared = 0;
  const std::uint64_t entries = archive.entry_count();
  for (const std::string& dir : dirs) {
    const std::string prefix = dir + "/";
    for (std::uint64_t i = 0; i < entries; ++i) {
      ZipEntry entry = TRY(archive.entry(i));
      std::string name = entry.name;
      std::ranges::replace(name, '\\', '/');
      if (!name.starts_with(prefix) || name.size() == prefix.size() || entry.directory) continue;
      const std::optional<fs::path> target = safe_join(staging, std::string_view(name).substr(prefix.size()));
      if (!safe_join(staging, name) || !target) {
        return fail(CoreError::archive(fmt::format("pack contains an unsafe path: {}", name)));
      }
      if (entry.size > kInflationCheckBytes &&
          entry.size / std::max<std::uint64_t>(entry.compressed_size, 1) >= kMaxInflationRatio) {
        return fail(CoreError::archive(
            fmt::format("pack entry {} would unpack to {} bytes from {}", name, entry.size, entry.compressed_size)));
      }
      declared = std::min(declared + std::min(entry.size, kMaxOverrideBytes), 2 * kMaxOverrideBytes);
      selected.emplace_back(std::move(entry), *target);
    }
  }
  if (declared > 0 && 2 * declared > TRY(free_space(staging)))
    return fail(CoreError::io(staging, std::make_error_code(std::errc::no_space_on_device)));
  std::uint64_t budget = kMaxOverrideBytes;
  std::vector<fs::path> unpacked;
  std::unordered_map<std::string, std::string> sha1_of;  // by path below the staging folder: the last one written
  for (const auto& [entry, target] : selected) {
    sha1_of.insert_or_assign(target.lexically_relative(staging).native(),
                             TRY(write_entry(archive, entry, target, budget)));
    unpacked.push_back(target);
  }
  // Flushed before the journal names them by their stamps: a power cut after one is renamed in must not leave an
  // empty file where the record says a whole one lies.
  TRY(flush_files(unpacked));
  for (const auto& [relative, from] : more) {
    TRY(copy_atomic(from, staging / relative));
    sha1_of.insert_or_assign(relative.native(), TRY(file_sha1(staging / relative)));
  }
  // Every override staged and recorded before the first one is placed.
  std::vector<StagedOverride> staged = TRY(stage_unpacked(staging, game, beside, sha1_of));
  if (record) {
    if (auto recorded = record(staged); !recorded) {
      const bool any_beside =
          std::ranges::any_of(staged, [](const StagedOverride& one) { return one.staged_beside.has_value(); });
      if (remove_staged_beside(staged, staged.size()) && any_beside && beside.withdraw) beside.withdraw();
      return fail(std::move(recorded).error());
    }
  }
  TRY(place_staged(game, staged));
  fs::remove_all(staging, error);
  if (error) return fail(CoreError::io(staging, error));
  return selected.size();
}

Result<std::vector<std::string>> install_pack_files(const CoreContext& context, const InstanceClaim& claim,
                                                    const ProviderClient& client, const fs::path& archive,
                                                    Instance& instance, const PackInfo& pack,
                                                    const PackOptions& options, const CancelToken& cancel,
                                                    ProgressReporter& progress, EarlyDownloads* early,
                                                    bool installed_whole) {
  const InstanceDir dir = TRY(InstanceDir::make(context.home, instance.id));
  // An install cut short while applying left its journal: it is finished first, as Play does, before the overrides
  // and the new lock build on it.
  if (journal_pending(dir)) TRY(replay_journal(context, claim, dir, cancel, progress));
  // Optional files left out by their key are dropped before a CurseForge row is resolved: neither fetched nor
  // listed for a download by hand.
  std::vector<PackFileEntry> rows;
  for (const PackFileEntry& row : pack.files) {
    if (row.client == PackSide::optional && options.exclude_optional.contains(pack_file_key(row))) continue;
    rows.push_back(row);
  }
  std::map<std::string, TitleInfo> titles;
  std::vector<ManualFile> manual;

  if (pack.format == PackFormat::curseforge && !rows.empty()) {
    TRY(resolve_curseforge(client, rows, titles, manual, progress));
  }

  std::vector<const PackFileEntry*> selected;
  for (const PackFileEntry& row : rows)
    if (wanted_row(row, options)) selected.push_back(&row);
  std::vector<std::string> left_out;
  selected = one_row_per_path(selected, dir.game(), manual, left_out);

  ContentLock lock = TRY(read_content_lock(dir));
  std::erase_if(lock.items, [](const ContentItem& item) { return item.origin == Origin::modpack; });

  std::map<fs::path, DownloadItem> downloads;  // one per target: a later row wins
  std::vector<ContentItem> pack_items;
  for (const PackFileEntry* row : selected) {
    if (!row->sha1) {
      return fail(CoreError::invalid(
          fmt::format("{} has no SHA-1 hash in the pack; refusing to install unverifiable files", row->path)));
    }
    if (!is_sha1_hex(*row->sha1)) {
      return fail(CoreError::invalid(
          fmt::format("{} has an invalid SHA-1 hash in the pack; refusing to install unverifiable files", row->path)));
    }
    PackFileEntry checked = *row;
    checked.sha1 = ascii_lowercase(*row->sha1);
    const std::optional<ContentKind> kind = pack_path_kind(checked.path);
    if (!kind) {
      const std::optional<fs::path> target = safe_join(dir.game(), checked.path);
      if (!target) return fail(CoreError::archive(fmt::format("unsafe path {}", checked.path)));
      // A row without a size (0) is held to a content file's cap instead, and fails once past it.
      const auto size = checked.size == 0 ? std::nullopt : std::optional<std::uint64_t>(checked.size);
      // Fetched into the store, and placed from there with the overrides, under their record.
      downloads.insert_or_assign(*target,
                                 DownloadItem{checked.urls, store_path(context.home, *checked.sha1), size,
                                              ExpectedHash{HashAlgo::sha1, *checked.sha1}, kContentFileMaxBytes});
      continue;
    }
    if (!checked.urls.empty() || store_has(context, *checked.sha1))
      pack_items.push_back(pack_item(context, pack, checked, *kind, titles));
  }
  upsert_content_items(lock.items, files_of_a_pack(std::move(pack_items)));
  std::erase_if(manual, [&](const ManualFile& file) { return file.sha1 && store_has(context, *file.sha1); });
  instance.pending_manual = manual;
  for (const ManualFile& file : manual) {
    std::erase_if(lock.items, [&](const ContentItem& item) {
      return item.provider == Provider::curseforge && item.version_id == file.file_id;
    });
  }

  // The catalogue is asked while the overrides unpack and the files download; its answer names the items before
  // the lock is written.
  std::vector<std::string> unnamed;
  if (pack.format == PackFormat::mrpack)
    for (const ContentItem& item : lock.items)
      if (!item.project_id) unnamed.push_back(item.sha1);
  std::future<ModrinthIdentity> identity =
      std::async(std::launch::async, ask_modrinth_identity, std::cref(context), std::move(unnamed));

  // The pack's other files come into the store first and go in with the overrides (over what those put at their
  // paths), under the same record: nothing is placed before every one of them has arrived.
  MoreFiles more;
  std::vector<DownloadItem> items;
  for (auto& [target, item] : downloads) {
    more.emplace_back(target.lexically_relative(dir.game()), item.target);
    items.push_back(std::move(item));
  }
  if (!items.empty()) {
    TRY(download_all(*context.http, std::move(items), cancel, progress, "Pack files", context.download_concurrency));
  }

  progress.emit("Applying pack overrides");
  // The overrides go in write-ahead: once all are staged, one journal write names every path they take (what lay
  // there, the staged file, and the SHA-1 a file of other bytes is kept under) before the first is renamed in. A file
  // of other bytes there (the player's edit of a config, their own jar at an override's name), or any symbolic link,
  // is the player's: a pack installed whole leaves it where it is; an unfinished install, whose overrides are part of
  // what it finishes, keeps its bytes in the store (a link: where it points) under a durable record first (the
  // content view lists it, Discard puts it back) and then replaces it.
  std::vector<StagedOverride> overrides;
  const RecordOverridesFn record = [&](std::vector<StagedOverride>& staged) -> Result<void> {
    if (staged.empty()) return {};
    const std::int64_t started = unix_seconds(*context.clock);
    Journal journal;
    journal.reason = "install modpack";
    journal.started_at = started;
    journal.target = TRY(read_content_lock(dir));
    journal.before.emplace();
    std::vector<KeptRecord> durable;
    std::vector<KeptFile> kept;
    for (StagedOverride& file : staged) {
      PathBefore named = path_before(file.relative, file.found);
      named.staged_beside = file.staged_beside;
      named.placed = file.stamp;
      // A copy of the folder (no stamp names a file there) knows the override by its bytes.
      named.placed_sha1 = file.sha1;
      const fs::path target = dir.game() / file.relative;
      std::error_code error;
      const fs::file_type type = file.found ? fs::symlink_status(target, error).type() : fs::file_type::not_found;
      if (type == fs::file_type::symlink) {
        // The player's own link (to a config kept elsewhere, say): never read through, and what it names is never
        // touched. A pack installed whole leaves it; an unfinished install keeps where it points first.
        if (installed_whole) {
          file.place = false;
          if (file.staged_beside) journal.before->push_back(std::move(named));
          continue;
        }
        const fs::path points_to = fs::read_symlink(target, error);
        if (error) return fail(CoreError::io(target, error));
        named.kept_link = points_to.native();
        durable.push_back(
            KeptRecord{named.path, named.path_bytes, "", started, "install modpack", {}, points_to.native()});
      } else if (type == fs::file_type::regular) {
        const Result<std::string> theirs = file_sha1(target);
        const Result<std::string> ours = file.sha1 ? Result<std::string>(*file.sha1) : file_sha1(file.staged);
        if (!theirs || !ours || *theirs != *ours) {
          if (installed_whole) {
            file.place = false;
            // A copy beside the target stays named until it is removed: what lies at the target stays as found.
            if (file.staged_beside) journal.before->push_back(std::move(named));
            continue;
          }
          named.kept = TRY(keep_players_bytes(context.home, dir, target));
          durable.push_back(
              KeptRecord{named.path, named.path_bytes, *named.kept, started, "install modpack", {}, std::nullopt});
          kept.push_back(KeptFile{named.path, named.path_bytes, *named.kept, std::nullopt});
        }
      } else if (file.found) {
        // A folder, a pipe or a socket the player made there holds nothing the store could keep: a pack installed
        // whole leaves it, an unfinished install stops before anything is placed and says what is in the way.
        if (installed_whole) {
          file.place = false;
          if (file.staged_beside) journal.before->push_back(std::move(named));
          continue;
        }
        return fail(CoreError::conflict(
            fmt::format("{} is {}, where the pack puts a file. Move it away, then Install again to finish the pack.",
                        path_display(file.relative), not_a_file_words(type))));
      }
      journal.before->push_back(std::move(named));
    }
    // The snapshot the apply would take, taken before this journal is: while it is pending the apply takes none.
    std::error_code error;
    if (fs::symlink_status(dir.content_lock(), error).type() != fs::file_type::not_found) {
      const Snapshot snapshot = TRY(write_history_snapshot(dir, "install modpack", *context.clock));
      for (KeptRecord& entry : durable) entry.snapshot = snapshot.id;
      TRY(add_kept_records(dir, durable));
      if (!kept.empty()) TRY(add_kept_files(dir, snapshot.id, kept));
    } else {
      TRY(add_kept_records(dir, durable));
    }
    journal.placed_links = true;
    TRY(write_journal(dir, journal));
    overrides = staged;
    progress.emit("Placing pack overrides");
    return {};
  };
  // An override whose folder lies on another drive is copied beside its target first: one journal write names every
  // such copy before the first is made, so none ever lies in the player's folder unnamed. It changes nothing else
  // (the lock as it is, what lay at each path), so a Discard of it only clears the copies; a failure before the
  // record above is written removes the copies and this journal.
  BesideIntent beside;
  beside.intend = [&](const std::vector<StagedOverride>& staged) -> Result<void> {
    // Never over another change's record: a pending one was finished above.
    TRY(refuse_while_unfinished(dir));
    Journal journal;
    journal.reason = "install modpack";
    journal.started_at = unix_seconds(*context.clock);
    journal.target = TRY(read_content_lock(dir));
    journal.before.emplace();
    for (const StagedOverride& file : staged) {
      if (!file.staged_beside) continue;
      PathBefore named = path_before(file.relative, file.found);
      named.staged_beside = file.staged_beside;
      journal.before->push_back(std::move(named));
    }
    journal.placed_links = true;
    TRY(write_journal(dir, journal));
    progress.emit("Copying pack overrides to another drive");
    return {};
  };
  beside.withdraw = [&dir] { (void)discard_journal(dir); };
  TRY(extract_overrides(archive, pack.override_dirs, dir.game(), pack_overrides_folder(dir), free_disk_space, record,
                        more, beside));

  ApplyOptions apply_options;
  // The content the overrides placed (the very files, by their stamps) belongs to the pack from now on; any other
  // untracked file there is the player's and stays theirs.
  std::unordered_map<std::string, FileStamp> placed;
  for (const StagedOverride& file : overrides)
    if (file.place) placed.insert_or_assign(file.relative.native(), file.stamp);
  for (const UntrackedFile& file : scan_untracked_files(dir, lock.items)) {
    const fs::path relative = file.path.lexically_relative(dir.game());
    const auto own = placed.find(relative.native());
    // Stamped before it is read: the apply moves it to a switched-off name only while it is still this file.
    if (own == placed.end() || file_stamp(file.path) != own->second) continue;
    apply_options.adopted.insert_or_assign(relative.native(), own->second);
    ContentItem item = TRY(import_local_file(context, file));
    item.origin = Origin::modpack;
    upsert_content_item(lock.items, std::move(item));
  }
  // The apply continues the overrides' journal: one record of everything this install placed.
  apply_options.resume = journal_pending(dir);

  apply_options.snapshot_new_instance = false;
  apply_options.early = early;
  apply_options.complete_target = [&identity](ContentLock& target) { name_modrinth_items(identity.get(), target); };
  TRY(apply_content(context, claim, dir, std::move(lock), "install modpack", cancel, progress,
                    context.download_concurrency, apply_options));
  return left_out;
}

std::optional<fs::path> pack_archive_path(const InstanceDir& dir) {
  for (const char* name : {"pack.mrpack", "pack.zip"}) {
    std::error_code error;
    const fs::path path = dir.meta() / name;
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found && !error) return path;
  }
  return std::nullopt;
}

namespace {

// The store downloads of a Modrinth pack's content files that its install fetches, to start before
// the instance exists. None for a CurseForge pack (its files are resolved first), or when a wanted file goes
// elsewhere (its own downloads would share the reporter) or has no valid digest (the install refuses the pack).
std::vector<DownloadItem> early_store_downloads(const CoreContext& context, const PackInfo& pack,
                                                const PackOptions& options) {
  if (pack.format != PackFormat::mrpack) return {};
  // A digest wanted by several rows is downloaded once: download_all merges items with one target.
  std::vector<DownloadItem> items;
  for (const PackFileEntry& row : pack.files) {
    if (!wanted_row(row, options)) continue;
    if (!pack_path_kind(row.path) || !row.sha1 || !is_sha1_hex(*row.sha1)) return {};
    if (row.urls.empty()) continue;
    const std::string sha1 = ascii_lowercase(*row.sha1);
    items.push_back(DownloadItem{row.urls, store_path(context.home, sha1),
                                 row.size == 0 ? std::nullopt : std::optional<std::uint64_t>(row.size),
                                 ExpectedHash{HashAlgo::sha1, sha1}, kContentFileMaxBytes});
  }
  return items;
}

// A pack installed whole is not installed again: that would take the player's jars beside it as the pack's own,
// drop their pins and undo their changes to its items. Only a change left unfinished goes on, as Play does. Read
// under the claim, so an install that finished meanwhile counts. None while the pack is not ready.
Result<std::optional<Instance>> settle_ready_pack(const CoreContext& context, const InstanceClaim& claim,
                                                  const InstanceDir& dir, const CancelToken& cancel,
                                                  ProgressReporter& progress) {
  Instance now = TRY(load_instance(dir));
  if (now.state.status != InstallStatus::ready) return std::optional<Instance>();
  if (!journal_pending(dir)) return std::optional<Instance>(std::move(now));
  TRY(replay_journal(context, claim, dir, cancel, progress));
  // The change may have edited the record as it landed.
  return std::optional<Instance>(TRY(load_instance(dir)));
}

// resume_pack once the instance's record, options and pack are read (`pack` from the archive at `archive`).
Result<Instance> resume_read_pack(const CoreContext& context, const ProviderClient& client, const InstanceDir& dir,
                                  Instance instance, const fs::path& archive, const PackInfo& pack,
                                  const PackOptions& options, const CancelToken& cancel, ProgressReporter& progress,
                                  EarlyDownloads* early = nullptr) {
  // One pack install per instance: a second one would share the staging folder and the lock. None while a game runs
  // from the folder, whichever launcher started it.
  const InstanceClaim claim = TRY(claim_instance_for_change(dir));
  if (std::optional<Instance> ready = TRY(settle_ready_pack(context, claim, dir, cancel, progress))) return *ready;

  const bool installed_whole = instance.state.status == InstallStatus::ready;
  // Marked before anything of the install is written: until it has landed, nothing else takes the pack for whole.
  const fs::path mark = dir.pack_unfinished();
  if (std::error_code error; fs::symlink_status(mark, error).type() == fs::file_type::not_found) {
    TRY(write_new_file(mark, ""));
    TRY(flush_files({mark, dir.meta()}));
  }
  TRY(save_state(dir, instance, InstallState::of(InstallStatus::installing)));
  const Result<std::vector<std::string>> installed = install_pack_files(
      context, claim, client, archive, instance, pack, options, cancel, progress, early, installed_whole);
  if (!installed) {
    TRY(save_state(dir, instance, InstallState::incomplete(redact(installed.error().display()))));
    return fail(installed.error());
  }
  std::vector<std::string> reasons;
  if (!instance.pending_manual.empty())
    reasons.push_back(
        fmt::format("{} file(s) must be downloaded manually from CurseForge", instance.pending_manual.size()));
  reasons.insert(reasons.end(), installed->begin(), installed->end());
  if (!reasons.empty()) {
    TRY(save_state(dir, instance, InstallState::incomplete(fmt::format("{}", fmt::join(reasons, ". ")))));
  } else {
    TRY(save_state(dir, instance, InstallState::of(InstallStatus::ready)));
  }
  // The state is saved: the install has landed. A mark a failure here leaves is taken for done once the record says
  // "ready", and the next install of an incomplete pack takes it away.
  if (::unlink(mark.c_str()) != 0 && errno != ENOENT) return fail(io_error_errno(mark));
  return instance;
}

}  // namespace

Result<Instance> resume_pack(const CoreContext& context, const ProviderClient& client, std::string_view id,
                             const CancelToken& cancel, ProgressReporter& progress) {
  const InstanceDir dir = TRY(InstanceDir::make(context.home, id));
  Instance instance = TRY(load_instance(dir));
  // Installing the files would not make a pack for another loader playable, nor "ready".
  if (instance.state.status == InstallStatus::unsupported_loader)
    return fail(
        CoreError::unsupported(fmt::format("This pack needs {} {}. Only Fabric and Vanilla can be installed right now.",
                                           instance.state.loader, instance.state.version)));
  const std::optional<fs::path> archive = pack_archive_path(dir);
  if (!archive) return fail(CoreError::invalid("the original pack archive is missing; import the pack again"));
  const PackOptions options = TRY(read_pack_options_file(pack_options_path(dir.meta())));
  const PackInfo pack = TRY(read_pack(*archive, pack_download_hosts(context.endpoints)));
  return resume_read_pack(context, client, dir, std::move(instance), *archive, pack, options, cancel, progress);
}

bool pack_install_unfinished(const InstanceDir& dir, const Instance& record) {
  if (record.state.status == InstallStatus::ready) return false;
  // A look that fails for another reason than the mark's absence counts as unfinished: refused rather than guessed.
  // (A missing mark sets the error too, so the type alone tells the two apart.)
  std::error_code error;
  return fs::symlink_status(dir.pack_unfinished(), error).type() != fs::file_type::not_found;
}

Result<bool> mark_cut_short_pack_install(const InstanceDir& dir) {
  const Instance record = TRY(load_instance(dir));
  if (!record.pack || record.state.status != InstallStatus::installing) return false;
  bool changed = false;
  TRY(modify_instance(dir, [&](Instance& instance) -> Result<void> {
    // Read again under the record's lock: only a pack install's own state is taken for cut short.
    if (!instance.pack || instance.state.status != InstallStatus::installing) return {};
    instance.state = InstallState::incomplete(std::string(kCutShortPackInstall));
    changed = true;
    return {};
  }));
  return changed;
}

Result<Instance> create_pack_instance(const CoreContext& context, const ProviderClient& client, const fs::path& path,
                                      const PackOptions& options, const CancelToken& cancel,
                                      ProgressReporter& progress) {
  const PackInfo pack = TRY(read_pack(path, pack_download_hosts(context.endpoints)));
  const bool installable = pack.loader == Loader::vanilla || pack.loader == Loader::fabric;
  // The content files start downloading now, while the instance is made and the overrides unpack.
  std::optional<EarlyDownloads> early;
  if (installable) {
    std::vector<DownloadItem> items = early_store_downloads(context, pack, options);
    if (!items.empty())
      early.emplace(context.http.get(), std::move(items), cancel, progress, "Downloading content",
                    context.download_concurrency);
  }
  Instance record = default_instance();
  record.name = options.name && !is_blank(*options.name) ? *options.name : pack.name;
  record.minecraft = pack.minecraft;
  record.loader = pack.loader;
  record.loader_version = pack.loader_version;
  record.preset.reset();
  record.perf_profiles.clear();
  record.companion = false;
  record.pack = PackOrigin{provider_word(options.origin_provider.value_or(Provider::local)),
                           options.project_id,
                           options.version_id,
                           pack.name,
                           pack.version,
                           pack.author};
  if (pack.loader == Loader::quilt) {
    record.state = InstallState::unsupported_loader("Quilt", pack.loader_version.value_or(""));
  } else if (installable) {
    record.state = InstallState::of(InstallStatus::installing);
  }
  const std::string_view archive_name = pack.format == PackFormat::mrpack ? "pack.mrpack" : "pack.zip";
  // The archive and the options go in before the folder is listed: a pack instance without them could never be
  // installed, and a kill here must leave no folder that takes the name.
  const Instance created = TRY(create_instance(context, std::move(record), [&](const fs::path& folder) -> Result<void> {
    TRY(copy_new_file(path, folder / ".kavro" / archive_name, Links::follow));
    TRY(write_new_file(pack_options_path(folder / ".kavro"), pack_options_text(options)));
    // The pack is unfinished from the moment its instance is there: a kill before its install landed leaves
    // nothing that Play takes for whole.
    // (InstanceDir::pack_unfinished of the folder being built.)
    if (installable) TRY(write_new_file(folder / ".kavro" / "pack-unfinished", ""));
    return {};
  }));
  const InstanceDir dir = TRY(InstanceDir::make(context.home, created.id));
  const fs::path kept = dir.meta() / archive_name;

  if (!installable) return created;
  // The kept archive holds the bytes just read: the resume reads the record and options back, not the pack.
  Instance instance = TRY(load_instance(dir));
  const PackOptions kept_options = TRY(read_pack_options_file(pack_options_path(dir.meta())));
  return resume_read_pack(context, client, dir, std::move(instance), kept, pack, kept_options, cancel, progress,
                          early ? &*early : nullptr);
}

}  // namespace kavro
