// Plans against the real core: install a catalogue mod through the plan review with its required dependency, find
// and apply an update, remove through a plan, and fix a content problem; every step checked in the instance's lock.
import { copyFileSync, existsSync, mkdtempSync } from "node:fs";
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
import { DEFAULT_SIZE, MIN_SIZE, TERMS, until } from "./harness";

// Needs Fabric API (mod id "fabric"), which a fresh instance lacks.
const MOD_JAR = join(__dirname, "../../fixtures/mods/bcc-fabric-1.0.0_metadata-only.jar");
// The fake catalogue's project made for plans: 1.1.0 requires Fabric API and suggests Cloth Config; 1.0.0 only
// requires Fabric API; beside them a 1.2.0 beta for the same game version, which updates pass over.
const PLAN_DEMO = "modrinth:PlnDemo1";
const FABRIC_API = "modrinth:P7dR8mSH";
const CURSEFORGE_KEY = "kavro-fakes-curseforge-key";

interface Item {
  provider: string;
  project_id: string | null;
  title: string;
  version_name: string;
  file_name: string;
  enabled: boolean;
  origin: string;
}

describe.skipIf(!haveDriver)("plan review with the real core", () => {
  const suite = coreSuite();

  // A home folder with the services, the terms accepted and one selected Fabric instance of the given version; the
  // fake catalogue's CurseForge key when asked.
  async function start(
    minecraft: string,
    size = DEFAULT_SIZE,
    curseforge = false,
  ): Promise<{ d: Driver; id: string; page: Page }> {
    suite.driver = await startDriver({
      prepare: async (dir) => {
        suite.fakes = await startFakes(dir);
      },
      env: curseforge ? { KAVRO_TEST_SECRETS: JSON.stringify({ "curseforge-api-key": CURSEFORGE_KEY }) } : {},
    });
    const made = (await suite.driver.invoke("instance_create", {
      spec: { name: "Plans", minecraft, loader: "fabric", performance: false, companion: false, preset: null },
    })) as { id: string };
    const boot = (await suite.driver.invoke("bootstrap")) as { settings: Record<string, unknown> };
    await suite.driver.invoke("settings_save", {
      settings: { ...boot.settings, accepted_terms: TERMS, selected_instance: made.id },
    });
    suite.page = await openCorePage(suite.browser, suite.driver, size);
    await suite.page.page.locator(".titlebar").waitFor();
    return { d: suite.driver, id: made.id, page: suite.page.page };
  }

  const lock = (d: Driver, id: string) => readContentLock<Item>(d, id);
  const keyOf = (i: Item) => `${i.provider}:${i.project_id}`;
  const modFile = (d: Driver, id: string, file: string) => join(d.home, "instances", id, "minecraft", "mods", file);

  // Discover → the made project's dialog.
  async function openPlanDemo(page: Page) {
    await page.locator('.rail-btn[aria-label="Discover"]').click();
    await page.getByRole("searchbox", { name: "Search mods" }).fill("Plan Demo");
    await page.locator(`[data-hit="${PLAN_DEMO}"]`).click();
    return page.getByRole("dialog", { name: "Plan Demo" });
  }

  async function applied(page: Page, summary: string) {
    await page.locator(".toast", { hasText: "Content updated" }).getByText(summary).waitFor();
  }

  it("installs a mod with its required dependency; an optional one comes and goes with its switch", async () => {
    const { d, id, page } = await start("1.19.2");
    const project = await openPlanDemo(page);
    await project.getByRole("button", { name: "Install to Plans" }).click();
    const plan = page.getByRole("dialog", { name: "Install Plan Demo" });
    await plan.locator(".change").first().waitFor();
    const changes = () => plan.locator(".change").allTextContents();
    expect(await changes()).toEqual([
      "addPlan Demo 1.1.0 · plan-demo-1.1.0.jar · requested",
      "addFabric API 0.76.1+1.19.2 · fabric-api-0.76.1+1.19.2.jar · required dependency",
    ]);
    expect(await plan.locator(".plan-optional-row").allTextContents()).toEqual([
      expect.stringMatching(/^Cloth Config.* · suggested by Plan Demo$/),
    ]);
    expect(await plan.locator(".plan-size").textContent()).toMatch(/^1\.\d MB to download$/);

    // The switch re-plans with the suggestion and without it again.
    const cloth = plan.getByRole("switch");
    await cloth.click();
    await plan.locator(".change", { hasText: "cloth-config" }).waitFor();
    expect(await changes()).toHaveLength(3);
    await plan.getByRole("button", { name: "Apply 3 changes" }).waitFor();
    // Chosen, it is a change now, and its switch stays on to take it back.
    expect(await cloth.getAttribute("aria-checked")).toBe("true");
    await cloth.click();
    await plan.locator(".change", { hasText: "cloth-config" }).waitFor({ state: "detached" });
    await settledShot(page, "plan-install-default");

    await plan.getByRole("button", { name: "Apply 2 changes" }).click();
    await plan.waitFor({ state: "detached" });
    await applied(page, "2 added · 0 updated · 0 removed");
    const items = lock(d, id).items;
    expect(items.map((i) => [keyOf(i), i.version_name, i.origin])).toEqual([
      [PLAN_DEMO, "1.1.0", "user"],
      [FABRIC_API, "0.76.1+1.19.2", "dependency"],
    ]);
    for (const i of items) expect(existsSync(modFile(d, id, i.file_name))).toBe(true);

    await page.keyboard.press("Escape");
    await page.locator('.rail-btn[aria-label="Mods"]').click();
    await page.locator(`[data-item="${PLAN_DEMO}"]`).waitFor();
    expect(await page.locator(".content-group h2").allTextContents()).toEqual(["Added by you 1", "Dependencies 1"]);
  });

  it("an older version installed from the versions list updates through the check; removal prunes its dependency", async () => {
    const { d, id, page } = await start("1.19.2", MIN_SIZE);
    const project = await openPlanDemo(page);
    await project.getByRole("tab", { name: "Versions (3)" }).click();
    await project.locator('[data-version="PlnDmV01"]').getByRole("button", { name: "Install" }).click();
    const plan = page.getByRole("dialog", { name: "Install Plan Demo" });
    await plan.getByText("1.0.0 · plan-demo-1.0.0.jar · requested").waitFor();
    // The old version suggests nothing.
    expect(await plan.getByRole("switch").count()).toBe(0);
    await settledShot(page, "plan-install-min");
    await plan.getByRole("button", { name: "Apply 2 changes" }).click();
    await applied(page, "2 added · 0 updated · 0 removed");
    await page.keyboard.press("Escape");

    await page.locator('.rail-btn[aria-label="Mods"]').click();
    const row = page.locator(`[data-item="${PLAN_DEMO}"]`);
    await row.waitFor();
    const updates = page.locator(".content-figure").nth(2);
    expect(await updates.textContent()).toBe("-Not checked");
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.locator(".toast-title", { hasText: "1 update available" }).waitFor();
    expect(await updates.textContent()).toBe("1Updates");
    await row.getByRole("button", { name: "Update", exact: true }).waitFor();
    await settledShot(page, "content-updates-min");
    await page.getByRole("button", { name: "Updates", exact: true }).click();
    expect(await page.locator(".content-row .title").allTextContents()).toEqual(["Plan Demo"]);
    await page.getByRole("button", { name: "All", exact: true }).click();

    await page.getByRole("button", { name: "Update all (1)" }).click();
    const update = page.getByRole("dialog", { name: "Update all" });
    await update.locator(".change").first().waitFor();
    expect(await update.locator(".change").allTextContents()).toEqual([
      "replacePlan Demo 1.0.0 → 1.1.0 · replaces plan-demo-1.0.0.jar",
    ]);
    await settledShot(page, "plan-update-min");
    await update.getByRole("button", { name: "Apply 1 change" }).click();
    await applied(page, "0 added · 1 updated · 0 removed");
    await page.waitForFunction(() => document.querySelectorAll(".content-figure")[2]?.textContent === "-Not checked");
    expect(
      lock(d, id)
        .items.map((i) => [keyOf(i), i.version_name])
        .sort(),
    ).toEqual([
      [FABRIC_API, "0.76.1+1.19.2"],
      [PLAN_DEMO, "1.1.0"],
    ]);
    expect(existsSync(modFile(d, id, "plan-demo-1.0.0.jar"))).toBe(false);

    // The toasts sit where the row menu opens in the small window.
    while ((await page.locator(".toast").count()) > 0)
      await page.getByRole("button", { name: "Dismiss" }).first().click();
    await row.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Remove" }).click();
    const removal = page.getByRole("dialog", { name: "Remove Plan Demo" });
    // In lock order; the update put the new file last.
    await removal.locator(".change").first().waitFor();
    expect(await removal.locator(".change").allTextContents()).toEqual([
      "removeFabric API fabric-api-0.76.1+1.19.2.jar",
      "removePlan Demo plan-demo-1.1.0.jar",
    ]);
    expect(await removal.locator(".plan-size").textContent()).toBe("No downloads needed");
    await removal.getByRole("button", { name: "Apply 2 changes" }).click();
    await applied(page, "0 added · 0 updated · 2 removed");
    await page.getByText("Nothing installed here yet").waitFor();
    expect(lock(d, id).items).toEqual([]);
  });

  it("a mod missing its dependency shows the problem; Fix automatically disables it through a plan", async () => {
    const { d, id, page } = await start("1.21.1");
    await page.locator('.rail-btn[aria-label="Mods"]').click();
    await page.getByText("Nothing installed here yet").waitFor();
    suite.scratch = mkdtempSync(join(tmpdir(), "kavro-ui-drop-"));
    const path = join(suite.scratch, "bcc-fabric-1.0.0.jar");
    copyFileSync(MOD_JAR, path);
    await dropFiles(page, [path]);
    await page.getByText("1 problem could stop Minecraft from starting.").waitFor();
    await page.getByRole("button", { name: "Fix automatically" }).click();
    const fix = page.getByRole("dialog", { name: "Fix problems" });
    await fix.locator(".change").first().waitFor();
    expect(await fix.locator(".change").allTextContents()).toEqual(["disableBetterCompatibilityChecker"]);
    expect(await fix.locator(".callout.warn").count()).toBeGreaterThan(0);
    await settledShot(page, "plan-fix-default");
    await fix.getByRole("button", { name: "Apply 1 change" }).click();
    await applied(page, "0 added · 0 updated · 0 removed");
    await page.locator(".content-row.off").waitFor();
    await page.getByText("1 problem could stop Minecraft from starting.").waitFor({ state: "detached" });
    expect(lock(d, id).items.map((i) => i.enabled)).toEqual([false]);
  });

  it("a file the author keeps off other launchers is listed to fetch by hand, and the plan cannot be applied", async () => {
    const { d, page } = await start("1.20.1", DEFAULT_SIZE, true);
    await page.locator('.rail-btn[aria-label="Discover"]').click();
    await page.getByRole("button", { name: "CurseForge", exact: true }).click();
    await page.getByRole("searchbox", { name: "Search mods" }).fill("goblin");
    await page.locator('[data-hit="curseforge:667389"]').click();
    const project = page.getByRole("dialog", { name: "Goblin Traders [Fabric]" });
    await project.getByRole("button", { name: "Install to Plans" }).click();
    const plan = page.getByRole("dialog", { name: "Install Goblin Traders [Fabric]" });
    await plan.getByText("These files must be downloaded manually", { exact: false }).waitFor();
    expect(await plan.locator(".plan-manual-row").allTextContents()).toEqual([
      "Goblin Traders [Fabric] · goblintraders-fabric-1.20.1-1.9.3.jarOpen file page",
    ]);
    await plan.locator(".change").first().waitFor();
    expect(await plan.locator(".change .change-title").allTextContents()).toEqual([
      "Goblin Traders [Fabric]",
      "Framework",
    ]);
    expect(await plan.getByRole("button", { name: "Apply 2 changes" }).isDisabled()).toBe(true);
    await settledShot(page, "plan-manual-default");
    await plan.getByRole("button", { name: "Open file page" }).click();
    await until(() => d.shellCalls.some((c) => c.shell === "shell.open_url"), "the file page");
    expect(d.shellCalls.find((c) => c.shell === "shell.open_url")!.args.url).toMatch(/\/files\/4802504$/);
    await plan.getByRole("button", { name: "Cancel" }).click();
    await plan.waitFor({ state: "detached" });
    await project.waitFor();
  });
});
