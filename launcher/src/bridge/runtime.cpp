#include "launcher/src/bridge/runtime.hpp"

#include <asio.hpp>

namespace kavro {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BlockingPool::spawn(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // Every queued job beyond the idle threads gets a thread of its own, up to the limit.
  if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { worker(); });
    return;
  }
  lock.unlock();
  wake_.notify_one();
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release captures outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idle_;
    wake_.wait(lock);
    --idle_;
  }
}

Runtime::Runtime(std::size_t io_threads) {
  if (io_threads == 0) io_threads = std::max(2u, std::thread::hardware_concurrency());
  io_ = std::make_unique<asio::thread_pool>(io_threads);
}

Runtime::~Runtime() {
  io_->stop();
  io_->join();
}

void Runtime::spawn(std::function<void()> job) { asio::post(*io_, std::move(job)); }

asio::thread_pool& Runtime::io() { return *io_; }

void Activity::begin() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void Activity::end() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
  if (on_end) on_end();
}

bool Activity::idle() const {
  std::lock_guard lock(mutex_);
  return running_ == 0;
}

void Activity::wait_idle() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace kavro
