// The window by keyboard alone: dialogs hold the focus and give it back, Escape closes only what is on top, Enter
// submits the New-instance form, and the terms gate lets nothing behind it be reached.
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { argsOf, bootstrapRecord, expectCleanPage, lockItem, openSession, until, type Session } from "./harness";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

// Presses `key` `times` times; after each press the focus must be inside `selector`. Returns the focused names.
async function pressInside(page: Page, key: string, times: number, selector: string): Promise<string[]> {
  const seen: string[] = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    const where = await page.evaluate((sel) => {
      const active = document.activeElement as HTMLElement | null;
      const inside = !!active && !!document.querySelector(sel)?.contains(active);
      return { inside, name: active?.getAttribute("aria-label") ?? active?.textContent?.trim() ?? active?.tagName };
    }, selector);
    if (!where.inside) throw new Error(`${key} #${i + 1} left ${selector} for ${where.name}`);
    seen.push(String(where.name));
  }
  return seen;
}

const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");

describe("keyboard", () => {
  it("the New-instance dialog holds Tab and Shift+Tab, gives the focus back on Escape, and Enter creates", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("minecraft_versions", () => ["1.21.11", "1.21.1"]);
        srv.handlers.set("instance_create", (a) => ({
          id: "speedrun",
          name: (a.spec as { name: string }).name,
          minecraft: "1.21.11",
          loader: "fabric",
        }));
      },
    });
    const { page, server } = s;
    const create = page.locator(".instance-card.add");
    await create.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "New instance" });
    await dialog.waitFor();
    // The name box takes the focus once the dialog has mounted, a moment after it shows.
    await page.waitForFunction(() => (document.activeElement as HTMLInputElement | null)?.value === "Kavro PvP");
    // Round and round: the focus visits the dialog's controls and never the page under it.
    const forward = await pressInside(page, "Tab", 30, ".new-instance");
    expect(new Set(forward).size).toBeGreaterThan(5);
    await pressInside(page, "Shift+Tab", 30, ".new-instance");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await focusedText(page)).toBe("New instance");

    await page.keyboard.press("Enter");
    await dialog.getByLabel("Name").fill("Speedrun");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    expect(argsOf(server, "instance_create")).toEqual([
      {
        spec: {
          name: "Speedrun",
          minecraft: "1.21.11",
          loader: "fabric",
          performance: true,
          companion: false,
          preset: "competitive",
        },
      },
    ]);
  });

  it("the terms gate takes the focus, keeps it, ignores Escape, and nothing asks the catalogues before Accept", async () => {
    let accepted: string | null = null;
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { accepted_terms: accepted }));
        srv.handlers.set("settings_save", (a) => {
          accepted = (a.settings as { accepted_terms: string }).accepted_terms;
          return a.settings;
        });
        srv.handlers.set("categories", () => []);
        srv.handlers.set("search", () => ({ hits: [], total: 0, offset: 0, limit: 20, errors: [] }));
      },
    });
    const { page, server } = s;
    const gate = page.getByRole("dialog", { name: "Welcome to Kavro Client" });
    await gate.waitFor();
    await page.waitForFunction(() => !!document.querySelector(".terms-gate")?.contains(document.activeElement));
    // Enter on whatever holds the focus along the way, as a player trying to get past would.
    for (let i = 0; i < 12; i++) {
      await pressInside(page, "Tab", 1, ".terms-gate");
      const name = await page.evaluate(() => document.activeElement?.textContent?.trim());
      if (name !== "Decline") await page.keyboard.press("Enter");
    }
    await page.keyboard.press("Escape");
    expect(await gate.isVisible()).toBe(true);
    await page
      .locator(".rail-btn")
      .first()
      .click({ force: true, timeout: 2000 })
      .catch(() => undefined);
    expect(await page.locator("[data-view]").count()).toBe(0);
    const catalogue = () => server.calls.filter((c) => ["search", "categories"].includes(c.cmd)).length;
    expect(catalogue()).toBe(0);

    await gate.getByRole("checkbox").check();
    await gate.getByRole("button", { name: "Accept and continue" }).click();
    await gate.waitFor({ state: "detached" });
    await page.locator('[data-view="home"]').waitFor();
    await until(() => catalogue() > 0, "the popular row's search once the terms are accepted");
  });

  it("Escape closes a row's More menu and nothing else", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("content_view", () => ({
          lock: {
            items: [lockItem()],
          },
          untracked: [],
          issues: [],
          history: [],
          pending_journal: false,
        }));
      },
    });
    const { page } = s;
    await page.locator('.rail-btn[aria-label="Mods"]').click();
    const more = page.locator('[data-item="modrinth:AANobbMI"]').getByRole("button", { name: "More" });
    await more.click();
    await page.getByRole("menu").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    expect(await more.getAttribute("aria-expanded")).toBe("false");
    expect(await page.locator('[data-view="mods"]').count()).toBe(1);
  });
});
