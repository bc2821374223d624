// Rules of the instance Overview tab with scripted answers: "Repair content", the performance-stack preview and the
// manual-downloads card, each with its refusals. overview.test.ts runs the same actions against the real core.
import { afterEach, describe, expect, it } from "vitest";
import {
  argsOf,
  bootstrapRecord,
  lockItem,
  expectCleanPage,
  MIN_SIZE,
  openSession,
  refusal,
  shot,
  until,
  type Session,
} from "./harness";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const taskEnd = (id: string, kind: string, result: unknown = null, error: unknown = null) => ({
  id,
  kind: `${kind}:done`,
  instance: "alpha",
  progress: null,
  error,
  result,
});

// The stack's mod as the lock holds it once installed.
const STACK_SODIUM = lockItem({ origin: "perf_stack" });
const TARGETS = [{ minecraft: "1.21.11", label: "1.21.11", loaders: ["fabric"] }];

// An empty lock for every instance and 1.21.11 as the one version with a verified stack, unless `setup` says other.
async function openOverview(setup: (srv: Session["server"]) => void, size?: { width: number; height: number }) {
  const defaults = (srv: Session["server"]) => {
    srv.handlers.set("bootstrap", () => bootstrapRecord({ targets: TARGETS }));
    srv.handlers.set("content_view", () => ({ lock: { items: [] } }));
    setup(srv);
  };
  s = await openSession({ setup: defaults, ...(size ? { size } : {}) });
  await s.page.getByRole("button", { name: "Instances", exact: true }).click();
  await s.page.locator(".instance-facts").waitFor();
  return s;
}

describe("repair content", () => {
  it("repairs through a content task, toasts when it ends well, is locked while a task runs and reports a refusal", async () => {
    let refuse = false;
    const { page, server } = await openOverview((srv) =>
      srv.handlers.set("content_repair", () => {
        if (refuse) throw refusal("Another change is running for this instance.");
        return "task-repair";
      }),
    );
    const repair = page.getByRole("button", { name: "Repair content" });
    await repair.click();
    await until(() => argsOf(server, "content_repair").length === 1, "repair");
    expect(argsOf(server, "content_repair")).toEqual([{ id: "alpha" }]);
    server.emit("task", {
      ...taskEnd("task-repair", "content:repair"),
      kind: "content:repair",
      progress: {
        task: "task-repair",
        stage: "download",
        message: "Checking files",
        done_bytes: 0,
        total_bytes: 0,
        done_items: 1,
        total_items: 4,
        finished: false,
      },
    });
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".overview button")].some(
        (b) => b.textContent === "Repair content" && (b as HTMLButtonElement).disabled,
      ),
    );
    expect(await page.getByRole("button", { name: "Install", exact: true }).isDisabled()).toBe(true);
    await page.locator(".overview .progress").waitFor();
    // A repair that ends with an error is the shared task toast's, not a success.
    server.emit(
      "task",
      taskEnd("task-repair", "content:repair", null, {
        kind: "io",
        message: "disk full",
        code: null,
        auth_code: null,
        path: null,
      }),
    );
    await page.getByText("Repairing files failed").waitFor();
    expect(await repair.isDisabled()).toBe(false);
    expect(await page.getByText("Files repaired").count()).toBe(0);

    await repair.click();
    await until(() => argsOf(server, "content_repair").length === 2, "second repair");
    server.emit("task", taskEnd("task-repair", "content:repair", { repaired: ["Sodium"] }));
    await page.getByText("Files repaired").waitFor();

    refuse = true;
    await repair.click();
    await page.getByText("Action failed").waitFor();
    await page.getByText("Another change is running for this instance.").waitFor();
  });
});

describe("labels from what is installed", () => {
  // Both instances ask for the stack; only the lock says whether it came.
  const asked = { loader: "fabric", perf_profiles: ["base"], state: { status: "ready" } };
  interface Case {
    what: string;
    minecraft: string;
    items: unknown[];
    badge: boolean;
    fact: string;
    renderer: string;
    offer: "add" | "none" | null;
  }
  it.each<Case>([
    {
      what: "a stack that resolved to nothing on a version without one",
      minecraft: "1.21.1",
      items: [],
      badge: false,
      fact: "No performance stack",
      renderer: "Vanilla",
      offer: "none",
    },
    {
      what: "an installed stack",
      minecraft: "1.21.11",
      items: [STACK_SODIUM],
      badge: true,
      fact: "Performance stack on",
      renderer: "Sodium",
      offer: null,
    },
  ])("$what: badge, stack fact, renderer and offer follow the lock", async ({ minecraft, items, ...want }) => {
    const instances = [{ id: "alpha", name: "Alpha", minecraft, ...asked }];
    const { page } = await openOverview((srv) => {
      srv.handlers.set("bootstrap", () => bootstrapRecord({ instances, targets: TARGETS }));
      srv.handlers.set("content_view", () => ({ lock: { items } }));
    });
    const why = page.getByText(`No verified performance stack for Minecraft ${minecraft}.`);
    // Either answer has come once its mark shows: the reason without a stack, the fact with one.
    await (want.offer === "none" ? why : page.locator(".instance-fact-sub", { hasText: want.fact })).waitFor();
    expect(await page.locator(".instance-fact-sub", { hasText: want.fact }).count()).toBe(1);
    const badge = page.locator(".banner-badges .badge", { hasText: "Optimized" });
    if (want.badge) await badge.waitFor();
    else expect(await badge.count()).toBe(0);
    expect(await page.getByRole("button", { name: "Add Kavro performance" }).count()).toBe(0);
    expect(await why.count()).toBe(want.offer === "none" ? 1 : 0);

    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.locator(".fact", { hasText: "Renderer" }).locator(".fact-value", { hasText: want.renderer }).waitFor();
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const stat = page.locator(".hero-stat", { hasText: "Renderer" });
    await stat.locator(".hero-stat-value", { hasText: want.renderer }).waitFor();
  });
});

describe("performance stack preview", () => {
  const preview = {
    added: ["Lithium", "FerriteCore", "Entity Culling"],
    skipped: [{ title: "Sodium", reason: "already installed" }],
  };

  it("is offered only to a Fabric instance whose installed content lacks the stack", async () => {
    const instances = [
      { id: "alpha", name: "Alpha", minecraft: "1.21.11", loader: "fabric", perf_profiles: ["base"] },
      { id: "tuned", name: "Tuned", minecraft: "1.21.11", loader: "fabric", perf_profiles: ["base"] },
      { id: "beta", name: "Beta Survival", minecraft: "1.21.11", loader: "vanilla", perf_profiles: [] },
    ];
    const { page } = await openOverview((srv) => {
      srv.handlers.set("bootstrap", () => bootstrapRecord({ instances, targets: TARGETS }));
      srv.handlers.set("content_view", (a) => ({ lock: { items: a.id === "tuned" ? [STACK_SODIUM] : [] } }));
    });
    const offer = page.getByRole("button", { name: "Add Kavro performance" });
    await offer.waitFor();
    for (const name of ["Tuned", "Beta Survival"]) {
      await page.locator(".library-item", { hasText: name }).click();
      await page.locator(".banner-name", { hasText: name }).waitFor();
      await page.locator(".instance-facts").waitFor();
      expect(await offer.count(), name).toBe(0);
    }
  });

  it("without a companion jar for the version, neither promises nor asks for the companion", async () => {
    const { page, server } = await openOverview((srv) => {
      srv.handlers.set("bootstrap", () => bootstrapRecord({ companions: ["1.20.1"], targets: TARGETS }));
      srv.handlers.set("performance_stack_preview", () => preview);
      srv.handlers.set("instance_update", (a) => a.instance);
      srv.handlers.set("instance_install", () => "task-install");
    });
    await page.getByRole("button", { name: "Add Kavro performance" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Kavro performance" });
    expect(await dialog.locator("p.small").textContent()).toBe("You can review details on the Performance page.");
    await dialog.getByRole("button", { name: "Install 3 mod(s)" }).click();
    await until(() => argsOf(server, "instance_install").length === 1, "install");
    expect(argsOf(server, "instance_update")).toEqual([
      { instance: expect.objectContaining({ id: "alpha", perf_profiles: ["base"], companion: false }) },
    ]);
  });

  it("previews what is added and skipped, installs the stack with the companion, and keeps the dialog on a refused save", async () => {
    let refuseUpdate = true;
    const { page, server } = await openOverview((srv) => {
      srv.handlers.set("bootstrap", () => bootstrapRecord({ companions: ["1.21.11"], targets: TARGETS }));
      srv.handlers.set("performance_stack_preview", () => preview);
      srv.handlers.set("instance_update", (a) => {
        if (refuseUpdate) throw refusal("disk full");
        return a.instance;
      });
      srv.handlers.set("instance_install", () => "task-install");
    });
    await page.getByRole("button", { name: "Add Kavro performance" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Kavro performance" });
    await dialog
      .getByText("Checked against what this instance already has. The pack's own configuration is not changed.")
      .waitFor();
    expect(await dialog.locator(".stack-preview li").allTextContents()).toEqual([
      "add Lithium",
      "add FerriteCore",
      "add Entity Culling",
      "skip Sodium · already installed",
    ]);
    expect(await dialog.locator("p.small").textContent()).toBe(
      "Also adds the Kavro companion mod. You can review details on the Performance page.",
    );
    await shot(page, "overview-stack-preview-default");

    // A refused save is not reported and leaves the dialog for another try.
    await dialog.getByRole("button", { name: "Install 3 mod(s)" }).click();
    await until(() => argsOf(server, "instance_update").length === 1, "first save");
    await dialog.getByRole("button", { name: "Install 3 mod(s)" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Install 3 mod(s)" }).isEnabled()).toBe(true);
    expect(await page.locator(".toast").count()).toBe(0);
    expect(argsOf(server, "instance_install")).toEqual([]);

    refuseUpdate = false;
    await dialog.getByRole("button", { name: "Install 3 mod(s)" }).click();
    await dialog.waitFor({ state: "detached" });
    await until(() => argsOf(server, "instance_install").length === 1, "install");
    expect(argsOf(server, "instance_update")[1]).toEqual({
      instance: expect.objectContaining({ id: "alpha", perf_profiles: ["base"], companion: true }),
    });
    expect(argsOf(server, "instance_install")).toEqual([{ id: "alpha" }]);
    server.emit("task", taskEnd("task-install", "install"));
    await page.getByText("Kavro performance additions installed").waitFor();
  });

  it("with nothing to add the install is disabled; the Performance link switches pages; a refused preview is reported", async () => {
    let answer: unknown = { added: [], skipped: [{ title: "Sodium", reason: "unavailable: no build" }] };
    const { page } = await openOverview(
      (srv) =>
        srv.handlers.set("performance_stack_preview", () => {
          if (!answer) throw refusal("No verified performance stack for Minecraft 1.21.11");
          return answer;
        }),
      MIN_SIZE,
    );
    await page.getByRole("button", { name: "Add Kavro performance" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Kavro performance" });
    expect(await dialog.getByRole("button", { name: "Install 0 mod(s)" }).isDisabled()).toBe(true);
    await shot(page, "overview-stack-preview-min");
    await dialog.getByRole("button", { name: "Performance", exact: true }).click();
    await page.locator('[data-view="performance"]').waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);

    answer = null;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("button", { name: "Add Kavro performance" }).click();
    await page.getByText("Performance stack unavailable").waitFor();
    await page.getByText("No verified performance stack for Minecraft 1.21.11").waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
  });
});

describe("manual downloads", () => {
  const pending = [
    {
      title: "Goblin Traders",
      file_name: "goblintraders-fabric-1.20.1-1.9.3.jar",
      size: 312370,
      page_url: "https://www.curseforge.com/minecraft/mc-mods/goblin-traders/files/4802504",
      file_id: "4802504",
      project_id: "667389",
      sha1: "ab",
    },
    {
      title: "Framework",
      file_name: "framework-fabric.jar",
      size: 0,
      page_url: "https://www.curseforge.com/minecraft/mc-mods/framework/files/4802505",
      file_id: "4802505",
      project_id: "667391",
      sha1: "cd",
    },
  ];
  const instances = [
    {
      id: "alpha",
      name: "Traders",
      minecraft: "1.20.1",
      loader: "fabric",
      perf_profiles: [],
      state: { status: "incomplete", reason: "2 file(s) must be downloaded manually from CurseForge" },
      pending_manual: pending,
    },
  ];

  it("lists each file with its page and size, and imports the picked file; cancelling picks nothing", async () => {
    let picked: string | null = null;
    let refuse = false;
    const { page, server } = await openOverview((srv) => {
      srv.handlers.set("bootstrap", () => bootstrapRecord({ instances }));
      srv.handlers.set("shell.file_dialog", () => picked);
      srv.handlers.set("content_import_manual", () => {
        if (refuse) throw refusal("Another change is running for this instance.");
        return "task-manual";
      });
    });
    const card = page.locator(".manual-card");
    await card.getByRole("heading", { name: "Manual downloads required" }).waitFor();
    await card
      .getByText(
        "These authors do not allow third-party launchers to download their files. Download each file from CurseForge, then select it here; Kavro verifies the SHA-1 before using it.",
      )
      .waitFor();
    expect(await card.locator(".manual-row .title").allTextContents()).toEqual(["Goblin Traders", "Framework"]);
    expect(await card.locator(".manual-row .subtitle").allTextContents()).toEqual([
      "goblintraders-fabric-1.20.1-1.9.3.jar · 305 KB",
      "framework-fabric.jar",
    ]);
    await shot(page, "overview-manual-default");

    const goblin = card.locator(".manual-row", { hasText: "Goblin Traders" });
    await goblin.getByRole("button", { name: "Open file page" }).click();
    await until(() => argsOf(server, "shell.open_url").length === 1, "file page");
    expect(argsOf(server, "shell.open_url")).toEqual([{ url: pending[0]!.page_url }]);

    // Cancelling the file dialog sends nothing.
    await goblin.getByRole("button", { name: "Select downloaded file" }).click();
    await until(() => argsOf(server, "shell.file_dialog").length === 1, "file dialog");
    expect(argsOf(server, "shell.file_dialog")).toEqual([
      { multiple: false, filters: [{ name: "goblintraders-fabric-1.20.1-1.9.3.jar", extensions: ["jar", "zip"] }] },
    ]);

    picked = "/home/player/Downloads/goblintraders-fabric-1.20.1-1.9.3.jar";
    await goblin.getByRole("button", { name: "Select downloaded file" }).click();
    await until(() => argsOf(server, "content_import_manual").length === 1, "import");
    expect(argsOf(server, "content_import_manual")).toEqual([{ id: "alpha", file: picked }]);
    server.emit("task", taskEnd("task-manual", "content:manual", { title: "Goblin Traders" }));
    await page.getByText("Goblin Traders verified and installed").waitFor();

    refuse = true;
    await card
      .locator(".manual-row", { hasText: "Framework" })
      .getByRole("button", { name: "Select downloaded file" })
      .click();
    await page.getByText("File did not match").waitFor();
    await page.getByText("Another change is running for this instance.").waitFor();
    expect(argsOf(server, "shell.file_dialog")).toHaveLength(3);
  });

  it("a picked file that fails verification is reported once by the task, with no success", async () => {
    const { page, server } = await openOverview((srv) => {
      srv.handlers.set("bootstrap", () => bootstrapRecord({ instances }));
      srv.handlers.set("shell.file_dialog", () => "/d/wrong.jar");
      srv.handlers.set("content_import_manual", () => "task-manual");
    }, MIN_SIZE);
    await page.locator(".manual-card").waitFor();
    await shot(page, "overview-manual-min");
    await page.getByRole("button", { name: "Select downloaded file" }).first().click();
    await until(() => argsOf(server, "content_import_manual").length === 1, "import");
    server.emit(
      "task",
      taskEnd("task-manual", "content:manual", null, {
        kind: "integrity",
        message: "file /d/wrong.jar failed verification (expected ab or cd, got ef)",
        code: null,
        auth_code: null,
        path: "/d/wrong.jar",
      }),
    );
    await page.getByText("Importing manual download failed").waitFor();
    expect(await page.locator(".toast").count()).toBe(1);
    expect(await page.getByText("verified and installed").count()).toBe(0);
  });
});

describe("resource packs", () => {
  it("with none installed, the tab says where packs come from", async () => {
    const { page } = await openOverview((srv) =>
      srv.handlers.set("packs_view", () => ({
        resourcepacks: [],
        shaderpacks: [],
        shaders_enabled: false,
        iris_installed: true,
      })),
    );
    await page.getByRole("tab", { name: "Packs & Shaders" }).click();
    await page.getByText("No resource packs").waitFor();
    await page.getByText("Browse Modrinth and CurseForge, or drop .zip files onto the window.").waitFor();
  });
});

describe("duplicate", () => {
  it("a refused copy is said with its reason", async () => {
    const { page, server } = await openOverview((srv) =>
      srv.handlers.set("instance_duplicate", () => {
        throw refusal("Close Minecraft first.");
      }),
    );
    await page.getByRole("button", { name: "Duplicate" }).click();
    await page.locator(".toast", { hasText: "Could not duplicate" }).getByText("Close Minecraft first.").waitFor();
    expect(argsOf(server, "instance_duplicate")).toEqual([{ id: "alpha", name: "Alpha copy" }]);
  });
});
