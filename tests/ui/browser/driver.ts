// Browser tests against the real core: build/kavro-driver --serve on a fresh home folder, the page it serves,
// and the shell calls it prints. KAVRO_DRIVER names another driver binary (a personal build folder).
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";
import { DEFAULT_SIZE, DIST, expectCleanPage, pngImage, SHOTS, watchPage } from "./harness";

export const DRIVER = process.env.KAVRO_DRIVER || resolve(__dirname, "../../../build/kavro-driver");
export const haveDriver = existsSync(DRIVER);
export const FAKES = join(DRIVER, "../kavro-fakes");
const REPO = resolve(__dirname, "../../..");

export interface ShellCall {
  shell: string;
  args: Record<string, unknown>;
}

export interface Driver {
  home: string;
  url: string;
  token: string;
  shellCalls: ShellCall[];
  stderr: string[];
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  close(): Promise<void>;
}

export interface DriverOptions {
  // Run before the driver starts, on its empty home folder.
  prepare?: (home: string) => void | Promise<void>;
  // Extra environment of the driver.
  env?: Record<string, string>;
}

// Starts the driver on a new temporary home folder (removed on close) and waits for its ready line.
export async function startDriver(options: DriverOptions = {}): Promise<Driver> {
  const home = mkdtempSync(join(tmpdir(), "kavro-ui-core-"));
  await options.prepare?.(home);
  const child: ChildProcessWithoutNullStreams = spawn(DRIVER, ["--serve", DIST], {
    env: { ...process.env, ...options.env, KAVRO_HOME: home },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const stderr: string[] = [];
  createInterface({ input: child.stderr }).on("line", (l) => stderr.push(l));
  const exited = new Promise<number | null>((r) => child.once("exit", (code) => r(code)));
  const shellCalls: ShellCall[] = [];
  const ready = await new Promise<{ url: string; token: string }>((resolveReady, reject) => {
    let first = true;
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (first) {
        first = false;
        try {
          resolveReady(JSON.parse(line));
        } catch {
          reject(new Error(`driver ready line is not JSON: ${line}`));
        }
        return;
      }
      try {
        const record = JSON.parse(line) as Partial<ShellCall>;
        if (typeof record.shell === "string") shellCalls.push(record as ShellCall);
      } catch {
        stderr.push(`stdout: ${line}`);
      }
    });
    child.once("error", reject);
    void exited.then((code) => reject(new Error(`driver ended (${code}) before its ready line: ${stderr.join("\n")}`)));
  });
  return {
    home,
    url: ready.url,
    token: ready.token,
    shellCalls,
    stderr,
    // The bridge as the page reaches it; a refusal becomes a rejected promise.
    async invoke(cmd, args = {}) {
      const res = await fetch(new URL("/bridge/invoke", ready.url), {
        method: "POST",
        headers: { "X-Kavro-Token": ready.token, "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      const reply = (await res.json()) as { ok: boolean; result?: unknown; error?: unknown };
      if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
      return reply.result ?? null;
    },
    // Closing standard input ends the driver; it is killed only if it outstays a grace period.
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export interface CorePage {
  context: BrowserContext;
  page: Page;
  violations: string[];
  errors: string[];
}

// A fresh context on the shared browser, watching for CSP violations and page errors, opened at the driver's page.
export async function openCorePage(browser: Browser, driver: Driver, size = DEFAULT_SIZE): Promise<CorePage> {
  const context = await browser.newContext({ viewport: size });
  // Player heads come from the avatar service; tests never reach outside, so a local picture stands in.
  await context.route("https://mc-heads.net/**", (route) =>
    route.fulfill({ contentType: "image/png", body: pngImage(8, 8, [120, 90, 200]) }),
  );
  // Catalogue pictures come from the catalogues' image hosts (Home's popular row shows them on every start).
  for (const host of ["https://cdn.modrinth.com/**", "https://media.forgecdn.net/**"])
    await context.route(host, (route) =>
      route.fulfill({ contentType: "image/png", body: pngImage(16, 16, [60, 160, 110]) }),
    );
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(driver.url).origin });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const { violations, errors } = await watchPage(page);
  await page.goto(driver.url);
  return { context, page, violations, errors };
}

// What one test of a real-core suite started; coreSuite closes whatever is set once the test ends.
export interface CoreSuite {
  browser: Browser;
  driver?: Driver;
  fakes?: Fakes;
  page?: CorePage;
  // A temporary folder of the test's own files, removed with its contents.
  scratch?: string;
}

// One browser for the describe block it is called in, and after each test: the page's CSP and error check first
// (its failure fails the test), then the page, driver, fakes and scratch folder closed and cleared in every case.
export function coreSuite(): CoreSuite {
  const suite = {} as CoreSuite;
  beforeAll(async () => {
    suite.browser = await launchBrowser();
  });
  afterAll(async () => {
    await suite.browser?.close();
  });
  afterEach(async () => {
    try {
      if (suite.page) expectCleanPage(suite.page);
    } finally {
      await suite.page?.context.close();
      await suite.driver?.close();
      await suite.fakes?.close();
      if (suite.scratch) rmSync(suite.scratch, { recursive: true, force: true });
      suite.page = undefined;
      suite.driver = undefined;
      suite.fakes = undefined;
      suite.scratch = undefined;
    }
  });
  return suite;
}

// From now on the native file dialog answers with `path`, in place of any earlier answer; the page's other bridge
// calls reach the core.
export async function answerFileDialog(page: Page, path: string): Promise<void> {
  await page.unroute("**/bridge/invoke");
  await page.route("**/bridge/invoke", async (route) => {
    const body = route.request().postDataJSON() as { cmd: string };
    if (body.cmd === "shell.file_dialog") await route.fulfill({ json: { ok: true, result: path } });
    else await route.continue();
  });
}

// A screenshot once the view's entrance animations have ended and no tooltip shows from the last click.
export async function settledShot(page: Page, name: string): Promise<void> {
  await page.mouse.move(page.viewportSize()!.width / 2, page.viewportSize()!.height - 2);
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

export interface Fakes {
  url: string;
  close(): Promise<void>;
}

// kavro-fakes serving the outside services for one home folder (it writes the folder's endpoints.json).
export async function startFakes(home: string): Promise<Fakes> {
  const child = spawn(FAKES, ["--home", home], { stdio: ["pipe", "pipe", "pipe"] });
  const exited = new Promise<void>((r) => child.once("exit", () => r()));
  const url = await new Promise<string>((resolveReady, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => {
      const m = /^ready (\S+)/.exec(line);
      if (m) resolveReady(m[1] as string);
      else reject(new Error(`kavro-fakes said ${line}`));
    });
    child.once("error", reject);
  });
  return {
    url,
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// The fake game (tests/fakegame/FakeGame.java) built once per run.
let fakeGameJar: string | undefined;
function buildFakeGame(): string {
  if (fakeGameJar) return fakeGameJar;
  const dir = mkdtempSync(join(tmpdir(), "kavro-ui-fakegame-"));
  execFileSync("javac", ["-d", join(dir, "classes"), join(REPO, "tests/fakegame/FakeGame.java")]);
  execFileSync("jar", ["cf", join(dir, "fakegame.jar"), "-C", join(dir, "classes"), "."]);
  fakeGameJar = join(dir, "fakegame.jar");
  return fakeGameJar;
}

// The version file the C++ end-to-end tests install with the fake game, read from their helper so both agree.
function fakeGameVersionFile(): string {
  const header = readFileSync(join(REPO, "tests/support/fake_game.hpp"), "utf8");
  const m = /kFakeGameVersionFile\[\] = R"\(([\s\S]*?)\)";/.exec(header);
  if (!m) throw new Error("no kFakeGameVersionFile in tests/support/fake_game.hpp");
  return m[1] as string;
}

// Installs the fake game as version 1.21.1 of a home folder, as the C++ helper install_fake_game does.
export function installFakeGame(home: string): void {
  const folder = join(home, "versions", "1.21.1");
  mkdirSync(folder, { recursive: true });
  copyFileSync(buildFakeGame(), join(folder, "1.21.1.jar"));
  writeFileSync(join(folder, "1.21.1.json"), fakeGameVersionFile());
}

// Puts a companion jar of that file name into the home folder's "bundled" folder, where the core looks for one; the
// fake game plays the companion's part, so the bytes do not matter.
export function bundleCompanion(home: string, jar: string): void {
  mkdirSync(join(home, "bundled"), { recursive: true });
  writeFileSync(join(home, "bundled", jar), "companion jar for tests");
}

export const haveJdk = (() => {
  try {
    execFileSync("sh", ["-c", "command -v javac && command -v jar"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

// The content lock of one of the driver's instances, as the core wrote it.
export function readContentLock<Item = Record<string, unknown>>(driver: Driver, id: string): { items: Item[] } {
  return JSON.parse(readFileSync(join(driver.home, "instances", id, ".kavro", "content.json"), "utf8")) as {
    items: Item[];
  };
}

// The desktop shell's drop of files onto the window, as the page hears it.
export async function dropFiles(page: Page, paths: string[]): Promise<void> {
  await page.evaluate(
    (dropped) =>
      (window as unknown as { __kavroEvent: (n: string, p: unknown) => void }).__kavroEvent("drag_drop", {
        type: "drop",
        paths: dropped,
      }),
    paths,
  );
}

// The shipped 1.21.11 stack with each downloadable mod served by the fakes' file mirror (its digests computed from
// the served bytes), and a versions list whose loader the fake loader service knows. A mod whose file the manifest
// does not know is looked up in the fake catalogue at install time: the manifest vouches for the digest of the file
// served there for its pinned version.
export async function mirrorStack(d: Driver, home: string, fakesUrl: string): Promise<void> {
  const manifest = (await d.invoke("performance_manifest", { minecraft: "1.21.11" })) as {
    mods: Array<{
      slug: string;
      version_id: string;
      file_name: string;
      url: string;
      size: number;
      sha1: string;
      sha512: string;
    }>;
  };
  let size = 4096;
  for (const mod of manifest.mods) {
    if (!mod.sha1) {
      const version = (await (await fetch(`${fakesUrl}/modrinth/v2/version/${mod.version_id}`)).json()) as {
        files: Array<{ hashes: { sha512: string } }>;
      };
      mod.sha512 = version.files[0]!.hashes.sha512;
      continue;
    }
    size += 97;
    mod.size = size;
    mod.url = `${fakesUrl}/mirror/${mod.slug}/${size}/${mod.file_name}`;
    const bytes = Buffer.from(await (await fetch(mod.url)).arrayBuffer());
    mod.sha1 = createHash("sha1").update(bytes).digest("hex");
    mod.sha512 = createHash("sha512").update(bytes).digest("hex");
  }
  mkdirSync(join(home, "bundled"), { recursive: true });
  writeFileSync(join(home, "bundled", "perf-1.21.11-fabric.json"), JSON.stringify(manifest));
  writeFileSync(
    join(home, "bundled", "versions.json"),
    JSON.stringify({
      schema: 1,
      default: "1.21.11",
      targets: [
        {
          minecraft: "1.21.11",
          label: "Minecraft 1.21.11",
          loaders: ["fabric", "vanilla"],
          fabric_loader: "0.19.3",
          perf_manifest: "perf-1.21.11-fabric.json",
          companion_jar: "videruzurav-1.21.11.jar",
          java_major: 21,
          data_version: 4671,
        },
      ],
      companions: [],
    }),
  );
}
