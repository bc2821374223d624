// How many items of an instance's content lock are enabled.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace kavro {

// Enabled items of the given kind ("mod", "resourcepack", ...), or of every kind. A missing lock counts none; a
// lock that cannot be read or is no valid lock fails with the lock reader's error.
Result<std::size_t> count_enabled_content(const std::filesystem::path& instance,
                                          std::optional<std::string_view> kind = std::nullopt);

}  // namespace kavro
