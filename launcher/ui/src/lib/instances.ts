// Rules about instances that several views share: which loader a version allows, the renderer and shader
// profiles, the library filter, and the small texts built from an instance's numbers.

import type { Instance } from "../bridge/types";

// Fabric exists for 1.14 and later, and for every version name that is not "1.<number>…" (weekly snapshots).
// Whether the instance has the companion mod: its record says so and this build has the jar for its version (a
// record written before the build was checked may still claim it).
export function companionOn(
  instance: Pick<Instance, "companion" | "minecraft">,
  companions: readonly string[] | undefined,
): boolean {
  return instance.companion === true && (companions ?? []).includes(instance.minecraft);
}

export function fabricAllowed(version: string): boolean {
  const m = /^1\.(\d+)/.exec(version);
  return m === null || Number(m[1]) >= 14;
}

export function usesVulkan(profiles: readonly string[] | undefined): boolean {
  return (profiles ?? []).includes("vulkan");
}

export type Renderer = "sodium" | "vulkan";

// The profiles after a renderer switch: "base" first, VulkanMod drops shader support, order otherwise kept.
export function rendererProfiles(profiles: readonly string[] | undefined, target: Renderer): string[] {
  let out = (profiles ?? []).filter((p) => p !== "vulkan" && (target === "sodium" || p !== "quality-shaders"));
  if (!out.includes("base")) out = ["base", ...out];
  if (target === "vulkan") out.push("vulkan");
  return out;
}

// Shader support runs on Sodium: the Sodium profiles with "quality-shaders" added once.
export function shaderProfiles(profiles: readonly string[] | undefined): string[] {
  return [...new Set([...rendererProfiles(profiles, "sodium"), "quality-shaders"])];
}

// Names match ignoring case; game versions match exactly as typed.
export function matchesFilter(instance: Pick<Instance, "name" | "minecraft">, filter: string): boolean {
  if (filter === "") return true;
  return instance.name.toLowerCase().includes(filter.toLowerCase()) || instance.minecraft.includes(filter);
}

// A number box for parallel downloads: nonsense or 0 means the default 8, the rest is held within 1..16.
export function downloadsFromText(text: string): number {
  const n = Number(text);
  const value = Number.isFinite(n) && text.trim() !== "" && n !== 0 ? Math.trunc(n) : 8;
  return Math.min(16, Math.max(1, value));
}

export type Resolution = { width: number; height: number } | null;

// One of the two window-size boxes changed: an empty box drops the size, the other side keeps its value or
// takes the common default.
export function resolutionWith(current: Resolution | undefined, side: "width" | "height", text: string): Resolution {
  if (text.trim() === "") return null;
  const value = Math.trunc(Number(text));
  if (!Number.isFinite(value)) return current ?? null;
  return side === "width"
    ? { width: value, height: current?.height ?? 1080 }
    : { width: current?.width ?? 1920, height: value };
}

// The JVM box holds one argument per line; blank lines and surrounding spaces are not arguments.
export function jvmArgsFromText(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function gigabytes(mb: number, digits = 1): string {
  return (mb / 1024).toFixed(digits);
}

export function hoursPlayed(seconds: number | undefined): string {
  return `${((seconds ?? 0) / 3600).toFixed(1)} h`;
}

// "1 world", "2 worlds".
export function countOf(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

// The last part of a path, whichever slash the core used.
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

// The fields of a content-lock row that say what is installed.
export interface LockRow {
  enabled?: boolean;
  origin?: string;
  slug?: string | null;
  mod_ids?: string[];
  version_id?: string | null;
  version_name?: string;
  mod_version?: string | null;
  file_name?: string;
  sha512?: string | null;
}

export interface InstalledStack {
  // An enabled mod of the performance stack is installed.
  on: boolean;
  renderer: "VulkanMod" | "Sodium" | "Vanilla";
}

function provides(row: LockRow, id: string): boolean {
  return row.slug === id || (row.mod_ids ?? []).includes(id);
}

// What the installed content says, not what the record asks for: a stack that resolved to nothing is not on, and
// the renderer is the enabled renderer mod, whoever installed it.
export function installedStack(rows: readonly LockRow[]): InstalledStack {
  const enabled = rows.filter((r) => r.enabled === true);
  const renderer = enabled.some((r) => provides(r, "vulkanmod"))
    ? "VulkanMod"
    : enabled.some((r) => provides(r, "sodium"))
      ? "Sodium"
      : "Vanilla";
  return { on: enabled.some((r) => r.origin === "perf_stack"), renderer };
}

// The rows of a `content_view` answer; an answer without a lock has none.
export function lockRows(view: unknown): LockRow[] {
  const items = (view as { lock?: { items?: unknown } } | null)?.lock?.items;
  return Array.isArray(items) ? (items as LockRow[]) : [];
}
