#include "launcher/src/commands/task.hpp"

#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/bridge/tasks.hpp"

namespace kavro {

void register_task_commands(CommandTable& table) {
  add_plain(table, "task_cancel", {"id"}, [](App&, AppState& state, std::string id) -> Result<RawJson> {
    cancel_task(state, id);
    return RawJson::null();
  });
}

}  // namespace kavro
