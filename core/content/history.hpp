// History snapshots: before a content change the instance's current lock is saved in .kavro/history, one file per
// snapshot, the 25 with the greatest names kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <optional>
#include <vector>

#include "core/base/error.hpp"
#include "core/content/content.hpp"
#include "core/content/journal.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"

namespace kavro {

class Clock;

struct Snapshot {
  std::string id;               // also the file name without ".json"
  std::int64_t created_at = 0;  // Unix seconds
  std::string reason;
  std::uint64_t item_count = 0;
  bool operator==(const Snapshot&) const = default;
};

constexpr auto json_record(json::Of<Snapshot>) {
  using json::field;
  return json::record("Snapshot", field("id", &Snapshot::id), field("created_at", &Snapshot::created_at),
                      field("reason", &Snapshot::reason), field("item_count", &Snapshot::item_count));
}

// Entries the history folder keeps after each new snapshot.
inline constexpr std::size_t kHistoryKept = 25;

// "{UTC %Y%m%d-%H%M%S and three digits of milliseconds}-{slug of the reason}": ids sort in time order as text.
std::string snapshot_id(std::chrono::system_clock::time_point when, std::string_view reason);

// Saves the current lock (an instance without one: schema 0, no items) as a new snapshot, then deletes the older
// snapshot files (named as this writes them; no other entry counts) with the smallest names until 25 remain with the
// new one. The file's keys are in ascending byte order.
Result<Snapshot> write_history_snapshot(const InstanceDir& dir, std::string_view reason, const Clock& clock);

// Every readable snapshot of the instance, newest first (by id, descending; equal ids keep listing order). Only
// entries named as write_history_snapshot names them, regular files (a link is not followed) of a size it writes, are
// read; any other entry, one that cannot be read, or one whose "meta" is no Snapshot of the file's own id, is simply
// left out. A missing folder lists nothing. Never fails.
std::vector<Snapshot> list_history(const InstanceDir& dir);

// The "meta" of one history file; none when the file is not named as a snapshot, cannot be read (a link, larger than
// a snapshot is), or its "meta" is no Snapshot whose id is the file's name.
std::optional<Snapshot> read_snapshot_meta(const std::filesystem::path& file);

// The lock saved in one snapshot, as list_history lists it. An id with a slash, a backslash or "..", or not of the
// form the launcher gives one, is refused ("bad snapshot id", kind invalid) before anything is read; a missing or
// unreadable file (a link, larger than a snapshot is) is an io error with the path, one that does not parse a json
// error with the path; a file whose "meta" is no Snapshot of that id is refused (kind invalid) and a "lock" that is
// no ContentLock is a json error naming the snapshot id.
Result<ContentLock> read_history_lock(const InstanceDir& dir, std::string_view snapshot_id);

// Lists in the snapshot the player's files the change after it replaced (their bytes kept in the store): the file is
// written again whole, its keys in ascending byte order. Errors as read_history_lock's, or write_atomic's io error.
Result<void> add_kept_files(const InstanceDir& dir, std::string_view snapshot_id, const std::vector<KeptFile>& kept);

// The player's files the snapshot lists as kept; empty when it lists none (also one written before they were listed).
// Errors as read_history_lock's; a "kept" that is no list of them is a json error naming the snapshot id.
Result<std::vector<KeptFile>> read_history_kept(const InstanceDir& dir, std::string_view snapshot_id);

}  // namespace kavro
