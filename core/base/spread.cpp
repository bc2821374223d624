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
  // Starting a thread costs a tenth of a millisecond or more on a virtual machine: a helper is started only for work
  // that keeps it busy this long at the pace seen so far.
  constexpr auto kWorthAThread = std::chrono::milliseconds(1);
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
  std::size_t running = 1;
  const auto started = std::chrono::steady_clock::now();
  auto looked = started;
  for (std::size_t index = next++; index < count; index = next++) {
    work(index);
    if (running >= width) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now - looked < kAloneFor) continue;
    // Looked at again every couple of milliseconds: indices that turn slow later on still get their helpers.
    looked = now;
    const std::size_t taken = std::min(count, next.load());
    const std::size_t left = count - taken;
    const auto per_index = (now - started) * running / std::max<std::size_t>(taken, 1);
    const auto worth = static_cast<std::size_t>((per_index * left) / kWorthAThread);
    const std::size_t wanted = std::min({width, left / kIndicesPerThread, worth});
    for (; running < wanted; ++running) helpers.threads.emplace_back(run);
  }
}

}  // namespace kavro
