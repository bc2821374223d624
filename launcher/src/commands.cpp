// The command table: each subsystem adds its commands from its own source file.
#include "launcher/src/commands.hpp"

namespace kavro {

CommandTable build_command_table() {
  CommandTable table;
  register_bootstrap_commands(table);
  register_task_commands(table);
  register_instance_commands(table);
  register_install_commands(table);
  register_game_commands(table);
  register_game_data_commands(table);
  register_diagnostics_commands(table);
  register_benchmark_commands(table);
  register_desktop_commands(table);
  register_account_commands(table);
  return table;
}

}  // namespace kavro
