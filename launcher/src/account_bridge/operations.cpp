#include "launcher/src/account_bridge/operations.hpp"

namespace kavro {

Result<json::Value> run_switcher_op(App&, const SwitcherRequest&) {
  return fail(CoreError::invalid("Unknown request."));
}

}  // namespace kavro
