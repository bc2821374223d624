// In builds with tests (KAVRO_TEST_UPDATE_TRUST), the self-update tests hand kavro-driver a throw-away certificate
// authority and update key through the environment, and the browser tests a signed-in account's stored tokens.
// The windowed program has no such door.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/json/json.hpp"
#include "core/net/http.hpp"
#include "core/platform/secrets.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"
#include "tools/driver/driver.hpp"

namespace kavro::driver {

void apply_test_update_trust([[maybe_unused]] AppOptions& options) {
#ifdef KAVRO_TEST_UPDATE_TRUST
  if (const char* key = std::getenv("KAVRO_TEST_UPDATE_PUBLIC_KEY"); key && *key)
    options.desktop.updater.public_key = key;
#endif
}

void apply_test_authority([[maybe_unused]] App& app) {
#ifdef KAVRO_TEST_UPDATE_TRUST
  const char* authority = std::getenv("KAVRO_TEST_UPDATE_CA");
  const auto state = app.state();
  if (!authority || !*authority || !state) return;
  std::ifstream in(authority, std::ios::binary);
  HttpClientOptions client;
  client.extra_authorities.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Before the first command: nothing holds the client set-up made yet.
  state->core.http = build_http_client(std::move(client));
#endif
}

void apply_test_secrets([[maybe_unused]] AppOptions& options) {
#ifdef KAVRO_TEST_UPDATE_TRUST
  const char* entries = std::getenv("KAVRO_TEST_SECRETS");
  if (!entries || !*entries) return;
  auto parsed = json::parse(entries);
  if (!parsed || !parsed->as_object()) return;
  auto store = std::make_shared<MemoryCredentialStore>();
  for (const auto& [name, value] : *parsed->as_object())
    if (const auto* text = value.as_string()) {
      // A memory store refuses nothing.
      (void)store->write_entry(name, *text);
    }
  options.desktop.credentials = std::move(store);
#endif
}

}  // namespace kavro::driver
