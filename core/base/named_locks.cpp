#include "core/base/named_locks.hpp"

namespace kavro {

std::shared_ptr<std::mutex> NamedLocks::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto found = locks_.find(name);
  if (found == locks_.end()) found = locks_.emplace(std::string(name), std::make_shared<std::mutex>()).first;
  return found->second;
}

}  // namespace kavro
