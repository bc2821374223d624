// A player's first hour against the real core: kavro-driver on a fresh home folder, kavro-fakes for every outside
// service and the fake game standing in for Minecraft 1.21.1. Everything after the start goes through the page, as
// a player would do it; the test reads what the core wrote to check each step.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  bundleCompanion,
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
import { TERMS, until } from "./harness";

// The profile the fake identity platform signs in.
const ALEX = { uuid: "986dec87b7ec47ff89ff033fdb95c4b5", name: "Alex" };
const ID = "first-hour";
// What the fake game measures in a benchmark run with the Competitive preset.
const GAME_SCRIPT = "bench.result=per-run\nbench.created=1800000000\nbench.fps.competitive=151.0,96.0\n";

interface LockItem {
  title: string;
  file_name: string;
  enabled: boolean;
}

describe.skipIf(!haveDriver || !haveJdk)("a player's first hour with the real core", () => {
  const suite = coreSuite();

  // The services, and the fake game installed as Minecraft 1.21.1 behind the Fabric profile the install will pick
  // (the profile names no download, so the install keeps it, and its library is the fake game).
  async function start(): Promise<{ driver: Driver; home: string }> {
    let home = "";
    suite.driver = await startDriver({
      prepare: async (dir) => {
        home = dir;
        suite.fakes = await startFakes(dir);
        installFakeGame(dir);
        bundleCompanion(dir, "videruzurav-1.21.1.jar");
        const meta = (JSON.parse(readFileSync(join(dir, "endpoints.json"), "utf8")) as { fabric_meta: string })
          .fabric_meta;
        const loaders = (await (await fetch(`${meta}/versions/loader/1.21.1`)).json()) as Array<{
          loader: { version: string; stable: boolean };
        }>;
        const loader = (loaders.find((l) => l.loader.stable) ?? loaders[0])!.loader.version;
        // The install brings 1.21.1 in line with the version list, so the fake game comes as a library of the profile.
        const jar = readFileSync(join(dir, "versions", "1.21.1", "1.21.1.jar"));
        const path = "kavro/fakegame/1.0/fakegame-1.0.jar";
        mkdirSync(join(dir, "libraries", dirname(path)), { recursive: true });
        writeFileSync(join(dir, "libraries", path), jar);
        const artifact = { path, url: "", size: jar.length, sha1: createHash("sha1").update(jar).digest("hex") };
        const profile = `fabric-loader-${loader}-1.21.1`;
        mkdirSync(join(dir, "versions", profile), { recursive: true });
        writeFileSync(
          join(dir, "versions", profile, `${profile}.json`),
          JSON.stringify({
            id: profile,
            inheritsFrom: "1.21.1",
            type: "release",
            mainClass: "FakeGame",
            libraries: [{ name: "kavro:fakegame:1.0", downloads: { artifact } }],
          }),
        );
      },
      env: { KAVRO_MSA_CLIENT_ID: "kavro-tests-client", KAVRO_TEST_SECRETS: "{}", FAKEGAME_SCRIPT: GAME_SCRIPT },
    });
    // The poll of the device code answers at its first try.
    const res = await fetch(new URL("/__control/identity", suite.fakes!.url), {
      method: "POST",
      body: JSON.stringify({ interval: 0, profile_id: ALEX.uuid, profile_name: ALEX.name }),
    });
    expect(res.ok).toBe(true);
    return { driver: suite.driver, home };
  }

  const lock = (home: string) =>
    (JSON.parse(readFileSync(join(home, "instances", ID, ".kavro", "content.json"), "utf8")) as { items: LockItem[] })
      .items;
  const record = (home: string, id = ID) =>
    JSON.parse(readFileSync(join(home, "instances", id, "instance.json"), "utf8")) as Record<string, unknown>;

  async function rail(page: Page, name: string) {
    await page.locator(`.rail-btn[aria-label="${name}"]`).click();
  }

  it("terms, a Fabric instance, sign-in, a mod and its plan, a crash and its culprit, rollback, a pack, a preset and a benchmark", async () => {
    const { driver: d, home } = await start();
    suite.page = await openCorePage(suite.browser, d);
    const page = suite.page.page;

    // The terms gate comes first and saves the accepted version.
    const gate = page.getByRole("dialog", { name: "Welcome to Kavro Client" });
    await gate.waitFor();
    await gate.getByRole("checkbox").check();
    await gate.getByRole("button", { name: "Accept and continue" }).click();
    await gate.waitFor({ state: "detached" });
    expect(JSON.parse(readFileSync(join(home, "settings.json"), "utf8")).accepted_terms).toBe(TERMS);

    // The newest Java, chosen in Settings.
    const javas = (await d.invoke("detect_java")) as Array<{ path: string; major: number }>;
    const java = javas.reduce((best, j) => (j.major > best.major ? j : best)).path;
    await rail(page, "Settings");
    await page.getByLabel("Default Java").selectOption(java);
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByText("Settings saved").waitFor();

    // A Fabric instance of 1.21.1 from the New-instance dialog.
    await rail(page, "Home");
    await page.getByRole("button", { name: "CREATE", exact: true }).click();
    const create = page.getByRole("dialog", { name: "New instance" });
    await page.waitForFunction(() => document.querySelectorAll(".new-instance select option").length > 1);
    await create.getByLabel("Minecraft version").selectOption("1.21.1");
    await create.getByLabel("Name").fill("First Hour");
    expect(await create.getByRole("button", { name: "Fabric", exact: true }).getAttribute("aria-pressed")).toBe("true");
    // The verified performance stack is for the default version only; this one gets just the companion.
    await create.getByRole("switch", { name: "Performance mods" }).click();
    await create.getByRole("button", { name: "None" }).click();
    await create.getByRole("button", { name: "Create" }).click();
    await create.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "First Hour" }).waitFor();
    expect(record(home)).toMatchObject({ name: "First Hour", minecraft: "1.21.1", loader: "fabric", companion: true });
    expect(await page.locator(".play-home").textContent()).toBe("SIGN IN");

    // Sign in with a device code (the driver has no sign-in window).
    await page.locator(".account-btn").click();
    const accounts = page.getByRole("dialog", { name: "Accounts" });
    await accounts.getByRole("button", { name: "Sign in with Microsoft" }).click();
    await accounts.getByRole("button", { name: "Use my browser instead" }).click();
    await page.getByText(`Signed in as ${ALEX.name}`).waitFor();
    await accounts.locator(`[data-account="${ALEX.uuid}"]`).getByText("Active").waitFor();
    const accountsFile = JSON.parse(readFileSync(join(home, "accounts.json"), "utf8")) as { active: string };
    expect(accountsFile.active).toBe(ALEX.uuid);
    await page.keyboard.press("Escape");
    await accounts.waitFor({ state: "detached" });

    // A mod from the catalogue, compatible with the instance; its plan is reviewed and applied.
    await rail(page, "Discover");
    await page.getByText("Compatible with First Hour (1.21.1 · fabric)").waitFor();
    await page.getByRole("searchbox", { name: "Search mods" }).fill("shiny");
    await page.locator('[data-hit="modrinth:ShnyLvs1"]').click();
    const project = page.getByRole("dialog", { name: "Shiny Leaves" });
    await project.getByRole("button", { name: "Install to First Hour" }).click();
    const plan = page.getByRole("dialog", { name: "Install Shiny Leaves" });
    await plan.locator(".change").first().waitFor();
    expect(await plan.locator(".change").count()).toBe(1);
    expect(await plan.locator(".change").getAttribute("data-action")).toBe("add");
    expect(await plan.locator(".change-title").textContent()).toBe("Shiny Leaves");
    await settledShot(page, "first-hour-plan-default");
    await plan.getByRole("button", { name: "Apply 1 change" }).click();
    await plan.waitFor({ state: "detached" });
    await until(() => existsSync(join(home, "instances", ID, ".kavro", "content.json")), "the content lock");
    await until(() => lock(home).some((i) => i.title === "Shiny Leaves" && i.enabled), "the mod in the lock");
    expect(existsSync(join(home, "instances", ID, "minecraft", "mods", "shiny-leaves-1.0.0.jar"))).toBe(true);
    await page.keyboard.press("Escape");
    await project.waitFor({ state: "detached" });

    // Play: the install runs, the fake game starts and crashes; the crash card names the mod.
    await rail(page, "Home");
    await page.getByRole("button", { name: "PLAY" }).click();
    const card = page.locator(".crash-card");
    await card.waitFor({ timeout: 60000 });
    expect(record(home).state).toEqual({ status: "ready" });
    // The game ran signed in, not as a demo, and its output went to the launch log.
    const logs = join(home, "instances", ID, ".kavro", "logs");
    const launch = readdirSync(logs).find((n) => n.startsWith("launch-"))!;
    expect(readFileSync(join(logs, launch), "utf8")).toContain("FAKEGAME args version=fabric-loader-");
    expect(readFileSync(join(logs, launch), "utf8")).toContain("demo=false");
    expect(await card.locator("h2").textContent()).toBe("Minecraft crashed · exit code 1");
    expect(await card.locator(".crash-lead-name").textContent()).toContain("Shiny Leaves");
    expect(await card.locator(".crash-lead-tag").textContent()).toBe("Likely cause");
    expect(await card.locator(".crash-lead-file").textContent()).toBe("shiny-leaves-1.0.0.jar");
    await settledShot(page, "first-hour-crash-default");

    // Disable the culprit from the card and relaunch: the game runs to its end without crashing.
    await card.getByRole("button", { name: "Disable and relaunch" }).click();
    await page.getByText("Shiny Leaves disabled, relaunching").waitFor({ timeout: 30000 });
    await until(() => lock(home).some((i) => i.title === "Shiny Leaves" && !i.enabled), "the mod disabled");
    await page.getByRole("button", { name: "PLAY" }).waitFor({ timeout: 30000 });
    await page.getByText(/^Ready · last played/).waitFor();
    expect(await card.count()).toBe(0);

    // Roll the content back to before the disable: the mod is on again.
    await rail(page, "Instances");
    await page.getByRole("tab", { name: "Content" }).click();
    await page.getByRole("button", { name: /^History \(\d+\)$/ }).click();
    const history = page.getByRole("dialog", { name: "Content history" });
    await history.locator(".list-row").first().getByRole("button", { name: "Restore" }).click();
    await page.getByText("Rolled back").waitFor({ timeout: 30000 });
    await until(() => lock(home).some((i) => i.title === "Shiny Leaves" && i.enabled), "the mod enabled again");

    // A mod pack from the Modpacks catalogue becomes its own ready instance, selected on the Instances page.
    await rail(page, "Modpacks");
    await page.getByRole("searchbox", { name: "Search modpacks" }).fill("kavro test");
    await page.locator('[data-hit="modrinth:KvTstPck"]').click();
    await page
      .getByRole("dialog", { name: "Kavro Test Pack" })
      .getByRole("button", { name: "Install modpack" })
      .click();
    await page.getByText("Kavro Test Pack installed").waitFor({ timeout: 60000 });
    await page
      .locator('[data-view="instances"] .library-item[aria-current="true"]', { hasText: "Kavro Test Pack" })
      .waitFor();
    expect(record(home, "kavro-test-pack")).toMatchObject({ state: { status: "ready" } });

    // A preset for the first instance, in the Performance view.
    await rail(page, "Performance");
    const view = page.locator('[data-view="performance"]');
    await page.getByRole("combobox", { name: "Instance", exact: true }).selectOption(ID);
    await view.getByRole("tab", { name: "Presets" }).click();
    await view.getByRole("button", { name: /^Competitive/ }).click();
    await view.getByRole("button", { name: "Apply Competitive" }).click();
    const applied = page.getByRole("dialog", { name: "Competitive applied" });
    await applied.getByRole("button", { name: "Done" }).click();
    await view.locator(".preset-card.on", { hasText: "Applied" }).waitFor();
    expect(record(home).preset).toBe("competitive");
    expect(readFileSync(join(home, "instances", ID, "minecraft", "options.txt"), "utf8")).toMatch(/\S/);

    // A benchmark of the fake game, signed in, with its result drawn from the file the run wrote.
    await view.getByRole("tab", { name: "Benchmark" }).click();
    await view.getByLabel("Label (optional), e.g. after driver update").fill("first hour");
    await view.getByRole("button", { name: "30 s" }).click();
    await view.getByRole("button", { name: "Run benchmark" }).click();
    await view.locator(".bench-result h2", { hasText: "first hour" }).waitFor({ timeout: 60000 });
    expect(await view.locator(".bench-result .bench-stat-value").first().textContent()).toBe("151 FPS");
    expect(existsSync(join(home, "instances", ID, "minecraft", "kavro-bench", "result-run-competitive.json"))).toBe(
      true,
    );
    await view.getByRole("button", { name: "Run benchmark" }).waitFor();
    // The hour is a dozen real steps (installs, game runs, a benchmark), each waiting on its outcome for up to a minute
    // on a busy machine: the whole may take as long as its steps allow.
  }, 300000);
});
