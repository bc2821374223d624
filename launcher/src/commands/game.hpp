// The game commands: launch_game, stop_game, game_log, log_stream and memory_plan (the game task is game_task.hpp).
#pragma once

namespace kavro {

class CommandTable;

// launch_game, stop_game, game_log, log_stream, memory_plan.
void register_game_commands(CommandTable& table);

}  // namespace kavro
