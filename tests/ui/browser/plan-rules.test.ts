// Rules of the plan review dialog and the plan-driven content actions that need answers the real core cannot be
// made to give on demand: conflicts, refused applies, blocked downloads, re-plans. The mock bridge scripts the
// answers; plan.test.ts walks the same dialog against the real core.
import { afterEach, describe, expect, it } from "vitest";
import { BridgeError } from "./mock-server";
import { settledShot } from "./driver";
import { argsOf, expectCleanPage, lockItem, MIN_SIZE, openSession, until, type Session } from "./harness";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const SODIUM = lockItem();
const IRIS = lockItem({
  project_id: "YL57xq9U",
  slug: "iris",
  title: "Iris",
  file_name: "iris.jar",
  sha1: "bb22",
});
const HELPER = lockItem({
  project_id: "helper",
  slug: "helper",
  title: "Kavro Helper",
  file_name: "helper.jar",
  sha1: "cc33",
  origin: "companion",
});

function plan(over: Record<string, unknown> = {}) {
  return {
    target: { items: [SODIUM, IRIS, HELPER] },
    changes: [],
    optional: [],
    conflicts: [],
    warnings: [],
    manual: [],
    download_bytes: 0,
    ...over,
  };
}

function contentView(items: unknown[], issues: unknown[] = []) {
  return {
    lock: { items },
    untracked: [],
    issues,
    history: [],
    pending_journal: false,
  };
}

function taskEnd(id: string, reason: string, result: unknown, error: unknown = null) {
  return {
    id,
    kind: `content:${reason}:done`,
    instance: "alpha",
    progress: null,
    error,
    result,
  };
}

async function openMods(setup: (srv: Session["server"]) => void, size?: { width: number; height: number }) {
  s = await openSession({ size, setup });
  await s.page.locator('.rail-btn[aria-label="Mods"]').click();
  await s.page.locator('[data-item="modrinth:AANobbMI"]').waitFor();
  return s.page;
}

const blocked = (message: string) =>
  new BridgeError({
    kind: "provider",
    message,
    code: "distribution_blocked",
    auth_code: null,
    path: null,
  });

describe("plan review from the content tab", () => {
  it("an update check counts updates; Update all applies, closes at once and toasts when the task ends", async () => {
    const newer = lockItem({
      sha1: "aa99",
      version_name: "0.7.0",
      file_name: "sodium-0.7.0.jar",
    });
    const pinnedIris = { ...IRIS, pinned: true };
    const update = plan({
      target: { items: [newer, { ...pinnedIris, sha1: "bb99" }, HELPER] },
      changes: [
        {
          action: "replace",
          title: "Sodium",
          from: "",
          to: "0.7.0",
          old_file: "sodium-0.6.0.jar",
        },
        {
          action: "replace",
          title: "Iris",
          from: "1.7",
          to: "1.8",
          old_file: "iris.jar",
        },
      ],
      // The tab's plans offer no optional switches.
      optional: [{ project_id: "extra", title: "Sodium Extra", wanted_by: "Sodium" }],
      // The digest of the lock the plan was made from goes back with the apply.
      base: "lock-1",
    });
    const page = await openMods((srv) => {
      srv.handlers.set("content_view", () => contentView([SODIUM, pinnedIris, HELPER]));
      srv.handlers.set("plan_update", () => update);
      srv.handlers.set("content_apply", () => "task-apply");
    });
    const srv = s!.server;
    const figures = page.locator(".content-figure");
    expect(await figures.nth(2).textContent()).toBe("-Not checked");
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.locator(".toast-title", { hasText: "2 updates available" }).waitFor();
    expect(argsOf(srv, "plan_update")).toEqual([{ id: "alpha", keys: null }]);
    expect(await figures.nth(2).textContent()).toBe("2Updates");
    // The pinned item counts but offers no button of its own; the companion cannot be removed.
    expect(await page.locator('[data-item="modrinth:AANobbMI"]').getByRole("button", { name: "Update" }).count()).toBe(
      1,
    );
    expect(await page.locator('[data-item="modrinth:YL57xq9U"]').getByRole("button", { name: "Update" }).count()).toBe(
      0,
    );
    await page.locator('[data-item="modrinth:helper"]').getByRole("button", { name: "More" }).click();
    expect(await page.getByRole("menuitem", { name: "Remove" }).isDisabled()).toBe(true);
    await page.locator('[data-item="modrinth:helper"]').getByRole("button", { name: "More" }).click();
    await page.getByRole("button", { name: "Updates", exact: true }).click();
    expect(await page.locator(".content-row .title").allTextContents()).toEqual(["Iris", "Sodium"]);

    await page.getByRole("button", { name: "Update all (2)" }).click();
    const dialog = page.getByRole("dialog", { name: "Update all" });
    await dialog.getByText("? → 0.7.0 · replaces sodium-0.6.0.jar").waitFor();
    expect(await dialog.locator(".plan-size").textContent()).toBe("No downloads needed");
    expect(await dialog.getByText("Optional dependencies").count()).toBe(0);
    expect(await dialog.getByRole("switch").count()).toBe(0);
    await dialog.getByRole("button", { name: "Apply 2 changes" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(argsOf(srv, "content_apply")).toEqual([
      { id: "alpha", target: update.target, reason: "update", base: "lock-1" },
    ]);
    expect(await page.locator(".toast-title", { hasText: "Content updated" }).count()).toBe(0);

    const views = argsOf(srv, "content_view").length;
    srv.emit(
      "task",
      taskEnd("task-apply", "update", {
        added: [],
        replaced: ["Sodium", "Iris"],
      }),
    );
    await page.locator(".toast", { hasText: "Content updated" }).getByText("0 added · 2 updated · 0 removed").waitFor();
    // Applied: the check is spent and the tab reads the content again.
    await page.waitForFunction(() => document.querySelectorAll(".content-figure")[2]?.textContent === "-Not checked");
    await until(() => argsOf(srv, "content_view").length > views, "the reload");
  });

  it("Update all asks for the plan again once the content changed after the check", async () => {
    let items = [SODIUM, IRIS];
    const newer = lockItem({
      sha1: "aa99",
      version_name: "0.7.0",
      file_name: "sodium-0.7.0.jar",
    });
    const replace = {
      action: "replace",
      title: "Sodium",
      from: "0.6.0",
      to: "0.7.0",
      old_file: "sodium-0.6.0.jar",
    };
    const page = await openMods((srv) => {
      srv.handlers.set("content_view", () => contentView(items));
      // Each answer is made from the lock as it is when asked.
      srv.handlers.set("plan_update", () => plan({ target: { items: [newer, items[1]] }, changes: [replace] }));
      srv.handlers.set("content_toggle", () => "task-toggle");
      srv.handlers.set("content_apply", () => "task-apply");
    });
    const srv = s!.server;
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.locator(".toast-title", { hasText: "1 update available" }).waitFor();
    // Iris is turned off after the check: the checked target would turn it on again.
    await page.locator('[data-item="modrinth:YL57xq9U"]').getByRole("switch").click();
    items = [SODIUM, { ...IRIS, enabled: false }];
    srv.emit("task", taskEnd("task-toggle", "toggle", null));
    await page.locator('[data-item="modrinth:YL57xq9U"].off').waitFor();
    await page.getByRole("button", { name: "Update all (1)" }).click();
    const dialog = page.getByRole("dialog", { name: "Update all" });
    await dialog.getByRole("button", { name: "Apply 1 change" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(argsOf(srv, "plan_update")).toEqual([
      { id: "alpha", keys: null },
      { id: "alpha", keys: null },
    ]);
    expect(argsOf(srv, "content_apply")).toEqual([
      {
        id: "alpha",
        target: { items: [newer, { ...IRIS, enabled: false }] },
        reason: "update",
        base: null,
      },
    ]);
  });

  it("an empty fix plan cannot be applied; a check that finds nothing hides Update all and ends with the instance", async () => {
    const issues = [
      {
        type: "missing_dependency",
        item: "Iris",
        dependency: "sodium",
        requirement: ">=0.6",
      },
      { type: "needs_review", item: "Odd", reason: "unknown file" },
    ];
    const page = await openMods((srv) => {
      srv.handlers.set("content_view", () => contentView([SODIUM, IRIS], issues));
      srv.handlers.set("plan_fix", () => plan());
      srv.handlers.set("plan_update", () => plan());
    });
    await page.getByText("2 problems could stop Minecraft from starting.").waitFor();
    await page.getByRole("button", { name: "Fix automatically" }).click();
    const dialog = page.getByRole("dialog", { name: "Fix problems" });
    await dialog.getByText("Everything is already up to date.").waitFor();
    expect(await dialog.locator(".plan-size").textContent()).toBe("");
    expect(await dialog.getByRole("button", { name: "Nothing to change" }).isDisabled()).toBe(true);
    expect(argsOf(s!.server, "plan_fix")).toEqual([{ id: "alpha" }]);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.locator(".toast-title", { hasText: "Everything is up to date" }).waitFor();
    expect(await page.locator(".content-figure").nth(2).textContent()).toBe("0Updates");
    expect(await page.getByRole("button", { name: /Update all/ }).count()).toBe(0);
    // The check belongs to its instance: another one starts unchecked, and so does the first one again.
    await page.getByRole("combobox", { name: "Instance" }).selectOption("beta");
    await page.waitForFunction(() => document.querySelectorAll(".content-figure")[2]?.textContent === "-Not checked");
    await page.getByRole("combobox", { name: "Instance" }).selectOption("alpha");
    await until(() => argsOf(s!.server, "content_view").at(-1)?.id === "alpha", "the first instance again");
    expect(await page.locator(".content-figure").nth(2).textContent()).toBe("-Not checked");
  });

  it("a refused apply keeps the dialog open; a blocked download ends with two toasts", async () => {
    let refuse = true;
    const removal = plan({
      target: { items: [IRIS, HELPER] },
      changes: [{ action: "remove", title: "Sodium", file: "sodium-0.6.0.jar" }],
    });
    const page = await openMods((srv) => {
      srv.handlers.set("content_view", () => contentView([SODIUM, IRIS, HELPER]));
      srv.handlers.set("plan_remove", () => removal);
      srv.handlers.set("content_apply", () => {
        if (refuse)
          throw new BridgeError({
            kind: "busy",
            message: "Alpha is busy",
            code: null,
            auth_code: null,
            path: null,
          });
        return "task-remove";
      });
    });
    const srv = s!.server;
    await page.locator('[data-item="modrinth:AANobbMI"]').getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Remove" }).click();
    const dialog = page.getByRole("dialog", { name: "Remove Sodium" });
    await dialog.getByText("sodium-0.6.0.jar").waitFor();
    // The dialog shows the plan's answer, so the request has been recorded by now.
    expect(argsOf(srv, "plan_remove")).toEqual([{ id: "alpha", key: "modrinth:AANobbMI", prune: true }]);
    const apply = dialog.getByRole("button", { name: "Apply 1 change" });
    await apply.click();
    await page.locator(".toast", { hasText: "Could not apply changes" }).getByText("Alpha is busy").waitFor();
    await page.waitForFunction(() => !document.querySelector(".plan-dialog .btn-primary")?.hasAttribute("disabled"));
    expect(await dialog.isVisible()).toBe(true);

    refuse = false;
    await apply.click();
    await dialog.waitFor({ state: "detached" });
    expect(argsOf(srv, "content_apply").at(-1)).toEqual({
      id: "alpha",
      target: removal.target,
      reason: "remove",
      base: null,
    });
    srv.emit(
      "task",
      taskEnd("task-remove", "remove", null, {
        kind: "provider",
        message: "Sodium may not be downloaded by the launcher",
        code: "distribution_blocked",
      }),
    );
    await page.locator(".toast", { hasText: "Manual download required" }).waitFor();
    // The page's own failed-task toast and the dialog's.
    const titles = (await page.locator(".toast-title").allTextContents()).filter(
      (t) => t !== "Could not apply changes",
    );
    expect(titles.sort()).toEqual(["Manual download required", "Removing content failed"]);
    expect(
      await page.locator(".toast", { hasText: "Manual download required" }).locator(".toast-detail").textContent(),
    ).toBe("Sodium may not be downloaded by the launcher");
    expect(await page.locator(".toast-title", { hasText: "Content updated" }).count()).toBe(0);
  });
});

describe("plan review from the project dialog", () => {
  // Every part of the dialog at once: a conflict, a warning, a hand download, each kind of change, optional entries.
  const FULL = plan({
    changes: [
      {
        action: "add",
        title: "Fabric API",
        version: "0.100.0",
        file: "fabric-api.jar",
        reason: "required dependency",
      },
      {
        action: "add",
        title: "Project 1",
        version: "2.0",
        file: "project-1.jar",
        reason: "requested",
      },
      {
        action: "replace",
        title: "Iris",
        from: "1.7",
        to: "1.8",
        old_file: "iris-1.7.jar",
      },
      { action: "remove", title: "OptiFabric", file: "optifabric.jar" },
      { action: "enable", title: "Zoom" },
    ],
    optional: [
      { project_id: "opt-a", title: "Mod Menu", wanted_by: "Project 1" },
      { project_id: "opt-b", title: "Cloth Config", wanted_by: "Project 1" },
    ],
    conflicts: ["Project 1 is incompatible with OptiFabric."],
    warnings: ["Project 1 has no build for 1.21.11; the closest is used."],
    manual: [
      {
        title: "JEI",
        file_name: "jei-19.jar",
        page_url: "https://www.curseforge.com/minecraft/mc-mods/jei/files/1",
      },
      // The catalogue gave no page: nothing to open.
      { title: "Mystery", file_name: "mystery.jar", page_url: "" },
    ],
    download_bytes: 3 * 1048576,
  });

  // What the search hit and the project record share.
  const PROJECT = {
    provider: "modrinth",
    kind: "mod",
    project_id: "p1",
    slug: "project-1",
    title: "Project 1",
    description: "One project",
    icon_url: null,
    gallery: [],
    downloads: 10,
    game_versions: ["1.21.11"],
    loaders: ["fabric"],
    project_url: "https://modrinth.com/mod/project-1",
  };

  async function openProject(size?: { width: number; height: number }, replan?: (optional: string[]) => unknown) {
    s = await openSession({
      size,
      setup: (srv) => {
        srv.handlers.set("categories", () => []);
        srv.handlers.set("search", () => ({
          hits: [{ ...PROJECT, author: "someone", categories: [] }],
          total: 1,
          offset: 0,
          limit: 20,
          errors: [],
        }));
        srv.handlers.set("project", () => ({
          ...PROJECT,
          body: "Words",
          body_format: "markdown",
          authors: ["someone"],
          license: null,
          source_url: null,
          issues_url: null,
          distribution_allowed: true,
        }));
        srv.handlers.set("project_versions", () => []);
        srv.handlers.set("plan_install", (a) => (replan ? replan(a.optional as string[]) : FULL));
      },
    });
    const page = s.page;
    await page.locator('.rail-btn[aria-label="Discover"]').click();
    await page.locator('[data-hit="modrinth:p1"]').click();
    await page.getByRole("dialog", { name: "Project 1" }).getByRole("button", { name: "Install to Alpha" }).click();
    return page.getByRole("dialog", { name: "Install Project 1" });
  }

  it("shows every part of a plan and refuses to apply a blocked one", async () => {
    const dialog = await openProject();
    const page = s!.page;
    await dialog.getByText("Project 1 is incompatible with OptiFabric.").waitFor();
    expect(await dialog.locator(".callout.error").count()).toBe(1);
    expect(await dialog.locator(".callout.warn").count()).toBe(2);
    expect(await dialog.locator(".change").allTextContents()).toEqual([
      "addFabric API 0.100.0 · fabric-api.jar · required dependency",
      "addProject 1 2.0 · project-1.jar · requested",
      "replaceIris 1.7 → 1.8 · replaces iris-1.7.jar",
      "removeOptiFabric optifabric.jar",
      "enableZoom",
    ]);
    expect(await dialog.locator(".plan-optional-row").allTextContents()).toEqual([
      "Mod Menu · suggested by Project 1",
      "Cloth Config · suggested by Project 1",
    ]);
    expect(await dialog.locator(".plan-size").textContent()).toBe("3.0 MB to download");
    expect(await dialog.getByRole("button", { name: "Apply 5 changes" }).isDisabled()).toBe(true);
    await dialog.getByText("JEI · jei-19.jar").waitFor();
    const pages = dialog.getByRole("button", { name: "Open file page" });
    expect(await pages.nth(1).isDisabled()).toBe(true);
    await pages.first().click();
    await until(() => argsOf(s!.server, "shell.open_url").length === 1, "the file page");
    expect(argsOf(s!.server, "shell.open_url")).toEqual([
      { url: "https://www.curseforge.com/minecraft/mc-mods/jei/files/1" },
    ]);
    expect(argsOf(s!.server, "plan_install")).toEqual([
      {
        id: "alpha",
        requests: [
          {
            provider: "modrinth",
            project_id: "p1",
            version_id: null,
            kind: "mod",
          },
        ],
        optional: [],
      },
    ]);
    await settledShot(page, "plan-dialog-default");
    // Escape closes the plan alone and gives the focus back to the button that opened it; the next one the project.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    const project = page.getByRole("dialog", { name: "Project 1" });
    expect(await project.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe("Install to Alpha");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelectorAll('[role="dialog"]').length === 0);
    expect(argsOf(s!.server, "content_apply")).toEqual([]);
  });

  it("fits the smallest window", async () => {
    const dialog = await openProject(MIN_SIZE);
    await dialog.getByText("Project 1 is incompatible with OptiFabric.").waitFor();
    const box = await dialog.boundingBox();
    expect(box!.width).toBeLessThanOrEqual(MIN_SIZE.width - 48);
    expect(box!.height).toBeLessThanOrEqual(MIN_SIZE.height - 80);
    await settledShot(s!.page, "plan-dialog-min");
  });

  it("re-plans on every switch; only the newest choice's plan is shown and a failed re-plan says nothing", async () => {
    const answers: Array<(v: unknown) => void> = [];
    const dialog = await openProject(undefined, (optional) => {
      const answer = plan({
        changes: [
          {
            action: "add",
            title: `Chosen: ${optional.join(",") || "none"}`,
            version: "1",
            file: "f.jar",
            reason: "requested",
          },
        ],
        optional: FULL.optional,
      });
      if (optional.length === 0) return answer;
      if (optional.join() === "opt-b,opt-a") throw new Error("catalogue down");
      return new Promise((r) => answers.push(() => r(answer)));
    });
    const srv = s!.server;
    await dialog.getByText("Chosen: none").waitFor();
    const a = dialog.getByRole("switch", { name: "Add Mod Menu" });
    const b = dialog.getByRole("switch", { name: "Add Cloth Config" });
    await a.click();
    await b.click();
    await a.click();
    await until(() => answers.length === 3, "three re-plans");
    expect(argsOf(srv, "plan_install").map((x) => x.optional)).toEqual([[], ["opt-a"], ["opt-a", "opt-b"], ["opt-b"]]);
    // The switches follow the choice, not the plans still on their way.
    expect(await a.getAttribute("aria-checked")).toBe("false");
    expect(await b.getAttribute("aria-checked")).toBe("true");
    // Answers arrive out of order: only the newest choice's plan is shown, so what is applied is what the
    // switches say; older answers arriving later are dropped.
    answers[0]!(null);
    await s!.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await dialog.locator(".change-title").allTextContents()).toEqual(["Chosen: none"]);
    answers[2]!(null);
    await dialog.getByText("Chosen: opt-b").waitFor();
    answers[1]!(null);
    await s!.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await dialog.locator(".change-title").allTextContents()).toEqual(["Chosen: opt-b"]);
    expect(await dialog.getByRole("button", { name: "Apply 1 change" }).isEnabled()).toBe(true);
    // A failed re-plan keeps the plan shown and says nothing.
    await a.click();
    await until(() => argsOf(srv, "plan_install").length === 5, "the failing re-plan");
    await s!.page.waitForFunction(() => true);
    await dialog.getByText("Chosen: opt-b").waitFor();
    expect(await s!.page.locator(".toast").count()).toBe(0);

    // A re-plan still on its way when the review closes never lands on the next install's plan.
    await b.click();
    await until(() => answers.length === 4, "the re-plan left behind");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await s!.page.getByRole("dialog", { name: "Project 1" }).getByRole("button", { name: "Install to Alpha" }).click();
    await dialog.getByText("Chosen: none").waitFor();
    const landed = s!.page.waitForResponse((r) => r.request().postData()?.includes('"optional":["opt-a"]') ?? false);
    answers[3]!(null);
    await landed;
    await s!.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await dialog.locator(".change-title").allTextContents()).toEqual(["Chosen: none"]);
  });
});

describe("an interrupted change", () => {
  it("Discard that the core refuses says why and keeps the callout", async () => {
    const refusal = "Sodium can't be put back: no copy of sodium-0.6.0.jar is left.";
    const page = await openMods((srv) => {
      srv.handlers.set("content_view", () => ({
        ...contentView([SODIUM]),
        pending_journal: true,
      }));
      srv.handlers.set("content_discard_journal", () => {
        throw new BridgeError({
          kind: "conflict",
          message: refusal,
          code: null,
          auth_code: null,
          path: null,
        });
      });
    });
    await page.getByRole("button", { name: "Discard", exact: true }).click();
    await page
      .locator(".toast-title", {
        hasText: "Could not discard the interrupted change",
      })
      .waitFor();
    await page.getByText(refusal).waitFor();
    expect(argsOf(s!.server, "content_discard_journal")).toEqual([{ id: "alpha" }]);
    expect(await page.getByText("A previous change was interrupted.", { exact: false }).count()).toBe(1);
  });
});
