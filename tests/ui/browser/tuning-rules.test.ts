// Rules of the tuning views that need answers the real core cannot be made to give on demand: a missing or running
// official launcher, refused commands, the renderer and memory choices sent with an install, a benchmark in its
// phases and a legacy instance. tuning.test.ts covers the same views against the real core.
import { afterEach, describe, expect, it } from "vitest";
import { argsOf, bootstrapRecord, expectCleanPage, openSession, refusal, shot, until, type Session } from "./harness";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const STATUS = {
  installed: false,
  preset: null,
  launcher_found: true,
  launcher_running: false,
  launcher_dir: "/home/player/.minecraft",
  game_dir: "/home/player/.local/share/kavro/instances/minecraft-launcher/minecraft",
  version_id: null,
  mods: 0,
  other_profiles: 3,
  backups: [],
};

describe("Minecraft Launcher", () => {
  it("is disabled until the status arrives, explains a missing or running launcher, and sends the chosen options", async () => {
    let status: Record<string, unknown> | null = null;
    s = await openSession({
      fakeClock: true,
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { selected_instance: "alpha" }));
        srv.handlers.set("official_status", () => {
          if (!status) throw refusal("not yet");
          return status;
        });
        srv.handlers.set("memory_plan", () => ({
          recommended_mb: 6144,
          max_safe_mb: 10240,
          reason: "16 GB in this PC",
        }));
        srv.handlers.set("official_install", () => {
          throw refusal("The launcher folder is not writable");
        });
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Minecraft Launcher", exact: true }).click();
    const view = page.locator('[data-view="install"]');
    await view.getByText("Checking…").waitFor();
    expect(await view.getByRole("button", { name: "INSTALL" }).isDisabled()).toBe(true);

    // A failed status shows nothing new; the next tick of the 4 s poll brings the answer.
    status = { ...STATUS, launcher_found: false };
    await page.clock.runFor(4000);
    await view.getByText("Minecraft Launcher not found").waitFor();
    expect(await view.locator(".callout.error code").textContent()).toBe("/home/player/.minecraft");
    expect(await view.getByRole("button", { name: "INSTALL" }).isDisabled()).toBe(true);
    expect(await view.getByRole("button", { name: "See every setting" }).isDisabled()).toBe(true);

    status = { ...STATUS, launcher_running: true };
    await page.clock.runFor(4000);
    await view.getByText("Close the Minecraft Launcher to install or update").waitFor();
    expect(await view.getByRole("button", { name: "INSTALL" }).isDisabled()).toBe(true);

    status = { ...STATUS };
    await page.clock.runFor(4000);
    await view.getByText("Ready to install · 3 existing installations will be kept").waitFor();
    expect(await view.locator(".official-memory").textContent()).toBe("6.0 GB");
    expect(await view.getByText("16 GB in this PC").count()).toBe(1);

    // Shaders on, then VulkanMod: the switch shows off and is locked, and the install sends no shaders.
    await view.getByRole("switch", { name: "Shader support (Iris)" }).click();
    await view.getByRole("button", { name: "VulkanMod" }).click();
    expect(await view.getByRole("switch", { name: "Shader support (Iris)" }).getAttribute("aria-checked")).toBe(
      "false",
    );
    expect(await view.getByRole("switch", { name: "Shader support (Iris)" }).isDisabled()).toBe(true);
    await view.getByText("needs Sodium", { exact: false }).waitFor();
    expect(await view.locator(".official-tile-value", { hasText: "6 mods" }).count()).toBe(1);
    await view.getByRole("button", { name: "INSTALL" }).click();
    await page.getByText("Install failed").waitFor();
    await page.getByText("The launcher folder is not writable").waitFor();
    // Back to Sodium the switch is on again; a custom memory is sent, and "Use automatic" returns to the plan.
    await view.getByRole("button", { name: "Sodium" }).click();
    expect(await view.getByRole("switch", { name: "Shader support (Iris)" }).getAttribute("aria-checked")).toBe("true");
    await view.getByLabel("Memory").fill("8192");
    await view.getByText("Custom").waitFor();
    await view.getByRole("button", { name: "INSTALL" }).click();
    await until(() => argsOf(server, "official_install").length === 2, "second install");
    await view.getByRole("button", { name: "Use automatic" }).click();
    expect(await view.locator(".official-memory").textContent()).toBe("6.0 GB");
    await view.getByRole("button", { name: "INSTALL" }).click();
    await until(() => argsOf(server, "official_install").length === 3, "third install");
    expect(argsOf(server, "official_install")).toEqual([
      { options: { preset: "competitive", memory_mb: null, shaders: false, vulkan: true } },
      { options: { preset: "competitive", memory_mb: 8192, shaders: true, vulkan: false } },
      { options: { preset: "competitive", memory_mb: null, shaders: true, vulkan: false } },
    ]);
    expect(await page.locator(".dialog").count()).toBe(0);
  });

  it("shows an install result without skips or backups, and keeps the removal dialog open when removal fails", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("official_status", () => ({
          ...STATUS,
          installed: true,
          preset: "quality",
          version_id: "fabric-loader-0.20.1-1.21.11",
          mods: 11,
        }));
        srv.handlers.set("memory_plan", () => {
          throw refusal("no plan");
        });
        srv.handlers.set("official_install", () => "task-official");
        srv.handlers.set("official_uninstall", () => {
          throw refusal("The Minecraft Launcher is running");
        });
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Minecraft Launcher", exact: true }).click();
    const view = page.locator('[data-view="install"]');
    await view.getByText("Installed · fabric-loader-0.20.1-1.21.11 · 11 mods").waitFor();
    await view.locator(".preset-card.on", { hasText: "Quality" }).getByText("Applied").waitFor();
    expect(await view.locator(".official-memory").textContent()).toBe("4.0 GB");
    expect(await view.getByText(/backup\(s\) of launcher_profiles.json/).count()).toBe(0);
    await view.getByRole("button", { name: "UPDATE" }).click();
    await until(() => argsOf(server, "official_install").length === 1, "install");
    server.emit("task", {
      id: "task-official",
      kind: "official",
      instance: "minecraft-launcher",
      progress: {
        task: "task-official",
        stage: "mods",
        message: "Installing the performance stack",
        done_bytes: 0,
        total_bytes: 0,
        done_items: 2,
        total_items: 8,
        finished: false,
      },
      error: null,
      result: null,
    });
    await view.getByRole("button", { name: "INSTALLING" }).waitFor();
    await view.locator(".official-progress").getByText("Installing the performance stack").waitFor();
    server.emit("task", {
      id: "task-official",
      kind: "official:done",
      instance: "minecraft-launcher",
      progress: null,
      error: null,
      result: {
        version_id: "fabric-loader-0.20.1-1.21.11",
        memory_mb: 5120,
        preset: null,
        preset_changes: 0,
        mods_added: ["Fabric API", "Lithium"],
        mods_skipped: [],
        backups: [],
        companion: true,
      },
    });
    const done = page.getByRole("dialog", { name: "Kavro Client is installed" });
    expect(await done.locator(".result-lines li").allTextContents()).toEqual([
      "Version fabric-loader-0.20.1-1.21.11 · 5.0 GB · preset none (0 settings changed)",
      "Mods: Fabric API, Lithium",
      "Backup: none needed",
    ]);
    await shot(page, "tuning-official-result-default");
    await page.keyboard.press("Escape");
    await done.waitFor({ state: "detached" });

    await view.getByRole("button", { name: "Remove profile" }).click();
    const confirm = page.getByRole("dialog", { name: "Remove the Kavro Client profile?" });
    await confirm.getByRole("button", { name: "Remove profile" }).click();
    await page.getByText("Could not remove profile").waitFor();
    expect(await confirm.isVisible()).toBe(true);
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    await view.getByRole("button", { name: "See every setting" }).click();
    await page.locator('[data-view="performance"]').waitFor();
  });
});

describe("Performance", () => {
  it("a 1.8.9 instance has no presets, auto-tune or benchmark; only info limits leave the view uncapped", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () =>
          bootstrapRecord(
            {
              companions: ["1.8.9", "1.20.1"],
              instances: [
                {
                  id: "old",
                  name: "Old",
                  minecraft: "1.8.9",
                  loader: "fabric",
                  companion: true,
                  perf_profiles: ["base"],
                },
                { id: "quilt", name: "Quilt", minecraft: "1.20.1", loader: "quilt", perf_profiles: [] },
              ],
            },
            { selected_instance: "old" },
          ),
        );
        srv.handlers.set("performance_view", () => ({
          state: null,
          backups: [],
          limits: [{ setting: "Defaults", value: "not launched yet", severity: "info", message: "Play once." }],
          refresh_rate: null,
        }));
        srv.handlers.set("presets_list", () => []);
        srv.handlers.set("benchmark_results", () => []);
        srv.handlers.set("performance_manifest", () => null);
      },
    });
    const { page } = s;
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const view = page.locator('[data-view="performance"]');
    await view.getByText("Benchmarks run on Minecraft 1.14 and newer.").waitFor();
    expect(await view.getByRole("button", { name: "Run benchmark" }).isDisabled()).toBe(true);
    // The reason sits beside the button it disables.
    const beside = view.locator(".bench-run-controls").getByText("Benchmarks run on Minecraft 1.14 and newer.");
    expect(await beside.count()).toBe(1);
    expect(await view.locator(".autotune").count()).toBe(0);
    expect(await view.getByText("Frame limits detected").count()).toBe(0);
    expect(await view.locator(".hero-stat.tone-good .hero-stat-value").textContent()).toBe("Uncapped");
    expect(await view.locator(".hero-stat").nth(3).textContent()).toContain("Monitor unknown");
    await view.getByRole("tab", { name: "Presets" }).click();
    await view.getByRole("heading", { name: "Presets are for 1.14 and newer" }).waitFor();
    await view.getByRole("tab", { name: "Mod stack" }).click();
    await view.getByRole("heading", { name: "No verified stack for this version" }).waitFor();
    await view.getByRole("button", { name: "Backups (0)" }).click();
    await page.getByText("No backups yet.").waitFor();
    await page.keyboard.press("Escape");

    await view.getByLabel("Instance").selectOption("quilt");
    await view.getByRole("tab", { name: "Benchmark" }).click();
    await view.getByText("Benchmarks need a Fabric instance with the Kavro companion mod.").waitFor();
  });

  it("a benchmark task shows Starting, then each phase; exit hides the steps; a failed Fix reloads the limits", async () => {
    let views = 0;
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () =>
          bootstrapRecord({
            companions: ["1.21.11"],
            instances: [
              {
                id: "alpha",
                name: "Alpha",
                minecraft: "1.21.11",
                loader: "fabric",
                companion: true,
                perf_profiles: ["base"],
              },
            ],
          }),
        );
        srv.handlers.set("performance_view", () => {
          views++;
          return {
            state: { preset: "competitive" },
            backups: ["20261101-120000"],
            limits: [
              {
                setting: "VSync",
                value: "on",
                severity: "warn",
                message: "Caps FPS.",
                fix_key: "enableVsync",
                fix_value: "false",
              },
              { setting: "Defaults", value: "not launched yet", severity: "info", message: "Play once." },
            ],
            refresh_rate: 144,
          };
        });
        srv.handlers.set("set_option", () => {
          throw refusal("options.txt is read-only");
        });
        srv.handlers.set("presets_list", () => []);
        srv.handlers.set("benchmark_results", () => []);
        srv.handlers.set("performance_manifest", () => null);
        srv.handlers.set("benchmark_run", () => "task-bench");
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const view = page.locator('[data-view="performance"]');
    await view.getByText("Monitor 144 Hz").waitFor();
    // Both limits are listed, the info one too.
    expect(await view.locator(".limits .callout").allTextContents()).toEqual([
      "VSync (on): Caps FPS.Fix",
      "Defaults (not launched yet): Play once.",
    ]);
    const before = views;
    await view.getByRole("button", { name: "Fix" }).click();
    await page.getByText("Could not change setting").waitFor();
    expect(views).toBe(before + 1);
    expect(await page.getByText("Setting updated").count()).toBe(0);

    await view.getByRole("button", { name: "Run benchmark" }).click();
    await until(() => argsOf(server, "benchmark_run").length === 1, "benchmark_run");
    expect(argsOf(server, "benchmark_run")).toEqual([{ id: "alpha", seconds: 60, label: null }]);
    server.emit("task", {
      id: "task-bench",
      kind: "benchmark",
      instance: "alpha",
      progress: null,
      error: null,
      result: null,
    });
    await view.getByRole("button", { name: "Starting" }).waitFor();
    expect(await view.locator(".bench-step.now").textContent()).toBe("1Starting");
    server.emit("task", {
      id: "task-bench",
      kind: "benchmark:done",
      instance: "alpha",
      progress: null,
      error: null,
      result: { demo: true },
    });
    await page.getByText("No account signed in, so the run uses demo mode.").waitFor();
    server.emit("bench", { instance: "alpha", phase: "measure" });
    await view.getByRole("button", { name: "Measuring" }).waitFor();
    expect(await view.locator(".bench-step.done").count()).toBe(3);
    await shot(page, "tuning-benchmark-phases-default");
    server.emit("bench", { instance: "alpha", phase: "exited" });
    await page.waitForFunction(() => document.querySelector(".bench-steps") === null);
    await view.getByRole("button", { name: "Run benchmark" }).waitFor();
  });
});

describe("without the companion mod in this build", () => {
  const NEEDS = "In-game benchmarks need the Kavro companion mod, which is not available in this build.";

  it("Benchmark and auto-tune say in-game benchmarks need it, and nothing can start a run", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () =>
          bootstrapRecord({
            companions: [],
            instances: [
              {
                id: "alpha",
                name: "Alpha",
                minecraft: "1.21.11",
                loader: "fabric",
                companion: true,
                perf_profiles: ["base"],
              },
            ],
          }),
        );
        srv.handlers.set("performance_view", () => ({ state: null, backups: [], limits: [], refresh_rate: null }));
        srv.handlers.set("presets_list", () => []);
        srv.handlers.set("benchmark_results", () => []);
        srv.handlers.set("performance_manifest", () => null);
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const view = page.locator('[data-view="performance"]');
    await view.locator(".bench-run").getByText(NEEDS).waitFor();
    expect(await view.getByRole("button", { name: "Run benchmark" }).isDisabled()).toBe(true);
    await view.locator(".autotune").getByText(NEEDS).waitFor();
    expect(await view.getByRole("button", { name: "Find my best settings" }).count()).toBe(0);
    await shot(page, "tuning-no-companion-default");
    expect(server.calls.filter((c) => c.cmd === "benchmark_run" || c.cmd === "autotune_run")).toEqual([]);
  });

  it("the official install shows the companion as not included, before and after the install", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("official_status", () => STATUS);
        srv.handlers.set("official_install", () => "task-official");
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Minecraft Launcher", exact: true }).click();
    const view = page.locator('[data-view="install"]');
    const tile = view.locator(".official-tiles > *", { hasText: "Kavro mod" });
    expect(await tile.textContent()).toContain("Not included");
    expect(await tile.textContent()).not.toContain("HUD");
    await view.getByRole("button", { name: "INSTALL" }).click();
    await until(() => argsOf(server, "official_install").length === 1, "install");
    server.emit("task", {
      id: "task-official",
      kind: "official:done",
      instance: "minecraft-launcher",
      progress: null,
      error: null,
      result: {
        version_id: "fabric-loader-0.20.1-1.21.11",
        memory_mb: 4096,
        preset: null,
        preset_changes: 0,
        mods_added: ["Fabric API"],
        mods_skipped: [],
        backups: [],
        companion: false,
      },
    });
    const done = page.getByRole("dialog", { name: "Kavro Client is installed" });
    expect(await done.locator(".result-lines li").allTextContents()).toEqual([
      "Version fabric-loader-0.20.1-1.21.11 · 4.0 GB · preset none (0 settings changed)",
      "Mods: Fabric API",
      "Kavro companion mod: not included in this build",
      "Backup: none needed",
    ]);
  });
});

describe("the verified stack's versions", () => {
  // Lithium as the compiled-in manifest pins it: by file and hashes, without a version number.
  const LITHIUM = {
    slug: "lithium",
    title: "Lithium",
    project_url: "https://modrinth.com/mod/lithium",
    profile: "base",
    version_id: "Ow7wA0kG",
    version_number: "",
    file_name: "lithium-fabric-0.21.4+mc1.21.11.jar",
    sha512: "f14a",
    license: "LGPL-3.0-only",
    reason: "Game logic optimisations.",
  };
  const SODIUM = {
    ...LITHIUM,
    slug: "sodium",
    title: "Sodium",
    version_number: "mc1.21.11-0.8.14-fabric",
    file_name: "sodium-fabric-0.8.14+mc1.21.11.jar",
    sha512: "04c4",
  };
  const FERRITE = {
    ...LITHIUM,
    slug: "ferrite-core",
    title: "FerriteCore",
    file_name: "ferritecore-8.2.0-fabric.jar",
    sha512: "9e1d",
  };
  // Installed: Lithium's jar says its version, FerriteCore's says none.
  const installed = (mod: typeof LITHIUM, modVersion: string | null) => ({
    provider: "modrinth",
    kind: "mod",
    project_id: mod.slug,
    slug: mod.slug,
    title: mod.title,
    version_id: mod.version_id,
    version_name: mod.version_number,
    mod_version: modVersion,
    file_name: mod.file_name,
    sha1: `${mod.slug}-sha1`,
    sha512: mod.sha512,
    size: 900000,
    manual_url: null,
    enabled: true,
    pinned: false,
    origin: "perf_stack",
    review: null,
    icon_url: null,
  });

  it("show each pinned mod's version in Mods and in the stack table, never an unknown one", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ targets: [] }));
        srv.handlers.set("content_view", () => ({
          lock: {
            items: [
              installed(SODIUM, "0.8.14+mc1.21.11"),
              installed(LITHIUM, "0.21.4+mc1.21.11"),
              installed(FERRITE, null),
            ],
          },
          untracked: [],
          issues: [],
          history: [],
          pending_journal: false,
        }));
        srv.handlers.set("performance_view", () => ({ state: null, backups: [], limits: [], refresh_rate: null }));
        srv.handlers.set("presets_list", () => []);
        srv.handlers.set("benchmark_results", () => []);
        srv.handlers.set("performance_manifest", () => ({
          minecraft: "1.21.11",
          loader_version: "0.20.1",
          generated_at: "2026-11-01T19:02:42+00:00",
          mods: [SODIUM, LITHIUM, FERRITE],
        }));
        srv.handlers.set("performance_stack_preview", () => ({ added: [], skipped: [] }));
      },
    });
    const { page } = s;
    await page.getByRole("button", { name: "Mods", exact: true }).click();
    const mods = page.locator('[data-view="mods"]');
    await mods.locator(".content-row", { hasText: "FerriteCore" }).waitFor();
    const subtitle = (title: string) =>
      mods.locator(".content-row", { hasText: title }).locator(".subtitle").textContent();
    expect(await subtitle("Sodium")).toContain("mc1.21.11-0.8.14-fabric");
    expect(await subtitle("Lithium")).toContain("0.21.4+mc1.21.11");
    expect(await subtitle("FerriteCore")).toContain("ferritecore-8.2.0-fabric.jar");
    expect(await mods.getByText("unknown version").count()).toBe(0);

    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const view = page.locator('[data-view="performance"]');
    await view.getByRole("tab", { name: "Mod stack" }).click();
    await view.getByRole("heading", { name: "Verified performance stack" }).waitFor();
    const versions = await view.locator(".stack-table tbody tr td:nth-child(2)").allTextContents();
    expect(versions).toEqual(["mc1.21.11-0.8.14-fabric", "0.21.4+mc1.21.11", "ferritecore-8.2.0-fabric.jar"]);
  });
});
