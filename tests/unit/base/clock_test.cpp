/*
 * Checks waiting, saturating arithmetic and Unix seconds without letting real time pass: time
 * moves only when a test sleeps on a clock or advances it. SteppingClock runs the base class's
 * waiting loop and records how it divides a wait, while ManualClock takes each sleep in one step.
 * The remaining tests pin the edges of the integer ranges and the rounding around 1970.
 */
#include "core/base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/base/saturate.hpp"

namespace kavro {
namespace {

using namespace std::chrono_literals;

// A clock that keeps the base class's waiting loop: each step moves time on, and the token is cancelled once a
// given number of steps were taken.
class SteppingClock final : public Clock {
 public:
  CancelToken token;
  // The step count never equals -1, so by default the clock leaves its token alone.
  int cancel_after_steps = -1;
  std::vector<std::chrono::nanoseconds> steps;

  Instant now() const override { return now_; }
  std::chrono::system_clock::time_point wall_now() const override { return {}; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    steps.push_back(duration);
    now_ += duration;
    // Time has already moved on when the cancel lands, so the loop has to notice it after the
    // step.
    if (static_cast<int>(steps.size()) == cancel_after_steps) token.cancel();
  }

 private:
  // Starting past zero makes now() plus nanoseconds::max() overflow, which the endless wait
  // depends on.
  Instant now_ = Instant{} + 1h;
};

TEST(SleepUnlessCancelled, WaitsInShortStepsUntilTheEndOrTheCancel) {
  SteppingClock whole;
  EXPECT_TRUE(whole.sleep_unless_cancelled(120ms, whole.token));
  EXPECT_EQ(whole.steps, (std::vector<std::chrono::nanoseconds>{50ms, 50ms, 20ms}));

  SteppingClock cancelled;
  cancelled.cancel_after_steps = 2;
  EXPECT_FALSE(cancelled.sleep_unless_cancelled(10s, cancelled.token));
  EXPECT_EQ(cancelled.steps.size(), 2u);

  SteppingClock already;
  already.token.cancel();
  EXPECT_FALSE(already.sleep_unless_cancelled(1s, already.token));
  EXPECT_TRUE(already.steps.empty());

  // A wait without end does not wrap the deadline into the past.
  SteppingClock endless;
  // A wrapped deadline would lie in the past and end the wait at once with true; false shows that
  // it lasted until the third step.
  endless.cancel_after_steps = 3;
  EXPECT_FALSE(endless.sleep_unless_cancelled(std::chrono::nanoseconds::max(), endless.token));
}

TEST(ManualClock, SleepsAreOneStepAndHeldAtTheEndOfTime) {
  ManualClock clock;
  const auto start = clock.now();
  EXPECT_TRUE(clock.sleep_unless_cancelled(5s, CancelToken()));
  EXPECT_EQ(clock.now() - start, 5s);
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_FALSE(clock.sleep_unless_cancelled(5s, cancelled));
  // The refused sleep adds nothing to the total of the first.
  EXPECT_EQ(clock.slept(), 5s);
  clock.sleep_for(std::chrono::nanoseconds::max());
  EXPECT_EQ(clock.now(), Clock::Instant::max());
  EXPECT_EQ(clock.slept(), std::chrono::nanoseconds::max());
}

TEST(Saturate, SumsAndSecondsStayInRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_add(std::int64_t{1700000000}, std::int64_t{86400}), 1700086400);
  EXPECT_EQ(saturating_add(kMax - 5, std::int64_t{86400}), kMax);
  EXPECT_EQ(saturating_add(kMin + 5, std::int64_t{-300}), kMin);
  EXPECT_EQ(saturating_add(std::uint64_t{5}, std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_seconds(5), 5s);
  EXPECT_EQ(saturating_seconds(std::numeric_limits<std::uint64_t>::max()), std::chrono::nanoseconds::max());
  // An int64 count of nanoseconds reaches about 9,223,372,036.85 seconds, so this is the last
  // whole second that fits.
  EXPECT_EQ(saturating_seconds(9'223'372'036), 9'223'372'036s);
  EXPECT_EQ(saturating_seconds(9'223'372'037), std::chrono::nanoseconds::max());
}

using WallTime = std::chrono::system_clock::time_point;

TEST(UnixSeconds, WholeSecondsRoundedTowardThePast) {
  struct Case {
    std::chrono::system_clock::duration since_epoch;
    std::int64_t seconds;
  };
  // Division that truncates toward zero would turn -1ns into 0 and -1500ms into -1.
  const Case cases[] = {
      {0s, 0},    {999ms, 0},    {1700000000s + 999999999ns, 1700000000},
      {-1ns, -1},  // the last instant of 1969 is in its last second, not in 1970's first
      {-1s, -1},  {-1500ms, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_seconds(WallTime(c.since_epoch)), c.seconds) << c.since_epoch.count();
}

TEST(UnixSeconds, OfAClockIsItsWallTime) {
  // Advancing moves the wall time too: 600 ms plus 400 ms reaches the next second.
  ManualClock clock(ManualClock::Instant{}, WallTime(1700000000s + 600ms));
  EXPECT_EQ(unix_seconds(clock), 1700000000);
  clock.advance(400ms);
  EXPECT_EQ(unix_seconds(clock), 1700000001);
}

}  // namespace
}  // namespace kavro
