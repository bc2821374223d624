// Per-task progress state: counters, a stage and a sink that hears throttled updates.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"

namespace kavro {

struct ProgressSnapshot {
  std::string task, stage, message;
  std::uint64_t done_bytes = 0, total_bytes = 0, done_items = 0, total_items = 0;
  bool finished = false;
  bool operator==(const ProgressSnapshot&) const = default;
};

using ProgressSink = std::function<void(const ProgressSnapshot&)>;

// Compact JSON form, keys in this order: task, stage, message, done_bytes, total_bytes,
// done_items, total_items, finished.
std::string progress_snapshot_json(const ProgressSnapshot& snapshot);

// Shared between a task and the work it starts; every operation may run on any thread.
// Plain ticks reach the sink at most once per 120 ms (the first at once); stage changes,
// messages and the final update always do. The sink runs on the calling thread with no lock held.
class ProgressReporter {
 public:
  static constexpr std::chrono::nanoseconds kTickInterval = std::chrono::milliseconds(120);

  static std::shared_ptr<ProgressReporter> create(std::string task, ProgressSink sink,
                                                  std::shared_ptr<Clock> clock = system_clock());

  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // New stage: resets done counters, sets both totals, sends at once with an empty message.
  void set_stage(std::string_view stage, std::uint64_t total_items, std::uint64_t total_bytes);
  // Sends an update with an empty message if 120 ms have passed since the last one.
  void tick();
  // Sends an update with the message at once.
  void emit(std::string_view message);
  // Sends the final update (finished true); the reporter stays usable.
  void finish(std::string_view message);
  // The current state with the message and finished false, without sending it.
  ProgressSnapshot snapshot(std::string_view message) const;
  // Atomic add (negative takes bytes back), then tick.
  void add_bytes(std::int64_t amount);
  // Atomic add, then tick.
  void add_items(std::uint64_t count);

  const std::string& task() const { return task_; }

  // Callers may add to done_bytes and done_items directly and then tick; totals change through set_stage.
  std::atomic<std::int64_t> done_bytes{0};
  std::atomic<std::uint64_t> total_bytes{0}, done_items{0}, total_items{0};

 private:
  ProgressReporter(std::string task, ProgressSink sink, std::shared_ptr<Clock> clock);
  void send(const ProgressSnapshot& snapshot) const;

  const std::string task_;
  const ProgressSink sink_;
  const std::shared_ptr<Clock> clock_;
  mutable std::mutex stage_mutex_;
  std::string stage_;
  std::mutex emit_mutex_;
  Clock::Instant last_emit_;
};

}  // namespace kavro
