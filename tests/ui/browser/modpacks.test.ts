// The Modpacks view and the Import-modpack dialog against the real core: kavro-driver with kavro-fakes serving the
// catalogues, their pack archives and the file mirror. Packs come from a picked file, a pasted link and a CurseForge
// file whose author allows no third-party downloads.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32 } from "node:zlib";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  answerFileDialog,
  coreSuite,
  haveDriver,
  openCorePage,
  settledShot,
  startDriver,
  startFakes,
  type Driver,
} from "./driver";
import { MIN_SIZE, TERMS } from "./harness";

const CURSEFORGE_KEY = "kavro-fakes-curseforge-key";

// A zip of stored entries: enough for a pack archive the core reads like any other.
function storedZip(entries: Record<string, string>): Buffer {
  const locals: Buffer[] = [];
  const central: Buffer[] = [];
  let offset = 0;
  for (const [name, text] of Object.entries(entries)) {
    const data = Buffer.from(text);
    const nameBytes = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const head = Buffer.alloc(46);
    head.writeUInt32LE(0x02014b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(20, 6);
    head.writeUInt32LE(crc, 16);
    head.writeUInt32LE(data.length, 20);
    head.writeUInt32LE(data.length, 24);
    head.writeUInt16LE(nameBytes.length, 28);
    head.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    central.push(head, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(entries).length, 8);
  end.writeUInt16LE(Object.keys(entries).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

describe.skipIf(!haveDriver)("mod packs with the real core", () => {
  const suite = coreSuite();

  async function start(): Promise<{ driver: Driver; home: string }> {
    let home = "";
    suite.driver = await startDriver({
      prepare: async (dir) => {
        home = dir;
        suite.fakes = await startFakes(dir);
      },
      env: { KAVRO_CURSEFORGE_KEY: CURSEFORGE_KEY },
    });
    const boot = (await suite.driver.invoke("bootstrap")) as { settings: Record<string, unknown> };
    await suite.driver.invoke("settings_save", { settings: { ...boot.settings, accepted_terms: TERMS } });
    return { driver: suite.driver, home };
  }

  async function openPage(): Promise<Page> {
    suite.page = await openCorePage(suite.browser, suite.driver!);
    await suite.page.page.locator(".titlebar").waitFor();
    return suite.page.page;
  }

  const readRecord = (home: string, id: string) =>
    JSON.parse(readFileSync(join(home, "instances", id, "instance.json"), "utf8")) as Record<string, unknown>;
  const record = (home: string, id: string) =>
    JSON.parse(readFileSync(join(home, "instances", id, "instance.json"), "utf8")) as {
      name: string;
      state: { status: string; reason?: string };
    };

  it("imports a .mrpack from a file and a pack from a pasted link, each into a ready instance", async () => {
    const { home } = await start();
    const file = join(home, "..", `kavro-test-pack-${Date.now()}.mrpack`);
    writeFileSync(
      file,
      Buffer.from(await (await fetch(`${suite.fakes!.url}/packs/kavro-test-pack.mrpack`)).arrayBuffer()),
    );
    const page = await openPage();
    await answerFileDialog(page, file);
    await page.getByRole("button", { name: "Modpacks", exact: true }).click();
    const view = page.locator('[data-view="modpacks"]');
    await settledShot(page, "modpacks-default");

    await view.getByRole("button", { name: "Import file" }).click();
    const dialog = page.getByRole("dialog", { name: "Import modpack" });
    await dialog.getByText("Modrinth .mrpack").waitFor();
    expect(await dialog.locator(".badge").allTextContents()).toEqual([
      "Modrinth .mrpack",
      expect.stringMatching(/^Minecraft \d/),
      expect.stringMatching(/^Fabric/),
      expect.stringMatching(/^\d+ files · \d+ overrides$/),
    ]);
    expect(await dialog.locator(".badge-success").count()).toBe(1);
    await settledShot(page, "modpacks-import-default");
    await dialog.getByLabel("Instance name").fill("From File");
    await dialog.getByRole("button", { name: "Create instance" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("From File installed").waitFor({ timeout: 60000 });
    await page.locator('[data-view="instances"]').waitFor();
    expect(record(home, "from-file")).toMatchObject({ name: "From File", state: { status: "ready" } });
    const boot = (await suite.driver!.invoke("bootstrap")) as { settings: { selected_instance: string } };
    expect(boot.settings.selected_instance).toBe("from-file");

    // A link: an empty box cannot be sent by the button, a mod's link is refused, a pack's link installs.
    await page.getByRole("button", { name: "Modpacks", exact: true }).click();
    await view.getByRole("button", { name: "From link" }).click();
    const link = page.getByRole("dialog", { name: "Install from link" });
    const box = link.getByLabel("Modrinth or CurseForge modpack URL");
    expect(await box.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await link.getByRole("button", { name: "Install" }).isDisabled()).toBe(true);
    await box.press("Enter");
    await page.getByText("Unsupported link").waitFor();
    await page.getByText("Paste a modrinth.com/modpack/… or curseforge.com/minecraft/modpacks/… link.").waitFor();
    // The core knows the catalogue sites by their host from the home folder's endpoints: the fakes' own here.
    const site = new URL(
      (JSON.parse(readFileSync(join(home, "endpoints.json"), "utf8")) as { modrinth_site: string }).modrinth_site,
    ).origin;
    await box.fill(`${site}/mod/sodium`);
    await box.press("Enter");
    await page.getByText("That link is a mod or resource pack; install it from Discover.").waitFor();
    expect(await link.isVisible()).toBe(true);
    await box.fill(`  ${site}/modpack/kavro-test-pack  `);
    await link.getByRole("button", { name: "Install" }).click();
    await link.waitFor({ state: "detached" });
    await page.getByText("Kavro Test Pack installed").waitFor({ timeout: 60000 });
    // The progress toast ended with the download.
    expect(await page.getByText("Downloading modpack…").count()).toBe(0);
    expect(record(home, "kavro-test-pack")).toMatchObject({ name: "Kavro Test Pack", state: { status: "ready" } });
    await page.setViewportSize(MIN_SIZE);
    await page.getByRole("button", { name: "Modpacks", exact: true }).click();
    await settledShot(page, "modpacks-min");
  });

  it("installs a pack found in the catalogue, newest and a chosen version, each into a selected ready instance", async () => {
    const { home } = await start();
    const page = await openPage();
    await page.getByRole("button", { name: "Modpacks", exact: true }).click();
    const view = page.locator('[data-view="modpacks"]');
    // No instance yet: the pack browser offers a version box and says where packs go.
    await view.getByText("Each modpack installs into its own new instance.").waitFor();
    await view.getByRole("searchbox", { name: "Search modpacks" }).fill("kavro test");
    const card = view.locator('[data-hit="modrinth:KvTstPck"]');
    await view.getByText("2 results").waitFor();
    expect(await card.locator(".hit-title").textContent()).toBe("Kavro Test Pack");
    // The catalogue names no author for this pack: no dangling "by".
    expect(await card.locator(".hit-author").count()).toBe(0);
    await settledShot(page, "modpacks-catalogue-default");

    // The project dialog's main button takes the newest release (2.0; 2.1 is a beta).
    await card.click();
    let dialog = page.getByRole("dialog", { name: "Kavro Test Pack" });
    await dialog.getByRole("button", { name: "Install modpack" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("Kavro Test Pack installed").first().waitFor({ timeout: 60000 });
    expect(await page.getByText("Downloading modpack…").count()).toBe(0);
    const instances = page.locator('[data-view="instances"]');
    await instances.locator('.library-item[aria-current="true"]', { hasText: "Kavro Test Pack" }).waitFor();
    const first = readRecord(home, "kavro-test-pack");
    expect(first).toMatchObject({ state: { status: "ready" }, pack: { provider: "modrinth", version_id: "KvPck200" } });

    // A version chosen on the Versions tab installs that version into another new instance.
    await page.getByRole("button", { name: "Modpacks", exact: true }).click();
    await view.locator('[data-hit="modrinth:KvTstPck"]').click();
    dialog = page.getByRole("dialog", { name: "Kavro Test Pack" });
    await dialog.getByRole("tab", { name: /^Versions \(3\)$/ }).click();
    await dialog.locator('.version-row[data-version="KvPck190"]').getByRole("button", { name: "Install" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelectorAll(".library-item").length === 2, undefined, {
      timeout: 60000,
    });
    const boot = (await suite.driver!.invoke("bootstrap")) as {
      settings: { selected_instance: string };
      instances: { id: string; state: { status: string }; pack: { version_id: string } | null }[];
    };
    const chosen = boot.instances.find((i) => i.pack?.version_id === "KvPck190");
    expect(chosen).toMatchObject({ state: { status: "ready" } });
    expect(boot.settings.selected_instance).toBe(chosen!.id);
    await instances.locator('.library-item[aria-current="true"]').waitFor();

    await page.setViewportSize(MIN_SIZE);
    await page.getByRole("button", { name: "Modpacks", exact: true }).click();
    await view.getByRole("searchbox", { name: "Search modpacks" }).fill("kavro test");
    await view.getByText("2 results").waitFor();
    while ((await page.locator(".toast").count()) > 0)
      await page.locator(".toast").first().getByRole("button", { name: "Dismiss" }).click();
    await settledShot(page, "modpacks-catalogue-min");
  });

  it("a CurseForge pack with a file to fetch by hand needs attention, then resumes to ready", async () => {
    const { home } = await start();
    const manifest = {
      minecraft: { version: "1.19.2", modLoaders: [{ id: "fabric-0.14.21", primary: true }] },
      manifestType: "minecraftModpack",
      name: "Traders",
      version: "1.0",
      author: "someone",
      files: [
        { projectID: 238222, fileID: 4087656, required: true },
        { projectID: 667389, fileID: 4802504 },
      ],
      overrides: "overrides",
    };
    const file = join(home, "..", `traders-${Date.now()}.zip`);
    writeFileSync(
      file,
      storedZip({ "manifest.json": JSON.stringify(manifest), "overrides/config/traders.toml": "a = 1\n" }),
    );
    const page = await openPage();
    await answerFileDialog(page, file);
    await page.getByRole("button", { name: "Modpacks", exact: true }).click();
    await page.getByRole("button", { name: "Import file" }).click();
    const dialog = page.getByRole("dialog", { name: "Import modpack" });
    await dialog.getByText("CurseForge", { exact: true }).waitFor();
    expect(await dialog.getByText("Add a CurseForge API key in Settings", { exact: false }).count()).toBe(0);
    await dialog.getByRole("button", { name: "Create instance" }).click();
    await page.getByText("Traders needs attention").waitFor({ timeout: 60000 });
    await page.getByText("1 file(s) must be downloaded manually from CurseForge").first().waitFor();
    expect(record(home, "traders").state.status).toBe("incomplete");

    // The player's download reaches the content store; resuming installs it.
    const bytes = Buffer.from(
      await (await fetch(`${suite.fakes!.url}/mirror/curseforge-4802504/312370/goblintraders.jar`)).arrayBuffer(),
    );
    const sha1 = createHash("sha1").update(bytes).digest("hex");
    mkdirSync(join(home, "store", sha1.slice(0, 2)), { recursive: true });
    writeFileSync(join(home, "store", sha1.slice(0, 2), sha1), bytes);
    await page.locator('[data-view="instances"]').getByRole("button", { name: "Resume install" }).click();
    await page.waitForFunction(() => !document.body.textContent?.includes("Resume install"), undefined, {
      timeout: 60000,
    });
    expect(record(home, "traders").state.status).toBe("ready");
  });
});
