// Instance ids as commands receive them. A handler that takes an instance id names one of these types instead of
// std::string, and the command layer checks the id once, before the handler runs: a rejected id has touched no
// file and started nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "launcher/src/bridge/dispatcher.hpp"

namespace kavro {

// An id InstanceDir::make takes (one folder name, or the form it lists a name that is not text by); the
// instance need not exist (commands
// whose answer for an unknown instance is an empty one, and the install, pack-resume and manual-import tasks, whose
// last event reports a missing instance). Other commands that start a task take InstanceId, so an unknown instance
// is refused before the task starts.
struct AnyInstanceId : std::string {
  AnyInstanceId() = default;
  explicit AnyInstanceId(std::string text) : std::string(std::move(text)) {}
};

// An id of an instance that has a record (instance.json) in the home folder's instances folder.
struct InstanceId : AnyInstanceId {
  using AnyInstanceId::AnyInstanceId;
};

template <class T>
inline constexpr bool is_instance_id = std::is_same_v<T, AnyInstanceId> || std::is_same_v<T, InstanceId>;

// The rejection of an id: invalid "{} is not a valid name" (the name shortened when it is over the cap) for a
// name that is not one folder name, invalid "instance {} does not exist" when `must_exist` and the instance
// has no record. None when the id is good. Reads only the record's metadata.
std::optional<Rejected> check_instance_id(const AppState* state, std::string_view id, bool must_exist);

}  // namespace kavro
