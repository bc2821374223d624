#include "launcher/src/app_setup.hpp"

#include <fmt/format.h>

#include "core/app/backups.hpp"
#include "core/app/paths.hpp"
#include "core/app/prepare_home.hpp"
#include "core/app/settings.hpp"
#include "core/base/redact.hpp"
#include "core/base/version.hpp"
#include "launcher/src/account_bridge/listener.hpp"
#include "launcher/src/account_bridge/operations.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"

namespace kavro {

Result<void> setup_app(App& app, const SetupOptions& options) {
  const std::filesystem::path home = home_dir_from(options.env);
  TRY(ensure_layout(home));
  (void)remove_interrupted_writes(home);
  // A failed backup is tried again at the next start; it never stops this one.
  discard_result(backup_on_upgrade(home, APP_VERSION, *app.clock()), "retried at the next start");

  std::optional<AccountBridge> account_bridge;
  if (auto listener = open_account_bridge_listener()) {
    account_bridge = AccountBridge{listener->key, listener->port};
    // Masked from the start: the key reaches the game's command line, which shows up in logs and reports.
    register_secret(listener->key, "bridge_key");
    account_bridge_accept_loop(
        app.runtime(), std::move(listener->socket), std::move(listener->key),
        [&app](const AccountBridgeRequest& request) { return run_account_bridge_op(app, request); });
  }

  Settings settings = TRY(load_settings(home, options.env, *app.clock()));
  CoreContext core = TRY(make_core_context(home, options.env));
  if (options.resource_dir) {
    core.companion_dirs.insert(core.companion_dirs.begin(),
                               {*options.resource_dir, *options.resource_dir / "resources"});
  }
  core.download_concurrency = static_cast<std::size_t>(settings.download_concurrency);
  // One clock for the whole program, so a test's clock reaches the core operations too.
  core.clock = app.clock();
  if (options.allow_asset_folder) options.allow_asset_folder(instances_dir(home));

  auto state = std::make_shared<AppState>();
  state->core = std::move(core);
  state->account_bridge = std::move(account_bridge);
  state->settings.set(std::move(settings));
  app.manage(std::move(state));
  return {};
}

std::string setup_failure_text(const CoreError& error) {
  return fmt::format("Failed to setup app: {}", error.display());
}

}  // namespace kavro
