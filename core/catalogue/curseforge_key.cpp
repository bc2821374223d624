/*
 * Finds the CurseForge API key by trying the environment before the secret store, and writes a new
 * key to that store alone, so a usable variable keeps overriding whatever was stored.
 */
#include "core/catalogue/curseforge_key.hpp"

#include "core/base/redact.hpp"
#include "core/base/text.hpp"
#include "core/json/json.hpp"
#include "core/platform/secrets.hpp"

namespace kavro {

namespace {
constexpr std::string_view kMaskLabel = "curseforge_key";
}

Result<std::optional<std::string>> curseforge_api_key(const SecretStore& secrets, const EnvLookup& env) {
  if (auto variable = env(kCurseForgeKeyVariable); variable && json::valid_utf8(*variable)) {
    const std::string_view trimmed = trim_white_space(*variable);
    // A variable holding only white space falls through to the stored entry instead of hiding it.
    if (!trimmed.empty()) {
      register_secret(trimmed, kMaskLabel);
      return std::optional<std::string>(std::string(trimmed));
    }
  }
  auto stored = secrets.load_secret(kCurseForgeKeyEntry);
  if (!stored) {
    if (is_unreachable_store(stored.error())) return std::optional<std::string>();
    return fail(std::move(stored).error());
  }
  if (!*stored || is_blank(**stored)) return std::optional<std::string>();
  // Registration must precede the return, which moves the string out of the result.
  register_secret(**stored, kMaskLabel);
  return std::move(*stored);
}

Result<void> store_curseforge_key(const SecretStore& secrets, std::optional<std::string_view> key) {
  const std::string_view trimmed = key ? trim_white_space(*key) : std::string_view();
  if (trimmed.empty()) return secrets.delete_secret(kCurseForgeKeyEntry);
  return secrets.store_secret(kCurseForgeKeyEntry, trimmed);
}

}  // namespace kavro
