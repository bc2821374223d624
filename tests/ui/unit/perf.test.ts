import { describe, expect, it } from "vitest";
import {
  barShare,
  benchEstimate,
  bestRun,
  chartX,
  chartY,
  combinationName,
  deltaOf,
  hoverIndex,
  niceTop,
  phaseIndex,
  presetResultValue,
  presetValueText,
  rankedRuns,
  shaderSupportProfiles,
} from "@ui/lib/perf";
import { installOptions, officialStatusText } from "@ui/views/official";
import { presetCountLine, unpinnedStackRows } from "@ui/views/performance";
import type { PerfManifest } from "@ui/bridge/types";
import type { OfficialStatus } from "@ui/bridge/types";

describe("deltaOf", () => {
  it.each([
    { name: "no earlier run", now: 100, before: undefined, invert: false, want: null },
    { name: "earlier figure of 0", now: 100, before: 0, invert: false, want: null },
    { name: "+0.4% counts as no change", now: 100.4, before: 100, invert: false, want: { text: "±0%", tone: "same" } },
    { name: "a rise is better", now: 110, before: 100, invert: false, want: { text: "+10.0%", tone: "better" } },
    { name: "a drop is worse", now: 90, before: 100, invert: false, want: { text: "-10.0%", tone: "worse" } },
    {
      name: "a shorter frame time is better",
      now: 9,
      before: 10,
      invert: true,
      want: { text: "-10.0%", tone: "better" },
    },
    {
      name: "a longer frame time is worse",
      now: 12,
      before: 10,
      invert: true,
      want: { text: "+20.0%", tone: "worse" },
    },
  ])("$name", ({ now, before, invert, want }) => expect(deltaOf(now, before, invert)).toEqual(want));
});

describe("chart scale and geometry", () => {
  it.each([
    { values: [143, 20], top: 200 },
    { values: [0.4], top: 1 },
    { values: [], top: 1 },
    { values: [100], top: 100 },
    { values: [101], top: 200 },
    { values: [450], top: 500 },
    { values: [501], top: 1000 },
    { values: [7.5], top: 10 },
  ])("the top for $values is $top", ({ values, top }) => expect(niceTop(values)).toBe(top));

  it("spreads points across the plot and puts a lone value at the left edge", () => {
    expect(chartX(0, 1, 500)).toBe(44);
    expect(chartX(0, 5, 500)).toBe(44);
    expect(chartX(4, 5, 500)).toBe(544);
    expect(chartX(2, 5, 500)).toBe(294);
    // Value 0 sits on the baseline, the top on the first grid line.
    expect(chartY(0, 200, 156)).toBe(166);
    expect(chartY(200, 200, 156)).toBe(10);
  });

  it.each([
    { x: -9, want: null },
    { x: -8, want: 0 },
    { x: 0, want: 0 },
    { x: 240, want: 5 },
    { x: 500, want: 10 },
    { x: 508, want: 10 },
    { x: 509, want: null },
  ])("a pointer at $x over 11 values of a 500-pixel plot picks $want", ({ x, want }) =>
    expect(hoverIndex(x, 11, 500)).toBe(want),
  );
});

describe("benchmark helpers", () => {
  it.each([
    ["start", 0],
    ["measure", 3],
    ["saved", 4],
    ["unheard-of", 0],
  ] as const)("phase %s is step %d", (phase, step) => expect(phaseIndex(phase)).toBe(step));

  it.each([
    [30, 80],
    [60, 120],
    [120, 200],
  ])("a %d s lap takes about %d s", (lap, total) => expect(benchEstimate(lap)).toBe(total));

  it("names combinations, ranks auto-tune runs by the 1% low and finds the best average", () => {
    expect(combinationName("sodium", "competitive")).toBe("Sodium · Competitive");
    expect(combinationName("vulkan", "quality")).toBe("VulkanMod · Quality");
    const runs = [
      { id: "a", avg_fps: 300, low1_fps: 90 },
      { id: "b", avg_fps: 250, low1_fps: 140 },
      { id: "c", avg_fps: 300, low1_fps: 120 },
    ];
    expect(rankedRuns(runs).map((r) => r.id)).toEqual(["b", "c", "a"]);
    expect(bestRun(runs)?.id).toBe("a");
    expect(bestRun([])).toBeUndefined();
    expect(barShare(150, runs)).toBe(50);
    expect(barShare(5, [])).toBe(100);
  });
});

describe("presets", () => {
  it.each([
    [true, "on"],
    [false, "off"],
    [260, "unlimited"],
    [120, "120"],
    ["fancy", "fancy"],
  ] as const)("value %s reads %s", (value, text) => expect(presetValueText(value)).toBe(text));

  it.each([
    { from: ["base"], on: true, want: ["base", "quality-shaders"] },
    { from: [], on: true, want: ["base", "quality-shaders"] },
    { from: undefined, on: true, want: ["base", "quality-shaders"] },
    { from: ["quality-shaders"], on: true, want: ["quality-shaders", "base"] },
    { from: ["base", "quality-shaders"], on: false, want: ["base"] },
    { from: ["vulkan", "base"], on: false, want: ["vulkan", "base"] },
  ])("shader support $on on $from gives $want", ({ from, on, want }) =>
    expect(shaderSupportProfiles(from, on)).toEqual(want),
  );
});

describe("preset counts", () => {
  const settings = (n: number, reducing: number) =>
    Array.from({ length: n }, (_, i) => ({ reduces_visuals: i < reducing })) as never;
  it.each([
    { n: 12, reducing: 3, line: "12 settings · 3 reduce visuals" },
    { n: 12, reducing: 1, line: "12 settings · 1 reduces visuals" },
    { n: 12, reducing: 0, line: "12 settings · 0 reduce visuals" },
    { n: 1, reducing: 0, line: "1 setting · 0 reduce visuals" },
  ])("$n settings, $reducing reducing visuals: $line", ({ n, reducing, line }) =>
    expect(presetCountLine({ settings: settings(n, reducing) })).toBe(line),
  );
});

describe("stack mods installed off their pin", () => {
  const manifest = {
    minecraft: "1.21.11",
    loader_version: "0.17.2",
    generated_at: "2026-01-01",
    mods: [
      { slug: "sodium", title: "Sodium", version_id: "pinS", sha512: "aa", version_number: "0.7.0" },
      { slug: "lithium", title: "Lithium", version_id: "pinL", sha512: "bb", version_number: "0.16.0" },
      { slug: "ferritecore", title: "FerriteCore", version_id: "", sha512: "", version_number: "" },
    ],
  } as unknown as PerfManifest;
  it("names the mods whose installed file is not the pinned one, with the installed version", () => {
    const rows = [
      { origin: "perf_stack", slug: "sodium", version_id: "pinS", sha512: "aa", version_name: "0.7.0" },
      { origin: "perf_stack", slug: "lithium", version_id: "newer", sha512: "cc", version_name: "0.16.2" },
      { origin: "perf_stack", slug: "ferritecore", version_id: "any", sha512: "dd", version_name: "7.0" },
      { origin: "user", slug: "lithium", version_id: "other", sha512: "ee", version_name: "0.15" },
    ];
    expect([...unpinnedStackRows(manifest, rows)]).toEqual([["lithium", "0.16.2"]]);
  });
  it("counts a file whose digest is not the pinned one, even under the pinned version id", () => {
    const rows = [{ origin: "perf_stack", slug: "sodium", version_id: "pinS", sha512: "zz", version_name: "0.7.0" }];
    expect([...unpinnedStackRows(manifest, rows)]).toEqual([["sodium", "0.7.0"]]);
  });
});

describe("official launcher profile", () => {
  const status = (over: Partial<OfficialStatus>): OfficialStatus => ({
    installed: false,
    preset: null,
    launcher_found: true,
    launcher_running: false,
    launcher_dir: "/mc",
    game_dir: "/home/kavro/instances/minecraft-launcher/minecraft",
    version_id: null,
    mods: 0,
    other_profiles: 2,
    backups: [],
    ...over,
  });
  it.each([
    { name: "before the first answer", s: null, text: "Checking…" },
    {
      name: "no launcher folder",
      s: status({ launcher_found: false, launcher_running: true }),
      text: "Minecraft Launcher not found",
    },
    {
      name: "launcher running",
      s: status({ launcher_running: true, installed: true }),
      text: "Close the Minecraft Launcher to install or update",
    },
    {
      name: "installed",
      s: status({ installed: true, version_id: "kavro-fabric-1.21.11", mods: 12 }),
      text: "Installed · kavro-fabric-1.21.11 · 12 mods",
    },
    { name: "ready", s: status({}), text: "Ready to install · 2 existing installations will be kept" },
  ])("status line: $name", ({ s, text }) => expect(officialStatusText(s)).toBe(text));

  it.each([
    { shaders: true, renderer: "vulkan", want: { shaders: false, vulkan: true } },
    { shaders: true, renderer: "sodium", want: { shaders: true, vulkan: false } },
    { shaders: false, renderer: "sodium", want: { shaders: false, vulkan: false } },
  ] as const)("shaders $shaders with $renderer", ({ shaders, renderer, want }) =>
    expect(installOptions("balanced", null, shaders, renderer)).toEqual({
      preset: "balanced",
      memory_mb: null,
      ...want,
    }),
  );
});

describe("presetResultValue", () => {
  it.each([
    ["a quoted text loses its quotes", '"custom"', "custom"],
    ["true reads as on", "true", "on"],
    ["false reads as off", "false", "off"],
    ["a number stays", "12", "12"],
    ["no value is the default", null, "default"],
    ["inner quotes of a longer text stay", 'a "b"', 'a "b"'],
  ])("%s", (_, text, shown) => expect(presetResultValue(text)).toBe(shown));
});
