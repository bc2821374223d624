// The player's CurseForge API key: the environment variable first, then the credential store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/platform/env.hpp"

namespace kavro {

class SecretStore;

inline constexpr std::string_view kCurseForgeKeyEntry = "curseforge-api-key";
inline constexpr std::string_view kCurseForgeKeyVariable = "KAVRO_CURSEFORGE_KEY";

// KAVRO_CURSEFORGE_KEY trimmed (when UTF-8 and not blank), else the stored entry as stored (when not blank), else
// none. A key found is registered for masking as "curseforge_key" before it is returned. A store that cannot be
// reached counts as no key; any other failure of the store is its secret error.
Result<std::optional<std::string>> curseforge_api_key(const SecretStore& secrets, const EnvLookup& env);

// Stores the key trimmed; no key or a blank one removes the entry. Registers nothing: the next lookup does.
Result<void> store_curseforge_key(const SecretStore& secrets, std::optional<std::string_view> key);

}  // namespace kavro
