// Fixed local time for tests of local time stamps in file names.
#pragma once

#include <chrono>

#include "core/base/clock.hpp"

namespace kavro::test {

// Makes local time UTC for this test process. Call before any thread starts (e.g. from a file-scope constant).
bool pin_utc_local_time();

// 2024-03-05 14:07:09 UTC, plus the offset.
std::chrono::system_clock::time_point sample_wall_time(std::chrono::seconds offset = std::chrono::seconds(0));
// Its local stamp once local time is UTC.
inline constexpr const char* kSampleStamp = "20240305-140709";

// A clock standing still at that wall time.
ManualClock sample_wall_clock();

}  // namespace kavro::test
