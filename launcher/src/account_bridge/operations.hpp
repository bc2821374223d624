// The account bridge's operations ("list", "session", "add"), carried out for the companion mod in a running game.
#pragma once

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "launcher/src/account_bridge/listener.hpp"

namespace kavro {

class App;

// Runs one request whose key was accepted. Until the accounts subsystem provides the operations, every op is
// unknown.
Result<json::Value> run_account_bridge_op(App& app, const AccountBridgeRequest& request);

}  // namespace kavro
