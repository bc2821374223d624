// Pure helpers of the performance views: preset values, benchmark phases and figures, chart geometry.

export const BENCH_PHASES: ReadonlyArray<{ id: string; label: string }> = [
  { id: "start", label: "Starting" },
  { id: "loading", label: "Loading world" },
  { id: "warmup", label: "Warm-up lap" },
  { id: "measure", label: "Measuring" },
  { id: "saved", label: "Saved" },
];

export const VIOLET = "#8463f0";
export const GREEN = "#24a174";

// An id the list does not know counts as the first step, so an unexpected phase still shows progress.
export function phaseIndex(phase: string): number {
  const at = BENCH_PHASES.findIndex((p) => p.id === phase);
  return at < 0 ? 0 : at;
}

export function combinationName(renderer: string, preset: string): string {
  const name = preset === "" ? preset : preset[0]!.toUpperCase() + preset.slice(1);
  return `${renderer === "vulkan" ? "VulkanMod" : "Sodium"} · ${name}`;
}

export const IMPACT_LABELS: Readonly<Record<string, string>> = {
  performance: "FPS",
  latency: "Input",
  visual: "Visual",
  clarity: "Clarity",
};

export const TARGET_FILES: Readonly<Record<string, string>> = {
  options: "options.txt",
  sodium: "Sodium",
  sodium_extra: "Sodium Extra",
};

// 260 is the game's "unlimited" frame-rate value.
export function presetValueText(value: unknown): string {
  if (typeof value === "boolean") return value ? "on" : "off";
  if (value === 260) return "unlimited";
  return String(value);
}

// A value of a preset result as stored text (`"custom"`, `false`, `12`), as a player reads it: no quotes,
// on and off for switches, "default" where there was none.
export function presetResultValue(text: string | null): string {
  if (text === null) return "default";
  if (text === "true" || text === "false") return text === "true" ? "on" : "off";
  const quoted = /^"(.*)"$/.exec(text);
  return quoted ? (quoted[1] as string) : text;
}

// Shader support on keeps the list's order and adds what it lacks; off takes only the shader profile out.
export function shaderSupportProfiles(profiles: readonly string[] | undefined, on: boolean): string[] {
  const list = [...(profiles ?? [])];
  if (!on) return list.filter((p) => p !== "quality-shaders");
  if (!list.includes("base")) list.push("base");
  if (!list.includes("quality-shaders")) list.push("quality-shaders");
  return list;
}

export interface DeltaView {
  text: string;
  tone: "same" | "better" | "worse";
}

// The change against an earlier figure; none without one (or against 0).
export function deltaOf(now: number, before: number | null | undefined, invert = false): DeltaView | null {
  if (before === null || before === undefined || before === 0) return null;
  const change = ((now - before) / before) * 100;
  if (Math.abs(change) < 0.5) return { text: "±0%", tone: "same" };
  const better = invert ? change < 0 : change > 0;
  return { text: `${change > 0 ? "+" : ""}${change.toFixed(1)}%`, tone: better ? "better" : "worse" };
}

// The chart's scale top: the largest value (at least 1) raised to 1, 2 or 5 times a power of ten.
export function niceTop(values: readonly number[]): number {
  const largest = Math.max(1, ...values);
  const p = 10 ** Math.floor(Math.log10(largest));
  const r = largest / p;
  if (r <= 1) return p;
  if (r <= 2) return 2 * p;
  if (r <= 5) return 5 * p;
  return 10 * p;
}

export const CHART_MARGIN = { left: 44, top: 10, right: 10, bottom: 24 };

export function chartX(i: number, n: number, plotWidth: number): number {
  return n <= 1 ? CHART_MARGIN.left : CHART_MARGIN.left + (i / (n - 1)) * plotWidth;
}

export function chartY(v: number, top: number, plotHeight: number): number {
  return CHART_MARGIN.top + plotHeight - (v / top) * plotHeight;
}

// The index under the pointer, or null beyond 8 pixels either side of the plot.
export function hoverIndex(x: number, n: number, plotWidth: number): number | null {
  if (n === 0 || x < -8 || x > plotWidth + 8) return null;
  const at = Math.round((x / plotWidth) * (n - 1));
  return Math.min(n - 1, Math.max(0, at));
}

// About 4/3 of the lap plus the world load.
export function benchEstimate(lap: number): number {
  return Math.round(1.33 * lap + 40);
}

export interface RunFigures {
  id: string;
  avg_fps: number;
  low1_fps: number;
}

// The best run has the highest average; the first of equals wins.
export function bestRun<T extends RunFigures>(runs: readonly T[]): T | undefined {
  let best: T | undefined;
  for (const r of runs) if (!best || r.avg_fps > best.avg_fps) best = r;
  return best;
}

// Auto-tune keeps the smoothest run, so its rows rank by the 1% low.
export function rankedRuns<T extends RunFigures>(runs: readonly T[]): T[] {
  return [...runs].sort((a, b) => b.low1_fps - a.low1_fps);
}

export function barShare(value: number, runs: readonly RunFigures[]): number {
  const top = Math.max(1, ...runs.map((r) => r.avg_fps));
  return Math.max(0, Math.min(100, (value / top) * 100));
}
