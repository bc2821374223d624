// The account bridge's operations ("list", "session", "add"), carried out for the companion mod in a running game.
#pragma once

#include "core/account/accounts.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "launcher/src/account_bridge/listener.hpp"

namespace kavro {

class App;

// {active, accounts: [{name, needs_sign_in, uuid}...]} in the order of the accounts file; no other account field.
Result<json::Value> list_switcher_accounts(const AccountContext& accounts);

// Runs one request whose key was accepted; `op` is compared byte for byte.
// - "list": the account list with `sign_in_error`, the text of the last failed sign-in or null.
// - "session": a usable session for `uuid` (none: "No account given."), which becomes the active account;
//   answers {client_id (as stored), name, token, uuid, xuid} and emits "accounts". A failure emits nothing and
//   keeps what the session already stored (such as the needs-sign-in mark).
// - "add": opens the sign-in window and answers {window: true, code, url} (the device-code page's code and address,
//   else null) without waiting for the sign-in.
// Anything else: "Unknown request." (kind invalid).
Result<json::Value> run_account_bridge_op(App& app, const AccountBridgeRequest& request);

}  // namespace kavro
