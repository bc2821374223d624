// The instance list in its page form, shared by instances_list and bootstrap. The commands register through
// register_instance_commands (commands.hpp).
#pragma once

#include "launcher/src/raw_json.hpp"

namespace kavro {

struct AppState;

// Every instance, most recent first, each in its compact page form.
RawJson instances_list_json(const AppState& state);

}  // namespace kavro
