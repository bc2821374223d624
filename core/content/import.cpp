#include "core/content/import.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/base/zip.hpp"
#include "core/content/content_apply.hpp"
#include "core/content/identify.hpp"
#include "core/content/jar_metadata.hpp"
#include "core/content/local_files.hpp"
#include "core/content/unfinished_change.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json_file.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// Entries of a picked zip looked at for a shader folder; the directory alone is read, never an entry's bytes.
constexpr std::size_t kZipNamesMax = 65536;

bool has_shader_folder(const fs::path& path) {
  auto names = read_zip_names(path, kZipNamesMax);
  if (!names) return false;
  return std::ranges::any_of(*names, [](const std::string& name) { return name.starts_with("shaders/"); });
}

// Adopting `x.jar.disabled` beside a tracked `x.jar` (or the other way round) would put a stale copy in the
// tracked item's place: only a file whose name no item of its kind holds is adopted.
bool names_tracked_item(std::span<const ContentItem> items, const UntrackedFile& file) {
  return std::ranges::any_of(
      items, [&](const ContentItem& item) { return item.kind == file.kind && item.file_name == file.file_name; });
}

// A file whose name cannot be an item's file name here ("a\\b.jar" from an archive made on Windows) is left where it
// lies and reported on its own: it never stops the import of the others.
std::optional<json::Value> unusable_file(const UntrackedFile& file) {
  if (is_safe_component(file.file_name)) return std::nullopt;
  return json::Value(
      json::Object{{"path", json::Value(path_display(file.path))},
                   {"reason", json::Value(fmt::format("unusable file name \"{}\"", name_text(file.file_name)))}});
}

// What stage_local_file refuses for the file itself rather than for a failing disk: no zip archive, or too large.
bool not_content(const CoreError& error) {
  return error.kind == ErrorKind::invalid ||
         (error.kind == ErrorKind::io && error.os_error == std::make_error_code(std::errc::file_too_large));
}

}  // namespace

std::optional<ContentKind> picked_file_kind(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string name = path.filename().string();
  if (name.size() < 4) return std::nullopt;
  if (name.ends_with(".jar")) return ContentKind::mod;
  if (!name.ends_with(".zip")) return std::nullopt;
  return has_shader_folder(path) ? ContentKind::shaderpack : ContentKind::resourcepack;
}

Result<json::Value> import_files(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                 std::span<const std::string> paths, std::string_view minecraft, Loader loader,
                                 bool identify, const FingerprintCatalogue* curseforge, const CancelToken& cancel,
                                 ProgressReporter& progress) {
  // Refused before a file is read or stored: the unfinished change's files would be adopted as the player's.
  TRY(refuse_while_unfinished(dir));
  ContentLock lock = TRY(read_content_lock(dir));
  json::Array added;
  json::Array skipped;
  for (const std::string& picked : paths) {
    const fs::path path(picked);
    const auto kind = picked_file_kind(path);
    if (!kind) continue;
    const UntrackedFile file{path, path.filename().string(), true, *kind};
    if (auto unusable = unusable_file(file)) {
      skipped.push_back(std::move(*unusable));
      continue;
    }
    ContentItem item = TRY(import_picked_file(context, file));
    added.push_back(json::Value(item.title));
    upsert_content_item(lock.items, std::move(item));
  }
  ApplyOptions options;
  // The file this import takes in under each name of its kind: a second form of it (`x.jar` beside `x.jar.disabled`)
  // stays where it lies, and the answer says so.
  std::map<std::pair<ContentKind, std::string>, fs::path> taken_in;
  for (const UntrackedFile& file : scan_untracked_files(dir, lock.items)) {
    if (names_tracked_item(lock.items, file)) {
      if (const auto first = taken_in.find({file.kind, file.file_name}); first != taken_in.end())
        skipped.push_back(json::Value(json::Object{
            {"path", json::Value(path_display(file.path))},
            {"reason", json::Value(fmt::format("another form of this file, {}, is imported; this one stays where it "
                                               "lies, untracked",
                                               path_display(first->second)))}}));
      continue;
    }
    if (auto unusable = unusable_file(file)) {
      skipped.push_back(std::move(*unusable));
      continue;
    }
    // Stamped before it is read: the apply moves it to a switched-off name only while it is still this file.
    const auto stamp = file_stamp(file.path);
    auto item = import_local_file(context, file);
    // A file lying in the folder that can be no content (not a zip archive, far too large) stays the player's, as it
    // lies: it is said, and never stops the import of the files picked.
    if (!item && not_content(item.error())) {
      skipped.push_back(json::Value(json::Object{{"path", json::Value(path_display(file.path))},
                                                 {"reason", json::Value(item.error().display())}}));
      continue;
    }
    if (stamp) options.adopted.insert_or_assign(file.path.lexically_relative(dir.game()).native(), *stamp);
    taken_in.emplace(std::pair{file.kind, file.file_name}, file.path);
    upsert_content_item(lock.items, TRY(std::move(item)));
  }

  json::Value identified = json::Value::array();
  if (identify) {
    if (auto found = identify_files(context, curseforge, lock, minecraft, loader))
      identified = identified_files_value(*found);
  }
  const ApplySummary summary = TRY(apply_content(context, claim, dir, std::move(lock), "import", cancel, progress,
                                                 context.download_concurrency, options));
  json::Object result{{"added", json::Value(std::move(added))},
                      {"identified", std::move(identified)},
                      {"report", serialize_apply_summary(summary)}};
  if (!skipped.empty()) result.insert_or_assign("skipped", json::Value(std::move(skipped)));
  return json::Value(std::move(result));
}

Result<json::Value> import_manual_file(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                       const fs::path& path, const CancelToken& cancel, ProgressReporter& progress) {
  TRY(refuse_while_unfinished(dir));
  const Instance instance = TRY(load_instance(dir));
  // Hashed as it is copied, never held whole; nothing of a file that matches no entry reaches the store.
  StagedFile staged = TRY(stage_local_file(context, path));
  const std::string sha1 = staged.stored().sha1;

  const auto entry = std::ranges::find_if(
      instance.pending_manual, [&](const ManualFile& file) { return file.sha1 && ascii_iequal(*file.sha1, sha1); });
  if (entry == instance.pending_manual.end()) {
    std::string expected;
    for (const ManualFile& file : instance.pending_manual) {
      if (!file.sha1) continue;
      if (!expected.empty()) expected += " or ";
      expected += *file.sha1;
    }
    return fail(CoreError::integrity(path, std::move(expected), sha1));
  }
  const ManualFile manual = *entry;

  TRY(commit_staged_file(context, staged));
  ContentLock lock = TRY(read_content_lock(dir));

  ContentItem item;
  item.provider = Provider::curseforge;
  item.kind = ContentKind::mod;
  item.project_id = manual.project_id;
  item.version_id = manual.file_id;
  item.title = manual.title;
  item.file_name = manual.file_name;
  item.sha1 = sha1;
  item.size = staged.stored().size;
  item.manual_url = manual.page_url;
  item.enabled = true;
  item.origin = instance.pack ? Origin::modpack : Origin::user;
  item.installed_at = unix_seconds(*context.clock);
  if (auto metadata = read_jar_metadata_file(store_path(context.home, sha1)))
    apply_jar_metadata(item, *metadata);
  else if (manual.file_name.ends_with(".zip"))
    item.kind = ContentKind::resourcepack;
  // Another file of the project that the pack already placed is a file the pack lists too: it stays, and this one
  // keys by its file. A row of the project from elsewhere is replaced, as the pack's install replaces it.
  ItemKeys pack_keys;
  for (const ContentItem& placed : lock.items)
    if (placed.origin == Origin::modpack) pack_keys.hold(placed);
  if (item.origin == Origin::modpack) pack_keys.settle(item);
  upsert_content_item(lock.items, std::move(item));

  TRY(apply_content(context, claim, dir, std::move(lock), "manual import", cancel, progress,
                    context.download_concurrency));
  // Read again: a rename or memory change saved while the apply ran stays.
  TRY(modify_instance(dir, [&manual, &dir](Instance& record) -> Result<void> {
    if (const auto done = std::ranges::find(record.pending_manual, manual); done != record.pending_manual.end())
      record.pending_manual.erase(done);
    // A pack whose own install has not landed is not made whole by its last file fetched by hand.
    std::error_code unseen;
    const bool pack_unfinished = record.state.status != InstallStatus::ready &&
                                 fs::symlink_status(dir.pack_unfinished(), unseen).type() != fs::file_type::not_found;
    if (record.pending_manual.empty() && !pack_unfinished) record.state = InstallState::of(InstallStatus::ready);
    return {};
  }));
  return json::Value(json::Object{{"title", manual.title}});
}

}  // namespace kavro
