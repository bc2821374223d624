// The rules the everyday views are built on: instance profiles and forms, log lines and the log box's blocks,
// screenshots by day, the Play button and home status line, drops while the core has no import.
import { describe, expect, it } from "vitest";
import type { Instance } from "@ui/bridge/types";
import {
  companionOn,
  countOf,
  downloadsFromText,
  fabricAllowed,
  fileNameOf,
  installedStack,
  jvmArgsFromText,
  type LockRow,
  matchesFilter,
  rendererProfiles,
  resolutionWith,
  shaderProfiles,
} from "@ui/lib/instances";
import {
  appendLive,
  BLOCK_LINES,
  blockLayout,
  filterLines,
  lineFilter,
  lineKind,
  mergeSnapshot,
  nearEnd,
  splitLog,
} from "@ui/lib/logs";
import { dayGroups, viewerAfterDelete } from "@ui/lib/media";
import { stackOffer } from "@ui/views/instance-overview";
import type { GameEntry, TaskEntry } from "@ui/state/model";
import { homePlayLabel, homeStatus, instancePlayLabel, playAccount, playLocked } from "@ui/state/play";
import { activeAfter, rendererSwitchShown } from "@ui/views/packs";
import { memoryWorkload } from "@ui/views/instance-settings";
import { newInstanceSpec } from "@ui/views/new-instance";
import { msaClientIdProblem } from "@ui/views/settings";

const inst = (over: Partial<Instance> = {}): Instance => ({
  id: "a",
  name: "Alpha",
  minecraft: "1.21.11",
  loader: "fabric",
  ...over,
});

describe("fabricAllowed", () => {
  it.each([
    ["1.21.11", true],
    ["1.14", true],
    ["1.14.4", true],
    ["1.13.2", false],
    ["1.8.9", false],
    ["1.12.2", false],
    ["24w14a", true],
    ["1.21-pre1", true],
    ["1.9-pre2", false],
  ])("%s → %s", (version, allowed) => expect(fabricAllowed(version)).toBe(allowed));
});

describe("renderer and shader profiles", () => {
  it.each([
    [["base", "quality-shaders"], "vulkan", ["base", "vulkan"]],
    [["base", "vulkan"], "sodium", ["base"]],
    [[], "vulkan", ["base", "vulkan"]],
    [["quality-shaders"], "sodium", ["base", "quality-shaders"]],
    [["extra", "base"], "vulkan", ["extra", "base", "vulkan"]],
  ] as const)("%j to %s → %j", (from, target, to) => expect(rendererProfiles([...from], target)).toEqual(to));

  it("shader support leaves VulkanMod and adds quality-shaders once", () => {
    expect(shaderProfiles(["base", "vulkan"])).toEqual(["base", "quality-shaders"]);
    expect(shaderProfiles(["base", "quality-shaders"])).toEqual(["base", "quality-shaders"]);
    expect(shaderProfiles(undefined)).toEqual(["base", "quality-shaders"]);
  });

  it("shows the renderer switch only for modern Fabric instances with a stack", () => {
    expect(rendererSwitchShown(inst({ perf_profiles: ["base"] }))).toBe(true);
    expect(rendererSwitchShown(inst({ perf_profiles: ["base"], minecraft: "24w14a" }))).toBe(true);
    expect(rendererSwitchShown(inst({ perf_profiles: ["base"], minecraft: "1.8.9" }))).toBe(false);
    expect(rendererSwitchShown(inst({ perf_profiles: [] }))).toBe(false);
    expect(rendererSwitchShown(inst({ perf_profiles: ["base"], loader: "vanilla" }))).toBe(false);
  });
});

describe("labels from the installed content", () => {
  const row = (over: LockRow): LockRow => ({ enabled: true, origin: "perf_stack", ...over });
  interface Case {
    what: string;
    rows: LockRow[];
    on: boolean;
    renderer: string;
  }
  it.each<Case>([
    { what: "a stack that resolved to nothing", rows: [], on: false, renderer: "Vanilla" },
    {
      what: "the stack's Sodium",
      rows: [row({ slug: "sodium" }), row({ slug: "lithium" })],
      on: true,
      renderer: "Sodium",
    },
    {
      what: "VulkanMod beside Sodium",
      rows: [row({ slug: "sodium" }), row({ slug: "vulkanmod" })],
      on: true,
      renderer: "VulkanMod",
    },
    {
      what: "the player's own Sodium, known by its mod id",
      rows: [row({ origin: "user", slug: null, mod_ids: ["sodium"] })],
      on: false,
      renderer: "Sodium",
    },
    {
      what: "a stack the player turned off",
      rows: [row({ slug: "sodium", enabled: false }), row({ origin: "user", slug: "jei" })],
      on: false,
      renderer: "Vanilla",
    },
  ])("$what: stack on $on, renderer $renderer", ({ rows, on, renderer }) =>
    expect(installedStack(rows)).toEqual({ on, renderer }),
  );

  interface OfferCase {
    what: string;
    loader: string;
    minecraft: string;
    stack: { on: boolean } | null;
    offer: "add" | "none" | null;
  }
  const targets = [{ minecraft: "1.21.11" }, { minecraft: "1.8.9" }];
  it.each<OfferCase>([
    {
      what: "Fabric on a verified version without it",
      loader: "fabric",
      minecraft: "1.21.11",
      stack: { on: false },
      offer: "add",
    },
    {
      what: "Fabric on a version without a stack",
      loader: "fabric",
      minecraft: "1.21.1",
      stack: { on: false },
      offer: "none",
    },
    { what: "an installed stack", loader: "fabric", minecraft: "1.21.11", stack: { on: true }, offer: null },
    { what: "Vanilla", loader: "vanilla", minecraft: "1.21.11", stack: { on: false }, offer: null },
    { what: "content not known yet", loader: "fabric", minecraft: "1.21.11", stack: null, offer: null },
  ])("offers the stack for $what: $offer", ({ loader, minecraft, stack, offer }) =>
    expect(stackOffer({ loader, minecraft }, stack ? { on: stack.on, renderer: "Vanilla" } : null, targets)).toBe(
      offer,
    ),
  );
});

describe("instance forms", () => {
  it("the library filter matches names ignoring case and versions exactly", () => {
    expect(matchesFilter(inst(), "21.1")).toBe(true);
    expect(matchesFilter(inst(), "alp")).toBe(true);
    expect(matchesFilter(inst(), "FABRIC")).toBe(false);
    expect(matchesFilter(inst({ minecraft: "24W14A" }), "24w")).toBe(false);
    expect(matchesFilter(inst(), "")).toBe(true);
  });

  it.each([
    ["0", 8],
    ["", 8],
    ["abc", 8],
    ["40", 16],
    ["-3", 1],
    ["12", 12],
    ["3.7", 3],
  ])("parallel downloads %j → %d", (text, value) => expect(downloadsFromText(text)).toBe(value));

  it("a window size box keeps the other side or takes the default, and an empty box drops the size", () => {
    expect(resolutionWith(null, "width", "2560")).toEqual({
      width: 2560,
      height: 1080,
    });
    expect(resolutionWith(null, "height", "900")).toEqual({
      width: 1920,
      height: 900,
    });
    expect(resolutionWith({ width: 800, height: 600 }, "height", "700")).toEqual({ width: 800, height: 700 });
    expect(resolutionWith({ width: 800, height: 600 }, "width", "")).toBeNull();
  });

  it("JVM arguments are the trimmed non-empty lines", () => {
    expect(jvmArgsFromText("  -Dfoo=1 \n\n\t-Dbar=2\n  ")).toEqual(["-Dfoo=1", "-Dbar=2"]);
    expect(jvmArgsFromText("")).toEqual([]);
  });

  it("the memory workload follows the pack and the loader", () => {
    expect(memoryWorkload(inst({ pack: { provider: "modrinth", name: "P" } }))).toEqual({ kind: "modpack", mods: 120 });
    expect(memoryWorkload(inst({ loader: "vanilla" }))).toEqual({
      kind: "vanilla",
    });
    expect(memoryWorkload(inst())).toEqual({ kind: "optimized" });
  });

  it("a new instance is sent trimmed, with the companion only where it exists and None as no preset", () => {
    const form = {
      name: "  Kavro PvP ",
      minecraft: "1.8.9",
      loader: "vanilla" as const,
      performance: true,
      companion: true,
      preset: "none" as const,
    };
    expect(newInstanceSpec({ ...form, companionAvailable: false })).toEqual({
      name: "Kavro PvP",
      minecraft: "1.8.9",
      loader: "vanilla",
      performance: true,
      companion: false,
      preset: null,
    });
    expect(
      newInstanceSpec({
        ...form,
        companionAvailable: true,
        preset: "balanced" as never,
      }),
    ).toMatchObject({ companion: true, preset: "balanced" });
  });

  it("turning packs on, off and moving them", () => {
    expect(activeAfter(["a", "b"], "c", "on")).toEqual(["c", "a", "b"]);
    expect(activeAfter(["a"], "a", "off")).toEqual([]);
    expect(activeAfter(["a", "b", "c"], "b", "up")).toEqual(["b", "a", "c"]);
    expect(activeAfter(["a", "b", "c"], "b", "down")).toEqual(["a", "c", "b"]);
    expect(activeAfter(["a", "b"], "a", "up")).toEqual(["a", "b"]);
    expect(activeAfter(["a", "b"], "b", "down")).toEqual(["a", "b"]);
  });

  it("counts and file names", () => {
    expect([countOf(1, "world"), countOf(0, "world"), countOf(2, "screenshot")]).toEqual([
      "1 world",
      "0 worlds",
      "2 screenshots",
    ]);
    expect(fileNameOf("/a/b/2031_BigBang.zip")).toBe("2031_BigBang.zip");
    expect(fileNameOf("C:\\a\\b.zip")).toBe("b.zip");
  });
});

describe("companion", () => {
  it.each([
    [true, "1.21.11", ["1.21.11"], true],
    [true, "1.21.11", [], false],
    [true, "1.21.11", undefined, false],
    [true, "1.21.1", ["1.21", "1.21.11"], false],
    [false, "1.21.11", ["1.21.11"], false],
    [undefined, "1.21.11", ["1.21.11"], false],
  ] as const)("record %s for %s with jars for %j: on is %s", (companion, minecraft, companions, on) => {
    expect(companionOn({ companion, minecraft }, companions)).toBe(on);
  });
});

describe("Microsoft application id", () => {
  it.each([
    ["", true],
    ["   ", true],
    ["4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f", true],
    ["4F2C8E1A-9B3D-4C5E-8F7A-0D1E2B3C4A5F", true],
    [" 4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f\n", true],
    ["4f2c8e1a9b3d4c5e8f7a0d1e2b3c4a5f", false],
    ["{4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f}", false],
    ["4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5g", false],
    ["4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5", false],
    ["4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f0", false],
    ["4f2c8e1a-9b3d-4c5e-8f7a0-d1e2b3c4a5f", false],
    ["kavro-tests-client", false],
  ])("%j is accepted: %s", (id, accepted) => {
    const problem = msaClientIdProblem(id);
    if (accepted) expect(problem).toBeNull();
    else expect(problem).toMatch(/^The application ID is a GUID like 00000000-0000-0000-0000-000000000000\./);
  });
});

describe("log lines", () => {
  it.each([
    ["[Render thread/ERROR]: boom", "error"],
    ["[main/FATAL]: stop", "error"],
    ["[Worker/WARN]: java.lang.IllegalStateException", "error"],
    ["Caused by: x", "error"],
    ["[Worker/WARN]: slow", "warn"],
    ["KAVRO_BENCH_PHASE warmup", "own"],
    ["Launching (Kavro) 1.0", "own"],
    ["[main/INFO]: hello", "plain"],
  ])("%j is %s", (line, kind) => expect(lineKind(line)).toBe(kind));

  it("keeps the newest live lines", () => {
    expect(appendLive(["a", "b"], ["c"], 5)).toEqual(["a", "b", "c"]);
    expect(appendLive(["a", "b", "c"], ["d", "e", "f"], 4)).toEqual(["c", "d", "e", "f"]);
  });

  it.each([
    ["lines sent after the snapshot follow it", ["a", "b"], ["c", "d"], ["a", "b", "c", "d"]],
    ["lines sent before the snapshot are not doubled", ["a", "b", "c"], ["b", "c"], ["a", "b", "c"]],
    ["a batch straddling the snapshot keeps its new part", ["a", "b"], ["b", "c"], ["a", "b", "c"]],
    ["an empty snapshot takes every held line", [], ["x"], ["x"]],
    ["nothing held leaves the snapshot", ["a"], [], ["a"]],
    ["repeated lines are matched at the longest overlap", ["x", "x"], ["x", "x", "y"], ["x", "x", "y"]],
  ])("merging a live snapshot: %s", (_, snapshot, arrived, merged) => {
    expect(mergeSnapshot(snapshot, arrived)).toEqual(merged);
  });

  it("filters without regard to case and splits files at line feeds", () => {
    const lines = ["Sound engine STARTED", "nothing", "started again"];
    expect(filterLines(lines, "started")).toEqual(["Sound engine STARTED", "started again"]);
    expect(filterLines(lines, "")).toBe(lines);
    const filter = lineFilter(lines);
    expect(filter("AGAIN")).toEqual(["started again"]);
    expect(filter("zzz")).toEqual([]);
    expect(splitLog("")).toEqual([]);
    expect(splitLog("a\n\nb")).toEqual(["a", "", "b"]);
  });

  it.each([
    [1000, 500, 461, true],
    [1000, 500, 460, false],
    [300, 0, 300, true],
  ])("following with height %d, top %d, view %d: %s", (height, top, view, on) =>
    expect(nearEnd(height, top, view)).toBe(on),
  );
});

describe("log box blocks", () => {
  const lines = 10 * BLOCK_LINES + BLOCK_LINES / 2; // eleven blocks, the last one half full
  const perLine = 1000 / BLOCK_LINES; // a full block is 1000 px high

  it("draws only the blocks near the view, with spacers for the rest", () => {
    // The view 5000..5600 with 600 around it (4400..6200) touches blocks 4 to 6.
    expect(blockLayout(lines, [], perLine, 5000, 600, 600)).toEqual({
      first: 4,
      last: 6,
      before: 4000,
      after: 3500,
      total: 10500,
    });
  });

  it("following puts the view at the end, wherever the box was", () => {
    expect(blockLayout(lines, [], perLine, null, 600, 300)).toEqual({
      first: 9,
      last: 10,
      before: 9000,
      after: 0,
      total: 10500,
    });
  });

  it("uses measured heights where it has them", () => {
    const heights: Array<number | undefined> = [];
    heights[0] = 3000;
    const layout = blockLayout(lines, heights, perLine, 0, 600, 600);
    expect(layout).toMatchObject({ first: 0, last: 0, before: 0, total: 12500 });
    expect(layout.before + 3000 + layout.after).toBe(layout.total);
  });

  it("draws the last block when scrolled past a list that got shorter, and nothing for no lines", () => {
    expect(blockLayout(1.5 * BLOCK_LINES, [], perLine, 99999, 600, 600)).toMatchObject({
      first: 1,
      last: 1,
      before: 1000,
      after: 0,
    });
    expect(blockLayout(0, [], perLine, 0, 600, 600)).toEqual({ first: -1, last: -2, before: 0, after: 0, total: 0 });
  });
});

describe("screenshots", () => {
  const at = (d: number, h: number) => new Date(2031, 2, d, h).getTime() / 1000;

  it("groups by day in list order, so a day split by another gives two groups", () => {
    const shots = [{ modified: at(2, 18) }, { modified: at(1, 9) }, { modified: at(2, 8) }, { modified: at(2, 7) }];
    const groups = dayGroups(shots, "en-US");
    expect(groups.map((g) => g.date)).toEqual(["Sunday, March 2", "Saturday, March 1", "Sunday, March 2"]);
    expect(groups.map((g) => g.items.map((i) => i.index))).toEqual([[0], [1], [2, 3]]);
  });

  it.each([
    [null, 3, null],
    [0, 1, null],
    [2, 3, 1],
    [1, 3, 1],
    [0, 3, 0],
  ])("viewer at %j of %d after a deletion → %j", (open, length, after) =>
    expect(viewerAfterDelete(open, length)).toBe(after),
  );
});

describe("play", () => {
  const running: GameEntry = { status: "running", readyMs: 4250 };
  const task: TaskEntry = {
    id: "t",
    kind: "install",
    instance: "a",
    progress: {
      task: "t",
      stage: "Assets",
      message: "",
      done_bytes: 0,
      total_bytes: 0,
      done_items: 0,
      total_items: 0,
      finished: false,
    },
    started: 0,
  };
  const now = Date.UTC(2031, 0, 1);

  it.each([
    ["no instance", { instance: null }, "none", "Create an instance to get started"],
    ["a task", { instance: inst(), task }, "busy", "Installing · Assets"],
    ["a task without a stage", { instance: inst(), task: { ...task, progress: null } }, "busy", "Installing"],
    ["in game", { instance: inst(), game: running }, "ok", "In game · loaded in 4.3s"],
    ["starting", { instance: inst(), game: { status: "running" } }, "ok", "Starting Minecraft…"],
    [
      "crashed",
      {
        instance: inst({ state: { status: "ready" } }),
        game: { status: "exited", crash: { summary: "x" } },
      },
      "err",
      "Last session crashed",
    ],
    [
      "ready",
      {
        instance: inst({
          state: { status: "ready" },
          last_played: now / 1000 - 7200,
        }),
      },
      "ok",
      "Ready · last played 2h ago",
    ],
    [
      "new with the performance mods",
      { instance: inst({ state: { status: "new" }, perf_profiles: ["base"] }) },
      "none",
      "First launch installs Minecraft, Fabric and the performance mods",
    ],
    [
      "new Fabric without performance mods",
      { instance: inst({ state: { status: "new" } }) },
      "none",
      "First launch installs Minecraft and Fabric",
    ],
    [
      "new vanilla",
      { instance: inst({ state: { status: "new" }, loader: "vanilla" }) },
      "none",
      "First launch installs Minecraft",
    ],
    [
      "installing",
      { instance: inst({ state: { status: "installing" } }) },
      "warn",
      "Previous install was interrupted · Play resumes it",
    ],
    [
      "incomplete",
      {
        instance: inst({
          state: {
            status: "incomplete",
            reason: "2 file(s) need a manual download",
          },
        }),
      },
      "warn",
      "2 file(s) need a manual download",
    ],
    [
      "unsupported",
      {
        instance: inst({
          state: { status: "unsupported_loader", loader: "forge" },
        }),
      },
      "err",
      "forge is not supported yet",
    ],
  ] as const)("status line: %s", (_, ctx, dot, text) =>
    expect(homeStatus({ task: undefined, game: undefined, ...(ctx as object) } as never, now)).toEqual({ dot, text }),
  );

  it("labels and locks the Play buttons", () => {
    const base = { instance: inst(), task: undefined, game: undefined };
    expect(homePlayLabel({ ...base, instance: null }, true)).toBe("CREATE");
    expect(homePlayLabel(base, false)).toBe("SIGN IN");
    expect(homePlayLabel(base, true)).toBe("PLAY");
    expect(homePlayLabel({ ...base, task }, true)).toBe("WORKING");
    expect(homePlayLabel({ ...base, task, game: running }, false)).toBe("STOP");
    expect(instancePlayLabel({ ...base, task })).toBe("WORKING");
    expect(playLocked({ ...base, task })).toBe(true);
    expect(playLocked({ ...base, task, game: running })).toBe(false);
    expect(
      playLocked({
        ...base,
        instance: inst({
          state: { status: "unsupported_loader", loader: "forge" },
        }),
        game: running,
      }),
    ).toBe(true);
    expect(playLocked({ ...base, instance: null })).toBe(false);
  });

  it("plays with the instance's own account while it is listed, else the launcher's", () => {
    const accounts = {
      active: "u1",
      accounts: [
        { uuid: "u1", name: "Steve", needs_sign_in: false },
        { uuid: "u2", name: "Alex", needs_sign_in: false },
      ],
    };
    expect(playAccount(inst({ account: "u2" }), accounts)?.name).toBe("Alex");
    expect(playAccount(inst({ account: "gone" }), accounts)?.name).toBe("Steve");
    expect(playAccount(inst(), { active: null, accounts: [] })).toBeUndefined();
  });
});
