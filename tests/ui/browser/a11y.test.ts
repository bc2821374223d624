// Every view against the real core and the fake services, at the usual and the smallest window size, checked by
// axe-core: no serious or critical accessibility violation anywhere, the terms gate and the dialogs included.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { coreSuite, haveDriver, openCorePage, settledShot, startDriver, startFakes } from "./driver";
import { MIN_SIZE } from "./harness";

const require = createRequire(resolve(__dirname, "../../../launcher/ui/package.json"));
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
export const LARGE_SIZE = { width: 1280, height: 800 };

interface Violation {
  id: string;
  impact: string | null;
  nodes: Array<{ target: string[] }>;
}

// axe-core's serious and critical findings on the page as it is now, as "rule: targets" lines.
export async function axeFindings(page: Page): Promise<string[]> {
  // Evaluated through the debugger protocol, so the page's script policy does not apply to the checker.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE);
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: unknown }> } })
      .axe;
    return (await axe.run(document, { resultTypes: ["violations"] })).violations;
  });
  return (violations as Violation[])
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

// Headings that skip a level (an h3 straight under the page's h1): axe rates it moderate, so the serious-only
// findings above leave it out; a screen-reader's heading list depends on it all the same.
export async function headingOrderFindings(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE);
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: unknown }> } })
      .axe;
    return (await axe.run(document, { runOnly: ["heading-order"], resultTypes: ["violations"] })).violations;
  });
  return (violations as Violation[]).map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

// Waits until the view's loading marks are gone and its animations have ended.
async function settle(page: Page): Promise<void> {
  await page
    .waitForFunction(() => !document.querySelector(".spinner, .skeleton"), undefined, { timeout: 8000 })
    .catch(() => undefined);
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
}

const RAIL = [
  "Home",
  "Instances",
  "Modpacks",
  "Minecraft Launcher",
  "Discover",
  "Mods",
  "Performance",
  "Settings",
  "Logs",
];
const INSTANCE_TABS = ["Overview", "Content", "Packs & Shaders", "Worlds", "Screenshots", "Settings"];
const PERFORMANCE_TABS = ["Benchmark", "Presets", "Mod stack"];

describe.skipIf(!haveDriver)("accessibility of every view", () => {
  const suite = coreSuite();

  it.each([
    ["1280x800", LARGE_SIZE],
    ["smallest", MIN_SIZE],
  ])(
    "every view, dialog and the terms gate has no serious or critical axe finding and no skipped heading level at %s",
    async (label, size) => {
      suite.driver = await startDriver({ prepare: async (home) => void (suite.fakes = await startFakes(home)) });
      const d = suite.driver;
      const made = (await d.invoke("instance_create", {
        spec: {
          name: "Walk",
          minecraft: "1.21.1",
          loader: "fabric",
          performance: false,
          companion: false,
          preset: null,
        },
      })) as { id: string };
      const boot = (await d.invoke("bootstrap")) as { settings: Record<string, unknown> };
      await d.invoke("settings_save", { settings: { ...boot.settings, selected_instance: made.id } });
      suite.page = await openCorePage(suite.browser, d, size);
      const page = suite.page.page;
      const findings: Record<string, string[]> = {};
      const check = async (name: string) => {
        await settle(page);
        findings[name] = [...(await axeFindings(page)), ...(await headingOrderFindings(page))];
        await settledShot(page, `walk-${name}-${label}`);
      };

      const gate = page.getByRole("dialog", { name: "Welcome to Kavro Client" });
      await gate.waitFor();
      await check("terms-gate");
      await gate.getByRole("checkbox").check();
      await gate.getByRole("button", { name: "Accept and continue" }).click();
      await gate.waitFor({ state: "detached" });

      for (const view of RAIL) {
        await page.locator(`.rail-btn[aria-label="${view}"]`).click();
        await check(view.toLowerCase().replace(/ /g, "-"));
      }
      await page.locator('.rail-btn[aria-label="Performance"]').click();
      for (const tab of PERFORMANCE_TABS) {
        await page.locator(".page-tabs").getByRole("tab", { name: tab }).first().click();
        await check(`performance-${tab.toLowerCase().replace(/ /g, "-")}`);
      }
      await page.locator('.rail-btn[aria-label="Instances"]').click();
      for (const tab of INSTANCE_TABS) {
        await page.locator(".detail-tabs").getByRole("tab", { name: tab }).first().click();
        await check(`instance-${tab.toLowerCase().replace(/[ &]+/g, "-")}`);
      }
      await page.locator('.rail-btn[aria-label="Settings"]').click();
      await page.getByRole("button", { name: "Terms & privacy" }).click();
      await check("legal");

      await page.locator('.rail-btn[aria-label="Home"]').click();
      await page.locator(".instance-card.add").click();
      await page.getByRole("dialog", { name: "New instance" }).waitFor();
      await check("new-instance");
      await page.keyboard.press("Escape");
      await page.locator(".account-btn").click();
      await page.getByRole("dialog", { name: "Accounts" }).waitFor();
      await check("accounts");

      expect(Object.fromEntries(Object.entries(findings).filter(([, f]) => f.length > 0))).toEqual({});
    },
  );
});
