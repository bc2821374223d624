#include "launcher/src/account_bridge.hpp"

namespace kavro {

Result<json::Value> run_switcher_op(App&, const SwitcherRequest&) {
  return fail(CoreError::invalid("Unknown request."));
}

}  // namespace kavro
