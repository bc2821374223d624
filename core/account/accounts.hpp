// The saved Microsoft accounts (accounts.json in the home folder) and the game session made from one. The file
// never holds a token: each account's tokens live in the credential store under names made from its uuid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/context.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/platform/secrets.hpp"

namespace kavro {

struct Account {
  std::string uuid;  // the Minecraft profile id; the account's key everywhere
  std::string name;
  std::string xuid;
  std::int64_t added_at = 0;          // Unix seconds of the first save
  std::int64_t token_expires_at = 0;  // Unix seconds when the stored access token expires
  bool needs_sign_in = false;         // the refresh token was refused
  bool operator==(const Account&) const = default;
};

struct AccountsFile {
  std::optional<std::string> active;
  std::vector<Account> accounts;
  bool operator==(const AccountsFile&) const = default;
};

constexpr auto json_record(json::Of<Account>) {
  using json::field;
  return json::record("Account", field("uuid", &Account::uuid), field("name", &Account::name),
                      field("xuid", &Account::xuid), field("added_at", &Account::added_at),
                      field("token_expires_at", &Account::token_expires_at, json::defaulted),
                      field("needs_sign_in", &Account::needs_sign_in, json::defaulted));
}

constexpr auto json_record(json::Of<AccountsFile>) {
  using json::field;
  return json::record("AccountsFile", field("active", &AccountsFile::active),
                      field("accounts", &AccountsFile::accounts));
}

// The result of a sign-in or a token refresh: the identity and both tokens.
struct MinecraftSession {
  std::string uuid;
  std::string name;
  std::string xuid;
  std::string access_token;     // Minecraft
  std::string refresh_token;    // Microsoft
  std::int64_t expires_at = 0;  // Unix seconds when the access token expires
  bool operator==(const MinecraftSession&) const = default;
};

// The Minecraft session a game launch plays with.
struct GameSession {
  std::string uuid;
  std::string name;
  std::string xuid;
  std::string access_token;
  bool demo = false;
  bool operator==(const GameSession&) const = default;
};

using LaunchSession = GameSession;

// What every account operation takes; callers put it together on the spot. Time comes from the core's clock.
struct AccountContext {
  const CoreContext& core;
  const SecretStore& secrets;
};

// Credential entry names of an account's tokens.
std::string refresh_token_entry(std::string_view uuid);  // "msa-refresh:{}"
std::string access_token_entry(std::string_view uuid);   // "mc-access:{}"
// A copy of a new refresh token, written before the token's own entry is replaced and removed after it: should the
// store refuse the replacement part way, the newest token is still found here.
std::string refresh_token_copy_entry(std::string_view uuid);  // "msa-refresh-next:{}"

// The stored refresh token: the account's entry, else the copy left by a replacement that failed part way; none
// when neither holds one. A store failure is its secret error.
Result<std::optional<std::string>> load_refresh_token(const SecretStore& secrets, std::string_view uuid);

// Stores a refresh token so that a refused write never loses the one stored before: the copy first (a failure here
// leaves the old token untouched), then the account's entry, then the copy is removed (a failure to remove it is
// ignored, the entry wins over it).
Result<void> store_refresh_token(const SecretStore& secrets, std::string_view uuid, std::string_view token);

// A stored access token is reused only while it is valid for more than this many seconds.
inline constexpr std::int64_t kTokenReuseMarginSecs = 300;

// "accounts.json" in the home folder.
std::filesystem::path accounts_file_path(const std::filesystem::path& home);

// The file as saved in the core's home. A missing file (nothing at the path) is an empty list; any other failure to
// look at or read it (no regular file, no permission, larger than kAccountsFileMaxBytes) is an io error, so that no
// later save replaces a file that is there; one that does not parse
// is moved aside (named by the core's clock) and replaced by the newest start-up backup that parses (or by nothing,
// giving an empty list), so an unparsable file is never reported.
Result<AccountsFile> load_accounts(const CoreContext& core);

// Writes the file pretty-printed through write_atomic.
Result<void> save_accounts(const std::filesystem::path& home, const AccountsFile& file);

// The compact page form: {"active":…,"accounts":[…]}.
std::string serialize_accounts_file(const AccountsFile& file);

// Makes a saved account active; an unknown uuid is the invalid error "unknown account {}".
Result<void> select_account(const AccountContext& ctx, std::string_view uuid);

// Stores both tokens (the refresh token through store_refresh_token), then writes the account's fresh record at the
// end of the list (keeping its added_at). The account becomes active when make_active is set or when none was
// active. A store failure returns at once and leaves the file unchanged.
Result<Account> save_signed_in_account(const AccountContext& ctx, const MinecraftSession& login, bool make_active);

// Flags the first account with the uuid; the file is rewritten even when none matches.
Result<void> mark_needs_sign_in(const AccountContext& ctx, std::string_view uuid);

// Deletes the account's tokens (refresh token, access token, then the refresh token's copy), then every record
// with the uuid; an active account removed passes the role to the first account left. A store failure returns at
// once and leaves the file unchanged.
Result<void> remove_account(const AccountContext& ctx, std::string_view uuid);

// The session of the given account (the active one when none is given). No account chosen → session_expired; one
// not listed → invalid "unknown account {}"; a store failure → its secret error. An account marked needs_sign_in →
// session_expired without a request. The stored access token is reused while it is valid for more than
// kTokenReuseMarginSecs; otherwise the refresh token (none stored → session_expired, unmarked) is exchanged with the
// Microsoft client id (blank → missing_client_id), the token chain runs again and save_signed_in_account stores the
// new tokens without changing the active account. A refresh refused with declined, code_expired or
// session_expired marks the account (a failure to mark is returned instead); every other failure leaves the tokens
// and the file as they were. Sessions of one account take turns, so a second caller finds the first one's tokens
// instead of refreshing again.
Result<LaunchSession> account_session(const AccountContext& ctx, std::string_view client_id,
                                      const std::optional<std::string>& uuid);

}  // namespace kavro
