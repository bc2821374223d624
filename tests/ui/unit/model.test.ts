import { describe, expect, it } from "vitest";
import { errorActionsFor, disableLabel, visibleHints } from "@ui/components/errors";
import { dropOverlayText, planDrop } from "@ui/frame/drop";
import { clampMenu, isSuppressedKey } from "@ui/frame/input";
import {
  BUSY_TITLE,
  busyInstanceIds,
  busyTitle,
  endToasts,
  folderOfErrorPath,
  normalizeError,
  pushToast,
  selectedInstance,
  taskLabel,
  type TaskEntry,
  type Toast,
} from "@ui/state/model";
import type { Bootstrap, CrashReport } from "@ui/bridge/types";

describe("taskLabel", () => {
  it.each([
    ["install", "Installing"],
    ["launch", "Launching"],
    ["benchmark", "Starting benchmark"],
    ["autotune", "Auto-tuning"],
    ["pack", "Installing modpack"],
    ["content:install", "Installing content"],
    ["content:recover", "Recovering installation"],
    ["content:toggle", "Updating mod"],
    ["content:pin", "Updating mod"],
    ["official", "Installing Kavro Client"],
    ["content:fix", "Fix"],
    ["content:content:x", "Content:x"],
    ["export", "Export"],
    ["", ""],
  ])("%j → %j", (kind, label) => expect(taskLabel(kind)).toBe(label));
});

describe("normalizeError", () => {
  it("keeps an ErrorPayload and turns other thrown values into kind unknown", () => {
    expect(
      normalizeError({ kind: "io", message: "I/O error at /x: denied", code: null, auth_code: null, path: "/x" }),
    ).toEqual({
      kind: "io",
      message: "I/O error at /x: denied",
      code: null,
      auth_code: null,
      path: "/x",
    });
    expect(normalizeError("unknown command: nope")).toEqual({ kind: "unknown", message: "unknown command: nope" });
    expect(normalizeError(new Error("boom"))).toMatchObject({ kind: "unknown", message: "boom" });
    expect(normalizeError(null)).toEqual({ kind: "unknown", message: "null" });
    expect(normalizeError({ code: 3 })).toEqual({ kind: "unknown", message: "[object Object]" });
    // A kind the core does not have is not passed on as if it were one.
    expect(normalizeError({ kind: "bogus", message: "x" })).toMatchObject({ kind: "unknown", message: "x" });
  });
});

it("keeps at most four toasts, dropping the oldest whatever its tone", () => {
  let list: Toast[] = [];
  for (let id = 1; id <= 5; id++) list = pushToast(list, { id, tone: id === 1 ? "error" : "info", title: `t${id}` });
  expect(list.map((t) => t.id)).toEqual([2, 3, 4, 5]);
});

describe("folderOfErrorPath", () => {
  it.each([
    ["/home/p/ViderUzurav/instances/a/.kavro/content.json", "/home/p/ViderUzurav/instances/a/.kavro"],
    ["/home/p/ViderUzurav/instances/a/.kavro", "/home/p/ViderUzurav/instances/a"],
    ["/home/p/ViderUzurav/instances/a/mods", "/home/p/ViderUzurav/instances/a/mods"],
    ["C:\\Users\\p\\x\\file.jar", "C:\\Users\\p\\x"],
    ["C:\\file.txt", "C:\\file.txt"],
    ["/x.txt", "/x.txt"],
  ])("%s → %s", (path, folder) => expect(folderOfErrorPath(path)).toBe(folder));
});

describe("selectedInstance", () => {
  const boot = (selected: string | null, ids: string[]) =>
    ({
      settings: { selected_instance: selected },
      instances: ids.map((id) => ({ id, name: id })),
    }) as unknown as Bootstrap;
  it("uses the stored choice, falls back to the first instance, and is null without instances", () => {
    expect(selectedInstance(boot("b", ["a", "b"]))?.id).toBe("b");
    expect(selectedInstance(boot("gone", ["a", "b"]))?.id).toBe("a");
    expect(selectedInstance(boot(null, []))).toBeNull();
    expect(selectedInstance(null)).toBeNull();
  });
});

describe("planDrop", () => {
  it.each([
    [["/d/pack.mrpack"], { kind: "pack", path: "/d/pack.mrpack" }],
    [["/d/PACK.MRPACK", "/d/shot.png"], { kind: "pack", path: "/d/PACK.MRPACK" }],
    [["/d/pack.zip"], { kind: "inspect", path: "/d/pack.zip" }],
    [["/d/pack.ZIP", "/d/a.png"], { kind: "inspect", path: "/d/pack.ZIP" }],
    [["/d/pack.mrpack", "/d/mod.jar"], { kind: "import", paths: ["/d/pack.mrpack", "/d/mod.jar"] }],
    [["/d/a.mrpack", "/d/b.mrpack"], { kind: "import", paths: ["/d/a.mrpack", "/d/b.mrpack"] }],
    [["/d/mod.JAR"], { kind: "import", paths: ["/d/mod.JAR"] }],
    [["/d/notes.txt"], { kind: "import", paths: ["/d/notes.txt"] }],
    [[], { kind: "none" }],
  ])("%j", (paths, plan) => expect(planDrop(paths)).toEqual(plan));

  it("names the selected instance in the overlay", () => {
    expect(dropOverlayText("Survival")).toBe(
      "Drop .mrpack or CurseForge .zip to import a modpack · .jar to add to Survival",
    );
    expect(dropOverlayText(null)).toMatch(/add to the selected instance$/);
  });
});

describe("input rules", () => {
  const key = (k: string, mods: Partial<{ ctrl: boolean; meta: boolean; shift: boolean; alt: boolean }> = {}) => ({
    key: k,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
  });
  it.each([
    [key("F5"), true],
    [key("F12"), true],
    [key("BrowserRefresh"), true],
    [key("r", { ctrl: true }), true],
    [key("R", { ctrl: true, shift: true }), true],
    [key("+", { ctrl: true }), true],
    [key("0", { meta: true }), true],
    [key("I", { ctrl: true, shift: true }), true],
    [key("Delete", { ctrl: true, shift: true }), true],
    [key("ArrowLeft", { alt: true }), true],
    [key("c", { ctrl: true }), false],
    [key("v", { ctrl: true }), false],
    [key("z", { ctrl: true }), false],
    [key("Delete", { ctrl: true }), false],
    [key("Escape"), false],
    [key("F4", { alt: true }), false],
    [key("r"), false],
  ])("%j suppressed: %s", (e, suppressed) => expect(isSuppressedKey(e, false, false)).toBe(suppressed));

  it("lets Ctrl+A through only in fields and selectable regions", () => {
    expect(isSuppressedKey(key("a", { ctrl: true }), false, false)).toBe(true);
    expect(isSuppressedKey(key("a", { ctrl: true }), true, false)).toBe(false);
    expect(isSuppressedKey(key("A", { ctrl: true }), false, true)).toBe(false);
  });

  it("keeps the context menu 6 pixels inside the window", () => {
    expect(clampMenu(100, 100, 180, 150, 960, 620)).toEqual({ left: 100, top: 100 });
    expect(clampMenu(955, 615, 180, 150, 960, 620)).toEqual({ left: 774, top: 464 });
    expect(clampMenu(2, 1, 180, 150, 960, 620)).toEqual({ left: 6, top: 6 });
  });
});

describe("error actions", () => {
  const err = (e: Partial<{ kind: string; code: string; auth_code: string; path: string }>) => ({
    kind: "invalid",
    message: "m",
    ...e,
  });
  it.each([
    [err({ kind: "auth", auth_code: "session_expired" }), "a", true, ["sign-in", "diagnostics"]],
    [err({ kind: "auth", auth_code: "declined" }), null, false, []],
    [err({ kind: "auth", auth_code: "missing_client_id" }), null, true, ["settings"]],
    [err({ kind: "provider", code: "not_configured" }), "a", false, ["settings", "repair", "diagnostics"]],
    [err({ kind: "provider", code: "unauthorized" }), null, false, ["settings"]],
    [err({ kind: "auth", auth_code: "app_not_approved" }), null, true, ["approval"]],
    [err({ kind: "io", path: "/h/i/a/.kavro/x.json" }), "a", false, ["folder", "repair", "diagnostics"]],
    [err({ kind: "integrity" }), null, false, []],
    [err({ kind: "network" }), "a", false, ["repair", "diagnostics"]],
    [err({ kind: "unknown" }), "a", false, ["diagnostics"]],
    [err({ kind: "unknown" }), null, false, []],
    [err({ kind: "cancelled" }), "a", false, ["diagnostics"]],
  ])("%j for %s", (e, id, signIn, actions) => expect(errorActionsFor(e, id, signIn)).toEqual(actions));
});

describe("crash card rules", () => {
  it("shortens long culprit names in the disable button", () => {
    expect(disableLabel("a".repeat(22))).toBe(`Disable ${"a".repeat(22)}`);
    expect(disableLabel("a".repeat(23))).toBe("Disable mod");
  });
  it("hides hints that begin with the lead culprit's name", () => {
    const report = (culprits: string[]): CrashReport => ({
      exit_code: 1,
      summary: "",
      crash_report: null,
      at: 0,
      hints: ["Sodium needs Fabric API", "Update your drivers"],
      culprits: culprits.map((name) => ({
        mod_id: name,
        name,
        file: null,
        key: null,
        enabled: true,
        reason: "",
        confidence: "high",
      })),
    });
    expect(visibleHints(report(["Sodium"]))).toEqual(["Update your drivers"]);
    expect(visibleHints(report([]))).toEqual(["Sodium needs Fabric API", "Update your drivers"]);
  });
});

describe("endToasts", () => {
  const list: Toast[] = [
    { id: 1, tone: "info", title: "Downloading modpack…", endsWith: { task: "t1" } },
    { id: 2, tone: "info", title: "Minecraft is starting", endsWith: { exit: "alpha" } },
    { id: 3, tone: "success", title: "Settings saved" },
    { id: 4, tone: "info", title: "Benchmark started", endsWith: { exit: "beta" } },
  ];
  type Case = [string, Parameters<typeof endToasts>[1], number[]];
  const cases: Case[] = [
    ["a task's end takes its own toast", { task: "t1" }, [2, 3, 4]],
    ["another task's end takes none", { task: "t2" }, [1, 2, 3, 4]],
    ["a game's exit takes that instance's toasts only", { exit: "alpha" }, [1, 3, 4]],
    ["an instance id is not a task id", { task: "alpha" }, [1, 2, 3, 4]],
  ];
  it.each(cases)("%s", (_, happened, left) => {
    expect(endToasts(list, happened).map((t) => t.id)).toEqual(left);
  });
});

describe("busy instances", () => {
  const task = (id: string, instance: string | null): [string, TaskEntry] => [
    id,
    { id, kind: "install", instance, progress: null, started: 0 },
  ];

  it("are the instances of the running tasks, each once; a task without an instance holds none", () => {
    const busy = busyInstanceIds(new Map([task("t1", "alpha"), task("t2", "alpha"), task("t3", null)]));
    expect([...busy]).toEqual(["alpha"]);
    expect(busy.has("beta")).toBe(false);
    expect(busyInstanceIds(new Map()).size).toBe(0);
  });

  it("say why a button is held back only while it is", () => {
    expect(busyTitle(true)).toBe(BUSY_TITLE);
    expect(busyTitle(false)).toBeUndefined();
  });
});
