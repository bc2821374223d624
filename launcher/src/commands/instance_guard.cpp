#include "launcher/src/commands/instance_guard.hpp"

namespace kavro {

bool game_running(const AppState& state, std::string_view instance_id) {
  return state.games->with([&](const GameMap& games) { return games.contains(instance_id); });
}

Result<SharedClaim> claim_for_change(const AppState& state, std::string_view instance_id) {
  if (game_running(state, instance_id)) return fail(CoreError::invalid("Close Minecraft first."));
  SharedClaim claim = TRY(claim_for_record(state, instance_id));
  // Checked while the claim is held: a game start holds it too until its lock is taken, so none slips in after.
  if (game_runs_in_folder(TRY(InstanceDir::make(state.core.home, instance_id))))
    return fail(CoreError::invalid("Close Minecraft first."));
  return claim;
}

Result<SharedClaim> claim_for_record(const AppState& state, std::string_view instance_id) {
  const InstanceDir dir = TRY(InstanceDir::make(state.core.home, instance_id));
  return std::make_shared<InstanceClaim>(TRY(claim_instance(dir)));
}

}  // namespace kavro
