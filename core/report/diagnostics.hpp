// The diagnostics report: a masked plain text about the launcher, the machine, an instance, its last crash, the
// command line of its running game and its content, for the player to copy.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/instance/instances.hpp"
#include "core/report/crash.hpp"

namespace kavro {

struct LaunchCommand;
struct SystemInfo;

// One content item as the content section lists it.
struct ContentLine {
  bool enabled = true;
  std::string title;
  std::string version_name;
  std::string provider;  // the provider's JSON word
  bool pinned = false;
};

// The program and its arguments as one masked line; parts holding a blank (U+0020) stand between double quotes,
// nothing inside them escaped.
std::string quote_command_line(const std::filesystem::path& program, std::span<const std::string> args);

// The program and its arguments of a game's command.
std::string quote_command_line(const LaunchCommand& command);

// Header (the machine as probed), then the crash section when a report is given and the command section when a
// running game's command is given (none: null); masked.
std::string diagnostics_report(const SystemInfo& machine, const Instance& instance,
                               const std::optional<CrashReport>& crash, const LaunchCommand* command);

// "\nContent:\n", one line per item, then one "Issue: {}" line per problem (given in compact JSON). Not masked.
std::string content_section(std::span<const ContentLine> items, std::span<const std::string> issues);

}  // namespace kavro
