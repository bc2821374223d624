// Memory advice: what this machine has, and how much heap a workload should get without starving the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/instance/instances.hpp"
#include "core/json/json.hpp"

namespace kavro {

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
  return json::record("MemoryPlan", field("recommended_mb", &MemoryPlan::recommended_mb),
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

// The instance's own heap when set; else the advice for its workload (vanilla; optimized up to 40 enabled items;
// a modpack of that many from 41 on).
std::uint32_t recommended_heap_mb(const Instance& instance, std::size_t mod_count);
std::uint32_t recommended_heap_mb(const Instance& instance, std::size_t mod_count, std::uint32_t total_memory_mb);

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
