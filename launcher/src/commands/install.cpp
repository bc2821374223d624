#include "launcher/src/commands/install.hpp"

#include <optional>
#include <string>

#include "core/app/settings.hpp"
#include "core/game/fabric.hpp"
#include "core/game/mojang.hpp"
#include "core/install/install.hpp"
#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/bridge/tasks.hpp"
#include "launcher/src/commands/instance_guard.hpp"

namespace kavro {

namespace {

// The body of an install task: the driver records the instance's state; the task reports the outcome.
Result<RawJson> run_install_task(TaskContext& task, const InstanceClaim& claim, const std::string& instance_id,
                                 const std::optional<std::string>& java_path) {
  const std::shared_ptr<AppState> state = task.app.state();
  const InstanceDir dir = TRY(InstanceDir::make(state->core.home, instance_id));
  const InstallOutcome outcome = TRY(ensure_installed(state->core, claim, dir, java_path, *task.progress, task.cancel));
  return RawJson{install_result_json(outcome)};
}

}  // namespace

void register_install_commands(CommandTable& table) {
  add_plain(table, "instance_install", {"id"}, [](App& app, AppState& state, AnyInstanceId id) -> Result<RawJson> {
    // An install rewrites the natives and libraries a running game has mapped.
    SharedClaim claim = TRY(claim_for_change(state, id));
    std::optional<std::string> java_path = settings_snapshot(state).java_path;
    const std::string task =
        start_task(app, state, "install", id,
                   [claim = std::move(claim), id, java_path = std::move(java_path)](TaskContext& context) {
                     return run_install_task(context, *claim, id, java_path);
                   });
    return RawJson::string(task);
  });
  add_async(table, "minecraft_versions", {"snapshots"}, [](App&, AppState& state, bool snapshots) -> Result<RawJson> {
    const VersionManifest manifest = TRY(fetch_version_manifest(state.core));
    RawArray ids;
    for (const std::string& id : manifest_version_ids(manifest, snapshots)) ids.add(RawJson::string(id));
    return ids.done();
  });
  add_async(table, "fabric_loaders", {"minecraft"},
            [](App&, AppState& state, std::string minecraft) -> Result<RawJson> {
              return RawJson{loader_versions_json(TRY(fabric_loader_versions(state.core, minecraft)))};
            });
}

}  // namespace kavro
