// What the page sends to show files in their folder: each path as text, and beside a path that is not text its bytes
// as the core answered them, so the file shown is the one listed and never another that shares its lossy text.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace kavro::shell {

// The paths of a reveal request's arguments: `paths` (texts), and `paths_bytes` when given (one entry per path, the
// bytes in lowercase hexadecimal or null). Kind invalid, naming what is missing or malformed; nothing is opened.
[[nodiscard]] Result<std::vector<std::string>> reveal_paths(const json::Value& given);

}  // namespace kavro::shell
