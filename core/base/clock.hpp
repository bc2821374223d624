// Time as a service: waits and throttles go through a Clock so tests never sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/base/cancel.hpp"

namespace kavro {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Monotonic time, for throttles and timeouts.
  virtual Instant now() const = 0;
  // Wall time, for time stamps.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Waits for the duration unless the token is cancelled first. True when the whole wait passed, false when the
  // token was (or became) cancelled; a cancel is noticed within 50 ms.
  virtual bool sleep_unless_cancelled(std::chrono::nanoseconds duration, const CancelToken& cancel);
};

// Whole seconds since 1970-01-01 UTC, rounded down (toward the past, also before 1970).
std::int64_t unix_seconds(std::chrono::system_clock::time_point time);
// The clock's wall time as unix_seconds.
std::int64_t unix_seconds(const Clock& clock);

// The real clocks of the machine; one shared instance.
std::shared_ptr<Clock> system_clock();

// A clock that moves only when told to; sleeping advances it at once.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1),
                       std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{} +
                                                                    std::chrono::hours(24 * 365 * 50));
  Instant now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  // One step of the whole duration, unless the token is cancelled already.
  bool sleep_unless_cancelled(std::chrono::nanoseconds duration, const CancelToken& cancel) override;
  void advance(std::chrono::nanoseconds duration);
  // Total time spent in sleep_for, so tests can check the waits asked for.
  std::chrono::nanoseconds slept() const;

 private:
  mutable std::mutex mutex_;
  Instant now_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::nanoseconds slept_{0};
};

}  // namespace kavro
