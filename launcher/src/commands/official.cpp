#include "launcher/src/commands/official.hpp"

#include "core/game/launcher_profiles.hpp"
#include "core/install/official.hpp"
#include "core/platform/env.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"
#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/bridge/raw_json_record.hpp"

namespace kavro {

void register_official_commands(CommandTable& table) {
  add_plain(table, "official_status", [](App&, AppState& state) -> Result<RawJson> {
    return raw_json(read_official_status(state.core, official_launcher_dir(process_env())));
  });
  add_plain(table, "official_uninstall", [](App& app) -> Result<RawJson> {
    const auto backups =
        TRY(uninstall_official_profile(official_launcher_dir(process_env()), is_launcher_running(), *app.clock()));
    RawArray paths;
    for (const auto& backup : backups) paths.add(RawJson::string(path_display(backup)));
    return paths.done();
  });
}

}  // namespace kavro
