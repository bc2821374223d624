// Rules of the everyday views that need answers the real core cannot be made to give on demand: long and
// coloured logs, update offers, warning limits, unsupported loaders, a renderer switch. The mock bridge scripts
// the answers; views.test.ts covers the same views against the real core.
import { afterEach, describe, expect, it } from "vitest";
import {
  argsOf,
  bootstrapRecord,
  DEFAULT_SIZE,
  expectCleanPage,
  MIN_SIZE,
  openSession,
  refusal,
  shot,
  until,
  type Session,
} from "./harness";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const pad = (n: number) => String(n).padStart(5, "0");

describe("logs", () => {
  it("colours lines, keeps the newest 5000 live lines, filters without regard to case and reads files", async () => {
    s = await openSession({
      setup: (srv) => {
        const lines = Array.from({ length: 4950 }, (_, i) => `[12:00:00] [Render thread/INFO]: line ${pad(i)}`);
        lines.splice(
          4900,
          0,
          "[12:00:01] [Worker/WARN]: Exception in worker",
          "[12:00:01] [Worker/WARN]: slow chunk",
          "KAVRO_BENCH_PHASE warmup",
        );
        srv.handlers.set("game_log", () => lines);
        srv.handlers.set("log_files", () => [
          {
            name: "latest.log.gz",
            path: "/i/alpha/minecraft/logs/2031-01-01-1.log.gz",
            modified: 1,
            size: 2048,
          },
          {
            name: "empty.log",
            path: "/i/alpha/minecraft/logs/empty.log",
            modified: 1,
            size: 0,
          },
          // In a folder named in bytes that are not UTF-8: "/i/caf\xE9/l.log".
          { name: "l.log", path: "/i/caf\ufffd/l.log", modified: 1, size: 5, path_bytes: "2f692f636166e92f6c2e6c6f67" },
        ]);
        srv.handlers.set("read_log", (a) => {
          if (a.path_bytes === "2f692f636166e92f6c2e6c6f67") return "read by its bytes";
          if (String(a.path).endsWith(".gz")) throw refusal("Compressed log; open the folder to view it.");
          return "";
        });
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Logs", exact: true }).click();
    await until(() => argsOf(server, "log_stream").length === 1, "log_stream on");
    expect(argsOf(server, "log_stream")).toEqual([{ enabled: true }]);
    // Following: the box shows its end.
    await page.locator(".log-line", { hasText: "line 04949" }).waitFor();
    expect(await page.getByRole("button", { name: "Following" }).count()).toBe(1);

    // 4953 lines and 100 new ones: the oldest 53 go.
    const more = Array.from({ length: 100 }, (_, i) => `more ${pad(i)}`);
    server.emit("game", {
      instance: "alpha",
      event: { event: "log", lines: more },
    });
    server.emit("game", {
      instance: "beta",
      event: { event: "log", lines: ["not this instance"] },
    });
    await page.locator(".log-line", { hasText: "more 00099" }).waitFor();
    const filter = page.getByLabel("Filter lines");
    await filter.fill("LINE 00052");
    await page.getByText("No output yet. Launch the game to see its log here.").waitFor();
    await filter.fill("line 00053");
    await page.waitForFunction(() => document.querySelectorAll(".log-line").length === 1);
    await filter.fill("not this");
    await page.getByText("No output yet. Launch the game to see its log here.").waitFor();
    await filter.fill("");

    // Colours, first match wins.
    await page.locator(".log-view").evaluate((el) => (el.scrollTop = 0));
    await page.getByRole("button", { name: "Follow", exact: true }).waitFor();
    await page.locator(".log-line", { hasText: "line 00053" }).first().waitFor();
    await filter.fill("worker");
    await page.waitForFunction(() => document.querySelectorAll(".log-line").length === 2);
    expect(await page.locator(".log-line").evaluateAll((els) => els.map((e) => e.className))).toEqual([
      "log-line error",
      "log-line warn",
    ]);
    await filter.fill("kavro_bench");
    await page.waitForFunction(() => document.querySelector(".log-line")?.className === "log-line own");
    await filter.fill("");

    // Scrolling back to the end follows again.
    await page.locator(".log-view").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.getByRole("button", { name: "Following" }).waitFor();
    await shot(page, "logs-long-default");

    const source = page.getByLabel("Log source");
    expect(await source.locator("option").allTextContents()).toEqual([
      "Live output (this session)",
      expect.stringMatching(/^latest\.log\.gz · \d+d ago · 2 KB$/),
      expect.stringMatching(/^empty\.log · \d+d ago · 0 B$/),
      expect.stringMatching(/^l\.log · \d+d ago · 5 B$/),
    ]);
    await source.selectOption("/i/alpha/minecraft/logs/2031-01-01-1.log.gz");
    await page.waitForFunction(
      () => document.querySelector(".log-line")?.textContent === "Compressed log; open the folder to view it.",
    );
    await source.selectOption("/i/alpha/minecraft/logs/empty.log");
    await page.getByText("Empty file.").waitFor();
    await source.selectOption({ index: 3 });
    await page.locator(".log-line", { hasText: "read by its bytes" }).waitFor();

    await page.getByRole("button", { name: "Home", exact: true }).click();
    await until(() => argsOf(server, "log_stream").length === 2, "log_stream off");
    expect(argsOf(server, "log_stream")[1]).toEqual({ enabled: false });
  });
});

describe("home", () => {
  it("without an account Play and the account chip open the Accounts dialog; eight instances make seven cards", async () => {
    const instances = Array.from({ length: 8 }, (_, i) => ({
      id: `i${i}`,
      name: `Instance ${i}`,
      minecraft: "1.21.11",
      loader: "fabric",
      state: { status: "ready" },
    }));
    s = await openSession({
      setup: (srv) => srv.handlers.set("bootstrap", () => bootstrapRecord({ instances }, { selected_instance: "i0" })),
    });
    const { page } = s;
    await page.getByRole("heading", { name: "Instance 0" }).waitFor();
    expect(await page.locator(".account-chip").textContent()).toBe("Sign in");
    expect(await page.locator(".account-chip .chevron").count()).toBe(0);
    await page.getByRole("button", { name: "SIGN IN", exact: true }).click();
    await page.getByRole("dialog", { name: "Accounts" }).waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".account-chip").click();
    await page.getByRole("dialog", { name: "Accounts" }).waitFor();
    await page.keyboard.press("Escape");

    expect(await page.locator(".instance-card:not(.add)").count()).toBe(7);
    await page.locator(".instance-select").click();
    const picker = page.locator(".instance-picker");
    expect(await picker.getByRole("menuitem").allTextContents()).toHaveLength(9);
    await picker.getByRole("menuitem", { name: /Instance 7/ }).click();
    await page.getByRole("heading", { name: "Instance 7" }).waitFor();
    expect(await picker.count()).toBe(0);
  });

  it("counts warning limits, adds a server with Enter even when empty, and switches the account", async () => {
    const accounts = {
      active: "u1",
      accounts: [
        { uuid: "u1", name: "Steve", needs_sign_in: false },
        { uuid: "u2", name: "Alex", needs_sign_in: true },
      ],
    };
    let limits = [
      {
        setting: "maxFps",
        value: "60",
        severity: "warn",
        message: "Frame cap is 60.",
      },
    ];
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ accounts, refresh_rate: 144 }));
        srv.handlers.set("performance_view", () => ({
          state: { preset: "balanced" },
          limits,
          refresh_rate: 144,
        }));
        srv.handlers.set("servers_list", () => []);
        srv.handlers.set("servers_add", (a) => {
          if (String(a.address).trim() === "") throw refusal("Enter a server address like play.example.com");
          return [{ name: a.name, address: a.address, icon: null }];
        });
        srv.handlers.set("account_select", () => accounts);
        srv.handlers.set("launch_game", () => "task-launch");
      },
    });
    const { page, server } = s;
    await page.getByText("1 limit", { exact: true }).waitFor();
    expect(await page.locator(".fact-label", { hasText: "144 Hz monitor" }).count()).toBe(1);
    await page.getByText("Frame cap is 60.").waitFor();
    expect(await page.locator(".home-chips").textContent()).toContain("Balanced");

    await page.getByRole("button", { name: "Add server" }).click();
    await page.getByLabel("Server address").press("Enter");
    await page.getByText("Could not add server").waitFor();
    await page.getByText("Enter a server address like play.example.com").waitFor();
    await page.getByLabel("Server address").fill("mc.example.net");
    await page.getByRole("button", { name: "Add server" }).last().click();
    await page.locator(".server-row", { hasText: "mc.example.net" }).waitFor();
    await page.locator(".server-row").click();
    await until(() => server.calls.some((c) => c.cmd === "launch_game"), "launch");
    expect(argsOf(server, "launch_game")[0]).toEqual({
      id: "alpha",
      demo: false,
      server: "mc.example.net",
    });
    server.emit("task", {
      id: "task-launch",
      kind: "launch:done",
      instance: "alpha",
      progress: null,
      error: null,
      result: { memory_mb: 4096, java: "/j/bin/java" },
    });
    await page.getByText("Joining mc.example.net").waitFor();
    await page.getByText("4.0 GB · Java /j/bin/java").waitFor();

    await page.locator(".account-chip").click();
    const menu = page.locator(".account-menu");
    expect(await menu.locator(".picker-label").textContent()).toBe("Play as");
    expect(await menu.locator(".subtitle").allTextContents()).toEqual(["Launcher account", "Sign in again"]);
    await shot(page, "home-account-menu-default");
    await menu.getByRole("menuitem", { name: /Alex/ }).click();
    await until(() => server.calls.some((c) => c.cmd === "account_select"), "account_select");
    expect(argsOf(server, "account_select")).toEqual([{ uuid: "u2" }]);

    limits = [
      ...limits,
      {
        setting: "vsync",
        value: "true",
        severity: "warn",
        message: "VSync is on.",
      },
    ];
    server.emit("task", {
      id: "x",
      kind: "install:done",
      instance: "alpha",
      progress: null,
      error: null,
      result: null,
    });
    await page.getByText("2 limits", { exact: true }).waitFor();
  });
});

describe("instances", () => {
  it("filters by name and exact version, and shows an unsupported loader locked", async () => {
    const instances = [
      {
        id: "alpha",
        name: "Alpha",
        minecraft: "1.21.11",
        loader: "fabric",
        state: { status: "ready" },
      },
      {
        id: "forge-pack",
        name: "Big Pack",
        minecraft: "1.20.1",
        loader: "forge",
        state: {
          status: "unsupported_loader",
          loader: "forge",
          version: "47.2.0",
        },
      },
    ];
    s = await openSession({
      setup: (srv) =>
        srv.handlers.set("bootstrap", () => bootstrapRecord({ instances }, { selected_instance: "forge-pack" })),
    });
    const { page } = s;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    const filter = page.getByLabel("Filter");
    await filter.fill("21.1");
    expect(await page.locator(".library-item .title").allTextContents()).toEqual(["Alpha"]);
    await filter.fill("FABRIC");
    await page.getByText("No instances match.").waitFor();
    await filter.fill("big");
    expect(await page.locator(".library-item .title").allTextContents()).toEqual(["Big Pack"]);

    await page.locator(".banner-badges .badge", { hasText: "forge unsupported" }).waitFor();
    expect(await page.getByRole("button", { name: "PLAY" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Resume install" }).isDisabled()).toBe(true);
    expect(await page.locator(".callout.error").textContent()).toBe(
      "This pack needs forge 47.2.0. Kavro Client installs and launches Fabric and Vanilla today; forge support is planned. The pack's files are kept so it can be installed once support lands.",
    );
    await shot(page, "instances-unsupported-default");
  });

  it("switches the renderer through the profiles and reinstalls; the shader tab offers Sodium + Iris back", async () => {
    let profiles = ["base", "quality-shaders"];
    const instance = () => ({
      id: "alpha",
      name: "Alpha",
      minecraft: "1.21.11",
      loader: "fabric",
      perf_profiles: profiles,
      companion: true,
      state: { status: "ready" },
    });
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ instances: [instance()] }));
        srv.handlers.set("instance_update", (a) => {
          profiles = (a.instance as { perf_profiles: string[] }).perf_profiles;
          return a.instance;
        });
        srv.handlers.set("instance_install", () => "task-install");
        srv.handlers.set("packs_view", () => ({
          resourcepacks: [],
          shaderpacks: [],
          active_shader: null,
          shaders_enabled: false,
          iris_installed: false,
        }));
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    expect(await page.getByRole("button", { name: /^Sodium/ }).getAttribute("aria-pressed")).toBe("true");
    await shot(page, "renderer-default");
    await page.getByRole("button", { name: /^VulkanMod/ }).click();
    await until(() => server.calls.some((c) => c.cmd === "instance_install"), "install");
    expect(profiles).toEqual(["base", "vulkan"]);
    server.emit("task", {
      id: "task-install",
      kind: "install:done",
      instance: "alpha",
      progress: null,
      error: null,
      result: null,
    });
    await page.getByText("Switched to VulkanMod").waitFor();
    await page.getByText("Run a benchmark to compare.").waitFor();
    await page.waitForFunction(() =>
      document.querySelector('.renderer-option[aria-pressed="true"]')?.textContent?.startsWith("VulkanMod"),
    );

    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("tab", { name: "Packs & Shaders" }).click();
    await page
      .getByText("Shader packs need Iris, which runs on the Sodium renderer. This instance uses VulkanMod.")
      .waitFor();
    await page.getByRole("button", { name: "Switch to Sodium + Iris" }).click();
    await until(() => argsOf(server, "instance_install").length === 2, "second install");
    expect(profiles).toEqual(["base", "quality-shaders"]);
  });

  it("while the game runs the packs are locked and say why", async () => {
    s = await openSession({
      setup: (srv) =>
        srv.handlers.set("packs_view", () => ({
          resourcepacks: [
            {
              icon: null,
              file: "A.zip",
              name: "A",
              description: "",
              active: true,
              size: 10,
              folder: false,
            },
          ],
          shaderpacks: [
            {
              icon: null,
              file: "S.zip",
              name: "S",
              description: "",
              active: false,
              size: 10,
              folder: false,
            },
          ],
          active_shader: null,
          shaders_enabled: false,
          iris_installed: true,
        })),
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("game", {
      instance: "alpha",
      event: { event: "started", pid: 9 },
    });
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("tab", { name: "Packs & Shaders" }).click();
    await page.getByText("Minecraft is running. Close it to change packs from here, or use Options in game.").waitFor();
    expect(await page.getByRole("switch", { name: "Use A" }).isDisabled()).toBe(true);
    expect(await page.getByRole("radio", { name: /^S/ }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Folder" }).first().isEnabled()).toBe(true);
  });
});

describe("settings", () => {
  it("holds parallel downloads in range, checks for updates only with a saved address, and installs one", async () => {
    let url = "";
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { update_url: url, auto_update_check: false }));
        srv.handlers.set("settings_save", (a) => {
          url = (a.settings as { update_url: string }).update_url;
          return a.settings;
        });
        srv.handlers.set("detect_java", () => []);
        srv.handlers.set("update_check", () => ({
          configured: true,
          current: "1.0.0",
          available: "1.2.0",
          notes: "Faster starts.",
        }));
        srv.handlers.set("update_install", () => {
          throw refusal("Kavro Client is already up to date.");
        });
        srv.handlers.set("curseforge_key_set", (a) => a.key !== null);
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const downloads = page.getByLabel("Parallel downloads");
    for (const [typed, held] of [
      ["0", "8"],
      ["-3", "1"],
      ["", "8"],
      ["12", "12"],
    ]) {
      await downloads.fill(typed as string);
      await downloads.blur();
      expect(await downloads.inputValue()).toBe(held);
    }
    // Clearing the box to type another number: the typed text stays while typing.
    await downloads.fill("8");
    await downloads.blur();
    await downloads.click();
    await downloads.press("End");
    await downloads.press("Backspace");
    await downloads.pressSequentially("12");
    expect(await downloads.inputValue()).toBe("12");
    await downloads.blur();
    expect(await downloads.inputValue()).toBe("12");
    const check = page.getByRole("button", { name: "Check now" });
    expect(await check.isDisabled()).toBe(true);
    await page.getByLabel("Update feed URL").fill("  https://updates.example/kavro/latest.json ");
    expect(await page.getByLabel("Update feed URL").inputValue()).toBe("https://updates.example/kavro/latest.json");
    expect(await check.isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByText("Settings saved").waitFor();
    await check.click();
    await page.getByText("Kavro Client 1.2.0 is available. Faster starts.").waitFor();
    await page.getByRole("button", { name: "Install and restart" }).click();
    await page.getByText("Update failed").waitFor();
    expect(await page.getByRole("button", { name: "Install and restart" }).isEnabled()).toBe(true);

    await page.getByLabel("CurseForge API key").fill("  $2a$10$secret ");
    await page.getByRole("button", { name: "Store key" }).click();
    await page.getByText("CurseForge key stored in the system keyring").waitFor();
    expect(argsOf(server, "curseforge_key_set")).toEqual([{ key: "$2a$10$secret" }]);
    expect(await page.getByLabel("CurseForge API key").inputValue()).toBe("");

    // A reload of the stored settings keeps an unsaved edit.
    await page.getByRole("switch", { name: "Reduce motion" }).click();
    await page.getByRole("button", { name: "Discard" }).waitFor();
    const reloads = argsOf(server, "bootstrap").length;
    server.emit("accounts", {});
    await until(() => argsOf(server, "bootstrap").length > reloads, "the reload");
    await page.getByRole("button", { name: "Discard" }).click();
    await page.getByRole("button", { name: "Saved" }).waitFor();
  });
});

describe("Microsoft sign-in settings", () => {
  const GUID = "4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f";

  it("the Accounts callout opens the sign-in section, whose id must be a GUID before it saves", async () => {
    let stored = "";
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { msa_client_id: stored }));
        srv.handlers.set("settings_save", (a) => {
          stored = (a.settings as { msa_client_id: string }).msa_client_id;
          return a.settings;
        });
        srv.handlers.set("detect_java", () => []);
      },
      size: MIN_SIZE,
    });
    const { page, server } = s;
    await page.locator(".account-btn").click();
    const accounts = page.getByRole("dialog", { name: "Accounts" });
    expect(await accounts.getByRole("button", { name: "Sign in with Microsoft" }).isDisabled()).toBe(true);
    await accounts.getByRole("button", { name: "Settings", exact: true }).click();
    await accounts.waitFor({ state: "detached" });
    const view = page.locator('[data-view="settings"]');
    expect(await view.locator(".settings-nav .on").textContent()).toBe("Microsoft sign-in");
    const field = view.getByLabel("Azure application ID");
    // The small window shows the section, not the top of the page.
    await page.waitForFunction(() => {
      const card = document.getElementById("set-signin")!.getBoundingClientRect();
      return card.top >= 0 && card.top < window.innerHeight;
    });
    await shot(page, "settings-signin-min");

    const save = page.getByRole("button", { name: "Save changes" });
    await field.fill("my-azure-app");
    await view
      .getByRole("alert")
      .getByText(/^The application ID is a GUID like/)
      .waitFor();
    expect(await save.isDisabled()).toBe(true);
    await field.fill(`  ${GUID.toUpperCase()}\t`);
    await view.getByRole("alert").waitFor({ state: "detached" });
    await save.click();
    await page.getByText("Settings saved").waitFor();
    expect(argsOf(server, "settings_save")).toEqual([
      { settings: expect.objectContaining({ msa_client_id: GUID.toUpperCase() }) },
    ]);
    await page.getByRole("button", { name: "Saved" }).waitFor();

    // With an id, the dialog signs in and no longer points to Settings.
    await page.locator(".account-btn").click();
    expect(await accounts.getByRole("button", { name: "Sign in with Microsoft" }).isEnabled()).toBe(true);
    expect(await accounts.getByText("Microsoft sign-in needs an Azure application ID.").count()).toBe(0);
  });

  it("an id the player did not type, from the environment, never stops a save of other settings", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { msa_client_id: "kavro-tests-client" }));
        srv.handlers.set("settings_save", (a) => a.settings);
        srv.handlers.set("detect_java", () => []);
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    expect(await page.getByLabel("Azure application ID").inputValue()).toBe("kavro-tests-client");
    await page.getByRole("switch", { name: "Reduce motion" }).click();
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByText("Settings saved").waitFor();
    expect(argsOf(server, "settings_save")).toEqual([
      { settings: expect.objectContaining({ msa_client_id: "kavro-tests-client", reduce_motion: true }) },
    ]);
  });
});

describe("an unsaved sign-in id", () => {
  const GUID = "4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f";

  // Settings at the smallest window, opened from the Accounts dialog on the sign-in field, as a player gets there.
  async function openSignIn(): Promise<{ page: Session["page"]; server: Session["server"]; stored: () => string }> {
    let stored = "";
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { msa_client_id: stored }));
        srv.handlers.set("settings_save", (a) => {
          stored = (a.settings as { msa_client_id: string }).msa_client_id;
          return a.settings;
        });
        srv.handlers.set("detect_java", () => []);
      },
      size: MIN_SIZE,
    });
    const { page, server } = s;
    await page.locator(".account-btn").click();
    await page.getByRole("dialog", { name: "Accounts" }).getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByLabel("Azure application ID").waitFor();
    return { page, server, stored: () => stored };
  }

  it("is marked unsaved in sight of the field and saved by Enter or Ctrl+S", async () => {
    const { page, server, stored } = await openSignIn();
    const field = page.getByLabel("Azure application ID");
    await field.fill(GUID);
    const bar = page.locator(".settings-unsaved");
    await bar.getByText("Unsaved changes.").waitFor();
    // The mark and its Save are on screen while the field is, however far down the page it sits.
    const inView = () =>
      page.evaluate(() => {
        const box = document.querySelector(".settings-unsaved")!.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      });
    expect(await inView()).toBe(true);
    await field.press("Enter");
    await page.getByText("Settings saved").waitFor();
    expect(stored()).toBe(GUID);
    await bar.waitFor({ state: "detached" });

    await field.fill("");
    await bar.waitFor();
    await page.keyboard.press("Control+s");
    await until(() => argsOf(server, "settings_save").length === 2, "the second save");
    expect(stored()).toBe("");
  });

  it("asks before Settings is left with it, and stays, saves or drops it as answered", async () => {
    const { page, server, stored } = await openSignIn();
    const field = page.getByLabel("Azure application ID");
    const view = page.locator('[data-view="settings"]');
    const ask = page.getByRole("dialog", { name: "Leave without saving?" });
    const leaveForHome = async () => {
      await page.locator('.rail-btn[aria-label="Home"]').click();
      await ask.waitFor();
    };

    await field.fill(GUID);
    await leaveForHome();
    await ask.getByRole("button", { name: "Stay" }).click();
    await ask.waitFor({ state: "detached" });
    expect(await field.inputValue()).toBe(GUID);

    await leaveForHome();
    await ask.getByRole("button", { name: "Save and leave" }).click();
    await page.locator('[data-view="home"]').waitFor();
    expect(stored()).toBe(GUID);

    // An id that cannot be saved is said so, and leaving drops it only when the player says to.
    await page.locator('.rail-btn[aria-label="Settings"]').click();
    await field.fill("my-azure-app");
    await leaveForHome();
    await ask.getByText(/^The application ID is a GUID like/).waitFor();
    expect(await ask.getByRole("button", { name: "Save and leave" }).isDisabled()).toBe(true);
    await ask.getByRole("button", { name: "Leave without saving" }).click();
    await page.locator('[data-view="home"]').waitFor();
    expect(await view.count()).toBe(0);
    expect(argsOf(server, "settings_save")).toHaveLength(1);

    // Back in Settings nothing is unsaved, so leaving does not ask.
    await page.locator('.rail-btn[aria-label="Settings"]').click();
    expect(await field.inputValue()).toBe(GUID);
    await page.locator('.rail-btn[aria-label="Logs"]').click();
    await page.locator('[data-view="logs"]').waitFor();
    expect(await ask.count()).toBe(0);
  });
});

describe("what the player types in Settings", () => {
  const GUID = "4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f";
  const CRASH = {
    exit_code: 1,
    summary: "Exit code 1",
    crash_report: null,
    hints: [],
    culprits: [],
    at: 1,
  };

  // Each reload brings another stored number of parallel downloads, so the page shows when a reload has arrived.
  async function openSettings(size = MIN_SIZE) {
    let stored = "";
    let downloads = 4;
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () =>
          bootstrapRecord({}, { msa_client_id: stored, download_concurrency: downloads }),
        );
        srv.handlers.set("settings_save", (a) => {
          stored = (a.settings as { msa_client_id: string }).msa_client_id;
          return a.settings;
        });
        srv.handlers.set("detect_java", () => []);
      },
      size,
    });
    const { page, server } = s;
    await page.locator(".account-btn").click();
    await page.getByRole("dialog", { name: "Accounts" }).getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByLabel("Azure application ID").waitFor();
    // A reload the page has taken in: its stored number of downloads shows in the untouched box.
    const reloadAfter = async (event: () => void) => {
      downloads += 1;
      event();
      await page.waitForFunction(
        (n) => (document.querySelector('input[type="number"][min="1"]') as HTMLInputElement).value === n,
        String(downloads),
      );
    };
    return {
      page,
      server,
      stored: () => stored,
      downloads: () => downloads,
      reloadAfter,
    };
  }

  it("the Accounts dialog's Settings link leaves the focus in the application ID box", async () => {
    const { page } = await openSettings();
    await page.waitForFunction(() => document.activeElement?.getAttribute("placeholder")?.startsWith("00000000"));
    await page.keyboard.type(GUID);
    expect(await page.getByLabel("Azure application ID").inputValue()).toBe(GUID);
  });

  it("a typed id survives a task end, a game exit and an account event, and Enter then saves it", async () => {
    const { page, server, stored, downloads, reloadAfter } = await openSettings();
    const field = page.getByLabel("Azure application ID");
    await field.fill(GUID);
    const bar = page.locator(".settings-unsaved");
    await bar.waitFor();
    const events: Array<[string, () => void]> = [
      [
        "a task end",
        () =>
          server.emit("task", {
            id: "task-other",
            kind: "content:done",
            instance: "beta",
            progress: null,
            error: null,
            result: null,
          }),
      ],
      [
        "a game exit",
        () => {
          server.emit("game", {
            instance: "beta",
            event: { event: "started", pid: 7 },
          });
          server.emit("game", {
            instance: "beta",
            event: { event: "exited", code: 0, crash: null, play_secs: 9 },
          });
        },
      ],
      ["an account event", () => server.emit("accounts", {})],
    ];
    for (const [what, event] of events) {
      await reloadAfter(event);
      expect(await field.inputValue(), what).toBe(GUID);
      expect(await bar.isVisible(), what).toBe(true);
    }
    await field.press("Enter");
    await page.getByText("Settings saved").waitFor();
    expect(stored()).toBe(GUID);
    // The fields the player left took each reload's value, and were saved as such.
    expect(argsOf(server, "settings_save")).toEqual([
      {
        settings: expect.objectContaining({
          msa_client_id: GUID,
          download_concurrency: downloads(),
        }),
      },
    ]);
    await bar.waitFor({ state: "detached" });
  });

  it("a crash while the id is unsaved asks before leaving, and Stay keeps it", async () => {
    const { page, server } = await openSettings();
    const field = page.getByLabel("Azure application ID");
    await field.fill(GUID);
    await page.locator(".settings-unsaved").waitFor();
    server.emit("game", {
      instance: "alpha",
      event: { event: "started", pid: 7 },
    });
    server.emit("game", {
      instance: "alpha",
      event: { event: "exited", code: 1, crash: CRASH, play_secs: 2 },
    });
    const ask = page.getByRole("dialog", { name: "Leave without saving?" });
    await ask.getByRole("button", { name: "Stay" }).click();
    await ask.waitFor({ state: "detached" });
    expect(await field.inputValue()).toBe(GUID);
    await page.locator(".settings-unsaved").waitFor();
  });

  it("the window's Close asks with unsaved settings: Stay keeps them, Save and close saves before it closes", async () => {
    const { page, server, stored } = await openSettings();
    const closes = () => server.calls.filter((c) => c.cmd === "shell.window_close").length;
    const field = page.getByLabel("Azure application ID");
    await field.fill(GUID);
    await page.locator(".settings-unsaved").waitFor();
    const ask = page.getByRole("dialog", { name: "Close without saving?" });
    await page.getByRole("button", { name: "Close", exact: true }).click();
    await ask.getByRole("button", { name: "Close without saving" }).waitFor();
    await ask.getByRole("button", { name: "Stay" }).click();
    await ask.waitFor({ state: "detached" });
    expect([closes(), await field.inputValue()]).toEqual([0, GUID]);

    await page.getByRole("button", { name: "Close", exact: true }).click();
    await ask.getByRole("button", { name: "Save and close" }).click();
    await until(() => closes() === 1, "the window's close");
    expect(stored()).toBe(GUID);
  });

  it.each([
    ["the smallest window", MIN_SIZE],
    ["the default window", DEFAULT_SIZE],
  ])("in %s the box being typed in stays above the unsaved-changes bar", async (_, size) => {
    const { page } = await openSettings(size);
    for (const label of ["Azure application ID", "Update feed URL"]) {
      const field = page.getByLabel(label);
      // The box at the bottom edge of the view, where the bar appears.
      await field.evaluate((el) => el.scrollIntoView({ block: "end" }));
      await field.pressSequentially("x");
      await page.locator(".settings-unsaved").waitFor();
      const [fieldBottom, barTop] = await field.evaluate((el) => [
        el.getBoundingClientRect().bottom,
        document.querySelector(".settings-unsaved")!.getBoundingClientRect().top,
      ]);
      expect(fieldBottom, label).toBeLessThanOrEqual(barTop);
      await page.getByRole("button", { name: "Discard" }).click();
      await page.locator(".settings-unsaved").waitFor({ state: "detached" });
    }
  });
});

describe("instance settings under reloads", () => {
  it("typed JVM arguments survive a task end on another instance, and the fields left take the reload", async () => {
    let name = "Alpha";
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () =>
          bootstrapRecord({
            instances: [
              {
                id: "alpha",
                name,
                minecraft: "1.21.11",
                loader: "fabric",
                icon: null,
              },
              {
                id: "beta",
                name: "Beta Survival",
                minecraft: "1.20.1",
                loader: "vanilla",
                icon: "builtin:gem",
              },
            ],
          }),
        );
        srv.handlers.set("detect_java", () => []);
        srv.handlers.set("instance_update", (a) => a.instance);
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("tab", { name: "Settings" }).click();
    const args = page.getByLabel("Extra JVM arguments");
    await args.fill("-Dtyped=1\n-Xss4M");
    name = "Alpha Renamed";
    server.emit("task", {
      id: "task-b",
      kind: "install:done",
      instance: "beta",
      progress: null,
      error: null,
      result: null,
    });
    await page.waitForFunction(
      () => (document.querySelector(".instance-settings input") as HTMLInputElement).value === "Alpha Renamed",
    );
    expect(await args.inputValue()).toBe("-Dtyped=1\n-Xss4M");
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByText("Instance settings saved").waitFor();
    expect(argsOf(server, "instance_update")).toEqual([
      {
        instance: expect.objectContaining({
          id: "alpha",
          name: "Alpha Renamed",
          extra_jvm_args: ["-Dtyped=1", "-Xss4M"],
        }),
      },
    ]);
    expect(argsOf(server, "instance_update")[0]!.instance).not.toHaveProperty("jvm_text");
  });
});

describe("companion mod", () => {
  const alpha = {
    id: "alpha",
    name: "Alpha",
    minecraft: "1.21.11",
    loader: "fabric",
    companion: true,
    perf_profiles: ["base"],
    state: { status: "ready" },
  };

  it("shows the HUD badge and fact only where the build has the companion for the version", async () => {
    for (const [companions, shown] of [
      [["1.21.11"], true],
      [[], false],
      [["1.21.10"], false],
    ] as const) {
      s = await openSession({
        setup: (srv) =>
          srv.handlers.set("bootstrap", () => bootstrapRecord({ instances: [alpha], companions: [...companions] })),
      });
      const { page } = s;
      await page.getByRole("heading", { name: "Alpha" }).waitFor();
      await page.locator(".fact-label").first().waitFor();
      expect(await page.locator(".fact-label").allTextContents(), String(companions)).toContain(
        shown ? "Renderer · Kavro HUD on" : "Renderer",
      );
      await page.getByRole("button", { name: "Instances", exact: true }).click();
      await page.locator(".banner-badges").waitFor();
      expect(await page.locator(".banner-badges .badge", { hasText: "Kavro HUD" }).count(), String(companions)).toBe(
        shown ? 1 : 0,
      );
      expectCleanPage(s);
      await s.close();
      s = undefined;
    }
  });

  it("without a companion in the build, New instance keeps the switch off and disabled and says why", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () =>
          bootstrapRecord({ instances: [], targets: [{ minecraft: "1.21.11" }], companions: [] }),
        );
        srv.handlers.set("minecraft_versions", () => ["1.21.11"]);
        srv.handlers.set("instance_create", (a) => ({ id: "x", ...(a.spec as object) }));
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "CREATE", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "New instance" });
    const toggle = dialog.getByRole("switch", { name: "Kavro companion mod" });
    await toggle.waitFor();
    expect(await toggle.isDisabled()).toBe(true);
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    await dialog.getByText("Not included in this build", { exact: true }).waitFor();
    await dialog.getByText("★ Verified: pinned, tested performance stack", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Create" }).click();
    await until(() => argsOf(server, "instance_create").length === 1, "create");
    expect(argsOf(server, "instance_create")[0]).toMatchObject({ spec: { loader: "fabric", companion: false } });
  });
});

describe("new instance", () => {
  it("offers the companion only where it exists and lists snapshots when asked; a failed list falls back to the targets", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () =>
          bootstrapRecord(
            {
              instances: [],
              targets: [{ minecraft: "1.21.11" }, { minecraft: "1.8.9" }],
              companions: ["1.21.11", "1.8.9"],
            },
            { show_snapshots: true },
          ),
        );
        srv.handlers.set("minecraft_versions", () => {
          throw refusal("offline");
        });
        srv.handlers.set("instance_create", (a) => ({
          id: "x",
          name: (a.spec as { name: string }).name,
          minecraft: "1.21.11",
          loader: "fabric",
        }));
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "CREATE", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "New instance" });
    const version = dialog.getByLabel("Minecraft version");
    await page.waitForFunction(() => document.querySelectorAll(".new-instance select option").length === 2);
    expect(await version.locator("option").allTextContents()).toEqual(["1.21.11  ★", "1.8.9  ★"]);
    expect(argsOf(server, "minecraft_versions")).toEqual([{ snapshots: true }]);
    await version.selectOption("1.8.9");
    await dialog.getByRole("switch", { name: "Performance mods" }).waitFor({ state: "detached" });
    await version.selectOption("1.21.11");
    // Choosing a version that allows Fabric does not switch back.
    expect(await dialog.getByRole("button", { name: "Vanilla" }).getAttribute("aria-pressed")).toBe("true");
    await dialog.getByRole("button", { name: "Fabric" }).click();
    await dialog.getByRole("switch", { name: "Kavro companion mod" }).click();
    await dialog.getByRole("button", { name: "Quality" }).click();
    await dialog.getByRole("button", { name: "Create" }).click();
    await until(() => server.calls.some((c) => c.cmd === "instance_create"), "create");
    expect(argsOf(server, "instance_create")[0]).toEqual({
      spec: {
        name: "Kavro PvP",
        minecraft: "1.21.11",
        loader: "fabric",
        performance: true,
        companion: false,
        preset: "quality",
      },
    });
  });
});

describe("drops", () => {
  it("a .zip that is no pack goes to the selected instance as a file; a refused import is reported", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("pack_inspect", () => {
          throw refusal("Not a mod pack: no manifest.json or modrinth.index.json");
        });
        srv.handlers.set("content_import_files", () => {
          throw refusal("Another change is running for this instance.");
        });
      },
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("drag_drop", { type: "drop", paths: ["/d/Pack.zip"] });
    await page.getByText("Import failed").waitFor();
    await page.getByText("Another change is running for this instance.").waitFor();
    expect(argsOf(server, "content_import_files")).toEqual([{ id: "alpha", files: ["/d/Pack.zip"] }]);
    expect(await page.getByRole("dialog").count()).toBe(0);
  });
});

describe("every way out of typed input", () => {
  const GUID = "4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f";
  const CRASH = { exit_code: 1, summary: "Exit code 1", crash_report: null, hints: [], culprits: [], at: 1 };
  const crashOf = (server: Session["server"]) => {
    server.emit("game", { instance: "alpha", event: { event: "started", pid: 7 } });
    server.emit("game", { instance: "alpha", event: { event: "exited", code: 1, crash: CRASH, play_secs: 2 } });
  };
  const closes = (server: Session["server"]) => server.calls.filter((c) => c.cmd === "shell.window_close").length;

  // Settings opened from the Accounts dialog, as a player gets to the id box; `notices` are the start's.
  async function openSettings(options: { notices?: { title: string; detail: string }[]; hold?: Promise<void> } = {}) {
    let stored: Record<string, unknown> = {};
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ notices: options.notices ?? [] }, stored));
        srv.handlers.set("settings_save", async (a) => {
          await options.hold;
          stored = a.settings as Record<string, unknown>;
          return a.settings;
        });
        srv.handlers.set("detect_java", () => []);
      },
      size: MIN_SIZE,
    });
    const { page } = s;
    await page.locator(".account-btn").click();
    await page.getByRole("dialog", { name: "Accounts" }).getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByLabel("Azure application ID").waitFor();
    return { page, server: s.server, stored: () => stored };
  }

  it.each([
    { what: "asks with unsaved settings and closes only as answered", unsaved: true },
    { what: "closes at once without unsaved changes", unsaved: false },
  ])("the window manager's close $what", async ({ unsaved }) => {
    const { page, server } = await openSettings();
    if (unsaved) await page.getByLabel("Azure application ID").fill(GUID);
    server.emit("window_close_requested", null);
    const ask = page.getByRole("dialog", { name: "Close without saving?" });
    if (!unsaved) {
      await until(() => closes(server) === 1, "the window's close");
      expect(await ask.count()).toBe(0);
      return;
    }
    await ask.getByRole("button", { name: "Stay" }).click();
    await ask.waitFor({ state: "detached" });
    expect([closes(server), await page.getByLabel("Azure application ID").inputValue()]).toEqual([0, GUID]);
    server.emit("window_close_requested", null);
    await ask.getByRole("button", { name: "Close without saving" }).click();
    await until(() => closes(server) === 1, "the window's close");
    expect(argsOf(server, "settings_save")).toEqual([]);
  });

  it("a crash while the close question is open keeps it; after Stay the bar says the game crashed and leads to it", async () => {
    const { page, server } = await openSettings();
    await page.getByLabel("Azure application ID").fill(GUID);
    await page.getByRole("button", { name: "Close", exact: true }).click();
    const close = page.getByRole("dialog", { name: "Close without saving?" });
    await close.waitFor();
    crashOf(server);
    const bar = page.locator(".settings-unsaved");
    await bar.getByText("Minecraft crashed in Alpha. Its crash report is on Home.").waitFor();
    expect(await page.getByRole("dialog").count()).toBe(1);
    expect(await close.getByRole("button", { name: "Close without saving" }).isVisible()).toBe(true);
    await close.getByRole("button", { name: "Stay" }).click();
    await close.waitFor({ state: "detached" });
    expect(await page.getByLabel("Azure application ID").inputValue()).toBe(GUID);

    // The way to the crash card asks, as every way out does.
    await bar.getByRole("button", { name: "Show crash" }).click();
    const leave = page.getByRole("dialog", { name: "Leave without saving?" });
    await leave.getByRole("button", { name: "Leave without saving" }).click();
    await page.locator('[data-view="home"]').waitFor();
    expect(closes(server)).toBe(0);
  });

  it("a crash with no question open asks to leave and says that the game crashed", async () => {
    const { page, server } = await openSettings();
    await page.getByLabel("Azure application ID").fill(GUID);
    await page.locator(".settings-unsaved").waitFor();
    crashOf(server);
    const ask = page.getByRole("dialog", { name: "Leave without saving?" });
    await ask.getByText("Minecraft crashed in Alpha. Its crash report is on Home.").waitFor();
    await ask.getByRole("button", { name: "Stay" }).click();
    await page.locator(".settings-unsaved").getByText("Minecraft crashed in Alpha.", { exact: false }).waitFor();
  });

  it("at the smallest size with the start-up notice showing, Enter with half an id shows why, above the bar and the toast", async () => {
    const { page, server } = await openSettings({
      notices: [
        {
          title: "An interrupted change could not be undone",
          detail: "The change to Alpha was set aside: its journal could not be undone.",
        },
      ],
    });
    await page.getByText("An interrupted change could not be undone").waitFor();
    const field = page.getByLabel("Azure application ID");
    // The id box at the bottom edge of the view, where the bar and the toasts are.
    await field.evaluate((el) => el.scrollIntoView({ block: "end" }));
    await field.pressSequentially("4f2c8e1a-9b3d");
    const bar = page.locator(".settings-unsaved");
    await bar.waitFor();
    await field.press("Enter");
    const hint = page.getByRole("alert").filter({ hasText: /^The application ID is a GUID like/ });
    await hint.waitFor();
    // Each is on screen and is what a click at its centre reaches: no bar or toast lies over it.
    const uncovered = async (what: string, selector: string) => {
      const hit = await page.evaluate((sel) => {
        const el = document.querySelector(sel)!;
        const r = el.getBoundingClientRect();
        const inView = r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
        const [midX, midY] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
        // Its centre and the middle of each edge (a rounded corner is not the element's own).
        const points = [
          [midX, midY],
          [r.left + 3, midY],
          [r.right - 3, midY],
          [midX, r.top + 3],
          [midX, r.bottom - 3],
        ];
        return inView && points.every(([x, y]) => el.contains(document.elementFromPoint(x!, y!)));
      }, selector);
      expect(hit, what).toBe(true);
    };
    await page.waitForFunction(() => document.activeElement?.getAttribute("placeholder")?.startsWith("00000000"));
    await uncovered("the id box", 'input[placeholder^="00000000"]');
    await uncovered("the hint", '.callout[role="alert"]');
    await uncovered("the bar's Save", ".settings-unsaved .btn:last-child");
    await uncovered("the notice", ".toast");
    expect(argsOf(server, "settings_save")).toEqual([]);
  });

  it.each([
    { what: "Settings", instance: false },
    { what: "the instance's Settings tab", instance: true },
  ])(
    "in $what a change typed while a save is on its way stays unsaved after the save answers",
    async ({ instance }) => {
      let release!: () => void;
      const hold = new Promise<void>((resolve) => (release = resolve));
      let alpha: Record<string, unknown> = { id: "alpha", name: "Alpha", minecraft: "1.21.11", loader: "fabric" };
      const { page, server } = instance
        ? await (async () => {
            s = await openSession({
              setup: (srv) => {
                srv.handlers.set("bootstrap", () => bootstrapRecord({ instances: [alpha] }));
                srv.handlers.set("detect_java", () => []);
                srv.handlers.set("instance_update", async (a) => {
                  await hold;
                  alpha = a.instance as Record<string, unknown>;
                  return a.instance;
                });
              },
            });
            await s.page.getByRole("button", { name: "Instances", exact: true }).click();
            await s.page.getByRole("tab", { name: "Settings" }).click();
            return { page: s.page, server: s.server };
          })()
        : await openSettings({ hold });
      const [first, second, command, toast] = instance
        ? ["Extra JVM arguments", "Name", "instance_update", "Instance settings saved"]
        : ["Azure application ID", "Update feed URL", "settings_save", "Settings saved"];
      await page.getByLabel(first).fill(instance ? "-Dtyped=1" : GUID);
      await page.getByRole("button", { name: instance ? "Save changes" : "Save", exact: true }).click();
      await until(() => argsOf(server, command).length === 1, "the save on its way");
      await page.getByLabel(second).fill(instance ? "Alpha Typed" : "https://updates.example/latest.json");
      release();
      await page.getByText(toast).waitFor();
      // The reload behind the save has come in too.
      await until(() => argsOf(server, "bootstrap").length >= 2, "the reload");
      await page.waitForFunction(() => !document.querySelector(".toast .spinner"));
      expect(await page.getByLabel(second).inputValue()).toBe(
        instance ? "Alpha Typed" : "https://updates.example/latest.json",
      );
      expect(await page.getByLabel(first).inputValue()).toBe(instance ? "-Dtyped=1" : GUID);
      const sent = argsOf(server, command)[0]!;
      if (instance) expect(sent.instance).toMatchObject({ name: "Alpha", extra_jvm_args: ["-Dtyped=1"] });
      else expect(sent.settings).toMatchObject({ msa_client_id: GUID, update_url: "" });
      // Still unsaved: leaving asks.
      await page.locator('.rail-btn[aria-label="Home"]').click();
      await page.getByRole("dialog", { name: "Leave without saving?" }).waitFor();
    },
  );

  it("the instance's Settings tab asks before typed JVM arguments are left by a tab, an instance, the rail or the ×", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("detect_java", () => []);
        srv.handlers.set("instance_update", (a) => a.instance);
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("tab", { name: "Settings" }).click();
    const args = page.getByLabel("Extra JVM arguments");
    await args.fill("-Dtyped=1\n-Xss4M");
    const ways: Array<[string, () => Promise<void>, string]> = [
      ["another tab", () => page.getByRole("tab", { name: "Overview" }).click(), "Leave without saving?"],
      [
        "another instance",
        () => page.locator(".library-item", { hasText: "Beta Survival" }).click(),
        "Leave without saving?",
      ],
      ["the rail", () => page.locator('.rail-btn[aria-label="Home"]').click(), "Leave without saving?"],
      ["the ×", () => page.getByRole("button", { name: "Close", exact: true }).click(), "Close without saving?"],
    ];
    for (const [what, way, title] of ways) {
      await way();
      const ask = page.getByRole("dialog", { name: title });
      await ask.getByText("Your changes to the settings of Alpha are not saved yet.", { exact: false }).waitFor();
      await ask.getByRole("button", { name: "Stay" }).click();
      await ask.waitFor({ state: "detached" });
      expect(await args.inputValue(), what).toBe("-Dtyped=1\n-Xss4M");
    }
    expect([closes(server), argsOf(server, "settings_save")]).toEqual([0, []]);
    await page.getByRole("tab", { name: "Overview" }).click();
    await page.getByRole("button", { name: "Save and leave" }).click();
    await page.getByText("Instance settings saved").waitFor();
    expect(await page.getByRole("tab", { name: "Overview" }).getAttribute("aria-selected")).toBe("true");
    expect(argsOf(server, "instance_update")).toEqual([
      { instance: expect.objectContaining({ id: "alpha", extra_jvm_args: ["-Dtyped=1", "-Xss4M"] }) },
    ]);
  });

  it.each([
    { way: "the + dialog's create", on: "the instance's Settings tab", answer: "Stay" },
    { way: "the + dialog's create", on: "the instance's Settings tab", answer: "Leave without saving" },
    { way: "a dropped pack's import", on: "the instance's Settings tab", answer: "Stay" },
    { way: "a dropped pack's import", on: "the instance's Settings tab", answer: "Leave without saving" },
    { way: "a dropped pack's import", on: "Settings", answer: "Stay" },
  ])(
    "$way with typed input in $on asks before showing what it made, which is made either way ($answer)",
    async ({ way, on, answer }) => {
      const creates = way.includes("create");
      const made = creates ? "speedrun" : "pudding";
      const instances: Array<Record<string, unknown>> = [
        { id: "alpha", name: "Alpha", minecraft: "1.21.11", loader: "fabric" },
        { id: "beta", name: "Beta Survival", minecraft: "1.20.1", loader: "vanilla" },
      ];
      s = await openSession({
        setup: (srv) => {
          srv.handlers.set("bootstrap", () => bootstrapRecord({ instances }));
          srv.handlers.set("detect_java", () => []);
          srv.handlers.set("minecraft_versions", () => ["1.21.11"]);
          srv.handlers.set("instance_create", () => {
            instances.unshift({ id: "speedrun", name: "Speedrun", minecraft: "1.21.11", loader: "fabric" });
            return instances[0];
          });
          srv.handlers.set("pack_inspect", () => ({
            format: "modrinth",
            name: "Pudding",
            version: "1.0",
            minecraft: "1.21.11",
            loader: "fabric",
            override_count: 0,
            warnings: [],
            files: [],
          }));
          srv.handlers.set("pack_install", () => "task-pack");
        },
      });
      const { page, server } = s;
      const [box, typed] = on !== "Settings" ? ["Extra JVM arguments", "-Dtyped=1"] : ["Azure application ID", GUID];
      if (on !== "Settings") {
        await page.getByRole("button", { name: "Instances", exact: true }).click();
        await page.getByRole("tab", { name: "Settings" }).click();
      } else {
        await page.locator(".account-btn").click();
        await page
          .getByRole("dialog", { name: "Accounts" })
          .getByRole("button", { name: "Settings", exact: true })
          .click();
      }
      await page.getByLabel(box).fill(typed);

      if (creates) {
        await page.getByRole("button", { name: "New instance" }).click();
        const dialog = page.getByRole("dialog", { name: "New instance" });
        await dialog.getByLabel("Name").fill("Speedrun");
        await dialog.getByRole("button", { name: "Create" }).click();
        await dialog.waitFor({ state: "detached" });
      } else {
        server.emit("drag_drop", { type: "drop", paths: ["/d/pudding.mrpack"] });
        const dialog = page.getByRole("dialog", { name: "Import modpack" });
        await dialog.getByRole("button", { name: "Create instance" }).click();
        await dialog.waitFor({ state: "detached" });
        server.emit("task", {
          id: "task-pack",
          kind: "pack:done",
          instance: null,
          progress: null,
          error: null,
          result: {
            id: "pudding",
            name: "Pudding",
            minecraft: "1.21.11",
            loader: "fabric",
            state: { status: "ready" },
          },
        });
        await page.getByText("Pudding installed").waitFor();
      }
      const ask = page.getByRole("dialog", { name: "Leave without saving?" });
      await ask.getByRole("button", { name: answer, exact: true }).click();
      await ask.waitFor({ state: "detached" });
      const selections = () =>
        argsOf(server, "settings_save").map((a) => (a.settings as { selected_instance: string }).selected_instance);
      if (answer === "Stay") {
        expect(await page.getByLabel(box).inputValue()).toBe(typed);
        expect(selections()).toEqual([]);
        if (on !== "Settings")
          expect(await page.locator('.library-item[aria-current="true"]').textContent()).toContain("Alpha");
      } else {
        await until(() => selections().length === 1, "the selection saved");
        expect(selections()).toEqual([made]);
        if (creates) await page.locator('.library-item[aria-current="true"]', { hasText: "Speedrun" }).waitFor();
      }
      if (creates) {
        expect(argsOf(server, "instance_create")).toHaveLength(1);
        await page.locator(".library-item", { hasText: "Speedrun" }).waitFor();
      } else expect(argsOf(server, "pack_install")).toHaveLength(1);
    },
  );
});
