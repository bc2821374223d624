// The task commands: task_cancel.
#pragma once

namespace kavro {

class CommandTable;

void register_task_commands(CommandTable& table);

}  // namespace kavro
