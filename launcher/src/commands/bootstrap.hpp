// The bootstrap command: everything the page's first view needs, in one answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "launcher/src/bridge/raw_json.hpp"

namespace kavro {

class App;
class CommandTable;
struct AppState;

// The answer of `bootstrap`, its keys in the page's order. Fails only when the accounts file cannot be loaded.
Result<RawJson> bootstrap(App& app, AppState& state);

// The text after the first process argument that starts with "--page=" (the program's path included in the
// walk); none without such an argument. Arguments that are not UTF-8 never match.
std::optional<std::string> start_page(const std::vector<std::string>& process_args);

// The settings' override when set, else the display's rate when it is 2 Hz or more, else none.
std::optional<std::uint32_t> refresh_rate(std::optional<std::uint32_t> override_hz,
                                          std::optional<std::uint32_t> display_hz);

// bootstrap.
void register_bootstrap_commands(CommandTable& table);

}  // namespace kavro
