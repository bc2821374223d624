// The page's instance commands, and the instance list in its page form, shared by instances_list and bootstrap.
#pragma once

#include "launcher/src/bridge/raw_json.hpp"

namespace kavro {

class CommandTable;
struct AppState;

// Every instance, most recent first, each in its compact page form.
RawJson instances_list_json(const AppState& state);

// instances_list, instance_create, instance_update, instance_duplicate, instance_delete, instance_paths,
// instance_icon_set.
void register_instance_commands(CommandTable& table);

}  // namespace kavro
