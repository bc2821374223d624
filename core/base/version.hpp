// The running program's version.
#pragma once

#include <string_view>

namespace kavro {

inline constexpr std::string_view APP_VERSION = "1.0.0";

}  // namespace kavro
