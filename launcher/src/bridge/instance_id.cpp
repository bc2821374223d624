#include "launcher/src/bridge/instance_id.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/base/sanitize.hpp"
#include "core/instance/instance_dir.hpp"
#include "launcher/src/bridge/app_state.hpp"

namespace kavro {

std::optional<Rejected> check_instance_id(const AppState* state, std::string_view id, bool must_exist) {
  // A huge id is never copied into a path or echoed whole.
  if (!is_safe_component(id))
    return Rejected(CoreError::invalid(fmt::format("{} is not a valid name", shortened_name(id))));
  if (!must_exist || !state) return std::nullopt;
  const auto dir = InstanceDir::make(state->core.home, id);
  if (!dir) return Rejected(dir.error());
  std::error_code error;
  if (!std::filesystem::exists(dir->record(), error))
    return Rejected(CoreError::invalid(fmt::format("instance {} does not exist", id)));
  return std::nullopt;
}

}  // namespace kavro
