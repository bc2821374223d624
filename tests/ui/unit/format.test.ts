import { describe, expect, it } from "vitest";
import {
  formatAgo,
  formatCount,
  formatDateTime,
  formatSize,
  isLegacyMinecraft,
  loaderLabel,
  progressCounts,
  progressMessage,
  progressPercent,
  providerLabel,
} from "@ui/lib/format";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 524288, "5.5 MB"],
    [1073741824, "1.00 GB"],
    [3.5 * 1073741824, "3.50 GB"],
  ])("%d bytes reads %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe("formatCount", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0K"],
    [999999, "1000.0K"],
    [2500000, "2.5M"],
    [1e9, "1.0B"],
  ])("%d reads %s", (n, text) => expect(formatCount(n)).toBe(text));
});

describe("formatAgo", () => {
  const now = 1_700_000_000_000;
  const sec = now / 1000;
  it.each([
    [null, "never"],
    [0, "never"],
    [sec + 500, "just now"],
    [sec - 59, "just now"],
    [sec - 60, "1m ago"],
    [sec - 3599, "59m ago"],
    [sec - 3600, "1h ago"],
    [sec - 86399, "23h ago"],
    [sec - 86400, "1d ago"],
    [sec - 86400 * 9 - 5, "9d ago"],
  ])("%s reads %s", (t, text) => expect(formatAgo(t, now)).toBe(text));
});

it("formatDateTime shows month, day, hour and minutes without a year", () => {
  const text = formatDateTime(Date.UTC(2026, 2, 5, 15, 7) / 1000, "en-US");
  expect(text).toMatch(/^Mar \d{1,2}, \d{1,2}:07\s?[AP]M$/);
  expect(text).not.toContain("2026");
});

describe("isLegacyMinecraft", () => {
  it.each([
    ["1.13.2", true],
    ["1.7.10", true],
    ["1.8", true],
    ["1.14", false],
    ["1.21.11", false],
    ["24w14a", false],
    ["1.", false],
    ["2.0", false],
  ])("%s → %s", (v, legacy) => expect(isLegacyMinecraft(v)).toBe(legacy));
});

it("names loaders and providers, and nothing for unknown ids", () => {
  expect(["vanilla", "fabric", "quilt", "forge", "neoforge", "liteloader", "toString"].map(loaderLabel)).toEqual([
    "Vanilla",
    "Fabric",
    "Quilt",
    "Forge",
    "NeoForge",
    "",
    "",
  ]);
  expect(["modrinth", "curseforge", "local", "kavro", "other"].map(providerLabel)).toEqual([
    "Modrinth",
    "CurseForge",
    "Local",
    "Kavro",
    "",
  ]);
});

describe("progress", () => {
  const base = {
    task: "t",
    stage: "Assets",
    message: "",
    done_bytes: 0,
    total_bytes: 0,
    done_items: 0,
    total_items: 0,
    finished: false,
  };
  it("uses bytes before items, rounds and clamps", () => {
    expect(progressPercent({ ...base, done_bytes: 1, total_bytes: 3, done_items: 9, total_items: 10 })).toBe(33);
    expect(progressPercent({ ...base, done_items: 2, total_items: 3 })).toBe(67);
    expect(progressPercent({ ...base, done_bytes: 5, total_bytes: 4 })).toBe(100);
    expect(progressPercent({ ...base })).toBe(0);
    expect(progressPercent(null)).toBe(0);
  });
  it("shows the message, else the stage, else Working, and both counts", () => {
    expect(progressMessage({ ...base, message: "Libraries" })).toBe("Libraries");
    expect(progressMessage(base)).toBe("Assets");
    expect(progressMessage({ ...base, stage: "" })).toBe("Working");
    expect(progressCounts({ ...base, done_items: 3, total_items: 10, done_bytes: 1024, total_bytes: 1048576 })).toBe(
      "3/10 · 1 KB / 1.0 MB",
    );
    expect(progressCounts(base)).toBe("");
  });
});
