#include "launcher/src/bridge/instance_id.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/instance/instance_dir.hpp"
#include "launcher/src/bridge/app_state.hpp"

namespace kavro {

std::optional<Rejected> check_instance_id(const AppState* state, std::string_view id, bool must_exist) {
  // A huge id is never copied into a path or echoed whole; an id made for a folder name that is not text is taken.
  const auto dir = InstanceDir::make(state ? state->core.home : std::filesystem::path(), id);
  if (!dir) return Rejected(dir.error());
  if (!must_exist || !state) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::exists(dir->record(), error))
    return Rejected(CoreError::invalid(fmt::format("instance {} does not exist", id)));
  return std::nullopt;
}

}  // namespace kavro
