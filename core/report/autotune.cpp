/*
 * Tries combinations of renderer and preset on the real instance, measures each through a callback
 * and leaves the fastest installed, or restores the starting setup when a run fails. Before the
 * first change it takes a backup of the option files and then writes a mark naming that backup and
 * the starting profiles and preset. The mark stays on disk until the winner or the old setup is in
 * place. If the process dies in between, undo_interrupted_autotune finds the mark at a later start
 * and puts back what it names.
 */
#include "core/report/autotune.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/app/context.hpp"
#include "core/base/progress.hpp"
#include "core/content/perf_manifest.hpp"
#include "core/game/mojang.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/option_edits.hpp"
#include "core/instance/preset_apply.hpp"
#include "core/instance/presets.hpp"
#include "core/json/json_file.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// What a start needs to undo an auto-tune a kill cut short.
struct AutotuneMark {
  // The folder name that backup_option_files answered, not a path.
  std::string backup;
  // None means the instance had no preset at the start, and that is put back like any other value.
  std::optional<std::string> preset;
  std::vector<std::string> profiles;
};

constexpr auto json_record(json::Of<AutotuneMark>) {
  using json::field;
  return json::record("AutotuneMark", field("backup", &AutotuneMark::backup), field("preset", &AutotuneMark::preset),
                      field("profiles", &AutotuneMark::profiles));
}

// The presence of this file is itself the sign of an unfinished auto-tune. There is one per
// instance.
fs::path mark_path(const InstanceDir& dir) { return dir.meta() / "autotune-pending.json"; }

// Puts the option files and the preset state of the auto-tune backup back in place (after a "before-restore"
// backup). A tracked file the backup lacks did not exist when auto-tune started: it is removed, or a run's copy
// would keep that run's settings.
Result<void> put_back_option_files(const InstanceDir& dir, std::string_view backup, const Clock& clock) {
  return restore_preset_backup(dir, backup, clock, AbsentFiles::remove);
}

// Saves the starting profile list again, reinstalls its content, puts the option files back and the preset.
Result<void> restore_setup(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                           const Instance& start, std::string_view backup, const std::optional<std::string>& java_path,
                           ProgressReporter& progress) {
  progress.emit("Restoring your previous setup");
  (void)TRY(prepare_autotune_run(context, claim, dir, start.perf_profiles, std::nullopt, java_path, progress));
  // Comes after the reinstall, so the restored files have the last word over anything written
  // during it. The reinstall is given no preset for the same reason.
  TRY(put_back_option_files(dir, backup, *context.clock));
  // Set directly, because prepare_autotune_run changes the preset only when it is given one and so
  // could not clear it.
  TRY(modify_instance(dir, [&start](Instance& instance) -> Result<void> {
    instance.preset = start.preset;
    return {};
  }));
  return {};
}

}  // namespace

std::string_view renderer_display_name(Renderer renderer) {
  return renderer == Renderer::vulkan ? "VulkanMod" : "Sodium";
}

std::string_view renderer_word(Renderer renderer) { return renderer == Renderer::vulkan ? "vulkan" : "sodium"; }

// The order is the order of the runs, and it matters for ties, where best_autotune_run prefers the
// later one. The list has two or four entries, so it is never empty.
std::vector<AutotuneCombination> autotune_combinations(bool vulkan_offered) {
  std::vector<AutotuneCombination> out{{Renderer::sodium, "competitive"}, {Renderer::sodium, "balanced"}};
  if (vulkan_offered) {
    out.push_back({Renderer::vulkan, "competitive"});
    out.push_back({Renderer::vulkan, "balanced"});
  }
  return out;
}

// A version without a manifest answers false; a failed lookup is an error, so it is not mistaken
// for a missing offer.
Result<bool> version_offers_vulkan(const CoreContext& context, std::string_view minecraft) {
  const auto manifest = TRY(perf_manifest_for_version(context, minecraft));
  return manifest && manifest->profiles.contains("vulkan");
}

// 0 becomes 15 and 600 becomes 120.
std::uint32_t clamp_autotune_seconds(std::uint32_t seconds) { return std::clamp<std::uint32_t>(seconds, 15, 120); }

// "competitive" with Vulkan gives "Auto-tune: VulkanMod · Competitive". find_autotune_result
// compares labels exactly, so a result must be tagged with this very text to be found.
std::string autotune_run_label(Renderer renderer, std::string_view preset) {
  std::string name(preset);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return fmt::format("Auto-tune: {} \u00b7 {}", renderer_display_name(renderer), name);
}

// Any "vulkan" is dropped first and added again at the end for Vulkan alone, so it is neither
// doubled nor carried into a Sodium run. {"quality-shaders", "extra"} becomes {"base", "extra",
// "vulkan"} for Vulkan and {"base", "quality-shaders", "extra"} for Sodium.
std::vector<std::string> profiles_for_renderer(const std::vector<std::string>& profiles, Renderer renderer) {
  std::vector<std::string> out;
  for (const std::string& profile : profiles) {
    if (profile == "vulkan") continue;
    if (renderer == Renderer::vulkan && profile == "quality-shaders") continue;
    out.push_back(profile);
  }
  if (std::find(out.begin(), out.end(), "base") == out.end()) out.insert(out.begin(), "base");
  if (renderer == Renderer::vulkan) out.push_back("vulkan");
  return out;
}

// The higher low1_fps wins and avg_fps only breaks a tie: 55 with an average of 120 beats 50 with
// 200. When both are equal the later run is taken. An empty list answers 0, so the caller must
// have a run before indexing with it.
std::size_t best_autotune_run(const std::vector<AutotuneRun>& runs) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const BenchResult& current = runs[best].result;
    const BenchResult& next = runs[i].result;
    const bool current_wins =
        current.low1_fps > next.low1_fps || (current.low1_fps == next.low1_fps && current.avg_fps > next.avg_fps);
    if (!current_wins) best = i;
  }
  return best;
}

std::optional<BenchResult> find_autotune_result(const InstanceDir& dir, std::string_view label, std::int64_t start) {
  for (BenchResult& result : read_bench_results(dir)) {
    // Labels repeat from one auto-tune to the next, so the time keeps an older result from being
    // taken for this run's. A result created exactly at start counts.
    if (result.created < start) continue;
    const auto tag = result.tags.find("label");
    if (tag != result.tags.end() && tag->second == label) return std::move(result);
  }
  return std::nullopt;
}

Result<InstallOutcome> prepare_autotune_run(const CoreContext& context, const InstanceClaim& claim,
                                            const InstanceDir& dir, const std::vector<std::string>& profiles,
                                            const std::optional<std::string>& preset,
                                            const std::optional<std::string>& java_path, ProgressReporter& progress) {
  // ensure_installed is handed no profile list, so the profiles have to be in the saved record
  // before it is called.
  const Instance instance = TRY(modify_instance(dir, [&](Instance& record) -> Result<void> {
    record.perf_profiles = profiles;
    if (preset) record.preset = preset;
    return {};
  }));
  // Nothing cancels a preparation: a cancel is noticed once the run's game is up.
  InstallOutcome outcome = TRY(ensure_installed(context, claim, dir, java_path, progress, CancelToken::never()));
  if (preset) {
    // Stays none when there is no client jar or its version cannot be read; the preset is applied
    // all the same.
    std::optional<std::uint32_t> data_version;
    if (auto jar = client_jar_path(context.home, instance.minecraft)) data_version = read_world_version(*jar);
    (void)TRY(apply_preset(dir, *preset, true, data_version, *context.clock));
  }
  return outcome;
}

Result<AutotuneResult> run_autotune(const CoreContext& context, const InstanceClaim& claim, const InstanceDir& dir,
                                    std::uint32_t seconds, const std::optional<std::string>& java_path,
                                    ProgressReporter& progress, const MeasureRun& measure) {
  // Checked before anything is written, so a mismatched claim leaves the instance untouched.
  if (claim.id() != dir.id()) return fail(CoreError::invalid("the claim is not this instance's"));
  const Instance start = TRY(load_instance(dir));
  const std::string backup = TRY(backup_option_files(dir, "auto-tune", *context.clock));
  // Written after the backup it names and before the first change. A kill between the two leaves
  // just one more backup.
  TRY(write_json_atomic(mark_path(dir), AutotuneMark{backup, start.preset, start.perf_profiles}));
  // Removes the mark when its scope ends. It is created only where the setup is settled, so an
  // earlier return by error leaves the mark for undo_interrupted_autotune.
  struct Unmark {
    const InstanceDir& dir;
    ~Unmark() {
      std::error_code ignored;
      fs::remove(mark_path(dir), ignored);
    }
  };
  const auto combinations = autotune_combinations(TRY(version_offers_vulkan(context, start.minecraft)));
  const std::uint32_t run_seconds = clamp_autotune_seconds(seconds);
  const std::size_t n = combinations.size();

  std::vector<AutotuneRun> runs;
  std::optional<CoreError> failure;
  for (std::size_t i = 0; i < n && !failure; ++i) {
    const AutotuneCombination& combination = combinations[i];
    const std::string label = autotune_run_label(combination.renderer, combination.preset);
    progress.emit(fmt::format("Run {} of {}: preparing {}", i + 1, n, label));
    // Profiles are derived from the starting list, not from the current record, which still holds
    // those of the previous run.
    auto prepared =
        prepare_autotune_run(context, claim, dir, profiles_for_renderer(start.perf_profiles, combination.renderer),
                             combination.preset, java_path, progress);
    if (!prepared) {
      failure = std::move(prepared).error();
      break;
    }
    progress.emit(fmt::format("Run {} of {}: measuring {}", i + 1, n, label));
    auto measured = measure(*prepared, label, run_seconds);
    if (!measured) {
      failure = std::move(measured).error();
      break;
    }
    // The run label gives way to the preset id, since the winner's label is passed on as a preset
    // below and reported in the summaries.
    measured->label = combination.preset;
    runs.push_back(AutotuneRun{combination.renderer, std::move(*measured)});
  }

  if (failure) {
    // If restoring fails, that error is returned instead of the run's own, and the mark stays
    // because Unmark does not exist yet.
    TRY(restore_setup(context, claim, dir, start, backup, java_path, progress));
    const Unmark unmark{dir};
    return fail(std::move(*failure));
  }

  // Without a failure every combination has added a run, so the list is not empty here.
  const AutotuneRun& best = runs[best_autotune_run(runs)];
  progress.emit("Applying the fastest combination");
  (void)TRY(prepare_autotune_run(context, claim, dir, profiles_for_renderer(start.perf_profiles, best.renderer),
                                 best.result.label, java_path, progress));
  // The winner is prepared again above because the last run's setup is still installed. Should
  // that fail, the mark remains and a later start returns to the starting setup.
  const Unmark unmark{dir};
  AutotuneResult result{std::string(renderer_word(best.renderer)), best.result.label, best.result.id, {}};
  for (const AutotuneRun& run : runs)
    result.runs.push_back(AutotuneRunSummary{std::string(renderer_word(run.renderer)), run.result.label,
                                             run.result.avg_fps, run.result.low1_fps, run.result.id});
  return result;
}

// Answers false when there is nothing to undo. Unlike restore_setup it installs nothing: it puts
// back files and the record.
Result<bool> undo_interrupted_autotune(const CoreContext& context, const InstanceDir& dir) {
  std::error_code error;
  // The link itself is examined, so a dangling link at this path counts as a mark too.
  if (!fs::exists(fs::symlink_status(mark_path(dir), error))) return false;
  const AutotuneMark mark = TRY(read_json_file_as<AutotuneMark>(mark_path(dir)));
  // A preset a run was writing is put back first, so the backup below lands on whole files. One whose backup is
  // refused is passed over: the auto-tune backup holds those files as they were before the run too.
  if (auto rewrite = undo_interrupted_option_change(dir); !rewrite && rewrite.error().kind != ErrorKind::invalid)
    return fail(std::move(rewrite).error());
  // A refused backup stays refused at every later start: the profiles are still put back and the mark goes.
  auto files = put_back_option_files(dir, mark.backup, *context.clock);
  if (!files && files.error().kind != ErrorKind::invalid) return fail(std::move(files).error());
  TRY(modify_instance(dir, [&mark, &files](Instance& instance) -> Result<void> {
    // The preset label stays with the option files.
    if (files) instance.preset = mark.preset;
    instance.perf_profiles = mark.profiles;
    // An install the kill cut short ends as the reinstall of a cancelled run does; the next install brings the
    // content in line with the profiles.
    if (instance.state.status == InstallStatus::installing) instance.state = state_after_install(instance);
    return {};
  }));
  // Goes last, after the record is saved: a kill before this point makes the next start repeat the
  // whole undo.
  fs::remove(mark_path(dir), error);
  // The mark is already gone, so a refused backup is reported once and not at each start.
  if (!files) return fail(std::move(files).error());
  return true;
}

}  // namespace kavro
