// What the player typed outside the settings pages: a Play with unsaved instance settings, the New-instance dialog,
// the CurseForge key, the Quick join form, and the search and label boxes that keep their text for the session.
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
    const ask = page.getByRole("dialog", { name: "Close without saving?" });
    await ask.getByRole("button", { name: "Stay" }).click();
    await ask.waitFor({ state: "detached" });
    expect([closes(server), await name.inputValue()]).toEqual([0, "Speedrun"]);
    server.emit("window_close_requested", null);
    await ask.getByRole("button", { name: "Close without saving" }).click();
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
