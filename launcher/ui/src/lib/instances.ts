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

// The renderer an instance's fact strip names.
export function rendererName(profiles: readonly string[] | undefined): string {
  if (usesVulkan(profiles)) return "VulkanMod";
  return (profiles ?? []).length > 0 ? "Sodium" : "Vanilla";
}
