// The everyday views against the real core: kavro-driver on a fresh home folder with kavro-fakes for the outside
// services, the fake game installed as Minecraft 1.21.1, and a signed-in account whose tokens the driver keeps in
// memory. Each test drives the page as a player would and checks what the core wrote.
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  answerFileDialog,
  coreSuite,
  haveDriver,
  haveJdk,
  installFakeGame,
  openCorePage,
  settledShot,
  startDriver,
  startFakes,
  type Driver,
} from "./driver";
import { DEFAULT_SIZE, MIN_SIZE, pngImage, TERMS, until } from "./harness";

const FIXTURES = join(__dirname, "../../fixtures");
const ACCOUNT = { uuid: "8667ba71b85a4004af54457a9734eed7", name: "Steve" };

interface Instance {
  id: string;
  name: string;
  [key: string]: unknown;
}

describe.skipIf(!haveDriver || !haveJdk)("everyday views with the real core", () => {
  const suite = coreSuite();

  // A home folder with the services, the fake game, the terms accepted and (unless told otherwise) one account.
  async function start(options: { account?: boolean } = {}): Promise<{ driver: Driver; home: string }> {
    const account = options.account ?? true;
    let home = "";
    suite.driver = await startDriver({
      prepare: async (dir) => {
        home = dir;
        suite.fakes = await startFakes(dir);
        installFakeGame(dir);
        if (account) {
          const record = {
            ...ACCOUNT,
            xuid: "2535",
            added_at: 1,
            token_expires_at: 4102444800,
            needs_sign_in: false,
          };
          writeFileSync(join(dir, "accounts.json"), JSON.stringify({ active: ACCOUNT.uuid, accounts: [record] }));
        }
      },
      env: account
        ? {
            KAVRO_TEST_SECRETS: JSON.stringify({
              [`mc-access:${ACCOUNT.uuid}`]: "access-token-for-tests",
            }),
          }
        : {},
    });
    const boot = (await suite.driver.invoke("bootstrap")) as {
      settings: Record<string, unknown>;
    };
    await suite.driver.invoke("settings_save", {
      settings: { ...boot.settings, accepted_terms: TERMS },
    });
    return { driver: suite.driver, home };
  }

  // The Java the fake game runs on: the first one found that is new enough for its version file.
  async function java(d: Driver): Promise<string> {
    const found = (await d.invoke("detect_java")) as Array<{
      path: string;
      major: number;
    }>;
    const usable = found.find((j) => j.major >= 17);
    if (!usable) throw new Error(`no Java 17 or newer among ${JSON.stringify(found)}`);
    return usable.path;
  }

  // An instance of the fake game made through the core, with a Java chosen and a script for the fake game.
  async function fakeInstance(d: Driver, home: string, name: string, script = "mode=wait\n"): Promise<Instance> {
    const made = (await d.invoke("instance_create", {
      spec: {
        name,
        minecraft: "1.21.1",
        loader: "vanilla",
        performance: false,
        companion: false,
        preset: null,
      },
    })) as Instance;
    const stored = (await d.invoke("instance_update", {
      instance: { ...made, java_path: await java(d), memory_mb: 512 },
    })) as Instance;
    writeFileSync(join(gameDir(home, made.id), "fakegame.properties"), script);
    return stored;
  }

  const gameDir = (home: string, id: string) => {
    const dir = join(home, "instances", id, "minecraft");
    mkdirSync(dir, { recursive: true });
    return dir;
  };
  const record = (home: string, id: string) =>
    JSON.parse(readFileSync(join(home, "instances", id, "instance.json"), "utf8")) as Record<string, unknown>;

  async function openPage(size = DEFAULT_SIZE): Promise<Page> {
    suite.page = await openCorePage(suite.browser, suite.driver!, size);
    await suite.page.page.locator(".titlebar").waitFor();
    return suite.page.page;
  }

  async function openTab(page: Page, name: string) {
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("tab", { name }).click();
  }

  it("creates an instance in the dialog with a version from the services; Home and Instances show it selected", async () => {
    const { home } = await start({ account: false });
    const page = await openPage();
    await page.getByRole("heading", { name: "Let's get you playing" }).waitFor();
    expect(await page.locator(".home-status").textContent()).toBe("Create an instance to get started");
    expect(await page.locator(".quick-join").count()).toBe(0);
    await settledShot(page, "views-home-empty-default");

    await page.getByRole("button", { name: "CREATE", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "New instance" });
    await dialog.waitFor();
    expect(await dialog.getByLabel("Name").inputValue()).toBe("Kavro PvP");
    const version = dialog.getByLabel("Minecraft version");
    // The list comes from the fake version manifest: releases only, the verified default starred.
    await page.waitForFunction(() => document.querySelectorAll(".new-instance select option").length > 1);
    const offered = await version.locator("option").allTextContents();
    expect(offered).toContain("1.21.1");
    expect(offered).toContain("1.20.1");
    expect(await version.inputValue()).toBe("1.21.11");
    expect(await dialog.getByRole("button", { name: "Fabric", exact: true }).getAttribute("aria-pressed")).toBe("true");
    expect(await dialog.getByRole("switch", { name: "Performance mods" }).getAttribute("aria-checked")).toBe("true");
    await settledShot(page, "views-new-instance-default");

    // A legacy version turns Fabric off; the name is sent trimmed.
    await version.selectOption("1.12.2");
    await dialog.getByRole("button", { name: "Fabric (1.14+)" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Vanilla" }).getAttribute("aria-pressed")).toBe("true");
    await version.selectOption("1.21.1");
    await dialog.getByLabel("Name").fill("   ");
    expect(await dialog.getByRole("button", { name: "Create" }).isDisabled()).toBe(true);
    await dialog.getByLabel("Name").fill("  Fake Survival ");
    await dialog.getByRole("button", { name: "None" }).click();
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("heading", { name: "Fake Survival" }).waitFor();
    expect(await page.locator(".home-copy .eyebrow").textContent()).toBe("Selected instance");
    expect(await page.locator(".home-chips .chip").first().textContent()).toBe("1.21.1 · Vanilla");
    // No account yet: Play asks to sign in.
    expect(await page.locator(".play-home").textContent()).toBe("SIGN IN");
    const stored = record(home, "fake-survival");
    expect(stored).toMatchObject({
      name: "Fake Survival",
      minecraft: "1.21.1",
      loader: "vanilla",
      preset: null,
      perf_profiles: [],
    });
    await until(
      () => JSON.parse(readFileSync(join(home, "settings.json"), "utf8")).selected_instance === "fake-survival",
      "selection saved",
    );

    await page.getByRole("button", { name: "Instances", exact: true }).click();
    const item = page.locator(".library-item", { hasText: "Fake Survival" });
    expect(await item.getAttribute("aria-current")).toBe("true");
    await page.getByRole("heading", { name: "Fake Survival", level: 1 }).waitFor();
    expect(await page.locator(".banner-badges").textContent()).toContain("Not installed");
    await settledShot(page, "views-instances-new-default");
  });

  it("Play installs the instance with progress in the task bar, runs the fake game with its live log, and Stop ends it", async () => {
    const { driver: d, home } = await start();
    const made = await fakeInstance(d, home, "Fake");
    const page = await openPage();
    await page.getByRole("heading", { name: "Fake" }).waitFor();
    // A vanilla instance: nothing but Minecraft to install.
    expect(await page.locator(".home-status").textContent()).toBe("First launch installs Minecraft");
    expect(await page.locator(".account-chip").textContent()).toBe("Steve");

    // The task bar shows the launch for as long as it runs, however short: record every label it shows. The same for
    // the toasts: "Minecraft is starting" ends once the game is up, and is not shown at all when the game was up
    // before its launch task ended.
    await page.evaluate(() => {
      const seen: string[] = [];
      const toasts: string[] = [];
      (window as unknown as { seenTasks: string[] }).seenTasks = seen;
      (window as unknown as { seenToasts: string[] }).seenToasts = toasts;
      new MutationObserver(() => {
        for (const el of document.querySelectorAll(".task-label"))
          if (!seen.includes(el.textContent ?? "")) seen.push(el.textContent ?? "");
        for (const el of document.querySelectorAll(".toast-body")) {
          const text = `${el.querySelector(".toast-title")?.textContent} | ${el.querySelector(".toast-detail")?.textContent}`;
          if (!toasts.includes(text)) toasts.push(text);
        }
      }).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.getByRole("button", { name: "PLAY" }).click();
    await page.getByRole("button", { name: "STOP" }).waitFor();
    await page.locator(".running-pill").waitFor();
    const starting = (await page.evaluate(() => (window as unknown as { seenToasts: string[] }).seenToasts)).filter(
      (t) => t.startsWith("Minecraft is starting"),
    );
    for (const toast of starting) expect(toast).toMatch(/^Minecraft is starting \| 0\.5 GB · Java \/.+\/java$/);
    expect(await page.evaluate(() => (window as unknown as { seenTasks: string[] }).seenTasks)).toContain(
      "Launching · Fake",
    );
    expect(record(home, made.id).state).toEqual({ status: "ready" });
    await settledShot(page, "views-home-running-default");

    // The live log of the running game: filtered without regard to case, copied as diagnostics.
    await page.getByRole("button", { name: "Logs", exact: true }).click();
    await page.locator(".log-line", { hasText: "FAKEGAME waiting" }).waitFor();
    expect(
      await page
        .locator(".log-line", {
          hasText: "FAKEGAME args version=1.21.1 demo=false",
        })
        .count(),
    ).toBe(1);
    await page.getByLabel("Filter lines").fill("fakegame env");
    await page.waitForFunction(() => document.querySelectorAll(".log-line").length === 1);
    expect(await page.locator(".log-line").textContent()).toContain(`KAVRO_INSTANCE=${made.id}`);
    await page.getByLabel("Filter lines").fill("no such line");
    await page.getByText("No output yet. Launch the game to see its log here.").waitFor();
    await page.getByLabel("Filter lines").fill("");
    expect(await page.getByRole("button", { name: "Following" }).count()).toBe(1);
    await page.getByRole("button", { name: "Following" }).click();
    await page.getByRole("button", { name: "Follow", exact: true }).waitFor();
    await page.getByRole("button", { name: "Copy diagnostics" }).click();
    await page.getByText("Sanitized diagnostics copied").waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toContain("Fake");
    expect(copied).not.toContain("access-token-for-tests");
    await settledShot(page, "views-logs-live-default");

    // The Instances view agrees, and Stop ends the game.
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    expect(await page.locator(".banner-badges .badge").first().textContent()).toBe("Running");
    await page.getByRole("button", { name: "STOP" }).click();
    await page.getByRole("button", { name: "PLAY" }).waitFor();
    await page.locator(".running-pill").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByText(/^Ready · last played (just now|\d+m ago)$/).waitFor();
    const launchLogs = readdirSync(join(home, "instances", made.id, ".kavro", "logs"));
    expect(launchLogs.some((n) => n.startsWith("launch-"))).toBe(true);
  });

  it("a crashing run shows the crash card with its suspects on Home and on the instance; Dismiss forgets it", async () => {
    const { driver: d, home } = await start();
    // Fabric's own words in the log the game writes during the run name the two mods.
    const made = await fakeInstance(
      d,
      home,
      "Crashy",
      "mode=crash\ncode=3\nlatest.log=[12:00:00] [main/ERROR]: Incompatible mods found!\\n" +
        " - Mod 'Sodium' (sodium) 0.5.8+mc1.20.1 is incompatible with any version of mod 'OptiFabric' (optifabric), " +
        "but a matching version is present: 1.13.24!\\n\n",
    );
    const page = await openPage();
    await page.getByRole("button", { name: "PLAY" }).click();
    const card = page.locator(".crash-card");
    await card.waitFor();
    expect(await card.locator("h2").textContent()).toBe("Minecraft crashed · exit code 3");
    expect(await card.locator(".crash-lead-name").textContent()).toContain("Sodium");
    expect(await card.locator(".crash-lead-tag").textContent()).toBe("Likely cause");
    expect(await card.locator(".crash-other-name").allTextContents()).toEqual(["OptiFabric"]);
    expect(await page.locator(".home-status").textContent()).toBe("Last session crashed");
    await settledShot(page, "views-home-crash-default");

    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page
      .locator(".overview .crash-card .crash-lead-name", {
        hasText: "Sodium",
      })
      .waitFor();
    await page.locator(".overview .crash-card").getByRole("button", { name: "Dismiss" }).click();
    await page.locator(".overview .crash-card").waitFor({ state: "detached" });
    expect(existsSync(join(home, "instances", made.id, ".kavro", "last-crash.json"))).toBe(false);
    await page.getByRole("button", { name: "Check last crash" }).click();
    await card.waitFor();
  });

  it("lists the worlds of a real save, backs one up and deletes it", async () => {
    const { driver: d, home } = await start();
    const made = await fakeInstance(d, home, "Worlds");
    const world = join(gameDir(home, made.id), "saves", "BigBang");
    mkdirSync(join(world, "region"), { recursive: true });
    writeFileSync(join(world, "level.dat"), readFileSync(join(FIXTURES, "game", "level_1.12.2_BigBang.dat")));
    writeFileSync(join(world, "region", "r.0.0.mca"), Buffer.alloc(4096, 1));
    const page = await openPage();
    await openTab(page, "Worlds");
    const card = page.locator(".world-card");
    await card.waitFor();
    expect(await page.locator(".tab-head .muted").textContent()).toMatch(/^1 world · \d+ KB$/);
    expect(await card.locator(".world-name").textContent()).toBe("BigBang");
    expect(await card.locator(".world-facts .badge").first().textContent()).toMatch(
      /^(Survival|Creative|Adventure|Spectator|Hardcore)$/,
    );
    await settledShot(page, "views-worlds-default");

    await card.getByRole("button", { name: "Back up to a .zip" }).click();
    await page.getByText("BigBang backed up").waitFor();
    const backups = readdirSync(join(gameDir(home, made.id), "backups"));
    expect(backups).toHaveLength(1);
    expect(backups[0]).toMatch(/^\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_BigBang\.zip$/);
    expect(await page.locator(".toast-detail", { hasText: backups[0] as string }).count()).toBe(1);

    await card.getByRole("button", { name: "Show in folder" }).click();
    await until(() => suite.driver!.shellCalls.some((c) => c.shell === "shell.reveal"), "reveal");
    expect(suite.driver!.shellCalls.find((c) => c.shell === "shell.reveal")?.args).toEqual({ paths: [world] });

    await card.getByRole("button", { name: "Delete" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete BigBang?" });
    await dialog.getByText("It cannot be undone unless you have a backup.").waitFor();
    await dialog.getByRole("button", { name: "Delete permanently" }).click();
    await page.getByRole("heading", { name: "No worlds yet" }).waitFor();
    expect(existsSync(world)).toBe(false);
  });

  it("opens screenshots in the viewer by day, steps through them with the keys and deletes one", async () => {
    const { driver: d, home } = await start();
    const made = await fakeInstance(d, home, "Shots");
    const shots = join(gameDir(home, made.id), "screenshots");
    mkdirSync(shots, { recursive: true });
    const day = (y: number, m: number, dd: number, h: number) => new Date(y, m - 1, dd, h).getTime() / 1000;
    const files: Array<[string, number, [number, number, number]]> = [
      ["2031-03-02_18.00.00.png", day(2031, 3, 2, 18), [200, 120, 60]],
      ["2031-03-02_09.00.00.png", day(2031, 3, 2, 9), [60, 160, 220]],
      ["2031-03-01_12.00.00.png", day(2031, 3, 1, 12), [90, 200, 120]],
    ];
    for (const [name, time, rgb] of files) {
      writeFileSync(join(shots, name), pngImage(64, 36, rgb));
      utimesSync(join(shots, name), time, time);
    }
    const page = await openPage();
    await openTab(page, "Screenshots");
    await page.getByText("3 screenshots · press F2 in game to take one").waitFor();
    expect(await page.locator(".shot-day-head > span:first-child").allTextContents()).toEqual([
      "Sunday, March 2",
      "Saturday, March 1",
    ]);
    await page.waitForFunction(() =>
      [...document.querySelectorAll<HTMLImageElement>(".shot-thumb img")].every(
        (i) => i.complete && i.naturalWidth === 64,
      ),
    );
    await settledShot(page, "views-screenshots-default");

    await page.getByRole("button", { name: "2031-03-02_09.00.00.png" }).click();
    const viewer = page.locator(".shot-viewer");
    await viewer.waitFor();
    expect(await viewer.locator(".subtitle").textContent()).toMatch(/ · 2 of 3$/);
    await page.keyboard.press("ArrowRight");
    await viewer.locator(".subtitle", { hasText: "3 of 3" }).waitFor();
    await page.keyboard.press("ArrowRight");
    expect(await viewer.locator(".subtitle").textContent()).toMatch(/3 of 3$/);
    await page.waitForFunction(
      () => (document.querySelector<HTMLImageElement>(".shot-full")?.naturalWidth ?? 0) === 64,
    );
    await settledShot(page, "views-viewer-default");

    await viewer.getByRole("button", { name: "Delete" }).click();
    await page
      .getByRole("dialog", { name: "Delete screenshot?" })
      .getByRole("button", { name: "Delete permanently" })
      .click();
    // The last one went: the viewer moves to the new last one.
    await viewer.locator(".subtitle", { hasText: "2 of 2" }).waitFor();
    expect(existsSync(join(shots, "2031-03-01_12.00.00.png"))).toBe(false);
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
    await page.getByText("2 screenshots · press F2 in game to take one").waitFor();
  });

  it("a built-in icon and an uploaded image show on the tiles", async () => {
    const { driver: d, home } = await start();
    const made = await fakeInstance(d, home, "Icons");
    const image = join(home, "..", `${made.id}-icon-${Date.now()}.png`);
    writeFileSync(image, pngImage(48, 48, [255, 140, 0]));
    const page = await openPage();
    // The native file dialog answers with the prepared image.
    await answerFileDialog(page, image);
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("button", { name: "Change icon" }).click();
    const dialog = page.getByRole("dialog", { name: "Instance icon" });
    expect(await dialog.getByRole("button", { name: "Use default" }).isDisabled()).toBe(true);
    await settledShot(page, "views-icon-dialog-default");
    await dialog.getByRole("button", { name: "Gem" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(record(home, made.id).icon).toBe("builtin:gem");

    await page.getByRole("button", { name: "Change icon" }).click();
    expect(await dialog.getByRole("button", { name: "Gem" }).getAttribute("aria-pressed")).toBe("true");
    await dialog.getByRole("button", { name: "Upload image" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(String(record(home, made.id).icon)).toMatch(/^file:icon\.png:\d+$/);
    const tile = page.locator(".library-item.on .instance-cover img");
    await page.waitForFunction(
      () =>
        (document.querySelector<HTMLImageElement>(".library-item.on .instance-cover img")?.naturalWidth ?? 0) === 48,
    );
    expect(await tile.getAttribute("src")).toContain("/icon.png");
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.waitForFunction(
      () =>
        (document.querySelector<HTMLImageElement>(".instance-card.on .instance-cover img")?.naturalWidth ?? 0) === 48,
    );
  });

  it("resource-pack order and the shader choice persist across a reload", async () => {
    const { driver: d, home } = await start();
    const made = await fakeInstance(d, home, "Packs");
    const game = gameDir(home, made.id);
    mkdirSync(join(game, "resourcepacks", "Folder Pack"), {
      recursive: true,
    });
    writeFileSync(
      join(game, "resourcepacks", "Folder Pack", "pack.mcmeta"),
      JSON.stringify({ pack: { pack_format: 34, description: "A folder" } }),
    );
    for (const name of ["Alpha.zip", "Beta.zip"])
      writeFileSync(join(game, "resourcepacks", name), Buffer.alloc(2048, 7));
    mkdirSync(join(game, "shaderpacks"), { recursive: true });
    writeFileSync(join(game, "shaderpacks", "Glow.zip"), Buffer.alloc(1024, 3));
    // Iris installed, as the content lock records it.
    mkdirSync(join(home, "instances", made.id, ".kavro"), {
      recursive: true,
    });
    writeFileSync(
      join(home, "instances", made.id, ".kavro", "content.json"),
      JSON.stringify({
        schema: 1,
        items: [
          {
            provider: "modrinth",
            kind: "mod",
            project_id: "YL57xq9U",
            version_id: "v1",
            slug: "iris",
            title: "Iris Shaders",
            version_name: "1.8.0",
            file_name: "iris.jar",
            sha1: "0".repeat(40),
            size: 1,
            enabled: true,
            origin: "user",
            installed_at: 0,
          },
        ],
      }),
    );
    const page = await openPage();
    await openTab(page, "Packs & Shaders");
    await page.getByRole("switch", { name: "Use Alpha" }).click();
    await page.locator(".pack-list").first().getByText("Alpha", { exact: true }).waitFor();
    await page.getByRole("switch", { name: "Use Beta" }).click();
    await page.waitForFunction(
      () => document.querySelectorAll(".pack-list")[0]?.querySelectorAll(".pack-row").length === 2,
    );
    // Beta went first; moving it down puts Alpha on top.
    await page.locator(".pack-row", { hasText: "Beta" }).getByRole("button", { name: "Move down" }).click();
    await page.waitForFunction(() => document.querySelector(".pack-list .pack-row .title")?.textContent === "Alpha");
    await page.getByRole("radio", { name: /Glow/ }).click();
    await page.waitForFunction(
      () => document.querySelector('.shader-row[aria-checked="true"] .title')?.textContent === "Glow",
    );
    await settledShot(page, "views-packs-default");

    await page.reload();
    await openTab(page, "Packs & Shaders");
    await page.waitForFunction(
      () => document.querySelectorAll(".pack-list")[0]?.querySelectorAll(".pack-row").length === 2,
    );
    expect(await page.locator(".pack-list").first().locator(".title").allTextContents()).toEqual(["Alpha", "Beta"]);
    expect(await page.locator('.shader-row[aria-checked="true"] .title').textContent()).toBe("Glow");
    expect(readFileSync(join(game, "options.txt"), "utf8")).toMatch(
      /^resourcePacks:\["vanilla","file\/Beta\.zip","file\/Alpha\.zip"\]$/m,
    );
    expect(readFileSync(join(game, "config", "iris.properties"), "utf8")).toMatch(/shaderPack=Glow\.zip/);

    // Off again.
    await page.getByRole("radio", { name: /Off/ }).click();
    await page.waitForFunction(
      () => document.querySelector('.shader-row[aria-checked="true"] .title')?.textContent === "Off",
    );
  });

  it("launcher settings and instance settings survive a reload", async () => {
    const { driver: d, home } = await start();
    const made = await fakeInstance(d, home, "Tuned");
    const javaPath = await java(d);
    const page = await openPage();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const save = page.getByRole("button", { name: "Saved" });
    expect(await save.isDisabled()).toBe(true);
    await page.getByRole("switch", { name: "Reduce motion" }).click();
    await page.getByRole("switch", { name: "Show snapshot versions" }).click();
    await page.getByLabel("Parallel downloads").fill("40");
    await page.getByLabel("Parallel downloads").blur();
    expect(await page.getByLabel("Parallel downloads").inputValue()).toBe("16");
    await page.getByLabel("Default Java").selectOption(javaPath);
    await page.getByText("16 parallel").waitFor();
    await page.getByText("Custom Java").waitFor();
    await settledShot(page, "views-settings-dirty-default");
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByText("Settings saved").waitFor();
    await page.getByRole("button", { name: "Saved" }).waitFor();
    const settings = JSON.parse(readFileSync(join(home, "settings.json"), "utf8")) as Record<string, unknown>;
    expect(settings).toMatchObject({
      reduce_motion: true,
      show_snapshots: true,
      download_concurrency: 16,
      java_path: javaPath,
    });

    await page.reload();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    expect(await page.getByRole("switch", { name: "Reduce motion" }).getAttribute("aria-checked")).toBe("true");
    expect(await page.getByLabel("Parallel downloads").inputValue()).toBe("16");
    expect(await page.evaluate(() => document.body.classList.contains("reduce-motion"))).toBe(true);

    await openTab(page, "Settings");
    await page.getByLabel("Name").fill("Tuned PvP");
    await page.getByRole("button", { name: "G1", exact: true }).click();
    await page.getByLabel("Window width").fill("2560");
    await page.getByLabel("Extra JVM arguments").fill("  -Dfoo=1 \n\n-Dbar=2");
    await page.getByText("Memory: 0.50 GB").waitFor();
    await page.getByRole("button", { name: "Use automatic" }).click();
    await page.getByText(/^Memory: 3\.00 GB \(automatic\)$/).waitFor();
    await settledShot(page, "views-instance-settings-default");
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByText("Instance settings saved").waitFor();
    expect(record(home, made.id)).toMatchObject({
      name: "Tuned PvP",
      gc: "g1",
      resolution: { width: 2560, height: 1080 },
      extra_jvm_args: ["-Dfoo=1", "-Dbar=2"],
      memory_mb: null,
    });

    await page.reload();
    await openTab(page, "Settings");
    expect(await page.getByLabel("Name").inputValue()).toBe("Tuned PvP");
    expect(await page.getByLabel("Window height").inputValue()).toBe("1080");
    expect(await page.getByLabel("Extra JVM arguments").inputValue()).toBe("-Dfoo=1\n-Dbar=2");
    expect(await page.getByRole("button", { name: "G1", exact: true }).getAttribute("aria-pressed")).toBe("true");
  });

  it("shows every view at the minimum and default window sizes", async () => {
    const { driver: d, home } = await start();
    const made = await fakeInstance(d, home, "Evening Survival");
    // A Fabric instance with the performance stack, for the renderer switch.
    const fabric = (await d.invoke("instance_create", {
      spec: {
        name: "Bedwars Practice",
        minecraft: "1.21.1",
        loader: "fabric",
        performance: true,
        companion: true,
        preset: "competitive",
      },
    })) as Instance;
    const world = join(gameDir(home, made.id), "saves", "BigBang");
    mkdirSync(world, { recursive: true });
    writeFileSync(join(world, "level.dat"), readFileSync(join(FIXTURES, "game", "level_1.12.2_BigBang.dat")));
    await d.invoke("servers_add", {
      id: made.id,
      name: "Hypixel",
      address: "mc.hypixel.net",
    });
    const boot = (await d.invoke("bootstrap")) as {
      settings: Record<string, unknown>;
    };
    await d.invoke("settings_save", {
      settings: { ...boot.settings, selected_instance: made.id },
    });
    const page = await openPage(MIN_SIZE);
    for (const size of [MIN_SIZE, DEFAULT_SIZE]) {
      await page.setViewportSize(size);
      const tag = size === MIN_SIZE ? "min" : "default";
      await page.getByRole("button", { name: "Home", exact: true }).click();
      await page.getByRole("heading", { name: "Evening Survival" }).waitFor();
      await page.locator(".server-row").waitFor();
      await settledShot(page, `views-home-${tag}`);
      await page.locator(".main-view").evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await settledShot(page, `views-home-below-${tag}`);
      await page.getByRole("button", { name: "Instances", exact: true }).click();
      for (const tab of ["Overview", "Content", "Packs & Shaders", "Worlds", "Screenshots", "Settings"]) {
        await page.getByRole("tab", { name: tab }).click();
        await page.locator(".library-detail").evaluate((el) => el.scrollTo(0, 0));
        await page.locator(".detail-body > *").first().waitFor();
        await page.locator(".tab-loading").waitFor({ state: "detached" });
        await settledShot(page, `views-instances-${tab.split(" ")[0]!.toLowerCase()}-${tag}`);
      }
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await settledShot(page, `views-settings-${tag}`);
      await page.getByRole("button", { name: "Logs", exact: true }).click();
      await settledShot(page, `views-logs-${tag}`);
      // The Fabric instance shows the renderer switch there.
      await page.getByRole("combobox", { name: "Instance", exact: true }).selectOption(fabric.id);
      await page.getByRole("button", { name: "Performance", exact: true }).click();
      await page.locator(".renderer-panel").waitFor();
      await settledShot(page, `views-performance-${tag}`);
      await page.getByRole("button", { name: "Logs", exact: true }).click();
      await page.getByRole("combobox", { name: "Instance", exact: true }).selectOption(made.id);
    }
  });
});
