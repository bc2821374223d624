// The async runtime: an asio thread pool for sockets and timers, and an elastic pool for work that blocks
// (command handlers, task work, file work). Handlers and task work are plain blocking functions, so they go to
// the elastic pool, which starts another thread whenever none is idle: a long task never holds up a command.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace asio {
class thread_pool;
}

namespace kavro {

class BlockingPool {
 public:
  // Threads beyond the limit are not started; their jobs wait for a free thread.
  explicit BlockingPool(std::size_t max_threads = 256);
  ~BlockingPool();  // finishes the queued jobs, then joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(std::function<void()> job);

 private:
  void worker();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  // io_threads 0: the number of CPU threads, at least 2.
  explicit Runtime(std::size_t io_threads = 0);
  ~Runtime();  // stops the asio pool, then finishes and joins the blocking pool
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Blocking work: command handlers, task work, file work.
  void spawn_blocking(std::function<void()> job) { blocking_.spawn(std::move(job)); }
  // Short non-blocking jobs on the asio pool.
  void spawn(std::function<void()> job);
  // For sockets and timers; include <asio.hpp> where it is used.
  asio::thread_pool& io();

 private:
  std::unique_ptr<asio::thread_pool> io_;
  BlockingPool blocking_;
};

// Counts work in flight (async commands, tasks) so a caller can wait until all of it has ended.
class Activity {
 public:
  void begin();
  void end();
  bool idle() const;
  void wait_idle() const;
  // Called after every end(), outside the lock (the driver wakes its main loop with it). Set before use.
  std::function<void()> on_end;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t running_ = 0;
};

}  // namespace kavro
