#include "core/base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace kavro {
namespace {

using namespace std::chrono_literals;
using WallTime = std::chrono::system_clock::time_point;

TEST(UnixSeconds, WholeSecondsRoundedTowardThePast) {
  struct Case {
    std::chrono::system_clock::duration since_epoch;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {0s, 0},
      {999ms, 0},
      {1700000000s + 999999999ns, 1700000000},
      {-1ns, -1},  // the last instant of 1969 is in its last second, not in 1970's first
      {-1s, -1},
      {-1500ms, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_seconds(WallTime(c.since_epoch)), c.seconds) << c.since_epoch.count();
}

TEST(UnixSeconds, OfAClockIsItsWallTime) {
  ManualClock clock(ManualClock::Instant{}, WallTime(1700000000s + 600ms));
  EXPECT_EQ(unix_seconds(clock), 1700000000);
  clock.advance(400ms);
  EXPECT_EQ(unix_seconds(clock), 1700000001);
}

}  // namespace
}  // namespace kavro
