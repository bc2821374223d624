// The game commands: starting a game task, stopping the game, its recent lines and live log, the memory advice.
#include "launcher/src/commands/game.hpp"

#include <optional>
#include <string>

#include "core/launch/launch_process.hpp"
#include "core/launch/memory.hpp"
#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/commands/game_task.hpp"

namespace kavro {

void register_game_commands(CommandTable& table) {
  add_plain(table, "launch_game", {"id", "demo", "server"},
            [](App& app, AppState& state, InstanceId id, std::optional<bool> demo,
               std::optional<std::string> server) -> Result<RawJson> {
              LaunchRequest request;
              request.server = std::move(server);
              request.demo = demo.value_or(false);
              return RawJson::string(start_game_task(app, state, std::move(id), std::move(request)));
            });
  add_plain(table, "stop_game", {"id"}, [](App&, AppState& state, std::string id) -> Result<RawJson> {
    state.games->with([&](GameMap& games) {
      if (auto found = games.find(id); found != games.end()) kill_game(found->second->process);
    });
    return RawJson::null();
  });
  add_plain(table, "game_log", {"id"}, [](App&, AppState& state, std::string id) -> Result<RawJson> {
    RawArray lines;
    state.game_logs->with([&](const GameLogMap& logs) {
      if (auto found = logs.find(id); found != logs.end())
        for (const auto& line : found->second) lines.add(RawJson::string(line));
    });
    return lines.done();
  });
  add_plain(table, "log_stream", {"enabled"}, [](App&, AppState& state, bool enabled) -> Result<RawJson> {
    state.live_logs->store(enabled);
    return RawJson::null();
  });
  add_plain(table, "memory_plan", {"workload"}, [](App&, Workload workload) -> Result<RawJson> {
    return RawJson{serialize_memory_plan(memory_plan_for(workload))};
  });
}

}  // namespace kavro
