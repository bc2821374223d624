#include "core/base/clock.hpp"

#include <algorithm>
#include <thread>

#include "core/base/saturate.hpp"

namespace kavro {

bool Clock::sleep_unless_cancelled(std::chrono::nanoseconds duration, const CancelToken& cancel) {
  const Instant end = saturating_later(now(), std::chrono::duration_cast<Instant::duration>(duration));
  for (;;) {
    if (cancel.cancelled()) return false;
    const Instant at = now();
    if (at >= end) return true;
    sleep_for(std::min<std::chrono::nanoseconds>(end - at, std::chrono::milliseconds(50)));
  }
}

namespace {
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};
}  // namespace

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::int64_t unix_seconds(const Clock& clock) { return unix_seconds(clock.wall_now()); }

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

ManualClock::ManualClock(Instant start, std::chrono::system_clock::time_point wall) : now_(start), wall_(wall) {}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  // A wait without end (a hint from outside, saturated) pins the clock at its end rather than wrapping it.
  now_ = saturating_later(now_, std::chrono::duration_cast<Instant::duration>(duration));
  wall_ = saturating_later(wall_, std::chrono::duration_cast<std::chrono::system_clock::duration>(duration));
  slept_ = std::chrono::nanoseconds(
      saturating_add(static_cast<std::int64_t>(slept_.count()), static_cast<std::int64_t>(duration.count())));
}

bool ManualClock::sleep_unless_cancelled(std::chrono::nanoseconds duration, const CancelToken& cancel) {
  if (cancel.cancelled()) return false;
  sleep_for(duration);
  return true;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
}

std::chrono::nanoseconds ManualClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace kavro
