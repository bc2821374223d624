// Turning an installed instance into the game's command line: memory advice, heap and collector arguments,
// placeholder filling and the class path; and the conversion of the game's log4j XML output into text lines.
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
#include "core/instance/instance_dir.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json.hpp"
#include "core/game/libraries.hpp"
#include "core/game/mojang.hpp"

namespace kavro {

struct CoreContext;

// ---------------------------------------------------------------------------------------------------------------
// Memory advice.

struct SystemInfo {
  std::string os;  // "Linux {pretty name}"
  std::uint64_t total_memory_mb = 0;
  std::uint64_t available_memory_mb = 0;
  std::uint64_t cpu_threads = 4;
  bool operator==(const SystemInfo&) const = default;
};

enum class WorkloadKind { vanilla, optimized, modpack };

constexpr auto json_vocabulary(json::Of<WorkloadKind>) {
  return json::vocabulary<WorkloadKind>(
      {{WorkloadKind::vanilla, "vanilla"}, {WorkloadKind::optimized, "optimized"}, {WorkloadKind::modpack, "modpack"}});
}

struct Workload {
  WorkloadKind kind = WorkloadKind::optimized;
  std::uint32_t mods = 0;  // modpack only
  bool operator==(const Workload&) const = default;
};

struct MemoryPlan {
  std::uint32_t recommended_mb = 0;
  std::uint32_t max_safe_mb = 0;
  std::uint32_t reserved_for_system_mb = 0;
  std::string reason;
  bool operator==(const MemoryPlan&) const = default;
};

constexpr auto json_record(json::Of<MemoryPlan>) {
  using json::field;
  return json::record("MemoryPlan",
                      field("recommended_mb", &MemoryPlan::recommended_mb),
                      field("max_safe_mb", &MemoryPlan::max_safe_mb),
                      field("reserved_for_system_mb", &MemoryPlan::reserved_for_system_mb),
                      field("reason", &MemoryPlan::reason));
}

// Never fails: unreadable figures are 0, an unknown processor count 4.
SystemInfo probe_system();
// A pure function of the total memory in MB and the workload.
MemoryPlan memory_advice(std::uint32_t total_mb, const Workload& workload);
// The compact page form, keys in declaration order.
std::string serialize_memory_plan(const MemoryPlan& plan);
// The advice for this machine (its total memory, saturated to 32 bits).
MemoryPlan memory_plan_for(const Workload& workload);

// ---------------------------------------------------------------------------------------------------------------
// The command line.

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

// The instance's own heap when set; else the advice for its workload (vanilla; optimized up to 40 enabled items;
// a modpack of that many from 41 on).
std::uint32_t recommended_heap_mb(const Instance& instance, std::size_t mod_count);
std::uint32_t recommended_heap_mb(const Instance& instance, std::size_t mod_count, std::uint32_t total_memory_mb);

inline constexpr std::string_view kLauncherName = "ViderUzurav";
inline constexpr std::string_view kLauncherVersion = "1.0.0";

// The whole command for the record in its folder. Paths are written in the form of the context's platform and rules
// are evaluated against its os name and architecture. Fails (invalid) without a main class or with a "${" left in an
// argument.
Result<LaunchCommand> build_launch_command(const CoreContext& context, const InstanceDir& dir, const Instance& instance,
                                           const VersionJson& version, const std::vector<ResolvedLibrary>& libraries,
                                           const std::filesystem::path& java, std::uint32_t java_major,
                                           const GameSession& session, std::uint32_t heap_mb,
                                           const LaunchOptions& options);

// ---------------------------------------------------------------------------------------------------------------
// Log4j XML events on the game's output.

enum class Log4jBlock { none, message, throwable };

struct Log4jEvent {
  std::string header;
  std::vector<std::string> message;
  std::vector<std::string> throwable;
};

// One per output stream.
struct Log4jState {
  std::optional<Log4jEvent> event;
  Log4jBlock block = Log4jBlock::none;
};

// Lines outside events come back unchanged; an event's lines come back together at its end tag.
std::vector<std::string> log4j_to_text(Log4jState& state, std::string_view line);
// The value after `name="` up to the next quote (or the end); empty when absent.
std::string log4j_attribute(std::string_view line, std::string_view name);
// "%H:%M:%S" of a Unix time in milliseconds, in local time; empty when the calendar cannot hold it.
std::string log4j_time_of_day(std::int64_t millis);

}  // namespace kavro

namespace kavro::json {

// An object {kind, mods} (or the array [kind, mods]); mods is required for "modpack" and must be absent or null
// otherwise.
template <>
struct Codec<Workload> {
  static bool read(Reader& reader, Workload& out);
  static bool read(const Value& value, Workload& out, Error& error);
  static void write(Writer& writer, const Workload& workload);
};

}  // namespace kavro::json
