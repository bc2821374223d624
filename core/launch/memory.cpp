/*
 * Turns the machine's total memory and a kind of workload into a heap size with a sentence saying
 * why, and carries the workload to and from JSON. memory_advice does the arithmetic from its
 * arguments alone; the other entry points feed it, with a total read by probe_system or one the
 * caller passes. An instance with its own heap size bypasses the arithmetic. The JSON half goes
 * through WorkloadForm, where a missing count can be told from a count of zero.
 */
#include "core/launch/memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/json/json_record.hpp"
#include "core/platform/system.hpp"

namespace kavro {

namespace {

constexpr std::string_view kVanillaReason =
    "Vanilla rarely benefits from more than 3 GB; a larger heap only lengthens GC pauses.";
constexpr std::string_view kOptimizedReason =
    "The performance mods keep the heap small; 4 GB leaves headroom for high render distances.";
constexpr std::string_view kModpackReason = "Scaled by mod count: roughly 24 MB per mod above 40, capped at 10 GB.";

// Rounding goes down so that the result cannot exceed the room it came from: 5536 gives 21 * 256 =
// 5376.
std::uint32_t round_down_256(std::uint64_t mb) { return static_cast<std::uint32_t>(mb / 256 * 256); }

}  // namespace

SystemInfo probe_system() {
  SystemInfo info;
  if (const auto memory = system_memory()) {
    info.total_memory_mb = memory->total_bytes >> 20;
    info.available_memory_mb = memory->available_bytes >> 20;
  }
  const unsigned threads = cpu_threads();
  info.cpu_threads = threads == 0 ? 4 : threads;
  info.os = "Linux " + os_pretty_name().value_or("");
  return info;
}

MemoryPlan memory_advice(std::uint32_t total_mb, const Workload& workload) {
  const std::uint64_t total = total_mb;
  // The system keeps 35 percent or 4096 MB, whichever is more, but gives way so that 1024 MB stay
  // for the heap. For 16384 MB the reserve is 5734 and the room 10650; for 8192 both are 4096.
  const std::uint64_t share = std::max<std::uint64_t>(total * 35 / 100, 4096);
  const std::uint64_t reserve = std::min<std::uint64_t>(total < 1024 ? 0 : total - 1024, share);
  std::uint64_t room = total > reserve ? total - reserve : 0;
  // A total of 0, which is what an unreadable figure gives, ends here with a plan of 1024 MB.
  if (room <= 1024) room = 1024;

  std::uint64_t target = 0;
  std::string_view text;
  switch (workload.kind) {
    case WorkloadKind::vanilla:
      target = 3072;
      text = kVanillaReason;
      break;
    case WorkloadKind::optimized:
      target = 4096;
      text = kOptimizedReason;
      break;
    case WorkloadKind::modpack:
      // Counts up to 40 are sorted out before the subtraction, which would wrap on an unsigned
      // number. 100 mods give 4096 + 24 * 60 = 5536, and the cap is reached at 296.
      target = std::min<std::uint64_t>(4096 + 24 * std::uint64_t{workload.mods > 40 ? workload.mods - 40 : 0}, 10240);
      text = kModpackReason;
      break;
  }

  MemoryPlan plan;
  plan.recommended_mb = round_down_256(std::max<std::uint64_t>(std::min(room, target), 1024));
  plan.max_safe_mb = round_down_256(room);
  plan.reserved_for_system_mb = static_cast<std::uint32_t>(reserve);
  // The system keeping its share is what limits the heap here, hence the platform's name in the sentence.
  plan.reason = target > room
                    ? fmt::format("{} Limited to {} MB so the system keeps {} MB.", text, plan.recommended_mb, reserve)
                    : std::string(text);
  return plan;
}

std::string serialize_memory_plan(const MemoryPlan& plan) { return json::write_compact(plan); }

MemoryPlan memory_plan_for(const Workload& workload) {
  const auto total = probe_system().total_memory_mb;
  return memory_advice(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX)), workload);
}

std::uint32_t recommended_heap_mb(const Instance& instance, std::size_t mod_count, std::uint32_t total_memory_mb) {
  if (instance.memory_mb) return *instance.memory_mb;
  Workload workload;
  // At 41 mods the raw target is 4120, which rounds to the same 4096 as an optimized set; the
  // first higher step, 4352, comes at 51 if the room allows it.
  if (instance.loader == Loader::vanilla)
    workload.kind = WorkloadKind::vanilla;
  else if (mod_count <= 40)
    workload.kind = WorkloadKind::optimized;
  else
    workload =
        Workload{WorkloadKind::modpack, static_cast<std::uint32_t>(std::min<std::size_t>(mod_count, UINT32_MAX))};
  return memory_advice(total_memory_mb, workload).recommended_mb;
}

std::uint32_t recommended_heap_mb(const Instance& instance, std::size_t mod_count) {
  // Tested here as well, so that a fixed heap size needs no probe of the machine.
  if (instance.memory_mb) return *instance.memory_mb;
  const auto total = probe_system().total_memory_mb;
  return recommended_heap_mb(instance, mod_count,
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX)));
}

}  // namespace kavro

namespace kavro::json {

namespace {

struct WorkloadForm {
  WorkloadKind kind = WorkloadKind::optimized;
  std::optional<std::uint32_t> mods;
};

constexpr auto json_record(Of<WorkloadForm>) {
  return record("Workload", field("kind", &WorkloadForm::kind), field("mods", &WorkloadForm::mods));
}

std::optional<std::string> workload_problem(const WorkloadForm& form) {
  if (form.kind == WorkloadKind::modpack && !form.mods) return message::missing_field("mods");
  // Presence is tested, not the value, so a count of 0 beside "vanilla" is refused too.
  if (form.kind != WorkloadKind::modpack && form.mods)
    return message::invalid_type(fmt::format("integer `{}`", *form.mods), "unit");
  return std::nullopt;
}

}  // namespace

bool Codec<Workload>::read(Reader& reader, Workload& out) {
  WorkloadForm form;
  if (!Codec<WorkloadForm>::read(reader, form)) return false;
  if (auto problem = workload_problem(form)) return reader.fail_here(std::move(*problem));
  // Assigned after both checks, so a failed read leaves the caller's workload as it was.
  out = Workload{form.kind, form.mods.value_or(0)};
  return true;
}

bool Codec<Workload>::read(const Value& value, Workload& out, Error& error) {
  WorkloadForm form;
  if (!Codec<WorkloadForm>::read(value, form, error)) return false;
  if (auto problem = workload_problem(form)) {
    error = Error{std::move(*problem)};
    return false;
  }
  out = Workload{form.kind, form.mods.value_or(0)};
  return true;
}

void Codec<Workload>::write(Writer& writer, const Workload& workload) {
  WorkloadForm form{workload.kind, std::nullopt};
  // A count held by another kind is dropped, since both readers would refuse it.
  if (workload.kind == WorkloadKind::modpack) form.mods = workload.mods;
  Codec<WorkloadForm>::write(writer, form);
}

}  // namespace kavro::json
