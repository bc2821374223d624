// In builds with tests (KAVRO_TEST_UPDATE_TRUST), the self-update tests hand kavro-driver a throw-away certificate
// authority and update key through the environment. The windowed program has no such door.
#include <cstdlib>

#include "launcher/src/bridge/app.hpp"
#include "tools/driver/driver.hpp"

namespace kavro::driver {

void apply_test_update_trust([[maybe_unused]] AppOptions& options) {
#ifdef KAVRO_TEST_UPDATE_TRUST
  if (const char* authority = std::getenv("KAVRO_TEST_UPDATE_CA"); authority && *authority)
    options.desktop.updater.extra_authority = authority;
  if (const char* key = std::getenv("KAVRO_TEST_UPDATE_PUBLIC_KEY"); key && *key)
    options.desktop.updater.public_key = key;
#endif
}

}  // namespace kavro::driver
