#include "core/content/history.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/sanitize.hpp"
#include "core/content/content.hpp"
#include "core/instance/presets.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/json/messages.hpp"

namespace kavro {

namespace fs = std::filesystem;

std::string snapshot_id(std::chrono::system_clock::time_point when, std::string_view reason) {
  return fmt::format("{}-{}", preset_backup_stamp(when), slugify(reason));
}

namespace {

constexpr std::string_view kSnapshotEnd = ".json";

// The largest history file read: a snapshot holds one content lock (read up to the JSON cap) written a level deeper,
// plus its "meta". A file beyond it is nothing the launcher wrote, and is left unread.
constexpr std::uint64_t kSnapshotMaxBytes = kJsonFileMax + kJsonFileMax / 2;

// Whether the file name is one write_history_snapshot gives: "<stamp>-<slug>.json".
bool is_snapshot_name(std::string_view name) {
  return name.ends_with(kSnapshotEnd) && is_stamped_name(name.substr(0, name.size() - kSnapshotEnd.size()));
}

// Whether the entry is a snapshot file as write_history_snapshot names it.
bool is_snapshot_file(const fs::directory_entry& entry) {
  std::error_code error;
  return is_snapshot_name(entry.path().filename().native()) && fs::is_regular_file(entry.symlink_status(error));
}

// A history file's bytes: only a regular file in its place (never through a link), of a size the launcher writes.
Result<std::string> read_snapshot_file(const fs::path& file) {
  return read_whole_file(file, kSnapshotMaxBytes, Links::refuse);
}

// Only snapshot files count and go, never the one just written (`kept`): a history folder moved elsewhere behind a
// link may hold the player's own files too. The ones with the smallest names go first; one that cannot be deleted
// is tried again next time.
Result<void> prune_history(const fs::path& folder, const fs::path& kept) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return fail(CoreError::io(folder, error));
  std::vector<fs::path> older;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path() != kept && is_snapshot_file(*it)) older.push_back(it->path());
  }
  std::sort(older.begin(), older.end());
  for (std::size_t i = 0; i + kHistoryKept < older.size() + 1; ++i) (void)::unlink(older[i].c_str());
  return {};
}

}  // namespace

Result<Snapshot> write_history_snapshot(const InstanceDir& dir, std::string_view reason, const Clock& clock) {
  const ContentLock lock = TRY(read_content_lock(dir));
  const auto now = clock.wall_now();
  Snapshot snapshot;
  snapshot.id = snapshot_id(now, reason);
  snapshot.created_at = unix_seconds(now);
  snapshot.reason = std::string(reason);
  snapshot.item_count = lock.items.size();

  const fs::path folder = dir.history();
  const json::Value file(json::Object{{"lock", json::to_value(lock)}, {"meta", json::to_value(snapshot)}});
  const fs::path written = folder / fmt::format("{}{}", snapshot.id, kSnapshotEnd);
  TRY(write_json_atomic(written, file));
  TRY(prune_history(folder, written));
  return snapshot;
}

namespace {

// Only "meta" of a history file: the reader steps over the saved lock without building it, which is most of the
// file.
struct HistoryFileMeta {
  Snapshot meta;
};

constexpr auto json_record(json::Of<HistoryFileMeta>) {
  return json::record("HistoryFileMeta", json::field("meta", &HistoryFileMeta::meta));
}

}  // namespace

std::optional<Snapshot> read_snapshot_meta(const fs::path& file) {
  const std::string name = file.filename().native();
  if (!is_snapshot_name(name)) return std::nullopt;
  auto bytes = read_snapshot_file(file);
  if (!bytes) return std::nullopt;
  auto read = json::read<HistoryFileMeta>(*bytes);
  // The launcher names each file by its snapshot's id: a file that says otherwise is not one it wrote.
  if (!read || read->meta.id != std::string_view(name).substr(0, name.size() - kSnapshotEnd.size()))
    return std::nullopt;
  return std::move(read->meta);
}

std::vector<Snapshot> list_history(const InstanceDir& dir) {
  std::vector<Snapshot> snapshots;
  std::error_code error;
  fs::directory_iterator it(dir.history(), error);
  if (error) return snapshots;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // Only the snapshot files the launcher names, by their names alone: nothing else in the folder is opened.
    if (!is_snapshot_file(*it)) continue;
    if (auto snapshot = read_snapshot_meta(it->path())) snapshots.push_back(std::move(*snapshot));
  }
  std::ranges::stable_sort(snapshots, std::ranges::greater{}, &Snapshot::id);
  return snapshots;
}

namespace {

// The snapshot's file. The id comes from the page and becomes a file name: nothing that could leave the history
// folder, and only a name the launcher gives.
Result<fs::path> snapshot_file(const InstanceDir& dir, std::string_view snapshot_id) {
  if (snapshot_id.find_first_of("/\\") != std::string_view::npos || snapshot_id.find("..") != std::string_view::npos ||
      snapshot_id.find('\0') != std::string_view::npos || !is_stamped_name(snapshot_id))
    return fail(CoreError::invalid("bad snapshot id"));
  return dir.history() / fmt::format("{}{}", snapshot_id, kSnapshotEnd);
}

// The snapshot file as a value: read bounded and never through a link, and only a file whose "meta" names this very
// snapshot, as the history lists it.
Result<json::Value> read_snapshot(const fs::path& path, std::string_view snapshot_id) {
  const std::string bytes = TRY(read_snapshot_file(path));
  auto parsed = json::parse(bytes);
  if (!parsed) return fail(json::core_error(path, parsed.error()));
  const json::Value* meta = parsed->find("meta");
  const bool listed = meta && [&] {
    const auto snapshot = json::from_value<Snapshot>(*meta);
    return snapshot && snapshot->id == snapshot_id;
  }();
  if (!listed)
    return fail(CoreError::invalid(fmt::format("{} is not a snapshot of this instance's history", snapshot_id)));
  return std::move(*parsed);
}

}  // namespace

Result<ContentLock> read_history_lock(const InstanceDir& dir, std::string_view snapshot_id) {
  const json::Value file = TRY(read_snapshot(TRY(snapshot_file(dir, snapshot_id)), snapshot_id));
  const json::Value* lock = file.find("lock");
  auto read = json::from_value<ContentLock>(lock ? *lock : json::Value());
  if (!read) return fail(json::core_error(std::string(snapshot_id), read.error()));
  return std::move(*read);
}

Result<void> add_kept_files(const InstanceDir& dir, std::string_view snapshot_id, const std::vector<KeptFile>& kept) {
  const fs::path path = TRY(snapshot_file(dir, snapshot_id));
  json::Value file = TRY(read_snapshot(path, snapshot_id));
  json::Object* object = file.as_object();
  if (!object) return fail(json::core_error(std::string(snapshot_id), json::Error{"a snapshot is an object"}));
  std::vector<KeptFile> all = TRY(read_history_kept(dir, snapshot_id));
  all.insert(all.end(), kept.begin(), kept.end());
  object->insert_or_assign("kept", json::to_value(all));
  TRY(write_json_atomic(path, file));
  return {};
}

Result<std::vector<KeptFile>> read_history_kept(const InstanceDir& dir, std::string_view snapshot_id) {
  const json::Value file = TRY(read_snapshot(TRY(snapshot_file(dir, snapshot_id)), snapshot_id));
  const json::Value* kept = file.find("kept");
  if (!kept) return std::vector<KeptFile>{};
  auto read = json::from_value<std::vector<KeptFile>>(*kept);
  if (!read) return fail(json::core_error(std::string(snapshot_id), read.error()));
  return std::move(*read);
}

}  // namespace kavro
