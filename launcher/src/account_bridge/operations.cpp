#include "launcher/src/account_bridge/operations.hpp"

#include <cstdlib>

#include "launcher/src/account_bridge/sign_in.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"
#include "launcher/src/bridge/desktop_services.hpp"

namespace kavro {

namespace {

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

}  // namespace

Result<json::Value> list_switcher_accounts(const AccountContext& accounts) {
  const AccountsFile file = TRY(load_accounts(accounts.core));
  json::Array list;
  for (const Account& account : file.accounts) {
    json::Object entry;
    entry["uuid"] = json::Value(account.uuid);
    entry["name"] = json::Value(account.name);
    entry["needs_sign_in"] = json::Value(account.needs_sign_in);
    list.push_back(json::Value(std::move(entry)));
  }
  json::Object answer;
  answer["active"] = text_or_null(file.active);
  answer["accounts"] = json::Value(std::move(list));
  return json::Value(std::move(answer));
}

Result<json::Value> run_account_bridge_op(App& app, const AccountBridgeRequest& request) {
  auto held = app.state();
  if (!held) std::abort();  // the bridge serves only after set-up has handed the state over
  AppState& state = *held;
  const SecretStore secrets = app_secrets(app);
  const AccountContext accounts{state.core, secrets};

  if (request.op == "list") {
    json::Value answer = TRY(list_switcher_accounts(accounts));
    answer["sign_in_error"] = text_or_null(state.sign_in_error.copy());
    return answer;
  }
  if (request.op == "session") {
    if (!request.uuid) return fail(CoreError::invalid("No account given."));
    const std::string client_id = settings_snapshot(state).msa_client_id;
    const LaunchSession session = TRY(account_session(accounts, client_id, request.uuid));
    TRY(select_account(accounts, session.uuid));
    json::Object answer;
    answer["uuid"] = json::Value(session.uuid);
    answer["name"] = json::Value(session.name);
    answer["xuid"] = json::Value(session.xuid);
    answer["token"] = json::Value(session.access_token);
    answer["client_id"] = json::Value(client_id);
    app.events().emit("accounts", "null");
    return json::Value(std::move(answer));
  }
  if (request.op == "add") {
    const std::optional<DeviceCode> device = TRY(open_sign_in_window(app));
    json::Object answer;
    answer["window"] = json::Value(true);
    answer["code"] = device ? json::Value(device->user_code) : json::Value();
    answer["url"] = device ? json::Value(device->verification_uri) : json::Value();
    return json::Value(std::move(answer));
  }
  return fail(CoreError::invalid("Unknown request."));
}

}  // namespace kavro
