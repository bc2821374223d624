// The plan commands: install, update, remove and fix plans for one instance, answered for review; nothing is
// written until the page hands a plan's target to content_apply.
#pragma once

namespace kavro {

class CommandTable;

// plan_install, plan_update (asynchronous: they ask the catalogues), plan_remove and plan_fix (plain).
void register_plan_commands(CommandTable& table);

}  // namespace kavro
