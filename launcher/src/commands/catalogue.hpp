// The catalogue commands of the page: one search across both catalogues, a project's details, its versions, the
// categories of a content kind, and the recognition of a pasted catalogue address.
#pragma once

#include "core/base/error.hpp"
#include "core/catalogue/provider.hpp"

namespace kavro {

class App;
struct AppState;
class CommandTable;

// The catalogue client of one command: the shared HTTP client and, while the setting curseforge_enabled is on
// and a key is found (KAVRO_CURSEFORGE_KEY, else the credential store), that key. A credential store that cannot
// be reached counts as no key; any other failure of the store is the error.
Result<ProviderClient> provider_context(const App& app, const AppState& state);

// search, project, project_versions, categories, parse_url.
void register_catalogue_commands(CommandTable& table);

}  // namespace kavro
