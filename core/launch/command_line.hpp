// Turning an installed instance into the game's command line: heap and collector arguments, placeholder filling,
// the class path and the whole command with its working folder and environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account/accounts.hpp"
#include "core/base/error.hpp"
#include "core/game/libraries.hpp"
#include "core/game/mojang.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/instances.hpp"

namespace kavro {

struct CoreContext;

// The placeholder session of a demo start.
GameSession offline_session();

struct LaunchCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path working_folder;
  std::vector<std::pair<std::string, std::string>> environment;
  bool operator==(const LaunchCommand&) const = default;
};

struct LaunchOptions {
  std::string client_id;
  std::optional<std::string> world;
  std::optional<std::string> server;
};

using PlaceholderTable = std::map<std::string, std::string, std::less<>>;

std::string expand_placeholders(std::string_view text, const PlaceholderTable& table);
std::vector<std::string> expand_arguments(const std::vector<Argument>& entries, const RuleContext& context,
                                          const PlaceholderTable& table);
std::vector<std::string> argument_values(const ConditionalArgument& entry);

// The libraries' class-path jars (natives archives left out), each path once, then the client jar of the version
// named by inheritsFrom (else of the version itself) last.
std::vector<std::filesystem::path> classpath_entries(const std::filesystem::path& home, const VersionJson& version,
                                                     const std::vector<ResolvedLibrary>& libraries);

// "-Xmx", "-Xms" (half the heap, at least 512) and the collector set.
std::vector<std::string> jvm_memory_args(std::uint32_t java_major, std::uint32_t heap_mb, Gc gc);

inline constexpr std::string_view kLauncherName = "ViderUzurav";
inline constexpr std::string_view kLauncherVersion = "1.0.0";

// The whole command. Paths are written in the platform's form and rules are evaluated against its os name and
// architecture. Fails (invalid) without a main class or with a "${" left in an argument.
Result<LaunchCommand> build_launch_command(const CoreContext& context, const InstanceDir& dir, const Instance& instance,
                                           const VersionJson& version, const std::vector<ResolvedLibrary>& libraries,
                                           const std::filesystem::path& java, std::uint32_t java_major,
                                           const GameSession& session, std::uint32_t heap_mb,
                                           const LaunchOptions& options);

}  // namespace kavro
