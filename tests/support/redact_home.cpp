// Takes the place of core/base/redact_home.cpp in a test program that sets the home: the linker takes this
// definition of redact_home_folder with the setter it needs, and no longer looks for the product's.
#include "support/redact_home.hpp"

#include <atomic>
#include <mutex>

#include "core/base/redact.hpp"

namespace kavro {

namespace {

struct HomeOverride {
  std::atomic<bool> active{false};
  std::mutex mutex;
  std::optional<std::string> home;
};

HomeOverride& home_override() {
  static HomeOverride value;
  return value;
}

}  // namespace

std::optional<std::string> redact_home_folder() {
  auto& value = home_override();
  if (!value.active.load(std::memory_order_acquire)) return user_home_folder();
  std::lock_guard lock(value.mutex);
  return value.home;
}

void set_redact_home_for_testing(std::optional<std::string> home) {
  auto& value = home_override();
  std::lock_guard lock(value.mutex);
  value.home = std::move(home);
  value.active.store(true, std::memory_order_release);
}

void reset_redact_home_for_testing() {
  auto& value = home_override();
  std::lock_guard lock(value.mutex);
  value.active.store(false, std::memory_order_release);
  value.home.reset();
}

}  // namespace kavro
