// The tuning views against the real core: kavro-driver on a fresh home folder with kavro-fakes, the fake game as
// Minecraft 1.21.1 behind a Fabric profile, and a temporary official-launcher folder. Each test drives the page as a
// player would and checks what the core wrote.
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it, onTestFinished } from "vitest";
import {
  bundleCompanion,
  coreSuite,
  haveDriver,
  haveJdk,
  installFakeGame,
  mirrorStack,
  openCorePage,
  settledShot,
  startDriver,
  startFakes,
  type Driver,
} from "./driver";
import { DEFAULT_SIZE, MIN_SIZE, TERMS } from "./harness";

const FIXTURES = join(__dirname, "../../fixtures");
const LOADER = "0.16.5";
const FABRIC_PROFILE = `fabric-loader-${LOADER}-1.21.1`;

interface Instance {
  id: string;
  name: string;
  [key: string]: unknown;
}

describe.skipIf(!haveDriver || !haveJdk)("tuning views with the real core", () => {
  const suite = coreSuite();

  async function start(
    options: { prepare?: (home: string) => void | Promise<void>; env?: Record<string, string> } = {},
  ): Promise<{ driver: Driver; home: string }> {
    let home = "";
    suite.driver = await startDriver({
      prepare: async (dir) => {
        home = dir;
        suite.fakes = await startFakes(dir);
        installFakeGame(dir);
        bundleCompanion(dir, "videruzurav-1.21.1.jar");
        // The Fabric profile of the fake game names no download, so a ready instance starts it as it is.
        const folder = join(dir, "versions", FABRIC_PROFILE);
        mkdirSync(folder, { recursive: true });
        writeFileSync(
          join(folder, `${FABRIC_PROFILE}.json`),
          JSON.stringify({
            id: FABRIC_PROFILE,
            inheritsFrom: "1.21.1",
            type: "release",
            mainClass: "FakeGame",
            libraries: [],
          }),
        );
        await options.prepare?.(dir);
      },
      env: options.env ?? {},
    });
    const boot = (await suite.driver.invoke("bootstrap")) as { settings: Record<string, unknown> };
    await suite.driver.invoke("settings_save", { settings: { ...boot.settings, accepted_terms: TERMS } });
    return { driver: suite.driver, home };
  }

  async function java(d: Driver): Promise<string> {
    const found = (await d.invoke("detect_java")) as Array<{ path: string; major: number }>;
    const usable = found.find((j) => j.major >= 17);
    if (!usable) throw new Error(`no Java 17 or newer among ${JSON.stringify(found)}`);
    return usable.path;
  }

  // A Fabric instance with the companion, made through the core and marked installed; `minecraft` 1.21.1 runs the
  // fake game.
  async function fabricInstance(d: Driver, home: string, name: string, minecraft: string): Promise<Instance> {
    const made = (await d.invoke("instance_create", {
      spec: { name, minecraft, loader: "fabric", performance: true, companion: true, preset: null },
    })) as Instance;
    const stored = (await d.invoke("instance_update", {
      instance: {
        ...made,
        loader_version: LOADER,
        state: { status: "ready" },
        java_path: await java(d),
        memory_mb: 512,
        perf_profiles: ["base"],
      },
    })) as Instance;
    mkdirSync(gameDir(home, made.id), { recursive: true });
    return stored;
  }

  const gameDir = (home: string, id: string) => join(home, "instances", id, "minecraft");

  async function openPage(size = DEFAULT_SIZE): Promise<Page> {
    suite.page = await openCorePage(suite.browser, suite.driver!, size);
    await suite.page.page.locator(".titlebar").waitFor();
    return suite.page.page;
  }

  it("Performance applies a preset, fixes a frame limit, lists the stack with its skipped mods and restores a backup", async () => {
    const { driver: d, home } = await start();
    const made = await fabricInstance(d, home, "Tuned", "1.21.11");
    const optionsFile = join(gameDir(home, made.id), "options.txt");
    const original = "version:4671\nrenderDistance:14\nmaxFps:60\nenableVsync:true\nguiScale:3\n";
    writeFileSync(optionsFile, original);

    const page = await openPage();
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const view = page.locator('[data-view="performance"]');
    await view.getByText("Frame limits detected").waitFor();
    expect(await view.locator(".hero-stat.tone-warn .hero-stat-value").textContent()).toBe("2 found");
    expect(await view.locator(".limits .callout").count()).toBe(2);
    expect(await view.getByRole("button", { name: "Backups (0)" }).count()).toBe(1);

    // Fix turns VSync off in the file after a backup; one limit is left.
    await view.locator(".limits .callout", { hasText: "VSync (on):" }).getByRole("button", { name: "Fix" }).click();
    await page.getByText("A backup of options.txt was saved first.").waitFor();
    await view.getByRole("button", { name: "Backups (1)" }).waitFor();
    expect(readFileSync(optionsFile, "utf8")).toContain("enableVsync:false\n");
    expect(await view.locator(".hero-stat.tone-warn .hero-stat-value").textContent()).toBe("1 found");

    // A preset: its table leaves out the preset switch, applying it shows what changed, and its card is marked.
    await view.getByRole("tab", { name: "Presets" }).click();
    await view.getByRole("button", { name: /^Balanced/ }).click();
    await view.getByRole("heading", { name: "What Balanced changes" }).waitFor();
    const presets = (await d.invoke("presets_list")) as Array<{ id: string; settings: Array<{ key: string }> }>;
    const balanced = presets.find((x) => x.id === "balanced")!;
    const listed = balanced.settings.filter((s) => s.key !== "graphicsPreset").length;
    expect(await view.locator(".preset-table tbody tr").count()).toBe(listed);
    await settledShot(page, "tuning-performance-presets-default");
    await view.getByRole("button", { name: "Apply Balanced" }).click();
    const applied = page.getByRole("dialog", { name: "Balanced applied" });
    await applied.waitFor();
    expect(await applied.locator(".change-tag.set").count()).toBeGreaterThan(0);
    expect(await applied.locator("code").textContent()).toMatch(/\S/);
    await applied.getByRole("button", { name: "Done" }).click();
    await applied.waitFor({ state: "detached" });
    await view.locator(".preset-card.on", { hasText: "Applied" }).waitFor();
    expect(readFileSync(optionsFile, "utf8")).not.toBe(original);
    expect(JSON.parse(readFileSync(join(home, "instances", made.id, "instance.json"), "utf8")).preset).toBe("balanced");
    expect(await view.locator(".hero-stat").first().textContent()).toContain("Balanced preset");

    // The verified stack of 1.21.11 names the mods that cannot be delivered: the catalogue's Sodium is not the file
    // the shipped manifest vouches for, and its add-ons go with it.
    await view.getByRole("tab", { name: "Mod stack" }).click();
    await view.getByRole("heading", { name: "Verified performance stack" }).waitFor();
    const manifest = (await d.invoke("performance_manifest", { minecraft: "1.21.11" })) as { mods: unknown[] };
    expect(await view.locator(".stack-table tbody tr").count()).toBe(manifest.mods.length);
    await view.locator(".stack-skipped .callout", { hasText: "Sodium is skipped: unavailable:" }).waitFor();
    for (const addOn of ["Sodium Extra", "Reese's Sodium Options"])
      await view
        .locator(".stack-skipped .callout", {
          hasText: `${addOn} is skipped: requires Sodium, which is not in the stack`,
        })
        .waitFor();
    await view.getByRole("link", { name: "Lithium" }).click();
    await settledShot(page, "tuning-performance-stack-default");

    // The oldest backup was taken before the first change: restoring it gives the player's file back.
    await view.getByRole("button", { name: "Backups (2)" }).click();
    const backups = page.getByRole("dialog", { name: "Settings backups" });
    const rows = backups.locator(".backup-row");
    await rows.nth(1).waitFor();
    const names = await rows.locator("code").allTextContents();
    const oldest = [...names].sort()[0]!;
    await rows.filter({ hasText: oldest }).getByRole("button", { name: "Restore" }).click();
    await backups.waitFor({ state: "detached" });
    await page.getByText("Settings restored").waitFor();
    expect(readFileSync(optionsFile, "utf8")).toBe(original);
    await view.getByRole("button", { name: "Backups (3)" }).waitFor();
    expect(d.shellCalls.filter((c) => c.shell === "shell.open_url").length).toBe(1);

    await page.setViewportSize(MIN_SIZE);
    await view.getByRole("tab", { name: "Presets" }).click();
    await settledShot(page, "tuning-performance-presets-min");
  });

  it("Benchmark runs the fake game, charts its result files, compares runs, deletes one and auto-tunes", async () => {
    const { driver: d, home } = await start();
    const made = await fabricInstance(d, home, "Bench", "1.21.1");
    const script = join(gameDir(home, made.id), "fakegame.properties");
    // The fake game keys its figures by the run's preset tag: "none" for an instance without a preset. Its series
    // pairs are frames per second and the worst frame time of each quarter second.
    const figures = (result: string, created: number, fps: string) =>
      `mode=exit\nbench.result=${result}\nbench.created=${created}\nbench.fps.none=${fps}\n` +
      "bench.series=[[140.0,8.5],[148.0,7.1],[96.0,52.0],[143.0,9.0]]\n";
    writeFileSync(script, figures("before", 1700000000, "144.0,90.0"));

    const page = await openPage();
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const view = page.locator('[data-view="performance"]');
    await view.getByRole("heading", { name: "No benchmark results yet" }).waitFor();
    expect(await view.getByText("About 120 s including world load.").count()).toBe(1);

    const runOnce = async (label: string) => {
      await view.getByLabel("Label (optional), e.g. after driver update").fill(label);
      await view.getByRole("button", { name: "30 s" }).click();
      await view.getByText("About 80 s including world load.").waitFor();
      await view.getByRole("button", { name: "Run benchmark" }).click();
      // No account is signed in, so the run is a demo.
      await page.getByText("No account signed in, so the run uses demo mode.").first().waitFor();
      await view.locator(".bench-result h2", { hasText: label }).waitFor();
      // The run is over once the steps are gone and the button is back.
      await view.getByRole("button", { name: "Run benchmark" }).waitFor();
      await page.waitForFunction(() => document.querySelector(".bench-steps") === null);
    };
    await runOnce("before");
    expect(existsSync(join(gameDir(home, made.id), "kavro-bench", "result-before.json"))).toBe(true);
    expect(await view.getByText("Compared with").count()).toBe(0);

    writeFileSync(script, figures("after", 1800000000, "158.4,99.0"));
    await runOnce("after");
    const card = view.locator(".bench-result");
    await card.getByText(/^Compared with /).waitFor();
    // 158.4 against 144 is +10.0%; 99 against 90 is +10.0%.
    expect(await card.locator(".delta.better").allTextContents()).toEqual(["+10.0%", "+10.0%"]);
    expect(await card.locator(".bench-stat-value").first().textContent()).toBe("158 FPS");
    expect(await view.locator(".hero-stat").nth(1).textContent()).toContain("158 FPS");
    // The charts come from the result file's series: four quarter-second points up to 148 FPS and 52 ms.
    const fps = card.getByRole("img", { name: "FPS over the lap" });
    expect(await fps.locator(".chart-grid text").allTextContents()).toEqual(["0", "50", "100", "150", "200"]);
    const frameTimes = card.getByRole("img", { name: "Worst frame time per quarter second" });
    expect(await frameTimes.locator("rect").count()).toBe(4);
    expect(await frameTimes.locator(".chart-grid text").allTextContents()).toEqual(["0", "25", "50", "75", "100"]);
    const box = (await fps.boundingBox())!;
    await fps.hover({ position: { x: box.width - 12, y: box.height / 2 } });
    expect(await card.locator(".chart-tip").first().textContent()).toBe("143 FPSat 30.0s");
    await settledShot(page, "tuning-benchmark-default");

    // Picking the older run shows it without a comparison; deleting it removes its file and row.
    const rows = view.locator(".bench-row");
    expect(await rows.count()).toBe(2);
    await rows.filter({ hasText: "before" }).click();
    await card.locator("h2", { hasText: "before" }).waitFor();
    expect(await card.getByText(/^Compared with /).count()).toBe(0);
    await rows.filter({ hasText: "before" }).getByRole("button", { name: "Delete result" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".bench-row").length === 1);
    expect(existsSync(join(gameDir(home, made.id), "kavro-bench", "result-before.json"))).toBe(false);
    await card.locator("h2", { hasText: "after" }).waitFor();

    // Auto-tune: each preset's run of the fake game, ranked by the 1% low although Balanced averages more.
    writeFileSync(script, "bench.result=per-run\nbench.fps.competitive=200.0,100.0\nbench.fps.balanced=250.0,80.0\n");
    await view.getByRole("button", { name: "Find my best settings" }).click();
    await page.getByText("Auto-tune picked Sodium · Competitive").waitFor({ timeout: 60000 });
    const runs = view.locator(".autotune-run");
    expect(await runs.locator(".autotune-run-name span").allTextContents()).toEqual([
      "Sodium · Competitive",
      "Applied",
      "Sodium · Balanced",
    ]);
    expect(await runs.first().getAttribute("class")).toContain("won");
    expect(await runs.nth(1).locator(".run-bar-text").allTextContents()).toEqual(["250 avg", "80 1% low"]);
    expect(JSON.parse(readFileSync(join(home, "instances", made.id, "instance.json"), "utf8")).preset).toBe(
      "competitive",
    );
    await settledShot(page, "tuning-autotune-default");
    await page.setViewportSize(MIN_SIZE);
    await settledShot(page, "tuning-autotune-min");
  });

  it("Minecraft Launcher installs the profile into a temporary launcher folder, shows its status and removes it", async () => {
    const launcher = mkdtempSync(join(tmpdir(), "kavro-ui-official-"));
    const companions = mkdtempSync(join(tmpdir(), "kavro-ui-companion-"));
    onTestFinished(() => {
      rmSync(launcher, { recursive: true, force: true });
      rmSync(companions, { recursive: true, force: true });
    });
    const original = readFileSync(join(FIXTURES, "launcher", "launcher_profiles_official_v3_fabric.json"), "utf8");
    copyFileSync(
      join(FIXTURES, "launcher", "launcher_profiles_official_v3_fabric.json"),
      join(launcher, "launcher_profiles.json"),
    );
    const { driver: d, home } = await start({
      env: { KAVRO_MINECRAFT_DIR: launcher, KAVRO_COMPANION_DIR: companions },
    });
    await mirrorStack(d, home, suite.fakes!.url);

    const page = await openPage();
    await page.getByRole("button", { name: "Minecraft Launcher", exact: true }).click();
    const view = page.locator('[data-view="install"]');
    await view.getByText(/^Ready to install · \d+ existing installations will be kept$/).waitFor();
    expect(await view.getByRole("button", { name: "See every setting" }).isDisabled()).toBe(true);
    await settledShot(page, "tuning-official-ready-default");

    await view.getByRole("button", { name: /^Balanced/ }).click();
    await view.getByRole("button", { name: "INSTALL" }).click();
    const done = page.getByRole("dialog", { name: "Kavro Client is installed" });
    await done.waitFor({ timeout: 60000 });
    const lines = await done.locator(".result-lines li").allTextContents();
    expect(lines[0]).toMatch(/^Version \S+ · \d+\.\d GB · preset balanced \(\d+ settings changed\)$/);
    // Sodium's file comes from the catalogue, so nothing is skipped.
    expect(lines[1]).toMatch(/^Mods: Fabric API, Sodium, Lithium, .*Sodium Extra, Reese's Sodium Options, /);
    // No companion jar for the default version in this build: the install goes on and says so.
    expect(lines[2]).toBe("Kavro companion mod: not included in this build");
    const backup = readdirSync(launcher).find((n) => n.startsWith("launcher_profiles.json.kavro-"));
    expect(lines[3]).toBe(`Backup: ${join(launcher, backup ?? "(none)")}`);
    await done.getByRole("button", { name: "Done" }).click();
    await done.waitFor({ state: "detached" });

    const profiles = JSON.parse(readFileSync(join(launcher, "launcher_profiles.json"), "utf8"));
    expect(profiles.profiles["kavro-client"].name).toBe("Kavro Client");
    expect(
      JSON.parse(readFileSync(join(home, "instances", "minecraft-launcher", "instance.json"), "utf8")),
    ).toMatchObject({ companion: false });
    await view.getByRole("button", { name: "UPDATE" }).waitFor();
    await view.getByText(/^Installed · \S+ · \d+ mods$/).waitFor();
    await view.locator(".preset-card.on", { hasText: "Applied" }).filter({ hasText: "Balanced" }).waitFor();
    await view.getByText("1 backup(s) of launcher_profiles.json saved in .minecraft before each change.").waitFor();
    // The managed instance is now the selected one.
    await page.waitForFunction(() => document.querySelector(".titlebar") !== null);
    const boot = (await d.invoke("bootstrap")) as { settings: { selected_instance: string } };
    expect(boot.settings.selected_instance).toBe("minecraft-launcher");
    await settledShot(page, "tuning-official-installed-default");
    await page.setViewportSize(MIN_SIZE);
    await settledShot(page, "tuning-official-installed-min");

    await view.getByRole("button", { name: "Remove profile" }).click();
    const confirm = page.getByRole("dialog", { name: "Remove the Kavro Client profile?" });
    await confirm.getByRole("button", { name: "Remove profile" }).click();
    await confirm.waitFor({ state: "detached" });
    await page.getByText("The Kavro game folder and its worlds were kept.").waitFor();
    await view.getByRole("button", { name: "INSTALL" }).waitFor();
    const after = JSON.parse(readFileSync(join(launcher, "launcher_profiles.json"), "utf8"));
    expect(after.profiles["kavro-client"]).toBeUndefined();
    expect(Object.keys(after.profiles).sort()).toEqual(Object.keys(JSON.parse(original).profiles).sort());
    expect(existsSync(join(home, "instances", "minecraft-launcher", "instance.json"))).toBe(true);
  });
});
