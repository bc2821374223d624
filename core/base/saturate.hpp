// Arithmetic on numbers that come from outside (network answers, hand-edited files): results are held at the ends
// of their range instead of wrapping around.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace kavro {

// a + b, held at the smallest or largest signed 64-bit value when the sum does not fit.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a + b for unsigned 64-bit values, held at the largest value when the sum does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// A count of whole seconds as nanoseconds; the largest duration when the count does not fit.
constexpr std::chrono::nanoseconds saturating_seconds(std::uint64_t seconds) {
  constexpr auto most = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);
  return seconds > most ? std::chrono::nanoseconds::max() : std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// A time point moved on by a non-negative duration; the largest time point when the sum does not fit.
template <class Clock, class Duration>
constexpr std::chrono::time_point<Clock, Duration> saturating_later(std::chrono::time_point<Clock, Duration> at,
                                                                    Duration by) {
  using Point = std::chrono::time_point<Clock, Duration>;
  typename Duration::rep sum{};
  if (__builtin_add_overflow(at.time_since_epoch().count(), by.count(), &sum)) return Point::max();
  return Point(Duration(sum));
}

}  // namespace kavro
