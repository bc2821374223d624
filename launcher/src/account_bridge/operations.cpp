#include "launcher/src/account_bridge/operations.hpp"

namespace kavro {

Result<json::Value> run_account_bridge_op(App&, const AccountBridgeRequest&) {
  return fail(CoreError::invalid("Unknown request."));
}

}  // namespace kavro
