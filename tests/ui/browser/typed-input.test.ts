// What the player typed outside the settings pages: a Play with unsaved instance settings, the New-instance dialog,
// the CurseForge key, the Quick join form, the Import-modpack dialog, the modpack link, the Minecraft Launcher
// view's choices, and the search, filter and label boxes that keep their text for the session.
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { argsOf, bootstrapRecord, expectCleanPage, openSession, until, type Session } from "./harness";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const CRASH = {
  exit_code: 1,
  summary: "Exit code 1",
  crash_report: null,
  hints: [],
  culprits: [],
  at: 1,
};
const order = (server: Session["server"], cmds: string[]) =>
  server.calls.map((c) => c.cmd).filter((cmd) => cmds.includes(cmd));

describe("a Play with unsaved settings of its instance", () => {
  it.each([
    { answer: null, typed: false, sent: ["launch_game"] },
    { answer: "Stay", typed: true, sent: [] },
    { answer: "Play without them", typed: true, sent: ["launch_game"] },
    {
      answer: "Save and play",
      typed: true,
      sent: ["instance_update", "launch_game"],
    },
  ])(
    "the banner's PLAY with typed JVM arguments $typed asks first; $answer sends $sent",
    async ({ answer, typed, sent }) => {
      let alpha: Record<string, unknown> = {
        id: "alpha",
        name: "Alpha",
        minecraft: "1.21.11",
        loader: "fabric",
      };
      s = await openSession({
        setup: (srv) => {
          srv.handlers.set("bootstrap", () => bootstrapRecord({ instances: [alpha] }));
          srv.handlers.set("detect_java", () => []);
          srv.handlers.set("instance_update", (a) => (alpha = a.instance as Record<string, unknown>));
          srv.handlers.set("launch_game", () => "task-launch");
        },
      });
      const { page, server } = s;
      await page.getByRole("button", { name: "Instances", exact: true }).click();
      await page.getByRole("tab", { name: "Settings" }).click();
      const args = page.getByLabel("Extra JVM arguments");
      if (typed) await args.fill("-Dtyped=1");
      await page.locator(".play-banner").click();
      const ask = page.getByRole("dialog", {
        name: "Play without your changes?",
      });
      if (answer !== null) {
        await ask.getByText("the game would start without them", { exact: false }).waitFor();
        expect(argsOf(server, "launch_game")).toEqual([]);
        await ask.getByRole("button", { name: answer, exact: true }).click();
        await ask.waitFor({ state: "detached" });
      }
      if (sent.length > 0) await until(() => argsOf(server, "launch_game").length === 1, "the launch");
      expect(order(server, ["instance_update", "launch_game"])).toEqual(sent);
      if (answer === "Save and play")
        expect(argsOf(server, "instance_update")[0]!.instance).toMatchObject({
          extra_jvm_args: ["-Dtyped=1"],
        });
      // What was typed is still on screen unless it was saved; unsaved, it still asks before it is left.
      expect(await args.inputValue()).toBe(typed ? "-Dtyped=1" : "");
      if (answer === "Stay" || answer === "Play without them") {
        await page.locator('.rail-btn[aria-label="Home"]').click();
        await page.getByRole("dialog", { name: "Leave without saving?" }).waitFor();
      }
    },
  );
});

describe("the New-instance dialog", () => {
  const closes = (server: Session["server"]) => server.calls.filter((c) => c.cmd === "shell.window_close").length;

  it("asks before a typed name is dropped by Escape, a click outside or the ×; untouched, it closes at once", async () => {
    s = await openSession({
      setup: (srv) => srv.handlers.set("minecraft_versions", () => ["1.21.11"]),
    });
    const { page } = s;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("button", { name: "New instance" }).click();
    const dialog = page.getByRole("dialog", { name: "New instance" });
    const name = dialog.getByLabel("Name");
    await name.fill("Speedrun");
    const ask = page.getByRole("dialog", { name: "Discard the new instance?" });
    const ways: Array<[string, () => Promise<void>]> = [
      ["Escape", () => name.press("Escape")],
      ["a click outside", () => page.mouse.click(4, 300)],
      ["the ×", () => dialog.getByRole("button", { name: "Close", exact: true }).click()],
    ];
    for (const [what, way] of ways) {
      await way();
      await ask.getByText('"Speedrun" is not created yet.', { exact: false }).waitFor();
      await ask.getByRole("button", { name: "Stay" }).click();
      await ask.waitFor({ state: "detached" });
      expect(await name.inputValue(), what).toBe("Speedrun");
    }
    await name.press("Escape");
    await ask.getByRole("button", { name: "Discard", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    // Opened again it starts over, and with nothing changed Escape just closes it.
    await page.getByRole("button", { name: "New instance" }).click();
    expect(await name.inputValue()).toBe("Kavro PvP");
    await name.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await ask.count()).toBe(0);
  });

  it("the window manager's close with a typed name asks, and closes only as answered", async () => {
    s = await openSession({
      setup: (srv) => srv.handlers.set("minecraft_versions", () => ["1.21.11"]),
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("button", { name: "New instance" }).click();
    const name = page.getByRole("dialog", { name: "New instance" }).getByLabel("Name");
    await name.fill("Speedrun");
    server.emit("window_close_requested", null);
    // The form's own word for its action, as in its other questions.
    const ask = page.getByRole("dialog", {
      name: "Close without creating the instance?",
    });
    expect(await ask.locator(".dialog-foot button").allTextContents()).toEqual([
      "Stay",
      "Close without creating",
      "Create and close",
    ]);
    await ask.getByRole("button", { name: "Stay" }).click();
    await ask.waitFor({ state: "detached" });
    expect([closes(server), await name.inputValue()]).toEqual([0, "Speedrun"]);
    server.emit("window_close_requested", null);
    await ask.getByRole("button", { name: "Close without creating" }).click();
    await until(() => closes(server) === 1, "the window's close");
    expect(argsOf(server, "instance_create")).toEqual([]);
  });
});

describe("the CurseForge key", () => {
  it("typed and not yet stored is unsaved: the bar shows, leaving asks and keeps it, Save stores it", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("detect_java", () => []);
        srv.handlers.set("curseforge_key_set", () => true);
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const key = page.getByLabel("CurseForge API key");
    await key.fill("$2a$10$typed");
    const bar = page.locator(".settings-unsaved");
    await bar.waitFor();
    await page.locator('.rail-btn[aria-label="Home"]').click();
    const ask = page.getByRole("dialog", { name: "Leave without saving?" });
    await ask.getByRole("button", { name: "Stay" }).click();
    await ask.waitFor({ state: "detached" });
    expect(await key.inputValue()).toBe("$2a$10$typed");
    await bar.getByRole("button", { name: "Save" }).click();
    await bar.waitFor({ state: "detached" });
    expect([argsOf(server, "curseforge_key_set"), argsOf(server, "settings_save")]).toEqual([
      [{ key: "$2a$10$typed" }],
      [],
    ]);
    expect(await key.inputValue()).toBe("");
    // Nothing is unsaved now: the rail goes at once.
    await page.locator('.rail-btn[aria-label="Home"]').click();
    await page.locator('[data-view="home"]').waitFor();
  });
});

describe("Home's Quick join form", () => {
  it("asks before the rail or a crash card's Review mods drops a typed address; Add and leave adds it", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("servers_list", () => []);
        srv.handlers.set("last_crash", () => CRASH);
        srv.handlers.set("servers_add", (a) => [{ name: a.name, address: a.address, icon: null }]);
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Add a server" }).click();
    const address = page.getByLabel("Server address");
    await address.fill("play.example.net");
    const ask = page.getByRole("dialog", {
      name: "Leave without adding the server?",
    });
    for (const [what, way] of [
      ["the rail", () => page.locator('.rail-btn[aria-label="Instances"]').click()],
      ["Review mods", () => page.getByRole("button", { name: "Review mods" }).click()],
    ] as const) {
      await way();
      await ask
        .getByText('The server "play.example.net" is not added yet.', {
          exact: false,
        })
        .waitFor();
      await ask.getByRole("button", { name: "Stay" }).click();
      await ask.waitFor({ state: "detached" });
      expect(await address.inputValue(), what).toBe("play.example.net");
    }
    await page.getByRole("button", { name: "Review mods" }).click();
    await ask.getByRole("button", { name: "Add and leave" }).click();
    await page.locator('[data-view="mods"]').waitFor();
    expect(argsOf(server, "servers_add")).toEqual([{ id: "alpha", name: "", address: "play.example.net" }]);
  });
});

// Whether the question is whole inside the window and the centre of each of its buttons is that button (nothing
// drawn over it, nothing clipping it).
const wholeAndOnTop = (page: Page, title: string) =>
  page.evaluate((name) => {
    const box = [...document.querySelectorAll<HTMLElement>('[role="dialog"]')].find(
      (d) => d.querySelector("h2")?.textContent === name,
    );
    if (!box) return "no question";
    const r = box.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return "not whole";
    for (const b of box.querySelectorAll<HTMLElement>("button")) {
      const at = b.getBoundingClientRect();
      const hit = document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
      if (!hit || !b.contains(hit)) return `covered: ${b.textContent ?? ""}`;
    }
    return box.closest(".glass-panel, .main-view") ? "inside a panel" : "ok";
  }, title);

describe("Home's Quick join question", () => {
  it("is whole on screen above the panel; Stay keeps the address, and the close's answers add or drop it", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("servers_list", () => []);
        srv.handlers.set("servers_add", (a) => [{ name: a.name, address: a.address, icon: null }]);
      },
    });
    const { page, server } = s;
    await page.setViewportSize({ width: 1100, height: 680 });
    await page.getByRole("button", { name: "Add a server" }).click();
    const address = page.getByLabel("Server address");
    await address.fill("play.example.net");
    const leave = page.getByRole("dialog", {
      name: "Leave without adding the server?",
    });
    await page.locator('.rail-btn[aria-label="Instances"]').click();
    await leave.waitFor();
    expect(await wholeAndOnTop(page, "Leave without adding the server?")).toBe("ok");
    // A real click at the button's place, as the player's.
    const stay = await leave.getByRole("button", { name: "Stay" }).boundingBox();
    await page.mouse.click(stay!.x + stay!.width / 2, stay!.y + stay!.height / 2);
    await leave.waitFor({ state: "detached" });
    expect(await address.inputValue()).toBe("play.example.net");

    server.emit("window_close_requested", null);
    const close = page.getByRole("dialog", {
      name: "Close without adding the server?",
    });
    await close.waitFor();
    expect(await wholeAndOnTop(page, "Close without adding the server?")).toBe("ok");
    expect(await close.locator(".dialog-foot button").allTextContents()).toEqual([
      "Stay",
      "Close without adding",
      "Add and close",
    ]);
    await close.getByRole("button", { name: "Add and close" }).click();
    await until(() => server.calls.some((c) => c.cmd === "shell.window_close"), "the window's close");
    expect(argsOf(server, "servers_add")).toEqual([{ id: "alpha", name: "", address: "play.example.net" }]);
  });
});

describe("two forms with typed input", () => {
  it("the window's close asks about each in turn, the newest question on top and answerable", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () =>
          bootstrapRecord({
            instances: [
              {
                id: "alpha",
                name: "Alpha",
                minecraft: "1.21.11",
                loader: "fabric",
              },
            ],
          }),
        );
        srv.handlers.set("detect_java", () => []);
        srv.handlers.set("minecraft_versions", () => ["1.21.11"]);
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Instances", exact: true }).click();
    await page.getByRole("tab", { name: "Settings" }).click();
    const args = page.getByLabel("Extra JVM arguments");
    await args.fill("-Dtyped=1");
    await page.getByRole("button", { name: "New instance" }).click();
    const name = page.getByRole("dialog", { name: "New instance" }).getByLabel("Name");
    await name.fill("Speedrun");
    server.emit("window_close_requested", null);
    const first = page.getByRole("dialog", {
      name: "Close without creating the instance?",
    });
    await first.getByRole("button", { name: "Close without creating" }).click();
    const second = page.getByRole("dialog", { name: "Close without saving?" });
    await second.waitFor();
    expect(await wholeAndOnTop(page, "Close without saving?")).toBe("ok");
    const stay = await second.getByRole("button", { name: "Stay" }).boundingBox();
    await page.mouse.click(stay!.x + stay!.width / 2, stay!.y + stay!.height / 2);
    await second.waitFor({ state: "detached" });
    expect(server.calls.filter((c) => c.cmd === "shell.window_close")).toEqual([]);
    expect(await args.inputValue()).toBe("-Dtyped=1");
    // Asked again, the settings' question closes the window as it says.
    server.emit("window_close_requested", null);
    await page
      .getByRole("dialog", { name: "Close without saving?" })
      .getByRole("button", { name: "Close without saving" })
      .click();
    await until(() => server.calls.some((c) => c.cmd === "shell.window_close"), "the window's close");
  });
});

describe("search and label boxes", () => {
  it("the Discover search text, the benchmark label and the instances filter are there again when the player comes back", async () => {
    s = await openSession({
      setup: (srv) =>
        srv.handlers.set("search", () => ({
          hits: [],
          total: 0,
          offset: 0,
          limit: 20,
          errors: [],
        })),
    });
    const { page } = s;
    const rail = (name: string) => page.locator(`.rail-btn[aria-label="${name}"]`).click();
    await rail("Discover");
    const search = page.locator('[data-view="discover"] .search-box input');
    await search.fill("sodium");
    await rail("Performance");
    await page.getByRole("tab", { name: "Benchmark" }).click();
    const label = page.getByLabel("Label (optional), e.g. after driver update");
    await label.fill("after driver update");
    await rail("Instances");
    const filter = page.getByLabel("Filter", { exact: true });
    await filter.fill("beta");
    await rail("Discover");
    expect(await search.inputValue()).toBe("sodium");
    await rail("Instances");
    expect(await filter.inputValue()).toBe("beta");
    expect(await page.locator(".library-item").allTextContents()).toEqual([expect.stringContaining("Beta Survival")]);
    await rail("Performance");
    await page.getByRole("tab", { name: "Benchmark" }).click();
    expect(await label.inputValue()).toBe("after driver update");
  });
});

describe("the search and filter boxes", () => {
  it("the Logs filter is there again, still filtering, when the player comes back", async () => {
    s = await openSession({
      setup: (srv) => srv.handlers.set("game_log", () => ["[main/INFO]: Loading", "[main/ERROR]: Broken mixin"]),
    });
    const { page } = s;
    const rail = (name: string) => page.locator(`.rail-btn[aria-label="${name}"]`).click();
    await rail("Logs");
    const filter = page.getByLabel("Filter lines");
    await filter.fill("mixin");
    await rail("Home");
    await page.locator('[data-view="home"]').waitFor();
    await rail("Logs");
    await page.locator(".log-line", { hasText: "Broken mixin" }).waitFor();
    expect([await filter.inputValue(), await page.locator(".log-line").count()]).toEqual(["mixin", 1]);
  });
});

const PACK = {
  format: "mrpack",
  name: "Pudding",
  version: "3.1",
  summary: null,
  minecraft: "1.21.11",
  loader: "fabric",
  loader_version: "0.17.2",
  override_count: 0,
  warnings: [],
  files: [{ path: "mods/b.jar", size: 4096, client: "optional" }],
};
const OFFICIAL = {
  installed: false,
  preset: null,
  launcher_found: true,
  launcher_running: false,
  launcher_dir: "/home/player/.minecraft",
  game_dir: "/home/player/kavro/instances/minecraft-launcher/minecraft",
  version_id: null,
  mods: 0,
  other_profiles: 0,
  backups: [],
};

// A box of a form that makes something: how to reach it and change it, and what shows and is sent.
interface Form {
  // Opens the form and changes what it holds; answers how to read the change back.
  change: (page: Page, emit: Session["server"]["emit"]) => Promise<() => Promise<string>>;
  // What the changed box reads.
  typed: string;
  // The command that makes what the form holds.
  makes: string;
}
const FORMS: Record<string, Form> = {
  "the Import-modpack name": {
    change: async (page, emit) => {
      await page.locator(".titlebar").waitFor();
      emit("drag_drop", { type: "drop", paths: ["/d/pudding.mrpack"] });
      const name = page.getByRole("dialog", { name: "Import modpack" }).getByLabel("Instance name");
      await name.fill("Pudding Mine");
      return () => name.inputValue();
    },
    typed: "Pudding Mine",
    makes: "pack_install",
  },
  "the Import-modpack optional files": {
    change: async (page, emit) => {
      await page.locator(".titlebar").waitFor();
      emit("drag_drop", { type: "drop", paths: ["/d/pudding.mrpack"] });
      const file = page.getByRole("dialog", { name: "Import modpack" }).getByRole("switch", { name: "mods/b.jar" });
      await file.click();
      return async () => `on: ${await file.getAttribute("aria-checked")}`;
    },
    typed: "on: false",
    makes: "pack_install",
  },
  "the modpack link": {
    change: async (page) => {
      await page.locator('.rail-btn[aria-label="Modpacks"]').click();
      await page.getByRole("button", { name: "From link" }).click();
      const dialog = page.getByRole("dialog", { name: "Install from link" });
      await dialog.getByRole("textbox").fill("https://modrinth.com/modpack/fo");
      // Closing the dialog keeps the link; only leaving the view would drop it.
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      return async () => {
        await page.getByRole("button", { name: "From link" }).click();
        const text = await dialog.getByRole("textbox").inputValue();
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        return text;
      };
    },
    typed: "https://modrinth.com/modpack/fo",
    makes: "pack_install_remote",
  },
  "the Minecraft Launcher preset": {
    change: async (page) => {
      await page.getByRole("button", { name: "Minecraft Launcher", exact: true }).click();
      const card = page.locator('[data-view="install"] .preset-card', {
        hasText: "Quality",
      });
      await card.click();
      return async () => `pressed: ${await card.getAttribute("aria-pressed")}`;
    },
    typed: "pressed: true",
    makes: "official_install",
  },
  "the Minecraft Launcher memory": {
    change: async (page) => {
      await page.getByRole("button", { name: "Minecraft Launcher", exact: true }).click();
      const slider = page.getByRole("slider", { name: "Memory" });
      await slider.fill("6144");
      return () => slider.inputValue();
    },
    typed: "6144",
    makes: "official_install",
  },
};

// The ways out the player takes: the rail (for a form in a view), the dialog's own Escape, a click outside it, its
// × (for a form in a dialog), and the window manager's close (for both).
type Way = "the rail" | "Escape" | "a click outside" | "the ×" | "the window's close";
const takeWay = async (page: Page, emit: Session["server"]["emit"], way: Way) => {
  if (way === "the rail") await page.locator('.rail-btn[aria-label="Home"]').click();
  else if (way === "Escape") await page.keyboard.press("Escape");
  else if (way === "a click outside") await page.mouse.click(4, 300);
  else if (way === "the ×")
    await page
      .getByRole("dialog", { name: "Import modpack" })
      .getByRole("button", { name: "Close", exact: true })
      .click();
  else emit("window_close_requested", null);
};

// The keeping answer of the window's close question, in each form's own word.
const CLOSE_SAVE: Record<string, string> = {
  "the Import-modpack name": "Create instance and close",
  "the modpack link": "Install and close",
};

describe("forms that would make something", () => {
  it.each([
    {
      form: "the Import-modpack name",
      way: "Escape",
      question: "Discard the import?",
      line: '"Pudding Mine" is not imported yet.',
      answer: "Discard",
      made: [],
    },
    {
      form: "the Import-modpack name",
      way: "a click outside",
      question: "Discard the import?",
      line: '"Pudding Mine" is not imported yet.',
      answer: "Create instance",
      made: [
        {
          path: "/d/pudding.mrpack",
          options: { name: "Pudding Mine", exclude_optional: [] },
        },
      ],
    },
    {
      form: "the Import-modpack optional files",
      way: "the ×",
      question: "Discard the import?",
      line: '"Pudding" is not imported yet.',
      answer: "Create instance",
      made: [
        {
          path: "/d/pudding.mrpack",
          options: { name: "Pudding", exclude_optional: ["mods/b.jar"] },
        },
      ],
    },
    {
      form: "the Import-modpack name",
      way: "the window's close",
      question: "Close without importing?",
      line: '"Pudding Mine" is not imported yet.',
      answer: "Close without importing",
      made: [],
    },
    {
      form: "the modpack link",
      way: "the rail",
      question: "Leave without installing the modpack?",
      line: 'The modpack at "https://modrinth.com/modpack/fo" is not installed yet.',
      answer: "Install and leave",
      made: [{ provider: "modrinth", project: "fo", version: null, name: null }],
    },
    {
      form: "the modpack link",
      way: "the window's close",
      question: "Close without installing the modpack?",
      line: 'The modpack at "https://modrinth.com/modpack/fo" is not installed yet.',
      answer: "Close without installing",
      made: [],
    },
    {
      form: "the Minecraft Launcher preset",
      way: "the rail",
      question: "Leave without installing?",
      line: "The preset, memory and renderer you chose are not installed yet.",
      answer: "Install and leave",
      made: [
        {
          options: {
            preset: "quality",
            memory_mb: null,
            shaders: false,
            vulkan: false,
          },
        },
      ],
    },
    {
      form: "the Minecraft Launcher memory",
      way: "the rail",
      question: "Leave without installing?",
      line: "The preset, memory and renderer you chose are not installed yet.",
      answer: "Leave without installing",
      made: [],
    },
  ] as const)(
    "$form asks before $way drops it, keeps it on Stay, and $answer does as it says",
    async ({ form, way, question, line, answer, made }) => {
      s = await openSession({
        setup: (srv) => {
          srv.handlers.set("pack_inspect", () => PACK);
          srv.handlers.set("pack_install", () => "task-pack");
          srv.handlers.set("parse_url", () => ({
            provider: "modrinth",
            kind: "modpack",
            slug_or_id: "fo",
            version: null,
          }));
          srv.handlers.set("pack_install_remote", () => "task-remote");
          srv.handlers.set("official_status", () => OFFICIAL);
          srv.handlers.set("memory_plan", () => ({
            recommended_mb: 4096,
            max_safe_mb: 8192,
            reason: "8 GB in this PC",
          }));
          srv.handlers.set("official_install", () => "task-official");
        },
      });
      const { page, server } = s;
      const { change, typed, makes } = FORMS[form]!;
      const read = await change(page, server.emit);
      const ask = page.getByRole("dialog", { name: question });
      await takeWay(page, server.emit, way);
      await ask.getByText(line, { exact: false }).waitFor();
      // A close would cut short the task its save starts, so that save is not offered there; it has the form's word.
      if (way === "the window's close")
        expect(await ask.getByRole("button", { name: CLOSE_SAVE[form]!, exact: true }).isDisabled()).toBe(true);
      await ask.getByRole("button", { name: "Stay" }).click();
      await ask.waitFor({ state: "detached" });
      expect(await read()).toBe(typed);
      await takeWay(page, server.emit, way);
      await ask.getByRole("button", { name: answer, exact: true }).click();
      await ask.waitFor({ state: "detached" });
      if (way === "the window's close")
        await until(() => server.calls.some((c) => c.cmd === "shell.window_close"), "the window's close");
      else if (way === "the rail") await page.locator('[data-view="home"]').waitFor();
      else await page.getByRole("dialog", { name: "Import modpack" }).waitFor({ state: "detached" });
      if (made.length > 0) await until(() => argsOf(server, makes).length === 1, makes);
      expect(argsOf(server, makes)).toEqual(made);
    },
  );

  it("without the Minecraft Launcher there is nothing to install: choices there are left without a question", async () => {
    s = await openSession({
      setup: (srv) =>
        srv.handlers.set("official_status", () => ({
          ...OFFICIAL,
          launcher_found: false,
        })),
    });
    const { page, server } = s;
    await FORMS["the Minecraft Launcher preset"]!.change(page, server.emit);
    await page.locator('.rail-btn[aria-label="Home"]').click();
    await page.locator('[data-view="home"]').waitFor();
    server.emit("window_close_requested", null);
    await until(() => server.calls.some((c) => c.cmd === "shell.window_close"), "the window's close");
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  it("untouched, the Import-modpack dialog closes at once and the views are left at once", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("pack_inspect", () => PACK);
        srv.handlers.set("official_status", () => OFFICIAL);
      },
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("drag_drop", { type: "drop", paths: ["/d/pudding.mrpack"] });
    const dialog = page.getByRole("dialog", { name: "Import modpack" });
    await dialog.getByLabel("Instance name").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    for (const view of ["Modpacks", "Minecraft Launcher"]) {
      await page.locator(`.rail-btn[aria-label="${view}"]`).click();
      await page.locator('.rail-btn[aria-label="Home"]').click();
      await page.locator('[data-view="home"]').waitFor();
    }
    expect(await page.getByRole("dialog").count()).toBe(0);
  });
});
