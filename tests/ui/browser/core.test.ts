// The page against the real core: kavro-driver's loopback mode on a fresh home folder. Faults the core cannot
// produce on demand stay with the mock server (frame.test.ts).
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";
import {
  coreSuite,
  DRIVER,
  haveDriver,
  openCorePage,
  settledShot,
  startDriver,
  startFakes,
  type Driver,
  type DriverOptions,
} from "./driver";
import { MIN_SIZE, pressWindowControls, sortedCalls, TERMS, until, walkRail, WINDOW_SHELL_CALLS } from "./harness";

if (!haveDriver)
  console.warn(`core.test.ts skipped: ${DRIVER} is missing (build the C++ side first, or set KAVRO_DRIVER)`);

describe.skipIf(!haveDriver)("with the real core", () => {
  const suite = coreSuite();

  const settingsFile = () => join(suite.driver!.home, "settings.json");

  // Accepts the terms through the core's own settings_save, as the gate does, so the page opens on the frame.
  async function acceptedHome(options: DriverOptions = {}): Promise<Driver> {
    const d = await startDriver(options);
    const boot = (await d.invoke("bootstrap")) as { settings: Record<string, unknown> };
    await d.invoke("settings_save", { settings: { ...boot.settings, accepted_terms: TERMS } });
    return d;
  }

  it("renders the frame from bootstrap behind the terms gate; Decline writes nothing, Accept persists the terms", async () => {
    suite.driver = await startDriver();
    suite.page = await openCorePage(suite.browser, suite.driver);
    const { page } = suite.page;
    await page.locator(".titlebar").waitFor();
    expect(await page.locator(".titlebar-version").textContent()).toBe("1.0.0");
    const gate = page.getByRole("dialog", { name: "Welcome to Kavro Client" });
    await gate.waitFor();
    await settledShot(page, "core-terms-default");
    const before = existsSync(settingsFile()) ? readFileSync(settingsFile(), "utf8") : null;

    await page.getByRole("button", { name: "Decline" }).click();
    await until(() => suite.driver!.shellCalls.some((c) => c.shell === "shell.window_close"), "shell.window_close");
    expect(suite.driver.shellCalls).toEqual([{ shell: "shell.window_close", args: {} }]);
    expect(existsSync(settingsFile()) ? readFileSync(settingsFile(), "utf8") : null).toBe(before);
    expect(await gate.isVisible()).toBe(true);

    // The gate stays until accepted, across a reload.
    await page.reload();
    await gate.waitFor();
    await page.setViewportSize(MIN_SIZE);
    await settledShot(page, "core-terms-min");
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Accept and continue" }).click();
    await gate.waitFor({ state: "detached" });
    const saved = JSON.parse(readFileSync(settingsFile(), "utf8")) as Record<string, unknown>;
    expect(saved.accepted_terms).toBe(TERMS);
    await page.reload();
    await page.locator(".titlebar").waitFor();
    await page.locator('[data-view="home"]').waitFor();
    expect(await gate.count()).toBe(0);
  });

  it("navigates with the rail, and takes screenshots at the default and minimum sizes", async () => {
    suite.driver = await acceptedHome();
    suite.page = await openCorePage(suite.browser, suite.driver);
    const { page } = suite.page;
    await page.locator(".titlebar").waitFor();
    await walkRail(page);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Terms & privacy" }).click();
    await page.getByText(`You accepted these terms (version ${TERMS}).`).waitFor();
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.locator('[data-view="home"]').waitFor();
    await settledShot(page, "core-home-default");
    await page.setViewportSize(MIN_SIZE);
    await settledShot(page, "core-home-min");
    expect(suite.driver.shellCalls).toEqual([]);
  });

  it("creates an instance from the Instances view and lists it", async () => {
    // The version list comes from the fake services, never from the network.
    suite.driver = await acceptedHome({ prepare: async (home) => void (suite.fakes = await startFakes(home)) });
    suite.page = await openCorePage(suite.browser, suite.driver);
    const { page } = suite.page;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("heading", { name: "No instance selected" }).waitFor();
    await page.getByRole("button", { name: "New instance" }).first().click();
    const dialog = page.getByRole("dialog", { name: "New instance" });
    await dialog.getByLabel("Name").fill("Library One");
    await dialog.getByRole("button", { name: "Vanilla" }).click();
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await page.locator(".library-item.on .title").textContent()).toBe("Library One");
    await page.getByRole("heading", { name: "Library One", level: 1 }).waitFor();
    const record = JSON.parse(
      readFileSync(join(suite.driver.home, "instances", "library-one", "instance.json"), "utf8"),
    ) as Record<string, unknown>;
    expect(record).toMatchObject({
      name: "Library One",
      loader: "vanilla",
      minecraft: "1.21.11",
      preset: "competitive",
    });
  });

  it("window buttons and the drag region reach the shell", async () => {
    suite.driver = await acceptedHome();
    suite.page = await openCorePage(suite.browser, suite.driver);
    const { page } = suite.page;
    await page.locator(".titlebar").waitFor();
    await pressWindowControls(page);
    await until(() => suite.driver!.shellCalls.some((c) => c.shell === "shell.window_close"), "shell.window_close");
    expect(sortedCalls(suite.driver.shellCalls.map((c) => c.shell))).toEqual(sortedCalls(WINDOW_SHELL_CALLS));
    expect(suite.driver.shellCalls.every((c) => JSON.stringify(c.args) === "{}")).toBe(true);
  });
});
