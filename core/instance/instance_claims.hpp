// One long operation per instance at a time inside this process (an install, a content change, a pack import),
// so two of them never write one instance's files, or the shared files it needs, at once.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace kavro {

// Held while the operation runs; the instance is free again when it goes away.
class InstanceClaim {
 public:
  InstanceClaim(InstanceClaim&& other) noexcept : id_(std::move(other.id_)), held_(other.held_) { other.held_ = false; }
  InstanceClaim& operator=(InstanceClaim&&) = delete;
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  ~InstanceClaim();

  const std::string& id() const { return id_; }

 private:
  friend Result<InstanceClaim> claim_instance(std::string_view id);
  explicit InstanceClaim(std::string id) : id_(std::move(id)), held_(true) {}
  std::string id_;
  bool held_ = false;
};

// The claim of a free instance; kind conflict while another operation holds it.
Result<InstanceClaim> claim_instance(std::string_view id);

// Whether some operation holds the instance now.
bool instance_claimed(std::string_view id);

}  // namespace kavro
