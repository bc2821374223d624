// The content tab and the Mods view against the real core: a Fabric instance on a fresh home folder, a real mod jar
// dropped onto the window, and the direct changes (enable, pin, verify, roll back) checked in the instance's lock.
import { copyFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  coreSuite,
  dropFiles,
  haveDriver,
  openCorePage,
  readContentLock,
  settledShot,
  startDriver,
  startFakes,
  type Driver,
} from "./driver";
import { DEFAULT_SIZE, MIN_SIZE, TERMS } from "./harness";

const MOD_JAR = join(__dirname, "../../fixtures/mods/bcc-fabric-1.0.0_metadata-only.jar");

interface Lock {
  items: Array<{
    title: string;
    file_name: string;
    enabled: boolean;
    pinned: boolean;
    sha1: string;
  }>;
}

describe.skipIf(!haveDriver)("content tab with the real core", () => {
  const suite = coreSuite();

  // A home folder with the services, the terms accepted and one selected Fabric instance.
  async function start(): Promise<{ d: Driver; id: string }> {
    suite.driver = await startDriver({
      prepare: async (dir) => {
        suite.fakes = await startFakes(dir);
      },
    });
    const made = (await suite.driver.invoke("instance_create", {
      spec: {
        name: "Fabric Survival",
        minecraft: "1.21.1",
        loader: "fabric",
        performance: false,
        companion: false,
        preset: null,
      },
    })) as { id: string };
    const boot = (await suite.driver.invoke("bootstrap")) as {
      settings: Record<string, unknown>;
    };
    await suite.driver.invoke("settings_save", {
      settings: {
        ...boot.settings,
        accepted_terms: TERMS,
        selected_instance: made.id,
      },
    });
    return { d: suite.driver, id: made.id };
  }

  async function openPage(size = DEFAULT_SIZE): Promise<Page> {
    suite.page = await openCorePage(suite.browser, suite.driver!, size);
    await suite.page.page.locator(".titlebar").waitFor();
    return suite.page.page;
  }

  const lock = (d: Driver, id: string) => readContentLock<Lock["items"][number]>(d, id);

  async function dropMod(page: Page): Promise<void> {
    suite.scratch = mkdtempSync(join(tmpdir(), "kavro-ui-drop-"));
    const path = join(suite.scratch, "bcc-fabric-1.0.0.jar");
    copyFileSync(MOD_JAR, path);
    await dropFiles(page, [path]);
  }

  it("a dropped mod imports; the Mods view lists it, turns it off and on, pins it, verifies and rolls back", async () => {
    const { d, id } = await start();
    const page = await openPage();
    await page.locator('.rail-btn[aria-label="Mods"]').click();
    await page.getByText("Nothing installed here yet").waitFor();
    await dropMod(page);
    await page.getByText("Imported 1 file into Fabric Survival").waitFor();
    const row = page.locator(".content-row").first();
    await row.waitFor();
    expect(await page.locator(".content-group h2").allTextContents()).toEqual(["Added by you 1"]);
    // The jar needs Fabric API, which the instance lacks: the problem shows in the player's words.
    await page.getByText("1 problem could stop Minecraft from starting.").waitFor();
    await page.getByText("BetterCompatibilityChecker needs fabric (*), which is not installed.").waitFor();
    const [item] = lock(d, id).items;
    expect(item).toMatchObject({ enabled: true, pinned: false });
    const modsDir = join(d.home, "instances", id, "minecraft", "mods");
    expect(existsSync(join(modsDir, item!.file_name))).toBe(true);
    await settledShot(page, "content-mods-default");

    // Off: the lock says so and the row dims; on again.
    await row.getByRole("switch").click();
    await page.locator(".content-row.off").waitFor();
    expect(lock(d, id).items[0]!.enabled).toBe(false);
    await page.getByRole("button", { name: "Off", exact: true }).click();
    expect(await page.locator(".content-row").count()).toBe(1);
    await page.getByRole("button", { name: "On", exact: true }).click();
    await page.getByText("Nothing installed here yet").waitFor();
    await page.getByRole("button", { name: "All", exact: true }).click();
    await page.locator(".content-row.off").getByRole("switch").click();
    await page.locator(".content-row:not(.off)").waitFor();
    expect(lock(d, id).items[0]!.enabled).toBe(true);

    // A local file has no project page; pinning marks it.
    await page.locator(".content-row").getByRole("button", { name: "More" }).click();
    expect(await page.getByRole("menuitem").allTextContents()).toEqual(["Pin this version", "Remove"]);
    await page.getByRole("menuitem", { name: "Pin this version" }).click();
    await page.locator(".content-row .pin-mark").waitFor();
    expect(lock(d, id).items[0]!.pinned).toBe(true);

    // Verify puts a deleted file back.
    rmSync(join(modsDir, lock(d, id).items[0]!.file_name));
    await page.getByRole("button", { name: "Verify files" }).click();
    await page.getByText("Files verified").waitFor();
    expect(existsSync(join(modsDir, lock(d, id).items[0]!.file_name))).toBe(true);

    // Roll back to before the import: nothing installed.
    await page.getByRole("button", { name: /^History \(\d+\)$/ }).click();
    const history = page.getByRole("dialog", { name: "Content history" });
    const rows = history.locator(".list-row");
    await rows.first().waitFor();
    await settledShot(page, "content-history-default");
    await rows.last().getByRole("button", { name: "Restore" }).click();
    await page.getByText("Rolled back").waitFor();
    await page.getByText("Nothing installed here yet").waitFor();
    expect(lock(d, id).items).toEqual([]);
  });

  it("the Instances view's Content tab shows the same list at the minimum size; Shaders are listed on their own", async () => {
    const { d } = await start();
    await d.invoke("instance_create", {
      spec: {
        name: "Second",
        minecraft: "1.21.1",
        loader: "fabric",
        performance: false,
        companion: false,
        preset: null,
      },
    });
    const page = await openPage(MIN_SIZE);
    await dropMod(page);
    await page.getByText("Imported 1 file into Fabric Survival").waitFor();
    await page.locator('.rail-btn[aria-label="Instances"]').click();
    await page.getByRole("tab", { name: "Content" }).click();
    await page.locator(".content-row").waitFor();
    await settledShot(page, "content-instances-min");
    await page.getByRole("button", { name: "Shaders", exact: true }).click();
    await page.getByText("Nothing installed here yet").waitFor();
    // The kind shown stays when the tab shows another instance.
    await page.locator(".library-item", { hasText: "Second" }).click();
    await page.getByRole("tab", { name: "Content" }).click();
    await page.getByText("Nothing installed here yet").waitFor();
    expect(await page.getByRole("button", { name: "Shaders", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await page.locator(".library-item", { hasText: "Fabric Survival" }).click();
    await page.getByRole("tab", { name: "Content" }).click();
    await page.getByText("Nothing installed here yet").waitFor();
    await page.locator("button[aria-pressed]", { hasText: /^Mods$/ }).click();
    await page.locator('.rail-btn[aria-label="Mods"]').click();
    await page.locator(".content-row").waitFor();
    await settledShot(page, "content-mods-min");
  });
});
