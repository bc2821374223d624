/*
 * Keeps the list of signed-in accounts in a JSON file and their tokens in the credential store,
 * and turns one account into a session for a launch. Select, save, mark and remove each load the
 * whole file, edit it in memory and write it back under one process-wide mutex; loading may itself
 * repair the file from a backup. Tokens are stored or deleted before that mutex is taken, so a
 * store failure leaves the list alone. account_session sits on top: it holds a lock per account,
 * and the calls it makes to save or mark take the file mutex inside that lock.
 */
#include "core/account/accounts.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/account/microsoft.hpp"
#include "core/account/token_chain.hpp"
#include "core/app/backups.hpp"
#include "core/app/state_files.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/named_locks.hpp"
#include "core/base/redact.hpp"
#include "core/base/saturate.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// Read-modify-write operations take turns inside the process, so a token refresh and a page command that change
// the file at the same moment do not drop each other's change.
std::mutex& file_turns() {
  // Not recursive: a function holding this mutex must not call another that takes it, or the
  // thread blocks on itself. load_accounts and save_accounts therefore take no lock.
  static std::mutex mutex;
  return mutex;
}

std::optional<AccountsFile> parse_accounts(std::string_view bytes) {
  auto parsed = json::read<AccountsFile>(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The first backup whose accounts.json parses, bytes and records.
std::optional<std::pair<std::string, AccountsFile>> newest_usable_backup(const fs::path& home) {
  // Stops at the first folder, in the order list_backups gives, that both reads and parses; an
  // unreadable or damaged backup is skipped instead of ending the search.
  for (const auto& folder : list_backups(home)) {
    auto bytes = read_state_file(accounts_file_path(folder), kAccountsFileMaxBytes);
    if (!bytes) continue;
    if (auto records = parse_accounts(*bytes)) return std::pair{std::move(*bytes), std::move(*records)};
  }
  return std::nullopt;
}

// A plain write: the recovered copy is best effort, the records are answered either way.
void put_back(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Erases every match, so duplicates in a hand-edited file go together; an unlisted uuid changes
// nothing.
void drop_records(AccountsFile& file, std::string_view uuid) {
  std::erase_if(file.accounts, [&](const Account& account) { return account.uuid == uuid; });
}

// The first match wins. The pointer leads into file.accounts and must not be used after records
// are added or erased.
Account* find_account(AccountsFile& file, std::string_view uuid) {
  const auto it = std::ranges::find(file.accounts, uuid, &Account::uuid);
  return it == file.accounts.end() ? nullptr : &*it;
}

// Valid for more than the margin; the expiry comes from a hand-editable file, so the subtraction saturates.
bool reusable(std::int64_t now, std::int64_t expires_at) {
  // With an expiry of 1000 and the margin of 300, the token is reused at 699 but not at 700. The
  // lowest possible expiry stays at the lowest value instead of wrapping round to a far future
  // one.
  return now < saturating_add(expires_at, -kTokenReuseMarginSecs);
}

NamedLocks& session_turns() {
  static NamedLocks locks;
  return locks;
}

// The refusals after which the saved refresh token is of no more use.
bool needs_new_sign_in(const CoreError& error) {
  if (error.kind != ErrorKind::auth) return false;
  const SignInCode code = error.sign_in.code;
  // Any other code answers false, so account_session returns the error without flagging the
  // account and a later launch can try the same token.
  return code == SignInCode::declined || code == SignInCode::code_expired || code == SignInCode::session_expired;
}

CoreError session_expired() { return CoreError::auth(SignInError::of(SignInCode::session_expired)); }

}  // namespace

std::string refresh_token_entry(std::string_view uuid) { return fmt::format("msa-refresh:{}", uuid); }
std::string access_token_entry(std::string_view uuid) { return fmt::format("mc-access:{}", uuid); }
std::string refresh_token_copy_entry(std::string_view uuid) { return fmt::format("msa-refresh-next:{}", uuid); }

Result<std::optional<std::string>> load_refresh_token(const SecretStore& secrets, std::string_view uuid) {
  // A store failure returns here; the copy is consulted only when the store reports no entry, so
  // an existing entry hides a leftover copy.
  auto stored = TRY(secrets.load_secret(refresh_token_entry(uuid)));
  if (stored) return stored;
  return secrets.load_secret(refresh_token_copy_entry(uuid));
}

Result<void> store_refresh_token(const SecretStore& secrets, std::string_view uuid, std::string_view token) {
  const std::string copy = refresh_token_copy_entry(uuid);
  TRY(secrets.store_secret(copy, token));
  // If this write fails for an account that had no entry yet, the copy stays behind and
  // load_refresh_token finds the new token there.
  TRY(secrets.store_secret(refresh_token_entry(uuid), token));
  discard_result(secrets.delete_secret(copy),
                 "a copy left behind holds the same token and is read only without the entry");
  return {};
}

fs::path accounts_file_path(const fs::path& home) { return home / "accounts.json"; }

Result<AccountsFile> load_accounts(const CoreContext& core) {
  const fs::path& home = core.home;
  const fs::path path = accounts_file_path(home);
  std::error_code error;
  // Only the error decides: nothing at the path, or something that cannot be read. A folder there is damage.
  const fs::file_status status = fs::status(path, error);
  if (error == std::errc::no_such_file_or_directory) return AccountsFile{};
  if (error) return fail(CoreError::io(path, error));
  // A folder skips the read, whose io error would end the load, and goes to the recovery below, as
  // do bytes that read but do not parse. A failed read returns through TRY before anything is
  // moved.
  if (!fs::is_directory(status)) {
    const std::string bytes = TRY(read_state_file(path, kAccountsFileMaxBytes));
    if (auto records = parse_accounts(bytes)) return std::move(*records);
  }

  auto backup = newest_usable_backup(home);
  // Must come before put_back, which truncates whatever is at the path and would destroy the
  // damaged original. The backup is already in memory by now.
  quarantine_broken_file(path, *core.clock);
  if (!backup) return AccountsFile{};
  put_back(path, backup->first);
  return std::move(backup->second);
}

// Takes no lock itself: whoever changes the list must hold file_turns() from the load to this
// save, or a change made in between is overwritten.
Result<void> save_accounts(const fs::path& home, const AccountsFile& file) {
  return write_atomic(accounts_file_path(home), json::write_pretty(file));
}

std::string serialize_accounts_file(const AccountsFile& file) { return json::write_compact(file); }

Result<void> select_account(const AccountContext& ctx, std::string_view uuid) {
  std::lock_guard turn(file_turns());
  AccountsFile file = TRY(load_accounts(ctx.core));
  // Returns before the save, so active is not pointed at an account that has no record.
  if (!find_account(file, uuid)) return fail(CoreError::invalid(fmt::format("unknown account {}", uuid)));
  file.active = std::string(uuid);
  return save_accounts(ctx.core.home, file);
}

Result<Account> save_signed_in_account(const AccountContext& ctx, const MinecraftSession& login, bool make_active) {
  TRY(store_refresh_token(ctx.secrets, login.uuid, login.refresh_token));
  TRY(ctx.secrets.store_secret(access_token_entry(login.uuid), login.access_token));

  std::lock_guard turn(file_turns());
  AccountsFile file = TRY(load_accounts(ctx.core));
  // Points into the list, so added_at is copied into the new record before drop_records erases the
  // old one.
  const Account* earlier = find_account(file, login.uuid);
  Account record{
      .uuid = login.uuid,
      .name = login.name,
      .xuid = login.xuid,
      .added_at = earlier ? earlier->added_at : unix_seconds(*ctx.core.clock),
      .token_expires_at = login.expires_at,
      .needs_sign_in = false,
  };
  drop_records(file, login.uuid);
  file.accounts.push_back(record);
  // With "a" active, a refresh of "b" that passes make_active as false leaves "a" active; with no
  // active account, "b" takes the role.
  if (!file.active || make_active) file.active = login.uuid;
  TRY(save_accounts(ctx.core.home, file));
  return record;
}

Result<void> mark_needs_sign_in(const AccountContext& ctx, std::string_view uuid) {
  std::lock_guard turn(file_turns());
  AccountsFile file = TRY(load_accounts(ctx.core));
  // Only the flag changes and the tokens stay stored; the next save_signed_in_account clears it by
  // writing a fresh record.
  if (Account* account = find_account(file, uuid)) account->needs_sign_in = true;
  return save_accounts(ctx.core.home, file);
}

Result<void> remove_account(const AccountContext& ctx, std::string_view uuid) {
  // Tokens go first, so a failure part way leaves the account listed instead of leaving tokens
  // behind that no record names.
  TRY(ctx.secrets.delete_secret(refresh_token_entry(uuid)));
  TRY(ctx.secrets.delete_secret(access_token_entry(uuid)));
  TRY(ctx.secrets.delete_secret(refresh_token_copy_entry(uuid)));

  std::lock_guard turn(file_turns());
  AccountsFile file = TRY(load_accounts(ctx.core));
  drop_records(file, uuid);
  // With a, b and c listed and b active, removing b makes a active; removing the last account
  // leaves none. An unset active equals no uuid, so it stays unset.
  if (file.active == uuid) {
    file.active = file.accounts.empty() ? std::nullopt : std::optional(file.accounts.front().uuid);
  }
  return save_accounts(ctx.core.home, file);
}

Result<LaunchSession> account_session(const AccountContext& ctx, std::string_view client_id,
                                      const std::optional<std::string>& uuid) {
  // This first load runs outside the account's lock, because the uuid it settles on is needed to
  // name that lock.
  const AccountsFile listed = TRY(load_accounts(ctx.core));
  const std::optional<std::string> chosen = uuid ? uuid : listed.active;
  if (!chosen) return fail(session_expired());
  const auto unknown = [&] { return fail(CoreError::invalid(fmt::format("unknown account {}", *chosen))); };
  if (std::ranges::find(listed.accounts, *chosen, &Account::uuid) == listed.accounts.end()) return unknown();

  // Sessions of one account take turns: a launch, account_validate and the account bridge may all ask at once, and
  // the one that waited finds the tokens the first one saved instead of spending the refresh token again.
  const auto turn = session_turns().get(ctx.core.home.string() + '\n' + *chosen);
  std::lock_guard hold(*turn);
  // Loaded again because the wait may have been long: another caller may have refreshed, flagged
  // or removed the account since the first load.
  AccountsFile file = TRY(load_accounts(ctx.core));
  const Account* found = find_account(file, *chosen);
  if (!found) return unknown();
  const Account account = *found;

  const auto access_token = TRY(ctx.secrets.load_secret(access_token_entry(account.uuid)));
  const auto refresh_token = TRY(load_refresh_token(ctx.secrets, account.uuid));
  if (access_token) register_secret(*access_token, "mc_token");
  if (refresh_token) register_secret(*refresh_token, "refresh_token");
  const std::int64_t now = unix_seconds(*ctx.core.clock);

  // Checked before the access token, so a flagged account is refused even while that token has
  // time left.
  if (account.needs_sign_in) return fail(session_expired());
  if (access_token && reusable(now, account.token_expires_at)) {
    return LaunchSession{account.uuid, account.name, account.xuid, *access_token, false};
  }
  // Placed after the reuse check: an account without a refresh token can still play until its
  // access token comes within the margin.
  if (!refresh_token) return fail(session_expired());

  // The client id matters only for a refresh, so a blank setting does not stop a launch that
  // reuses its token.
  const MsaClient client = TRY(client_id_from_settings(ctx.core, client_id));
  auto tokens = msa_token_request(client, refresh_token_form(client, *refresh_token));
  if (!tokens) {
    if (needs_new_sign_in(tokens.error())) TRY(mark_needs_sign_in(ctx, account.uuid));
    return fail(std::move(tokens).error());
  }
  const MinecraftSession login = TRY(xbox_minecraft_login(client, *tokens));
  // Runs while the account's lock is held, so the next caller in line loads the new expiry and
  // tokens. The session takes its access token from login, since the saved record has none.
  const Account saved = TRY(save_signed_in_account(ctx, login, false));
  return LaunchSession{saved.uuid, saved.name, saved.xuid, login.access_token, false};
}

}  // namespace kavro
