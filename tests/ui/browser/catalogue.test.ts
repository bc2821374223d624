// Accounts and the catalogues against the real core: kavro-driver on a fresh home folder with kavro-fakes for the
// identity platform, Modrinth and CurseForge. Each test drives the page as a player would and checks what the core
// kept and what it was asked.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { coreSuite, haveDriver, openCorePage, settledShot, startDriver, startFakes, type Driver } from "./driver";
import { DEFAULT_SIZE, MIN_SIZE, TERMS, until } from "./harness";

const STEVE = { uuid: "8667ba71b85a4004af54457a9734eed7", name: "Steve" };
// The profile the fake identity platform signs in.
const ALEX = { uuid: "986dec87b7ec47ff89ff033fdb95c4b5", name: "Alex" };
const CURSEFORGE_KEY = "kavro-fakes-curseforge-key";

describe.skipIf(!haveDriver)("accounts and catalogues with the real core", () => {
  const suite = coreSuite();

  // A home folder with the services, the terms accepted, an application id, Steve signed in and (when asked) the
  // fake catalogue's CurseForge key.
  async function start(options: { curseforge?: boolean; settings?: Record<string, unknown> } = {}): Promise<Driver> {
    suite.driver = await startDriver({
      prepare: async (dir) => {
        suite.fakes = await startFakes(dir);
        const record = { ...STEVE, xuid: "2535", added_at: 1, token_expires_at: 4102444800, needs_sign_in: false };
        writeFileSync(join(dir, "accounts.json"), JSON.stringify({ active: STEVE.uuid, accounts: [record] }));
      },
      env: {
        KAVRO_TEST_SECRETS: JSON.stringify({
          [`mc-access:${STEVE.uuid}`]: "access-token-for-tests",
          ...(options.curseforge ? { "curseforge-api-key": CURSEFORGE_KEY } : {}),
        }),
      },
    });
    const boot = (await suite.driver.invoke("bootstrap")) as { settings: Record<string, unknown> };
    await suite.driver.invoke("settings_save", {
      settings: {
        ...boot.settings,
        accepted_terms: TERMS,
        msa_client_id: "4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f",
        ...options.settings,
      },
    });
    return suite.driver;
  }

  async function openPage(size = DEFAULT_SIZE): Promise<Page> {
    suite.page = await openCorePage(suite.browser, suite.driver!, size);
    await suite.page.page.locator(".titlebar").waitFor();
    return suite.page.page;
  }

  async function control(path: string, body: unknown): Promise<void> {
    const res = await fetch(new URL(path, suite.fakes!.url), { method: "POST", body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
  }

  // An instance made through the core and selected.
  async function instance(d: Driver, name: string, loader: string): Promise<{ id: string }> {
    const made = (await d.invoke("instance_create", {
      spec: { name, minecraft: "1.21.1", loader, performance: false, companion: false, preset: null },
    })) as { id: string };
    const boot = (await d.invoke("bootstrap")) as { settings: Record<string, unknown> };
    await d.invoke("settings_save", { settings: { ...boot.settings, selected_instance: made.id } });
    return made;
  }

  const accountsFile = (d: Driver) =>
    JSON.parse(readFileSync(join(d.home, "accounts.json"), "utf8")) as {
      active: string | null;
      accounts: Array<{ uuid: string; name: string }>;
    };

  it("signs in with a device code when the window cannot open, then switches and removes accounts; Home follows", async () => {
    const d = await start();
    // The poll answers at its first try, one second in.
    await control("/__control/identity", { interval: 0, profile_id: ALEX.uuid, profile_name: ALEX.name });
    await instance(d, "Evening Survival", "vanilla");
    const page = await openPage();
    await page.locator(".account-btn").click();
    const dialog = page.getByRole("dialog", { name: "Accounts" });
    await dialog.locator(`[data-account="${STEVE.uuid}"]`).getByText("Active").waitFor();

    // The driver has no sign-in window: the refusal shows with the way round it.
    await dialog.getByRole("button", { name: "Add another account" }).click();
    await dialog.getByText(/Could not open the sign-in window/).waitFor();
    await dialog.getByRole("button", { name: "Use my browser instead" }).click();
    const code = (await dialog.locator(".sign-in-code").textContent({ timeout: 15000 }))!;
    expect(code).toMatch(/^\S+$/);
    // The code is on the clipboard and its page opened in the system browser.
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code);
    await until(() => d.shellCalls.some((c) => c.shell === "shell.open_url"), "the sign-in page to open");
    const opened = d.shellCalls.find((c) => c.shell === "shell.open_url")!.args.url as string;
    await dialog.getByText(opened, { exact: true }).waitFor();

    await page.getByText(`Signed in as ${ALEX.name}`).waitFor();
    await dialog.locator(`[data-account="${ALEX.uuid}"]`).getByText("Active").waitFor();
    expect(await dialog.locator(".sign-in-code").count()).toBe(0);
    expect(accountsFile(d).active).toBe(ALEX.uuid);

    // Back to Steve; the rail and Home's chip follow.
    await dialog.locator(`[data-account="${STEVE.uuid}"]`).getByRole("button", { name: "Use" }).click();
    await dialog.locator(`[data-account="${STEVE.uuid}"]`).getByText("Active").waitFor();
    expect(accountsFile(d).active).toBe(STEVE.uuid);
    await dialog.getByRole("button", { name: `Remove ${ALEX.name}` }).click();
    await dialog.locator(`[data-account="${ALEX.uuid}"]`).waitFor({ state: "detached" });
    expect(accountsFile(d).accounts.map((a) => a.uuid)).toEqual([STEVE.uuid]);
    await settledShot(page, "catalogue-accounts-default");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.locator(".account-chip").click();
    const menu = page.locator(".account-menu");
    expect(await menu.locator(".picker-item").allTextContents()).toEqual([
      expect.stringContaining(STEVE.name),
      "Add or manage accounts",
    ]);
  });

  it("closing the dialog while a device code waits cancels the sign-in in the core", async () => {
    const d = await start();
    // The platform keeps answering "pending", so the sign-in waits until the page gives up.
    await control("/__control/identity", { interval: 0, poll: Array(50).fill("authorization_pending") });
    const page = await openPage();
    await page.locator(".account-btn").click();
    const dialog = page.getByRole("dialog", { name: "Accounts" });
    await dialog.getByRole("button", { name: "Add another account" }).click();
    await dialog.getByRole("button", { name: "Use my browser instead" }).click();
    await dialog.getByText("Waiting for Microsoft").waitFor();
    const cancelled = page.waitForRequest(
      (r) => r.url().endsWith("/bridge/invoke") && JSON.parse(r.postData() ?? "{}").cmd === "auth_cancel",
    );
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await cancelled;
    // The cancelled sign-in ends quietly: no new account, no toast, and the dialog opens idle again.
    await page.locator(".account-btn").click();
    await page.getByRole("dialog", { name: "Accounts" }).getByRole("button", { name: "Add another account" }).waitFor();
    expect(accountsFile(d).accounts).toHaveLength(1);
    expect(await page.locator(".toast").count()).toBe(0);
  });

  it("without an application id sign-in is off and the callout leads to Settings", async () => {
    await start({ settings: { msa_client_id: "" } });
    const page = await openPage(MIN_SIZE);
    await page.locator(".account-btn").click();
    const dialog = page.getByRole("dialog", { name: "Accounts" });
    expect(await dialog.getByRole("button", { name: "Add another account" }).isDisabled()).toBe(true);
    await settledShot(page, "catalogue-accounts-min");
    await dialog.getByRole("button", { name: "Settings", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator('[data-view="settings"]').waitFor();
  });

  // The page's bridge calls of one command, in order, as the core received them.
  function watchCalls(page: Page, cmd: string): Array<Record<string, unknown>> {
    const seen: Array<Record<string, unknown>> = [];
    page.on("request", (r) => {
      if (!r.url().endsWith("/bridge/invoke")) return;
      const body = JSON.parse(r.postData() ?? "{}") as { cmd: string; args: Record<string, unknown> };
      if (body.cmd === cmd) seen.push(body.args);
    });
    return seen;
  }

  it("Discover searches both catalogues for the instance, types once, filters by catalogue and category, and opens a project", async () => {
    const d = await start({ curseforge: true });
    await instance(d, "Fabric Survival", "fabric");
    const page = await openPage();
    const searches = watchCalls(page, "search");
    const versions = watchCalls(page, "project_versions");
    await page.locator('.rail-btn[aria-label="Discover"]').click();
    await page.getByRole("heading", { name: "Discover mods" }).waitFor();
    await page.getByText("Compatible with Fabric Survival (1.21.1 · fabric)").waitFor();
    // Both catalogues answer for the instance's version and loader.
    await page.getByText("4 results").waitFor();
    expect(
      await page.locator(".hit-card").evaluateAll((cards) => cards.map((c) => c.getAttribute("data-hit"))),
    ).toEqual(["modrinth:P7dR8mSH", "curseforge:238222", "modrinth:gvQqBUqZ", "modrinth:ShnyLvs1"]);
    expect(searches[0]).toMatchObject({
      provider: null,
      query: { query: "", kind: "mod", minecraft: "1.21.1", loader: "fabric", sort: "relevance", offset: 0, limit: 20 },
    });
    await settledShot(page, "catalogue-discover-default");

    // A typed word makes one search. (The quarter-second wait between letters is checked on a stopped clock in
    // catalogue-rules: letters typed one by one here can fall further apart than that on a busy machine.)
    const before = searches.length;
    await page.getByRole("searchbox", { name: "Search mods" }).fill("lith");
    await page.getByText("1 result", { exact: true }).waitFor();
    expect(searches.slice(before).map((a) => (a.query as { query: string }).query)).toEqual(["lith"]);
    await page.getByRole("searchbox", { name: "Search mods" }).fill("");
    await page.getByText("4 results").waitFor();

    // CurseForge alone, then one of its categories.
    await page.getByRole("button", { name: "CurseForge", exact: true }).click();
    await page.getByRole("combobox", { name: "Category" }).locator("option", { hasText: "API and Library" }).waitFor({
      state: "attached",
    });
    await page.getByRole("combobox", { name: "Category" }).selectOption({ label: "API and Library" });
    await until(() => (searches.at(-1)?.query as { category?: string }).category === "421", "the category search");
    expect(searches.at(-1)).toMatchObject({ provider: "curseforge", query: { category: "421", offset: 0 } });

    // Other versions: Goblin Traders asks for a manual download.
    await page.getByRole("combobox", { name: "Category" }).selectOption("");
    await page.getByRole("switch", { name: "Compatible with the selected instance" }).click();
    await page.getByText("Browsing other versions").waitFor();
    await page.locator('[data-hit="curseforge:667389"]').click();
    const dialog = page.getByRole("dialog", { name: "Goblin Traders [Fabric]" });
    await dialog.getByText("Manual download").waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();

    // A Modrinth project lists its versions for the instance; "Show all versions" drops the filter.
    await page.getByRole("button", { name: "All", exact: true }).click();
    versions.length = 0;
    await page.locator('[data-hit="modrinth:P7dR8mSH"]').click();
    const fabric = page.getByRole("dialog", { name: "Fabric API" });
    await fabric.getByRole("button", { name: "Install to Fabric Survival" }).waitFor();
    await until(() => versions.length === 1, "the versions");
    await fabric.getByRole("tab", { name: /^Versions \(\d+\)$/ }).click();
    expect(versions[0]).toMatchObject({ provider: "modrinth", id: "P7dR8mSH", minecraft: "1.21.1", loader: "fabric" });
    await fabric.getByRole("switch", { name: "Show all versions" }).click();
    await fabric.getByText("Showing every version").waitFor();
    await until(() => versions.length === 2, "every version");
    expect(versions[1]).toMatchObject({ minecraft: null, loader: null });
    await fabric.locator(".version-row").first().waitFor();
    await settledShot(page, "catalogue-project-default");
    await page.keyboard.press("Escape");
    await page.setViewportSize(MIN_SIZE);
    await page.locator(".hit-card").first().waitFor();
    await settledShot(page, "catalogue-discover-min");
  });

  it("Home shows the popular mods for a Fabric instance and opens one; a Vanilla instance has no such row", async () => {
    const d = await start({ curseforge: true });
    await instance(d, "Plain", "vanilla");
    const fabric = await instance(d, "Fabric Survival", "fabric");
    const page = await openPage(MIN_SIZE);
    const searches = watchCalls(page, "search");
    // From the start: the page loads again with the watch in place.
    await page.reload();
    await page.getByRole("heading", { name: "Popular for 1.21.1" }).waitFor();
    await page.locator(".popular-row .hit-card").first().waitFor();
    expect(searches).toEqual([
      {
        provider: "modrinth",
        query: {
          query: "",
          kind: "mod",
          minecraft: "1.21.1",
          loader: "fabric",
          category: null,
          sort: "downloads",
          offset: 0,
          limit: 12,
        },
      },
    ]);
    const titles = await page.locator(".popular-row .hit-title").allTextContents();
    expect(titles.length).toBeGreaterThan(0);
    await page.locator(".main-view").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await settledShot(page, "catalogue-home-popular-min");
    await page.locator(".popular-row .hit-card").first().click();
    await page
      .getByRole("dialog", { name: titles[0] })
      .getByRole("button", { name: "Install to Fabric Survival" })
      .waitFor();
    await page.keyboard.press("Escape");
    // The Vanilla instance: no row, and no search for it.
    await page.locator(".instance-card", { hasText: "Plain" }).click();
    await page.getByRole("heading", { name: "Popular for 1.21.1" }).waitFor({ state: "detached" });
    expect(searches).toHaveLength(1);
    expect(fabric.id).toBeTruthy();
  });
});
