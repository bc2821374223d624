#include "core/base/spread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kavro {
namespace {

TEST(ForEachIndex, EveryIndexRunsExactlyOnce) {
  for (const std::size_t count : {0, 1, 2, 3, 17, 1000}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    for_each_index(count, 8, [&](std::size_t index) { ++runs[index]; });
    for (std::size_t index = 0; index < count; ++index) EXPECT_EQ(runs[index].load(), 1) << index;
  }
}

TEST(ForEachIndex, AHandfulOfIndicesNeverStartsAHelperHoweverSlowTheyAre) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on(3);
  const auto started = std::chrono::steady_clock::now();
  for_each_index(3, 8, [&](std::size_t index) {
    // Slower than the time alone, but too few indices are left to be worth a thread.
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(3)) {
    }
    ran_on[index] = std::this_thread::get_id();
  });
  for (const std::thread::id& id : ran_on) EXPECT_EQ(id, caller);
}

TEST(ForEachIndex, SlowIndicesAreSharedWithHelpersUpToTheWidth) {
  constexpr std::size_t kCount = 64;
  constexpr std::size_t kWidth = 4;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helped{false};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<std::atomic<int>> runs(kCount);
  bool first = true;
  const auto started = std::chrono::steady_clock::now();
  for_each_index(kCount, kWidth, [&](std::size_t index) {
    ++runs[index];
    const std::thread::id self = std::this_thread::get_id();
    {
      const std::lock_guard lock(mutex);
      threads.insert(self);
    }
    if (self != caller) {
      helped = true;
      helped.notify_all();
      return;
    }
    if (first) {
      // The first index proves slow: the rest is shared.
      first = false;
      while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(3)) {
      }
      return;
    }
    // The calling thread's later indices wait until a helper has run one.
    helped.wait(false);
  });
  for (std::size_t index = 0; index < kCount; ++index) EXPECT_EQ(runs[index].load(), 1) << index;
  EXPECT_GT(threads.size(), 1U);
  EXPECT_LE(threads.size(), kWidth);
}

}  // namespace
}  // namespace kavro
