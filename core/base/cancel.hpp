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
  bool cancelled() const { return flag_->load(std::memory_order_acquire) || (parent_ && parent_->cancelled()); }
  // A token that nobody can cancel (for work started outside a task).
  static CancelToken never() { return CancelToken(); }
  // A token cancelled with this one and also on its own, without cancelling this one: for work its starter may
  // stop for reasons of its own.
  CancelToken linked() const {
    CancelToken child;
    child.parent_ = std::make_shared<const CancelToken>(*this);
    return child;
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<const CancelToken> parent_;  // none, or the token this one is linked to
};

}  // namespace kavro
