// Auto-tune: benchmark an instance under each renderer and preset combination in turn, keep the fastest by its 1%
// low frame rate, and put the player's setup back when a run fails or is cancelled. Running one game is the
// caller's (it needs the program's events and running-game table): run_autotune asks for each measurement
// through a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/install/install.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"
#include "core/report/benchmarks.hpp"

namespace kavro {

struct CoreContext;
class ProgressReporter;

enum class Renderer { sodium, vulkan };

// "Sodium", "VulkanMod".
std::string_view renderer_display_name(Renderer renderer);
// "sodium", "vulkan": the word of a result.
std::string_view renderer_word(Renderer renderer);

struct AutotuneCombination {
  Renderer renderer = Renderer::sodium;
  std::string preset;
};

// Sodium with "competitive" then "balanced", then the same with VulkanMod when the version offers it.
std::vector<AutotuneCombination> autotune_combinations(bool vulkan_offered);

// Whether the performance manifest of the version's target (perf_manifest_for_version) has a "vulkan" profile;
// false when the version has no target. The manifest's load error otherwise.
Result<bool> version_offers_vulkan(const CoreContext& context, std::string_view minecraft);

// 15 to 120 seconds.
std::uint32_t clamp_autotune_seconds(std::uint32_t seconds);

// "Auto-tune: Sodium · Competitive": the renderer's display name and the preset id with its first letter upper-case.
std::string autotune_run_label(Renderer renderer, std::string_view preset);

// The profile list of a run: without "vulkan" (and, for VulkanMod, without "quality-shaders"), "base" first when
// missing, and "vulkan" last for VulkanMod.
std::vector<std::string> profiles_for_renderer(const std::vector<std::string>& profiles, Renderer renderer);

// One measured run; the result's label is the preset id.
struct AutotuneRun {
  Renderer renderer = Renderer::sodium;
  BenchResult result;
};

// The index of the best run: the highest low1_fps, then the highest avg_fps, a full tie going to the later run.
// The list must not be empty.
std::size_t best_autotune_run(const std::vector<AutotuneRun>& runs);

struct AutotuneRunSummary {
  std::string renderer;
  std::string preset;
  double avg_fps = 0;
  double low1_fps = 0;
  std::string id;
  bool operator==(const AutotuneRunSummary&) const = default;
};

struct AutotuneResult {
  std::string renderer;
  std::string preset;
  std::string best;
  std::vector<AutotuneRunSummary> runs;
  bool operator==(const AutotuneResult&) const = default;
};

constexpr auto json_record(json::Of<AutotuneRunSummary>) {
  using json::field;
  return json::record("AutotuneRunSummary", field("renderer", &AutotuneRunSummary::renderer),
                      field("preset", &AutotuneRunSummary::preset), field("avg_fps", &AutotuneRunSummary::avg_fps),
                      field("low1_fps", &AutotuneRunSummary::low1_fps), field("id", &AutotuneRunSummary::id));
}

constexpr auto json_record(json::Of<AutotuneResult>) {
  using json::field;
  return json::record("AutotuneResult", field("renderer", &AutotuneResult::renderer),
                      field("preset", &AutotuneResult::preset), field("best", &AutotuneResult::best),
                      field("runs", &AutotuneResult::runs));
}

// The newest result (of read_bench_results' order) created at or after `start` whose "label" tag is exactly the
// label; none otherwise.
std::optional<BenchResult> find_autotune_result(const InstanceDir& dir, std::string_view label, std::int64_t start);

// Puts a combination on the instance: saves the profile list (and the preset id when given), installs (which
// brings the performance content in line), then applies the preset with the player's overrides reset. Answers the
// install's outcome. The first failure ends it; nothing done is undone.
Result<InstallOutcome> prepare_autotune_run(const CoreContext& context, const InstanceClaim& claim,
                                            const InstanceDir& dir, const std::vector<std::string>& profiles,
                                            const std::optional<std::string>& preset,
                                            const std::optional<std::string>& java_path, ProgressReporter& progress);

// Runs one prepared combination's game and answers its result: (install outcome, run label, run length).
using MeasureRun = std::function<Result<BenchResult>(const InstallOutcome&, const std::string&, std::uint32_t)>;

// The whole auto-tune of an instance: backs the option files up ("auto-tune"), prepares and measures each
// combination in order, then applies the best one and answers the result. A failed preparation or measurement
// stops the runs; the starting profile list (reinstalled), option files, preset state and preset are put back
// and the run's error is returned (a failure while putting back replaces it). Progress texts as the task shows them.
// The caller holds the instance's claim for the whole run. While it runs, .kavro/autotune-pending.json names the
// backup and the starting preset and profiles, so a start after a kill can undo it.
Result<AutotuneResult> run_autotune(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                    std::uint32_t seconds, const std::optional<std::string>& java_path,
                                    ProgressReporter& progress, const MeasureRun& measure);

// When an auto-tune was cut short, undoes it as a failed run would, without reinstalling: the option files and
// preset state from its backup (files it created removed), the record's preset and profile list, and an install
// state left "installing" as a finished install's (the next install brings the content in line); then removes the
// mark. False when there is no mark. A backup that is refused (kind invalid) leaves the option files and preset as
// the run left them, still puts the profile list and install state back, removes the mark and answers the refusal;
// on any other failure the mark stays.
Result<bool> undo_interrupted_autotune(const CoreContext& context, const InstanceDir& dir);

}  // namespace kavro
