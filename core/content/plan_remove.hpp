// The remove plan: one item out of an instance's content, with every enabled item that can no longer work without
// it, down the chain of dependants, and on request the dependencies nothing needs any more.
#pragma once

#include <string_view>

#include "core/base/error.hpp"
#include "core/content/plan.hpp"

namespace kavro {

// Takes the first item with the key (whatever its state or origin), then depth first every enabled dependant of
// a removed item: one whose required catalogue dependency names it, or whose `depends` names one of its mod ids
// that no enabled item still provides. A companion dependant stays, with a warning; each other dependant is
// removed with a warning. With `prune`, items of origin dependency that no required catalogue entry of any item
// names (or that have no project id) are removed too, silently, until none is left. Fails with invalid
// "{key} is not installed" when no item has the key.
Result<Plan> build_remove_plan(const ContentLock& lock, std::string_view key, bool prune);

}  // namespace kavro
