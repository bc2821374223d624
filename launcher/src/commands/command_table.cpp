// The command table: each subsystem adds its commands from its own file in this folder.
#include "launcher/src/bridge/dispatcher.hpp"
#include "launcher/src/commands/account.hpp"
#include "launcher/src/commands/autotune.hpp"
#include "launcher/src/commands/benchmark.hpp"
#include "launcher/src/commands/bootstrap.hpp"
#include "launcher/src/commands/catalogue.hpp"
#include "launcher/src/commands/content.hpp"
#include "launcher/src/commands/desktop.hpp"
#include "launcher/src/commands/diagnostics.hpp"
#include "launcher/src/commands/game.hpp"
#include "launcher/src/commands/game_data.hpp"
#include "launcher/src/commands/install.hpp"
#include "launcher/src/commands/instance.hpp"
#include "launcher/src/commands/official.hpp"
#include "launcher/src/commands/pack.hpp"
#include "launcher/src/commands/performance.hpp"
#include "launcher/src/commands/plan.hpp"
#include "launcher/src/commands/task.hpp"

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
  register_official_commands(table);
  register_autotune_commands(table);
  register_performance_commands(table);
  register_catalogue_commands(table);
  register_content_commands(table);
  register_pack_commands(table);
  register_plan_commands(table);
  return table;
}

}  // namespace kavro
