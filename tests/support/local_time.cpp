/*
 * Pins the process's time zone and builds a fixed wall time.
 */
#include "support/local_time.hpp"

#include <cstdlib>
#include <ctime>

namespace kavro::test {

bool pin_utc_local_time() {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // A result, though constant, lets the call initialise a file-scope constant.
  return true;
}

std::chrono::system_clock::time_point sample_wall_time(std::chrono::seconds offset) {
  using namespace std::chrono;
  return sys_days{year(2024) / March / 5} + hours(14) + minutes(7) + seconds(9) + offset;
}

ManualClock sample_wall_clock() { return ManualClock(Clock::Instant{}, sample_wall_time()); }

}  // namespace kavro::test
