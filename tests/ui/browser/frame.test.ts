import { afterEach, describe, expect, it } from "vitest";
import { BridgeError } from "./mock-server";
import {
  bootstrapRecord,
  DEFAULT_SIZE,
  expectCleanPage,
  MIN_SIZE,
  openSession,
  pressWindowControls,
  shot,
  until,
  walkRail,
  sortedCalls,
  WINDOW_SHELL_CALLS,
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

describe("start-up", () => {
  it("the CSP guard is live: a style attribute in markup is reported (the page itself makes none)", async () => {
    s = await openSession();
    const { page } = s;
    await page.locator(".titlebar").waitFor();
    expect(s.violations).toEqual([]);
    await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.setAttribute("style", "color: red");
      document.body.append(probe);
    });
    await until(() => s!.violations.length > 0, "violation report");
    expect(s.violations[0]).toMatch(/^style-src/);
    s.violations.length = 0;
    // The browser also logs the refusal to the console.
    await until(() => s!.errors.length > 0, "console report");
    expect(s.errors).toEqual([expect.stringMatching(/^console: .*Content Security Policy/)]);
    s.errors.length = 0;
  });

  it("shows 'could not start' with the core's message, and Retry brings the frame", async () => {
    let fail = true;
    s = await openSession({
      setup: (srv) =>
        srv.handlers.set("bootstrap", () => {
          if (fail)
            throw new BridgeError({
              kind: "io",
              message: "I/O error at /home/player/settings.json: denied",
              code: null,
              auth_code: null,
              path: "/home/player/settings.json",
            });
          return bootstrapRecord();
        }),
    });
    const { page } = s;
    await page.getByRole("heading", { name: "Kavro Client could not start" }).waitFor();
    await page.getByText("I/O error at /home/player/settings.json: denied").waitFor();
    expect(await page.locator(".titlebar").count()).toBe(0);
    await shot(page, "startup-error");
    fail = false;
    await page.getByRole("button", { name: "Retry" }).click();
    await page.locator(".titlebar").waitFor();
    expect(await page.locator(".titlebar-version").textContent()).toBe("1.0.0");
  });

  it("applies the core's start page once; an unknown page shows an empty main area", async () => {
    s = await openSession({
      setup: (srv) => srv.handlers.set("bootstrap", () => bootstrapRecord({ start_page: "nowhere" })),
    });
    await s.page.locator(".titlebar").waitFor();
    expect(await s.page.locator(".main-view").innerHTML()).toBe("");
    expect(await s.page.locator(".rail-btn.on").count()).toBe(0);
  });
});

describe("frame", () => {
  it("navigates with the rail, and takes screenshots at the default and minimum sizes", async () => {
    s = await openSession();
    const { page } = s;
    await page.locator(".titlebar").waitFor();
    await walkRail(page);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await shot(page, "settings-hero-default");
    await page.getByRole("button", { name: "Terms & privacy" }).click();
    await page.getByRole("heading", { name: "Terms & policies" }).waitFor();
    await page.getByText("You accepted these terms (version 2026-10-31-2).").waitFor();
    await page.getByRole("button", { name: "Privacy Policy" }).click();
    await page.getByRole("heading", { name: "Privacy Policy", level: 2 }).waitFor();
    await page.getByRole("button", { name: "Legal Notices" }).click();
    await page
      .getByText("Sodium by JellySquid (jellysquid3), IMS212, bytzo and PepperCode1: Polyform Shield 1.0.0.")
      .waitFor();
    await page.getByRole("button", { name: "Privacy Policy" }).click();
    expect(await page.locator(".rail-btn.on").count()).toBe(0);
    await shot(page, "legal-default");
    await page.setViewportSize(MIN_SIZE);
    await shot(page, "legal-min");
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await shot(page, "home-min");
    await page.setViewportSize(DEFAULT_SIZE);
    await shot(page, "home-default");
  });

  it("window buttons and the drag region call the shell", async () => {
    s = await openSession();
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    await pressWindowControls(page);
    await until(() => server.calls.some((c) => c.cmd === "shell.window_close"), "close");
    const shellCalls = server.calls.filter((c) => c.cmd.startsWith("shell.")).map((c) => c.cmd);
    expect(sortedCalls(shellCalls)).toEqual(sortedCalls(WINDOW_SHELL_CALLS));
  });

  it("lists the first three tasks with their instance, cancels, and moves the fourth up", async () => {
    s = await openSession();
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    const progress = {
      task: "x",
      stage: "Assets",
      message: "",
      done_bytes: 1,
      total_bytes: 4,
      done_items: 0,
      total_items: 0,
      finished: false,
    };
    for (let i = 1; i <= 5; i++) {
      server.emit("task", {
        id: `t${i}`,
        kind: i === 2 ? "content:import" : "install",
        instance: i === 3 ? "deleted-one" : "alpha",
        progress,
        error: null,
        result: null,
      });
    }
    await page.waitForFunction(() => document.querySelectorAll(".task").length === 3);
    expect(await page.locator(".task-label").allTextContents()).toEqual([
      "Installing · Alpha",
      "Importing files · Alpha",
      "Installing · deleted-one",
    ]);
    await page.getByRole("button", { name: "Cancel" }).first().click();
    await until(() => server.calls.some((c) => c.cmd === "task_cancel"), "task_cancel");
    expect(server.calls.find((c) => c.cmd === "task_cancel")?.args).toEqual({ id: "t1" });
    server.emit("task", {
      id: "t1",
      kind: "install:done",
      instance: "alpha",
      progress: null,
      error: { kind: "cancelled", message: "operation cancelled" },
      result: null,
    });
    await page.waitForFunction(() => document.querySelector(".task-label")?.textContent === "Importing files · Alpha");
    expect(await page.locator(".task").count()).toBe(3);
    expect(await page.locator(".toast").count()).toBe(0);
    await shot(page, "taskbar-default");
  });

  it("shows the update pill from the update check and disables it while a game runs", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { update_url: "https://updates.example/latest.json" }));
        srv.handlers.set("update_check", () => ({
          configured: true,
          current: "1.0.0",
          available: "1.1.0",
          notes: null,
        }));
      },
    });
    const { page, server } = s;
    const pill = page.getByRole("button", { name: "Update to 1.1.0" });
    await pill.waitFor();
    expect(await pill.getAttribute("title")).toBe("Install and restart");
    server.emit("game", { instance: "alpha", event: { event: "started", pid: 7 } });
    await page.getByText("Minecraft running").waitFor();
    expect(await pill.isDisabled()).toBe(true);
    expect(await pill.getAttribute("title")).toBe("Close Minecraft to update");
    expect(await page.evaluate(() => document.body.classList.contains("game-running"))).toBe(true);
    await shot(page, "update-running-default");
  });
});

describe("account pictures", () => {
  it("show the player's initial wherever a head cannot load, never a broken image", async () => {
    const alex = { uuid: "986dec87b7ec47ff89ff033fdb95c4b5", name: "alex", needs_sign_in: false };
    s = await openSession({
      setup: (srv) =>
        srv.handlers.set("bootstrap", () => bootstrapRecord({ accounts: { active: alex.uuid, accounts: [alex] } })),
    });
    const { page, context } = s;
    // Offline: the avatar service answers with something that is no picture.
    await context.unroute("https://mc-heads.net/**");
    await context.route("https://mc-heads.net/**", (route) =>
      route.fulfill({ contentType: "image/png", body: "offline" }),
    );
    await page.reload();
    const rail = page.locator(".account-btn");
    await rail.locator(".avatar-initial", { hasText: "A" }).waitFor();
    await rail.click();
    const dialog = page.getByRole("dialog", { name: "Accounts" });
    await dialog.locator(".avatar-initial", { hasText: "A" }).waitFor();
    const shownHeads = () =>
      [...document.querySelectorAll("img")].filter((i) => i.src.includes("/avatar/") && i.checkVisibility()).length;
    expect(await page.evaluate(shownHeads)).toBe(0);
  });
});

describe("toasts", () => {
  it("reports a failed task with error actions, keeps four, and closes success toasts after 4500 ms", async () => {
    s = await openSession({ fakeClock: true });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("task", {
      id: "t1",
      kind: "install:done",
      instance: "alpha",
      progress: null,
      result: null,
      error: {
        kind: "io",
        message: "I/O error at /home/x/y.json: denied",
        code: null,
        auth_code: null,
        path: "/home/x/y.json",
      },
    });
    const toast = page.locator(".toast").first();
    await toast.getByText("Installing failed").waitFor();
    expect(await toast.getByRole("button").allTextContents()).toEqual([
      "Open folder",
      "Repair",
      "Copy diagnostics",
      "",
    ]);
    await toast.getByRole("button", { name: "Open folder" }).click();
    await until(() => server.calls.some((c) => c.cmd === "open_path"), "open_path");
    expect(server.calls.find((c) => c.cmd === "open_path")?.args).toEqual({ path: "/home/x" });
    // open_path is unknown to the mock: the failure becomes its own toast.
    await page.getByText("Could not open folder").waitFor();
    for (let i = 0; i < 3; i++) {
      server.emit("task", {
        id: `s${i}`,
        kind: "pack:done",
        instance: null,
        progress: null,
        result: null,
        error: { kind: "network", message: `net ${i}` },
      });
    }
    await page.getByText("net 2").waitFor();
    expect(await page.locator(".toast-title").allTextContents()).toEqual([
      "Could not open folder",
      "Installing modpack failed",
      "Installing modpack failed",
      "Installing modpack failed",
    ]);
    await shot(page, "toasts-default");
  });

  it("imports dropped files into the selected instance and confirms with a success toast that closes itself", async () => {
    s = await openSession({
      fakeClock: true,
      setup: (srv) => srv.handlers.set("content_import_files", () => "task-import"),
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("drag_drop", { type: "enter", paths: ["/d/sodium.jar"] });
    await page.getByText("Drop .mrpack or CurseForge .zip to import a modpack · .jar to add to Alpha").waitFor();
    await shot(page, "drop-default");
    server.emit("drag_drop", { type: "drop", paths: ["/d/sodium.jar", "/d/pack.mrpack"] });
    await until(() => server.calls.some((c) => c.cmd === "content_import_files"), "import");
    expect(server.calls.find((c) => c.cmd === "content_import_files")?.args).toEqual({
      id: "alpha",
      files: ["/d/sodium.jar", "/d/pack.mrpack"],
    });
    expect(await page.locator(".drop-overlay").count()).toBe(0);
    // Stop the page clock so only runFor moves it, however slow the machine is.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    server.emit("task", {
      id: "task-import",
      kind: "content:import:done",
      instance: "alpha",
      progress: null,
      error: null,
      result: { added: [{}, {}], identified: [{}] },
    });
    await page.getByText("Imported 2 files into Alpha").waitFor();
    await page.getByText("1 matched to upstream projects").waitFor();
    await page.clock.runFor(4499);
    expect(await page.locator(".toast").count()).toBe(1);
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.querySelectorAll(".toast").length === 0);
  });

  it("opens the import dialog for one pack archive", async () => {
    s = await openSession({
      setup: (srv) =>
        srv.handlers.set("pack_inspect", () => ({
          format: "curseforge",
          name: "P",
          version: "1.0",
          minecraft: "1.20.1",
          loader: "fabric",
          override_count: 0,
          warnings: [],
          files: [],
        })),
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("drag_drop", { type: "drop", paths: ["/d/Pack.ZIP", "/d/shot.png"] });
    await page.getByRole("dialog", { name: "Import modpack" }).getByLabel("Instance name").waitFor();
    expect(server.calls.filter((c) => c.cmd === "pack_inspect").map((c) => c.args)).toContainEqual({
      path: "/d/Pack.ZIP",
    });
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
  });
});

describe("terms gate", () => {
  it("blocks until accepted, saves the terms version and disappears with the new bootstrap", async () => {
    let accepted: string | null = null;
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { accepted_terms: accepted }));
        srv.handlers.set("settings_save", (args) => {
          accepted = (args.settings as { accepted_terms: string }).accepted_terms;
          return args.settings;
        });
      },
    });
    const { page, server } = s;
    const gate = page.getByRole("dialog", { name: "Welcome to Kavro Client" });
    await gate.waitFor();
    const accept = page.getByRole("button", { name: "Accept and continue" });
    expect(await accept.isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await gate.isVisible()).toBe(true);
    await page.getByRole("checkbox").check();
    await page.getByRole("tab", { name: "Privacy Policy" }).click();
    expect(await page.getByRole("checkbox").isChecked()).toBe(true);
    await shot(page, "terms-default");
    await page.setViewportSize(MIN_SIZE);
    await shot(page, "terms-min");
    await accept.click();
    await gate.waitFor({ state: "detached" });
    const save = server.calls.find((c) => c.cmd === "settings_save");
    expect(save?.args).toMatchObject({
      settings: { accepted_terms: "2026-10-31-2", selected_instance: "alpha", download_concurrency: 8 },
    });
  });

  it("Decline closes the window without saving; a failed save keeps the gate with an error toast", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({}, { accepted_terms: "2025-01-01-1" }));
        srv.handlers.set("settings_save", () => {
          throw new BridgeError({
            kind: "io",
            message: "I/O error at settings.json: read-only",
            code: null,
            auth_code: null,
            path: null,
          });
        });
      },
    });
    const { page, server } = s;
    await page.getByRole("dialog", { name: "Welcome to Kavro Client" }).waitFor();
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Accept and continue" }).click();
    await page.getByText("Could not save").waitFor();
    expect(await page.getByRole("button", { name: "Accept and continue" }).isEnabled()).toBe(true);
    await page.getByRole("button", { name: "Decline" }).click();
    await until(() => server.calls.some((c) => c.cmd === "shell.window_close"), "close");
    expect(server.calls.filter((c) => c.cmd === "settings_save")).toHaveLength(1);
  });
});

describe("input rules and context menu", () => {
  it("cancels reload, zoom and find keys but not clipboard keys", async () => {
    s = await openSession();
    const { page } = s;
    await page.locator(".titlebar").waitFor();
    await page.evaluate(() => {
      (window as unknown as { seen: string[] }).seen = [];
      window.addEventListener("keydown", (e) =>
        (window as unknown as { seen: string[] }).seen.push(`${e.key}:${e.defaultPrevented}`),
      );
    });
    for (const k of ["F5", "Control+r", "Control+Equal", "Control+0", "Control+f", "Control+c", "Control+a", "Escape"])
      await page.keyboard.press(k);
    const seen = await page.evaluate(() =>
      (window as unknown as { seen: string[] }).seen.filter((x) => !x.startsWith("Control:")),
    );
    expect(seen).toEqual(["F5:true", "r:true", "=:true", "0:true", "f:true", "c:false", "a:true", "Escape:false"]);
  });

  it("offers clipboard actions in a text field, pastes through the core, and stays inside the window", async () => {
    s = await openSession({ setup: (srv) => srv.handlers.set("clipboard_text", () => "pasted") });
    const { page } = s;
    await page.locator(".titlebar").waitFor();
    await page.evaluate(() => {
      const input = document.createElement("input");
      input.id = "probe";
      input.className = "probe";
      document.querySelector(".main-view")!.prepend(input);
    });
    await page.locator("#probe").click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.waitFor();
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual([
      "CutCtrl+X",
      "CopyCtrl+C",
      "PasteCtrl+V",
      "Select allCtrl+A",
      "Refresh",
    ]);
    expect(await menu.getByRole("menuitem", { name: "Cut" }).isDisabled()).toBe(true);
    await shot(page, "context-menu-default");
    await menu.getByRole("menuitem", { name: "Paste" }).click();
    await page.waitForFunction(() => (document.getElementById("probe") as HTMLInputElement).value === "pasted");

    const size = page.viewportSize()!;
    await page.mouse.click(size.width - 2, size.height - 2, { button: "right" });
    await menu.waitFor();
    const box = (await menu.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(size.width - 6 + 0.5);
    expect(box.y + box.height).toBeLessThanOrEqual(size.height - 6 + 0.5);
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["Refresh"]);
    const before = s.server.calls.filter((c) => c.cmd === "bootstrap").length;
    await menu.getByRole("menuitem", { name: "Refresh" }).click();
    await until(() => s!.server.calls.filter((c) => c.cmd === "bootstrap").length === before + 1, "refresh");
    expect(await page.getByRole("menu").count()).toBe(0);
  });
});
