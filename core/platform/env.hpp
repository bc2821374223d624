// Environment variables as a service, so tests can hand in their own without touching the process environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro {

// Value of a variable, none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup process_env();

// A fixed environment holding only the given variables.
EnvLookup fixed_env(std::vector<std::pair<std::string, std::string>> variables);

}  // namespace kavro
