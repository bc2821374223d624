// What a player sees first without scrolling: the crash card after a crash, enough catalogue results, and progress
// toasts that go away when their work ends rather than covering what came after.
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { settledShot } from "./driver";
import { argsOf, bootstrapRecord, expectCleanPage, MIN_SIZE, openSession, until, type Session } from "./harness";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const LARGE = { width: 1280, height: 800 };
const SIZES = [
  ["1280x800", LARGE],
  ["smallest", MIN_SIZE],
] as const;

const CRASH = {
  exit_code: 1,
  summary: "Mixin apply failed",
  crash_report: null,
  hints: [],
  culprits: [
    {
      mod_id: "sodium",
      name: "Sodium",
      file: "sodium.jar",
      key: "modrinth:AANobbMI",
      enabled: true,
      reason: "named in the stack trace",
      confidence: "high",
    },
  ],
  at: 1_800_000_000,
};

const ALEX = { uuid: "986dec87b7ec47ff89ff033fdb95c4b5", name: "Alex", needs_sign_in: false };

describe("crash card", () => {
  it.each(SIZES)("after a crash the card opens Home within the first screen at %s", async (label, size) => {
    s = await openSession({ size, setup: (srv) => srv.handlers.set("last_crash", () => CRASH) });
    const card = s.page.locator('[data-view="home"] .crash-card');
    await card.waitFor();
    const box = (await card.boundingBox())!;
    // The whole card, its close button and the culprit's Disable button included, is on the first screen.
    expect(box.y + box.height).toBeLessThanOrEqual(size.height);
    await settledShot(s.page, `first-screen-home-crash-${label}`);
  });
});

describe("progress toasts", () => {
  const launchAnswer = (id: string) => ({
    id,
    kind: "launch:done",
    instance: "alpha",
    progress: null,
    error: null,
    result: { memory_mb: 4096, java: "/usr/bin/java" },
  });

  it("'Minecraft is starting' goes when the game exits, before its own time is up", async () => {
    s = await openSession({
      fakeClock: true,
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ accounts: { active: ALEX.uuid, accounts: [ALEX] } }));
        srv.handlers.set("launch_game", () => "task-launch");
      },
    });
    const { page, server } = s;
    // Time stands still: only the game's exit can take the toast away.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.getByRole("button", { name: "PLAY" }).click();
    await until(() => argsOf(server, "launch_game").length === 1, "the launch");
    server.emit("game", { instance: "alpha", event: { event: "started", pid: 7 } });
    server.emit("task", launchAnswer("task-launch"));
    const toast = page.locator(".toast", { hasText: "Minecraft is starting" });
    await toast.waitFor();
    server.emit("game", { instance: "alpha", event: { event: "exited", code: 1, crash: CRASH } });
    await toast.waitFor({ state: "detached" });
  });

  it("'Minecraft is starting' goes once the game is up, and is not shown for a game already up", async () => {
    let launches = 0;
    s = await openSession({
      fakeClock: true,
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ accounts: { active: ALEX.uuid, accounts: [ALEX] } }));
        srv.handlers.set("launch_game", () => `task-launch-${++launches}`);
      },
    });
    const { page, server } = s;
    // Time stands still: only the game being up can take the toast away.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.getByRole("button", { name: "PLAY" }).click();
    await until(() => argsOf(server, "launch_game").length === 1, "the launch");
    server.emit("game", { instance: "alpha", event: { event: "started", pid: 7 } });
    server.emit("task", launchAnswer("task-launch-1"));
    const toast = page.locator(".toast", { hasText: "Minecraft is starting" });
    await toast.waitFor();
    server.emit("game", { instance: "alpha", event: { event: "ready", millis: 900 } });
    await toast.waitFor({ state: "detached" });

    // A launch whose game was up before its task ended: no toast over the game.
    server.emit("game", { instance: "alpha", event: { event: "exited", code: 0, crash: null } });
    await page.getByRole("button", { name: "PLAY" }).click();
    await until(() => argsOf(server, "launch_game").length === 2, "the second launch");
    server.emit("game", { instance: "alpha", event: { event: "started", pid: 8 } });
    server.emit("game", { instance: "alpha", event: { event: "ready", millis: 800 } });
    // The task's end reloads the bootstrap after its callback has run.
    const boots = argsOf(server, "bootstrap").length;
    server.emit("task", launchAnswer("task-launch-2"));
    await until(() => argsOf(server, "bootstrap").length > boots, "the reload after the launch");
    expect(await toast.count()).toBe(0);
  });

  it("'Downloading modpack…' goes when the pack task ends", async () => {
    s = await openSession({
      fakeClock: true,
      setup: (srv) => {
        srv.handlers.set("categories", () => []);
        srv.handlers.set("search", () => ({ hits: [], total: 0, offset: 0, limit: 20, errors: [] }));
        srv.handlers.set("parse_url", () => ({ provider: "modrinth", kind: "modpack", slug_or_id: "fo" }));
        srv.handlers.set("pack_install_remote", () => "task-pack");
      },
    });
    const { page, server } = s;
    // Time stands still: only the task's end can take the toast away.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.locator('.rail-btn[aria-label="Modpacks"]').click();
    await page.getByRole("button", { name: "From link" }).click();
    const dialog = page.getByRole("dialog", { name: "Install from link" });
    await dialog.getByRole("textbox").fill("https://modrinth.com/modpack/fo");
    await dialog.getByRole("button", { name: "Install" }).click();
    const toast = page.locator(".toast", { hasText: "Downloading modpack…" });
    await toast.waitFor();
    // A failed pack: no result toast follows, so only the task's end can have taken the progress toast away.
    server.emit("task", {
      id: "task-pack",
      kind: "pack:done",
      instance: null,
      progress: null,
      error: { kind: "cancelled", message: "operation cancelled" },
      result: null,
    });
    await toast.waitFor({ state: "detached" });
    expect(await page.locator(".toast").count()).toBe(0);
  });
});

function hit(i: number) {
  return {
    provider: "modrinth",
    kind: "mod",
    project_id: `p${i}`,
    slug: `project-${i}`,
    title: `Project ${i} with a name long enough to be cut`,
    description: "A description that runs over more than one line of the card, as most catalogue descriptions do.",
    author: i === 1 ? "" : `author${i}`,
    // The first one's picture is missing on its host.
    icon_url: i === 1 ? "data:image/png;base64,AAAA" : null,
    downloads: 1000 * i,
    categories: ["optimization", "utility"],
    game_versions: ["1.21.11"],
    loaders: ["fabric"],
    project_url: `https://modrinth.com/mod/project-${i}`,
    gallery: [],
  };
}

async function visibleResults(page: Page): Promise<number> {
  return page.evaluate(
    () =>
      Array.from(document.querySelectorAll(".hit-grid .hit-card")).filter(
        (el) => el.getBoundingClientRect().bottom <= window.innerHeight,
      ).length,
  );
}

describe("catalogue results per screen", () => {
  it.each([
    ["1280x800", LARGE, 8],
    ["smallest", MIN_SIZE, 4],
  ] as const)("Discover shows whole results without scrolling at %s", async (label, size, least) => {
    s = await openSession({
      size,
      setup: (srv) => {
        srv.handlers.set("categories", () => []);
        srv.handlers.set("search", () => ({
          hits: Array.from({ length: 20 }, (_, i) => hit(i + 1)),
          total: 20,
          offset: 0,
          limit: 20,
          errors: [],
        }));
      },
    });
    const { page } = s;
    await page.locator('.rail-btn[aria-label="Discover"]').click();
    await page.locator('[data-hit="modrinth:p20"]').waitFor();
    await settledShot(page, `first-screen-discover-${label}`);
    expect(await visibleResults(page)).toBeGreaterThanOrEqual(least);

    // A typed search lowers the header, so no fewer results show.
    const before = await visibleResults(page);
    await page.getByRole("searchbox", { name: "Search mods" }).fill("project");
    await page.waitForFunction(() => !!document.querySelector(".page-hero.compact"));
    expect(await visibleResults(page)).toBeGreaterThanOrEqual(before);

    // A card without an author has no dangling "by"; a picture that fails to load leaves the fallback icon.
    const first = page.locator('[data-hit="modrinth:p1"]');
    expect(await first.locator(".hit-author").count()).toBe(0);
    await first.locator(".hit-icon svg").waitFor();
    expect(await first.locator(".hit-icon img").count()).toBe(0);
  });
});

describe("New instance", () => {
  it("says the version list is loading until it arrives", async () => {
    let answer!: (list: string[]) => void;
    s = await openSession({
      setup: (srv) =>
        srv.handlers.set("minecraft_versions", () => new Promise<string[]>((resolve) => (answer = resolve))),
    });
    const { page } = s;
    await page.locator(".instance-card.add").click();
    const dialog = page.getByRole("dialog", { name: "New instance" });
    const version = dialog.getByLabel("Minecraft version");
    await dialog.getByText("Loading versions…").waitFor();
    expect(await version.getAttribute("aria-busy")).toBe("true");
    await until(() => answer !== undefined, "the version request");
    answer(["1.21.11", "1.21.1", "1.20.1"]);
    await page.waitForFunction(() => document.querySelectorAll(".new-instance select option").length === 3);
    expect(await dialog.getByText("Loading versions…").count()).toBe(0);
    expect(await version.getAttribute("aria-busy")).toBe("false");
  });
});
