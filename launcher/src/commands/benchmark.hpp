// The benchmark_run command: a game task of kind "benchmark" whose request this builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/context.hpp"
#include "core/base/error.hpp"
#include "launcher/src/commands/game_task.hpp"

namespace kavro {

class CommandTable;

// The launch request of a benchmark run: the benchmark properties (seconds clamped to 10..600, the six tags),
// benchmark set, and demo when no account is active or the accounts file cannot be read. Fails (kind unsupported)
// for an instance that cannot run the companion mod's benchmark, or with the instance's or content lock's error.
Result<LaunchRequest> benchmark_request(const CoreContext& core, std::string_view id, std::uint32_t seconds,
                                        const std::optional<std::string>& label);

// benchmark_run.
void register_benchmark_commands(CommandTable& table);

}  // namespace kavro
