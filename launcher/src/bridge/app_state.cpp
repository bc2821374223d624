/*
 * Reads and changes shared state one guarded value at a time, so no function here holds two locks
 * at once.
 */
#include "launcher/src/bridge/app_state.hpp"

#include "core/app/backups.hpp"

namespace kavro {

Settings settings_snapshot(const AppState& state) { return state.settings.copy(); }

Result<void> ensure_game_stopped(const Guarded<GameMap>& games, std::string_view instance_id) {
  const bool running = games.with([&](const GameMap& map) { return map.contains(instance_id); });
  if (running)
    return fail(CoreError::invalid("Close Minecraft first. The game rewrites these settings when it exits."));
  return {};
}

SignInToken begin_sign_in(AppState& state) {
  state.sign_in_error.set(std::nullopt);
  SignInToken token;
  // Swapping under one lock gives each concurrent caller a different predecessor, so no earlier
  // token is dropped uncancelled; the flag and the cancel follow once the lock is released.
  auto previous =
      state.sign_in_cancel.with([&](std::optional<SignInToken>& slot) { return std::exchange(slot, token); });
  if (previous) {
    previous->replaced->store(true);
    previous->cancel.cancel();
  }
  return token;
}

std::string local_timestamp(const Clock& clock) { return local_time_stamp(clock.wall_now()); }

}  // namespace kavro
