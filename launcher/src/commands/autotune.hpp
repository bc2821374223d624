// The autotune_run command: a task of kind "autotune" that benchmarks an instance under each renderer and preset
// combination, one game at a time, and keeps the fastest (core/report/autotune).
#pragma once

namespace kavro {

class CommandTable;

void register_autotune_commands(CommandTable& table);

}  // namespace kavro
