// The instance Overview tab against the real core: kavro-driver with kavro-fakes on a fresh home folder. "Repair
// content" puts a deleted mod back, the manual-downloads card refuses a wrong file and installs the right one, and
// "Add Kavro performance" previews and installs the verified 1.21.11 stack from the fakes' mirror.
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  answerFileDialog,
  coreSuite,
  haveDriver,
  mirrorStack,
  openCorePage,
  settledShot,
  startDriver,
  startFakes,
  type Driver,
} from "./driver";
import { DEFAULT_SIZE, MIN_SIZE, TERMS } from "./harness";

const MOD_JAR = join(__dirname, "../../fixtures/mods/bcc-fabric-1.0.0_metadata-only.jar");

interface Instance {
  id: string;
  name: string;
  [key: string]: unknown;
}

interface Lock {
  items: Array<{ title: string; file_name: string; origin: string; provider: string }>;
}

describe.skipIf(!haveDriver)("instance overview with the real core", () => {
  const suite = coreSuite();

  // A home folder with the services and the terms accepted; `env` goes to the driver.
  async function start(env: Record<string, string> = {}): Promise<{ d: Driver; home: string }> {
    suite.scratch = mkdtempSync(join(tmpdir(), "kavro-ui-overview-"));
    let home = "";
    suite.driver = await startDriver({
      prepare: async (dir) => {
        home = dir;
        suite.fakes = await startFakes(dir);
      },
      env,
    });
    const boot = (await suite.driver.invoke("bootstrap")) as { settings: Record<string, unknown> };
    await suite.driver.invoke("settings_save", { settings: { ...boot.settings, accepted_terms: TERMS } });
    return { d: suite.driver, home };
  }

  // A Fabric instance without the performance stack, selected.
  async function fabricInstance(d: Driver, name: string, minecraft: string): Promise<Instance> {
    const made = (await d.invoke("instance_create", {
      spec: { name, minecraft, loader: "fabric", performance: false, companion: false, preset: null },
    })) as Instance;
    const boot = (await d.invoke("bootstrap")) as { settings: Record<string, unknown> };
    await d.invoke("settings_save", { settings: { ...boot.settings, selected_instance: made.id } });
    return made;
  }

  async function openOverview(size = DEFAULT_SIZE): Promise<Page> {
    suite.page = await openCorePage(suite.browser, suite.driver!, size);
    await suite.page.page.locator('.rail-btn[aria-label="Instances"]').click();
    await suite.page.page.locator(".instance-facts").waitFor();
    return suite.page.page;
  }

  const instanceDir = (home: string, id: string) => join(home, "instances", id);
  const lock = (home: string, id: string) =>
    JSON.parse(readFileSync(join(instanceDir(home, id), ".kavro", "content.json"), "utf8")) as Lock;
  const record = (home: string, id: string) =>
    JSON.parse(readFileSync(join(instanceDir(home, id), "instance.json"), "utf8")) as Record<string, unknown>;

  it("Repair content brings back a mod file that went missing", async () => {
    const { d, home } = await start();
    const made = await fabricInstance(d, "Fabric Survival", "1.21.1");
    const page = await openOverview();
    const jar = join(suite.scratch!, "bcc-fabric-1.0.0.jar");
    copyFileSync(MOD_JAR, jar);
    await page.evaluate(
      (paths) =>
        (window as unknown as { __kavroEvent: (n: string, p: unknown) => void }).__kavroEvent("drag_drop", {
          type: "drop",
          paths,
        }),
      [jar],
    );
    await page.getByText("Imported 1 file into Fabric Survival").waitFor();
    await page
      .locator(".instance-fact", { hasText: "Enabled content" })
      .locator(".instance-fact-value", {
        hasText: "1",
      })
      .waitFor();
    const file = join(instanceDir(home, made.id), "minecraft", "mods", lock(home, made.id).items[0]!.file_name);
    rmSync(file);

    await page.getByRole("button", { name: "Repair content" }).click();
    await page.getByText("Files repaired").waitFor();
    expect(readFileSync(file)).toEqual(readFileSync(MOD_JAR));
    expect(await page.getByRole("button", { name: "Repair content" }).isDisabled()).toBe(false);
  });

  it("the manual-downloads card refuses a file that does not match and installs the one that does", async () => {
    const { d, home } = await start();
    const made = await fabricInstance(d, "Traders", "1.21.1");
    const bytes = readFileSync(MOD_JAR);
    const sha1 = createHash("sha1").update(bytes).digest("hex");
    // What a CurseForge pack leaves behind for a file whose author refuses third-party downloads.
    const stored = record(home, made.id);
    writeFileSync(
      join(instanceDir(home, made.id), "instance.json"),
      JSON.stringify({
        ...stored,
        state: { status: "incomplete", reason: "1 file(s) must be downloaded manually from CurseForge" },
        pending_manual: [
          {
            title: "Better Compatibility Checker",
            file_name: "bcc-fabric-1.0.0.jar",
            page_url: "https://www.curseforge.com/minecraft/mc-mods/better-compatibility-checker/files/4802504",
            sha1,
            size: bytes.length,
            project_id: "667389",
            file_id: "4802504",
          },
        ],
      }),
    );
    const page = await openOverview();
    const card = page.locator(".manual-card");
    await card.getByRole("heading", { name: "Manual downloads required" }).waitFor();
    expect(await card.locator(".manual-row .subtitle").textContent()).toMatch(/^bcc-fabric-1\.0\.0\.jar · \d+ (B|KB)$/);
    await settledShot(page, "overview-manual-real-default");
    await card.getByRole("button", { name: "Open file page" }).click();

    // A different download: the task refuses it and the file stays pending.
    const wrong = join(suite.scratch!, "bcc-fabric-1.0.0-other.jar");
    writeFileSync(wrong, Buffer.concat([bytes, Buffer.from("tampered")]));
    await answerFileDialog(page, wrong);
    await card.getByRole("button", { name: "Select downloaded file" }).click();
    await page.getByText("Importing manual download failed").waitFor();
    await page.getByText(/failed verification/).waitFor();
    expect(record(home, made.id).pending_manual).toHaveLength(1);
    expect(await page.getByText(/verified and installed/).count()).toBe(0);

    // The right one: stored, in mods/, and the instance is ready with the card gone.
    const right = join(suite.scratch!, "bcc-fabric-1.0.0.jar");
    copyFileSync(MOD_JAR, right);
    await answerFileDialog(page, right);
    await card.getByRole("button", { name: "Select downloaded file" }).click();
    await page.getByText("Better Compatibility Checker verified and installed").waitFor();
    await card.waitFor({ state: "detached" });
    expect(record(home, made.id)).toMatchObject({ pending_manual: [], state: { status: "ready" } });
    expect(readFileSync(join(instanceDir(home, made.id), "minecraft", "mods", "bcc-fabric-1.0.0.jar"))).toEqual(bytes);
    expect(lock(home, made.id).items.map((i) => [i.title, i.provider])).toEqual([
      ["Better Compatibility Checker", "curseforge"],
    ]);
    expect(d.shellCalls.filter((c) => c.shell === "shell.open_url").map((c) => c.args.url)).toEqual([
      "https://www.curseforge.com/minecraft/mc-mods/better-compatibility-checker/files/4802504",
    ]);
  });

  it("Add Kavro performance previews the verified stack and installs it with the companion", async () => {
    const companions = mkdtempSync(join(tmpdir(), "kavro-ui-companion-"));
    writeFileSync(join(companions, "videruzurav-1.21.11.jar"), "companion jar for tests");
    try {
      const { d, home } = await start({ KAVRO_COMPANION_DIR: companions });
      await mirrorStack(d, home, suite.fakes!.url);
      const made = await fabricInstance(d, "Plain Fabric", "1.21.11");
      const preview = (await d.invoke("performance_stack_preview", { id: made.id })) as {
        added: string[];
        skipped: Array<{ title: string; reason: string }>;
      };
      expect(preview.added.length).toBeGreaterThan(0);

      const page = await openOverview(MIN_SIZE);
      await page.getByRole("button", { name: "Add Kavro performance" }).click();
      const dialog = page.getByRole("dialog", { name: "Add Kavro performance" });
      const lines = dialog.locator(".stack-preview li");
      await lines.first().waitFor();
      expect(await lines.allTextContents()).toEqual([
        ...preview.added.map((t) => `add ${t}`),
        ...preview.skipped.map((s) => `skip ${s.title} · ${s.reason}`),
      ]);
      await settledShot(page, "overview-stack-real-min");
      await dialog.getByRole("button", { name: `Install ${preview.added.length} mod(s)` }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByText("Kavro performance additions installed").waitFor({ timeout: 90000 });

      expect(record(home, made.id)).toMatchObject({ perf_profiles: ["base"], companion: true });
      expect(lock(home, made.id).items.filter((i) => i.file_name === "videruzurav-1.21.11.jar")).toHaveLength(1);
      const stack = lock(home, made.id).items.filter((i) => i.origin === "perf_stack");
      expect(stack.map((i) => i.title).sort()).toEqual([...preview.added].sort());
      for (const item of stack)
        expect(existsSync(join(instanceDir(home, made.id), "minecraft", "mods", item.file_name))).toBe(true);
      // The offer is gone once the instance has the stack; the banner says so.
      await page.locator(".banner-badges .badge", { hasText: "Optimized" }).waitFor();
      expect(await page.getByRole("button", { name: "Add Kavro performance" }).count()).toBe(0);
      await page.setViewportSize(DEFAULT_SIZE);
      await settledShot(page, "overview-stack-real-installed-default");
    } finally {
      rmSync(companions, { recursive: true, force: true });
    }
  });
});
