// While a task of an instance runs, the buttons whose command the core would refuse ("This instance is busy…")
// are disabled with a tooltip saying why; another instance's stay enabled. Scripted answers and task events.
import { afterEach, describe, expect, it } from "vitest";
import { argsOf, expectCleanPage, lockItem, openSession, until, type Session } from "./harness";

const BUSY = "This instance is busy with another task. Try again when it has finished.";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const progressOf = (instance: string) => ({
  id: "task-install",
  kind: "install",
  instance,
  progress: {
    task: "task-install",
    stage: "download",
    message: "Downloading",
    done_bytes: 0,
    total_bytes: 0,
    done_items: 1,
    total_items: 4,
    finished: false,
  },
  error: null,
  result: null,
});

const OVERVIEW_BUTTONS = ["Install", "Repair content", "Duplicate", "Delete"];

describe("buttons of a busy instance", () => {
  it("are disabled with the reason while its task runs, stay enabled on another instance and come back when it ends", async () => {
    s = await openSession({});
    const { page, server } = s;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.locator(".instance-facts").waitFor();
    server.emit("task", progressOf("alpha"));
    await page.locator(".overview .progress").waitFor();
    const button = (name: string) => page.locator(".detail-body").getByRole("button", { name, exact: true });
    for (const name of OVERVIEW_BUTTONS) {
      expect(await button(name).isDisabled(), name).toBe(true);
      expect(await button(name).getAttribute("title"), name).toBe(BUSY);
    }
    const play = page.locator(".play-banner");
    expect(await play.isDisabled()).toBe(true);
    expect(await play.getAttribute("title")).toBe(BUSY);

    await page.getByRole("tab", { name: "Settings" }).click();
    const save = page.getByRole("button", { name: "Save changes" });
    await save.waitFor();
    expect(await save.isDisabled()).toBe(true);
    expect(await save.getAttribute("title")).toBe(BUSY);

    await page.locator(".library-item", { hasText: "Beta Survival" }).click();
    await page.locator(".banner-name", { hasText: "Beta Survival" }).waitFor();
    expect(await save.isEnabled()).toBe(true);
    expect(await save.getAttribute("title")).toBeNull();
    await page.getByRole("tab", { name: "Overview" }).click();
    await page.locator(".instance-facts").waitFor();
    for (const name of OVERVIEW_BUTTONS) {
      expect(await button(name).isEnabled(), name).toBe(true);
      expect(await button(name).getAttribute("title"), name).toBeNull();
    }

    await page.locator(".library-item", { hasText: "Alpha" }).click();
    await page.locator(".banner-name", { hasText: "Alpha" }).waitFor();
    server.emit("task", {
      ...progressOf("alpha"),
      kind: "install:done",
      progress: null,
    });
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".overview button")].some(
        (b) => b.textContent === "Duplicate" && !(b as HTMLButtonElement).disabled,
      ),
    );
    for (const name of OVERVIEW_BUTTONS) expect(await button(name).isEnabled(), name).toBe(true);
  });
});

const SODIUM = lockItem();

describe("content of a busy instance", () => {
  it("keeps its switches, imports, verification and a reviewed plan's Apply disabled until the task ends", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("content_view", () => ({
          lock: { items: [SODIUM] },
          untracked: [],
          issues: [],
          history: [],
          pending_journal: false,
        }));
        srv.handlers.set("plan_remove", () => ({
          target: { items: [] },
          changes: [
            {
              action: "remove",
              title: "Sodium",
              from: "0.6.0",
              to: "",
              old_file: "sodium-0.6.0.jar",
            },
          ],
          optional: [],
          conflicts: [],
          warnings: [],
          manual: [],
          download_bytes: 0,
          base: "lock-1",
        }));
      },
    });
    const { page, server } = s;
    await page.locator('.rail-btn[aria-label="Mods"]').click();
    const row = page.locator('[data-item="modrinth:AANobbMI"]');
    await row.waitFor();
    // The review opens before the task starts; its Apply follows the task.
    await row.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Remove" }).click();
    await until(() => argsOf(server, "plan_remove").length === 1, "the plan");
    const dialog = page.getByRole("dialog");
    const apply = dialog.locator(".btn-primary");
    await apply.waitFor();
    expect(await apply.isEnabled()).toBe(true);

    server.emit("task", progressOf("alpha"));
    await page.waitForFunction(
      () => (document.querySelector(".plan-dialog .btn-primary") as HTMLButtonElement)?.disabled,
    );
    expect(await apply.getAttribute("title")).toBe(BUSY);
    await dialog.getByRole("button", { name: "Cancel" }).click();

    const toggle = row.getByRole("switch");
    expect(await toggle.isDisabled()).toBe(true);
    expect(await toggle.getAttribute("title")).toBe(BUSY);
    for (const name of ["Import files", "Verify files"]) {
      const icon = page.getByRole("button", { name, exact: true });
      expect(await icon.isDisabled(), name).toBe(true);
      expect(await icon.getAttribute("title"), name).toBe(BUSY);
    }

    server.emit("task", {
      ...progressOf("alpha"),
      kind: "install:done",
      progress: null,
    });
    await page.waitForFunction(() => !(document.querySelector('[role="switch"]') as HTMLButtonElement)?.disabled);
    expect(await page.getByRole("button", { name: "Verify files", exact: true }).getAttribute("title")).toBe(
      "Verify files",
    );
  });
});
