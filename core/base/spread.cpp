#include "core/base/spread.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kavro {

void for_each_index(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& work) {
  constexpr std::size_t kIndicesPerThread = 4;
  constexpr auto kAloneFor = std::chrono::milliseconds(2);
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t index = next++; index < count; index = next++) work(index);
  };
  // Joined as this returns, after the calling thread has run out of indices, however that ends.
  struct Joined {
    std::vector<std::thread> threads;
    ~Joined() {
      for (std::thread& thread : threads) thread.join();
    }
  } helpers;
  bool shared = false;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t index = next++; index < count; index = next++) {
    work(index);
    if (shared || std::chrono::steady_clock::now() - started < kAloneFor) continue;
    shared = true;
    const std::size_t left = count - std::min(count, next.load());
    const std::size_t threads = std::min(width, left / kIndicesPerThread);
    for (std::size_t thread = 1; thread < threads; ++thread) helpers.threads.emplace_back(run);
  }
}

}  // namespace kavro
