// Cooperative cancellation: a shared flag that work checks at its own pace.
#pragma once

#include <atomic>
#include <memory>

namespace kavro {

class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  // Release and acquire: whoever sees the cancel also sees what the canceller wrote before it.
  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }
  // A token that nobody can cancel (for work started outside a task).
  static CancelToken never() { return CancelToken(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace kavro
