#include "core/instance/instance_claims.hpp"

#include <mutex>
#include <set>

namespace kavro {

namespace {

struct Claims {
  std::mutex mutex;
  std::set<std::string, std::less<>> held;
};

Claims& claims() {
  static Claims instance;
  return instance;
}

}  // namespace

InstanceClaim::~InstanceClaim() {
  if (!held_) return;
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  all.held.erase(id_);
}

Result<InstanceClaim> claim_instance(std::string_view id) {
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  if (!all.held.emplace(id).second)
    return fail(
        CoreError::conflict("This instance is busy with another install or change. Try again when it has finished."));
  return InstanceClaim(std::string(id));
}

bool instance_claimed(std::string_view id) {
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  return all.held.contains(id);
}

}  // namespace kavro
