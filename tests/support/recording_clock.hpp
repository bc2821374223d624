// A manual clock that keeps every cancellable wait it was asked for (the sign-in's polls), and can cancel the
// waiting token at a chosen wait, as a player pressing "cancel" during it would.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/base/clock.hpp"

namespace kavro::test {

class RecordingClock final : public Clock {
 public:
  Instant now() const override { return clock_.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return clock_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { clock_.sleep_for(duration); }
  bool sleep_unless_cancelled(std::chrono::nanoseconds duration, const CancelToken& cancel) override {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(duration);
      if (waits_.size() == cancel_at_wait) cancel.cancel();
    }
    return clock_.sleep_unless_cancelled(duration, cancel);
  }

  std::vector<std::chrono::nanoseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // The token given to the wait with this number (counting from 1) is cancelled as that wait starts; 0: never.
  std::size_t cancel_at_wait = 0;

 private:
  mutable std::mutex mutex_;
  ManualClock clock_;
  std::vector<std::chrono::nanoseconds> waits_;
};

}  // namespace kavro::test
