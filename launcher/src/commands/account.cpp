// The account commands of the page: account_validate checks (and when due refreshes) the active account's session,
// account_select makes a saved account the active one, account_remove forgets an account and its tokens. Each
// answers the accounts file as it is afterwards; none sends an event (the page reloads what it shows itself).
// The sign-in commands: auth_start (device code with `browser` true, else the sign-in window), auth_cancel and
// auth_check; a sign-in's end reaches the page only as the events "auth" and "accounts".
#include "launcher/src/commands/account.hpp"

#include <optional>
#include <string>

#include "core/account/accounts.hpp"
#include "core/json/json_record.hpp"
#include "launcher/src/account_bridge/sign_in.hpp"
#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/bridge/desktop_services.hpp"

namespace kavro {

namespace {

Result<RawJson> accounts_file(const AppState& state) {
  return RawJson{serialize_accounts_file(TRY(load_accounts(state.core)))};
}

}  // namespace

void register_account_commands(CommandTable& table) {
  add_async(table, "account_validate", [](App& app, AppState& state) -> Result<RawJson> {
    const std::string client_id = settings_snapshot(state).msa_client_id;
    const SecretStore secrets = app_secrets(app);
    const AccountContext accounts{state.core, secrets};
    TRY(account_session(accounts, client_id, std::nullopt));
    return accounts_file(state);
  });
  add_plain(table, "account_select", {"uuid"}, [](App& app, AppState& state, std::string uuid) -> Result<RawJson> {
    const SecretStore secrets = app_secrets(app);
    TRY(select_account(AccountContext{state.core, secrets}, uuid));
    return accounts_file(state);
  });
  add_plain(table, "account_remove", {"uuid"}, [](App& app, AppState& state, std::string uuid) -> Result<RawJson> {
    const SecretStore secrets = app_secrets(app);
    TRY(remove_account(AccountContext{state.core, secrets}, uuid));
    return accounts_file(state);
  });
  add_async(table, "auth_start", {"browser"}, [](App& app, AppState&, std::optional<bool> browser) -> Result<RawJson> {
    if (browser.value_or(false)) {
      const DeviceCode code = TRY(start_device_sign_in(app));
      return RawJson{R"({"code":)" + json::write_compact(code) + R"(,"window":false})"};
    }
    const std::optional<DeviceCode> code = TRY(open_sign_in_window(app));
    return RawJson{R"({"code":)" + (code ? json::write_compact(*code) : std::string("null")) + R"(,"window":true})"};
  });
  add_plain(table, "auth_cancel", [](App& app, AppState&) -> Result<RawJson> {
    cancel_sign_in(app);
    return RawJson::null();
  });
  add_async(table, "auth_check",
            [](App& app, AppState&) -> Result<RawJson> { return RawJson{TRY(check_sign_in(app))}; });
}

}  // namespace kavro
