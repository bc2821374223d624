// The catalogue commands: each builds its catalogue client first, whatever catalogue it names, then runs one
// provider-layer operation and answers its record as compact JSON.
#include "launcher/src/commands/catalogue.hpp"

#include <optional>
#include <string>

#include "core/catalogue/browse.hpp"
#include "core/catalogue/curseforge_key.hpp"
#include "core/catalogue/project_url.hpp"
#include "core/net/endpoints.hpp"
#include "core/platform/env.hpp"
#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/bridge/desktop_services.hpp"

namespace kavro {

Result<ProviderClient> provider_context(const App& app, const AppState& state) {
  std::optional<std::string> key;
  if (settings_snapshot(state).curseforge_enabled) key = TRY(curseforge_api_key(app_secrets(app), process_env()));
  return provider_client(state.core, std::move(key));
}

void register_catalogue_commands(CommandTable& table) {
  add_async(table, "search", {"provider", "query"},
            [](App& app, AppState& state, std::optional<Provider> provider, SearchQuery query) -> Result<RawJson> {
              const ProviderClient client = TRY(provider_context(app, state));
              return raw_json(provider_search(client, provider, query));
            });
  add_async(table, "project", {"provider", "id"},
            [](App& app, AppState& state, Provider provider, std::string id) -> Result<RawJson> {
              const ProviderClient client = TRY(provider_context(app, state));
              return raw_json(TRY(provider_project(client, provider, id)));
            });
  add_async(table, "project_versions", {"provider", "id", "minecraft", "loader"},
            [](App& app, AppState& state, Provider provider, std::string id, std::optional<std::string> minecraft,
               std::optional<std::string> loader) -> Result<RawJson> {
              const ProviderClient client = TRY(provider_context(app, state));
              return raw_json(TRY(provider_versions(client, provider, id, minecraft, loader)));
            });
  add_async(table, "categories", {"provider", "kind"},
            [](App& app, AppState& state, Provider provider, ContentKind kind) -> Result<RawJson> {
              const ProviderClient client = TRY(provider_context(app, state));
              return raw_json(TRY(provider_categories(client, provider, kind)));
            });
  // Recognising an address sends nothing and needs no state: it answers at once, with the configured sites once
  // the state is there and the real ones before.
  add_plain(table, "parse_url", {"url"}, [](App& app, std::string url) -> Result<RawJson> {
    const auto state = app.state();
    const auto found = parse_project_url(url, state ? state->core.endpoints : Endpoints{});
    return found ? raw_json(*found) : RawJson::null();
  });
}

}  // namespace kavro
