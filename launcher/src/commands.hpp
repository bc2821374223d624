// The registration functions of the command table, one per subsystem. A new subsystem declares its function here
// and calls it from build_command_table (commands.cpp).
#pragma once

#include "launcher/src/dispatcher.hpp"

namespace kavro {

void register_bootstrap_commands(CommandTable& table);  // bootstrap
void register_task_commands(CommandTable& table);       // task_cancel
void register_instance_commands(CommandTable& table);   // instances_list, instance_create, ..., instance_icon_set
void register_game_commands(CommandTable& table);       // launch_game, stop_game, game_log, log_stream, memory_plan
void register_game_data_commands(CommandTable& table);  // worlds_*, world_*, screenshots, servers_*, packs, shaders
void register_diagnostics_commands(CommandTable& table);  // log files, last crash, diagnostics, benchmark results
void register_benchmark_commands(CommandTable& table);  // benchmark_run
void register_install_commands(CommandTable& table);    // instance_install, minecraft_versions, fabric_loaders
void register_desktop_commands(CommandTable& table);    // settings, key, clipboard, open_path, Java, updates, store
void register_account_commands(CommandTable& table);    // account_validate, account_select, account_remove

}  // namespace kavro
