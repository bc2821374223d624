/*
 * Pins down the building blocks of an auto-tune series, from planning the runs to picking the
 * winner. The planning side clamps the run length, builds the label and lists the renderer and
 * preset combinations, with profiles adjusted to the renderer. The label ties a run to its result
 * file, since the lookup matches it exactly together with a start time. Tests of plain functions
 * are tables of input and expected output, while the result lookup and the VulkanMod check write
 * files into a scratch directory first.
 */
#include "core/report/autotune.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app/context.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

TEST(Autotune, RunLengthsLabelsAndCombinations) {
  // Values below 15 rise to 15 and values above 120 drop to 120. The last row is the largest
  // 32-bit value: read as signed it would be -1 and come out as 15 instead of 120.
  for (auto [given, used] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 15}, {14, 15}, {15, 15}, {16, 16}, {30, 30}, {120, 120}, {121, 120}, {4294967295u, 120}})
    EXPECT_EQ(clamp_autotune_seconds(given), used) << given;

  EXPECT_EQ(autotune_run_label(Renderer::sodium, "competitive"), "Auto-tune: Sodium \u00b7 Competitive");
  EXPECT_EQ(autotune_run_label(Renderer::vulkan, "balanced"), "Auto-tune: VulkanMod \u00b7 Balanced");
  EXPECT_EQ(autotune_combinations(false).size(), 2u);
  const auto four = autotune_combinations(true);
  // Stops here on a wrong size, because indexing a shorter vector below would be undefined
  // behaviour.
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[2].renderer, Renderer::vulkan);
  EXPECT_EQ(four[3].preset, "balanced");
}

TEST(Autotune, ProfilesForEachRenderer) {
  using List = std::vector<std::string>;
  struct Case {
    List profiles, sodium, vulkan;
  };
  // Sodium drops "vulkan", Vulkan drops "quality-shaders" and gains "vulkan", and "base" goes in
  // front when absent. So {"quality-shaders"} becomes {"base", "quality-shaders"} for Sodium and
  // {"base", "vulkan"} for Vulkan.
  const Case cases[] = {
      {{"base"}, {"base"}, {"base", "vulkan"}},
      {{"base", "quality-shaders"}, {"base", "quality-shaders"}, {"base", "vulkan"}},
      {{"quality-shaders"}, {"base", "quality-shaders"}, {"base", "vulkan"}},
      {{"base", "vulkan", "quality-shaders"}, {"base", "quality-shaders"}, {"base", "vulkan"}},
      {{"Vulkan"}, {"base", "Vulkan"}, {"base", "Vulkan", "vulkan"}},  // exact comparison
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profiles_for_renderer(c.profiles, Renderer::sodium), c.sodium);
    EXPECT_EQ(profiles_for_renderer(c.profiles, Renderer::vulkan), c.vulkan);
  }
}

TEST(Autotune, TheHighestOnePercentLowWinsThenTheAverageThenTheLaterRun) {
  struct Case {
    std::vector<std::pair<double, double>> runs;  // low1, avg
    std::size_t best;
  };
  // In the last row 140 is the best low, shared by two runs, and average 150 beats 149, so index 1
  // wins although another run averages 400. The second row ties on both numbers, and the later
  // index is expected.
  const Case cases[] = {
      {{{100, 200}, {100, 250}}, 1},
      {{{100, 250}, {100, 250}}, 1},
      {{{120, 150}, {100, 300}}, 0},
      {{{90, 100}, {140, 150}, {140, 149}, {60, 400}}, 1},
  };
  for (const Case& c : cases) {
    std::vector<AutotuneRun> runs;
    for (auto [low1, avg] : c.runs) {
      AutotuneRun run;
      run.result.low1_fps = low1;
      run.result.avg_fps = avg;
      runs.push_back(run);
    }
    EXPECT_EQ(best_autotune_run(runs), c.best);
  }
}

TEST(Autotune, TheRunsResultIsTheNewestWithItsExactLabelSinceItsStart) {
  test::ScratchDir home;
  const InstanceDir dir = *InstanceDir::make(home.path(), "a");
  const fs::path results = dir.game() / "kavro-bench";
  const auto result = [&](const char* id, std::int64_t created, const char* tags) {
    test::write_file(results / (std::string("result-") + id + ".json"),
                     fmt::format(R"({{"id": "{}", "label": "x", "created": {}, "tags": {}}})", id, created, tags));
  };
  const std::string label = "Auto-tune: Sodium \u00b7 Competitive";
  result("before", 999, R"({"label": "Auto-tune: Sodium \u00b7 Competitive"})");
  result("other-case", 1001, R"({"label": "auto-tune: sodium \u00b7 competitive"})");
  result("untagged", 1002, R"({})");
  // Created exactly at the start time 1000, so the bound is inclusive. The files from 1001 and
  // 1002 are newer but carry no matching label.
  result("same-second", 1000, R"({"label": "Auto-tune: Sodium \u00b7 Competitive"})");
  auto found = find_autotune_result(dir, label, 1000);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "same-second");
  result("newer", 1003, R"({"label": "Auto-tune: Sodium \u00b7 Competitive"})");
  EXPECT_EQ(find_autotune_result(dir, label, 1000)->id, "newer");
  EXPECT_FALSE(find_autotune_result(dir, label, 1004));
}

// A whole manifest with the given profiles (JSON object text) and no mods.
std::string manifest_with(std::string_view profiles) {
  return fmt::format(R"({{"id": "perf-test", "minecraft": "1.21.1", "loader": "fabric", "loader_version": "0.16.5",
                         "generated_at": "2026-01-01T00:00:00+00:00", "profiles": {}, "conflicts": [], "mods": []}})",
                     profiles);
}

TEST(Autotune, VulkanRunsNeedTheManifestsVulkanProfile) {
  test::ScratchDir home;
  CoreContext context;
  context.home = home.path();
  // No target for the version: two runs. The shipped 1.21.11 manifest offers VulkanMod.
  EXPECT_EQ(*version_offers_vulkan(context, "1.7.10"), false);
  EXPECT_EQ(*version_offers_vulkan(context, "1.21.11"), true);

  test::write_file(home / "bundled" / "versions.json",
                   R"({"default": "1.21.1", "targets": [{"minecraft": "1.21.1", "label": "x", "loaders": ["fabric"],
                       "fabric_loader": "0.16.5", "perf_manifest": "perf-test.json", "companion_jar": "c.jar",
                       "java_major": 21}]})");
  struct Case {
    const char* manifest;  // none: no file
    std::optional<bool> offered;
  };
  // These strings must outlive the table, which keeps bare pointers into them.
  const std::string base_only = manifest_with(R"({"base": []})");
  const std::string with_vulkan = manifest_with(R"({"base": [], "vulkan": ["vulkanmod"]})");
  const Case cases[] = {
      {nullptr, std::nullopt},  // the target names a manifest that exists nowhere: its error
      {base_only.c_str(), false},
      {with_vulkan.c_str(), true},
      {R"({"profiles": )", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest ? c.manifest : "none");
    std::error_code error;
    // Clears the manifest of the row before. The same context serves each row, so the answer has
    // to follow the file as it changes.
    fs::remove(home / "bundled" / "perf-test.json", error);
    if (c.manifest) test::write_file(home / "bundled" / "perf-test.json", c.manifest);
    const auto offered = version_offers_vulkan(context, "1.21.1");
    // Must be an ASSERT: past it, an expected value guarantees that offered can be dereferenced.
    ASSERT_EQ(offered.has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ(*offered, *c.offered);
    }
  }
}

}  // namespace
}  // namespace kavro
