// History snapshots: before a content change the instance's current lock is saved in .kavro/history, one file per
// snapshot, the 25 with the greatest names kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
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

// Saves the current lock (an instance without one: schema 0, no items) as a new snapshot, then deletes the entries
// of the history folder with the smallest names until 25 remain. The file's keys are in ascending byte order.
Result<Snapshot> write_history_snapshot(const InstanceDir& dir, std::string_view reason, const Clock& clock);

}  // namespace kavro
