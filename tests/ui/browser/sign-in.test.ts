// Signing in from the window against the real core: a home folder with no Microsoft application id anywhere, the
// fakes standing in for Microsoft, and the fake game as Minecraft 1.21.1. Everything after the start goes through the
// page, as a player with an id of their own would do it.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { coreSuite, haveDriver, haveJdk, installFakeGame, openCorePage, startDriver, startFakes } from "./driver";
import { TERMS, until } from "./harness";

const ALEX = { uuid: "986dec87b7ec47ff89ff033fdb95c4b5", name: "Alex" };
const CLIENT_ID = "4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f";

describe.skipIf(!haveDriver || !haveJdk)("Microsoft sign-in from the window", () => {
  const suite = coreSuite();

  it("with no application id, the Accounts callout leads to the id field in Settings; once saved, a device-code sign-in plays signed in", async () => {
    let home = "";
    suite.driver = await startDriver({
      prepare: async (dir) => {
        home = dir;
        suite.fakes = await startFakes(dir);
        installFakeGame(dir);
        writeFileSync(join(dir, "settings.json"), JSON.stringify({ accepted_terms: TERMS }));
      },
      // An empty variable stands for none, whatever the machine running the tests has set.
      env: { KAVRO_MSA_CLIENT_ID: "", KAVRO_TEST_SECRETS: "{}" },
    });
    const d = suite.driver;
    const fakes = suite.fakes!;
    // The poll of the device code answers at its first try.
    const control = await fetch(new URL("/__control/identity", fakes.url), {
      method: "POST",
      body: JSON.stringify({ interval: 0, profile_id: ALEX.uuid, profile_name: ALEX.name }),
    });
    expect(control.ok).toBe(true);
    expect(((await d.invoke("bootstrap")) as { settings: { msa_client_id: string } }).settings.msa_client_id).toBe("");

    // A vanilla instance of the fake game that runs until it is stopped.
    const javas = (await d.invoke("detect_java")) as Array<{ path: string; major: number }>;
    const java = javas.reduce((best, j) => (j.major > best.major ? j : best)).path;
    const made = (await d.invoke("instance_create", {
      spec: {
        name: "Signed",
        minecraft: "1.21.1",
        loader: "vanilla",
        performance: false,
        companion: false,
        preset: null,
      },
    })) as Record<string, unknown>;
    await d.invoke("instance_update", { instance: { ...made, java_path: java, memory_mb: 512 } });
    writeFileSync(join(home, "instances", "signed", "minecraft", "fakegame.properties"), "mode=wait\n");

    suite.page = await openCorePage(suite.browser, d);
    const page = suite.page.page;
    await page.getByRole("heading", { name: "Signed" }).waitFor();
    expect(await page.locator(".play-home").textContent()).toBe("SIGN IN");

    // No id: sign-in is off and the callout leads to Settings, to the section that takes the id.
    await page.locator(".account-btn").click();
    const accounts = page.getByRole("dialog", { name: "Accounts" });
    expect(await accounts.getByRole("button", { name: "Sign in with Microsoft" }).isDisabled()).toBe(true);
    await accounts.getByText("Microsoft sign-in needs an Azure application ID.").waitFor();
    await accounts.getByRole("button", { name: "Settings", exact: true }).click();
    await accounts.waitFor({ state: "detached" });
    const settings = page.locator('[data-view="settings"]');
    await settings.waitFor();
    expect(await settings.locator(".settings-nav .on").textContent()).toBe("Microsoft sign-in");
    const field = settings.getByLabel("Azure application ID");
    await field.waitFor();
    expect(await field.isVisible()).toBe(true);

    // Anything but a GUID is refused with the reason, and cannot be saved.
    await field.fill("my-app");
    await settings
      .getByRole("alert")
      .getByText(/The application ID is a GUID/)
      .waitFor();
    expect(await page.getByRole("button", { name: "Save changes" }).isDisabled()).toBe(true);
    await field.fill(` ${CLIENT_ID} `);
    await settings.getByRole("alert").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByText("Settings saved").waitFor();
    expect(JSON.parse(readFileSync(join(home, "settings.json"), "utf8")).msa_client_id).toBe(CLIENT_ID);

    // Sign in with a device code (the driver has no sign-in window); Microsoft is asked with the saved id.
    await page.locator(".account-btn").click();
    await accounts.getByRole("button", { name: "Sign in with Microsoft" }).click();
    await accounts.getByRole("button", { name: "Use my browser instead" }).click();
    await page.getByText(`Signed in as ${ALEX.name}`).waitFor();
    await accounts.locator(`[data-account="${ALEX.uuid}"]`).getByText("Active").waitFor();
    const seen = (await (await fetch(new URL("/__control/requests", fakes.url))).json()) as Array<{ body: string }>;
    const forms = seen.map((r) => new URLSearchParams(r.body)).filter((f) => f.has("client_id"));
    expect(forms.length).toBeGreaterThan(0);
    expect(new Set(forms.map((f) => f.get("client_id")))).toEqual(new Set([CLIENT_ID]));
    await page.keyboard.press("Escape");
    await accounts.waitFor({ state: "detached" });

    // Play: the game runs as the signed-in player, not as a demo.
    await page.locator('.rail-btn[aria-label="Home"]').click();
    await page.getByRole("button", { name: "PLAY" }).click();
    await page.getByRole("button", { name: "STOP" }).waitFor({ timeout: 60000 });
    const logs = join(home, "instances", "signed", ".kavro", "logs");
    const launchLog = () => {
      const name = readdirSync(logs).find((n) => n.startsWith("launch-"));
      return name ? readFileSync(join(logs, name), "utf8") : "";
    };
    await until(() => launchLog().includes("FAKEGAME args"), "the game's arguments in the launch log");
    expect(launchLog()).toContain("demo=false");
    await page.getByRole("button", { name: "STOP" }).click();
    await page.getByRole("button", { name: "PLAY" }).waitFor({ timeout: 30000 });
  });
});
