// The page's commands over an instance's own game data: worlds, the server list, screenshots, resource packs
// and shader packs. Ids from the page become folders only through InstanceDir::make, which checks them.
#include "launcher/src/commands/game_data.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/app/paths.hpp"
#include "core/base/sanitize.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/packs.hpp"
#include "core/instance/servers.hpp"
#include "core/instance/worlds.hpp"
#include "core/json/json.hpp"
#include "launcher/src/bridge/app_state.hpp"
#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/bridge/tasks.hpp"
#include "launcher/src/commands/game_task.hpp"
#include "launcher/src/commands/instance_guard.hpp"

namespace kavro {

namespace {

namespace fs = std::filesystem;

using Answer = std::expected<RawJson, Rejected>;

Result<RawJson> servers_json(const InstanceDir& dir) { return raw_json(TRY(list_servers(dir.game()))); }

Result<RawJson> packs_json(const InstanceDir& dir) { return raw_json(TRY(list_packs(dir, iris_installed(dir)))); }

// Answers the archive's path as text, U+FFFD standing for bytes that are not UTF-8: the page only shows it.
Answer backup(App& app, AppState& state, const std::string& id, const std::string& folder) {
  const auto dir = TRY(InstanceDir::make(state.core.home, id));
  // A copy taken while another writer changes the world could hold half of its change.
  const SharedClaim claim = TRY(claim_for_record(state, id));
  Result<fs::path> archive = fail(CoreError::invalid("the backup did not run"));
  try {
    archive = backup_world(dir, folder, *app.clock());
  } catch (const std::exception& error) {
    return std::unexpected(Rejected(CoreError::invalid(error.what())));
  }
  if (!archive) return std::unexpected(Rejected(std::move(archive).error()));
  return RawJson::string(path_display(*archive));
}

// A game task of kind "launch" that opens the world; the launch checks the folder name and reports every failure
// through the task's last event.
Result<RawJson> play(App& app, AppState& state, const std::string& id, const std::string& folder) {
  LaunchRequest request;
  request.world = folder;
  return RawJson::string(start_game_task(app, state, id, std::move(request)));
}

}  // namespace

void register_game_data_commands(CommandTable& table) {
  // A world folder or screenshot whose name is not UTF-8 is named by the bytes its listing gave ("folder_bytes",
  // "name_bytes"); they win over the text.
  add_plain(table, "worlds_list", {"id"}, [](App&, AppState& state, AnyInstanceId id) -> Result<RawJson> {
    return raw_json(list_worlds(TRY(InstanceDir::make(state.core.home, id))));
  });
  add_plain(table, "world_delete", {"id", "folder", "folder_bytes"},
            [](App&, AppState& state, InstanceId id, std::string folder,
               std::optional<std::string> folder_bytes) -> Result<RawJson> {
              const auto dir = TRY(InstanceDir::make(state.core.home, id));
              const std::string name = TRY(bytes_from_page(std::move(folder), folder_bytes));
              TRY(ensure_game_stopped(*state.games, id));
              const SharedClaim claim = TRY(claim_for_change(state, id));
              TRY(delete_world(dir, name));
              return RawJson::null();
            });
  add_async(table, "world_backup", {"id", "folder", "folder_bytes"},
            [](App& app, AppState& state, InstanceId id, std::string folder, std::optional<std::string> folder_bytes)
                -> Answer { return backup(app, state, id, TRY(bytes_from_page(std::move(folder), folder_bytes))); });
  add_plain(table, "world_play", {"id", "folder", "folder_bytes"},
            [](App& app, AppState& state, InstanceId id, std::string folder,
               std::optional<std::string> folder_bytes) -> Result<RawJson> {
              return play(app, state, id, TRY(bytes_from_page(std::move(folder), folder_bytes)));
            });

  add_plain(table, "screenshots_list", {"id"}, [](App&, AppState& state, AnyInstanceId id) -> Result<RawJson> {
    return raw_json(list_screenshots(TRY(InstanceDir::make(state.core.home, id))));
  });
  add_plain(table, "screenshot_delete", {"id", "name", "name_bytes"},
            [](App&, AppState& state, InstanceId id, std::string name,
               std::optional<std::string> name_bytes) -> Result<RawJson> {
              const auto dir = TRY(InstanceDir::make(state.core.home, id));
              const SharedClaim claim = TRY(claim_for_record(state, id));
              TRY(delete_screenshot(dir, TRY(bytes_from_page(std::move(name), name_bytes))));
              return RawJson::null();
            });

  add_plain(table, "servers_list", {"id"}, [](App&, AppState& state, AnyInstanceId id) -> Result<RawJson> {
    return servers_json(TRY(InstanceDir::make(state.core.home, id)));
  });
  add_plain(table, "servers_add", {"id", "name", "address"},
            [](App&, AppState& state, InstanceId id, std::string name, std::string address) -> Result<RawJson> {
              const auto dir = TRY(InstanceDir::make(state.core.home, id));
              TRY(require_instance(dir));
              const SharedClaim claim = TRY(claim_for_record(state, id));
              TRY(add_server(dir.game(), name, address));
              return servers_json(dir);
            });
  add_plain(table, "servers_remove", {"id", "address"},
            [](App&, AppState& state, InstanceId id, std::string address) -> Result<RawJson> {
              const auto dir = TRY(InstanceDir::make(state.core.home, id));
              TRY(require_instance(dir));
              const SharedClaim claim = TRY(claim_for_record(state, id));
              TRY(remove_server(dir.game(), address));
              return servers_json(dir);
            });

  add_plain(table, "packs_view", {"id"}, [](App&, AppState& state, AnyInstanceId id) -> Result<RawJson> {
    return packs_json(TRY(InstanceDir::make(state.core.home, id)));
  });
  add_plain(table, "resourcepacks_set", {"id", "active"},
            [](App& app, AppState& state, InstanceId id, std::vector<std::string> active) -> Result<RawJson> {
              const auto dir = TRY(InstanceDir::make(state.core.home, id));
              TRY(require_instance(dir));
              TRY(ensure_game_stopped(*state.games, id));
              const SharedClaim claim = TRY(claim_for_change(state, id));
              TRY(set_resource_packs(dir, active, *app.clock()));
              return packs_json(dir);
            });
  add_plain(table, "shader_set", {"id", "file"},
            [](App&, AppState& state, InstanceId id, std::optional<std::string> file) -> Result<RawJson> {
              const auto dir = TRY(InstanceDir::make(state.core.home, id));
              TRY(require_instance(dir));
              TRY(ensure_game_stopped(*state.games, id));
              const SharedClaim claim = TRY(claim_for_change(state, id));
              TRY(set_shader_pack(dir, file));
              return packs_json(dir);
            });
}

}  // namespace kavro
