// Browser-test harness: Debian's chromium through playwright-core, a fresh profile per test file,
// and the mock bridge server with a default bootstrap.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { expect } from "vitest";
import { BridgeError, startMockServer, type MockServer } from "./mock-server";

// KAVRO_UI_DIST serves another build of the page (an older one, to compare screenshots).
export const DIST = process.env.KAVRO_UI_DIST || resolve(__dirname, "../../../launcher/ui/dist");
export const SHOTS = resolve(__dirname, "../../../build-ui-screenshots");
export const MIN_SIZE = { width: 960, height: 620 };
export const DEFAULT_SIZE = { width: 1180, height: 740 };
export const TERMS = "2026-10-31-2";

// One row of an instance's content lock (Sodium by default), for views fed by a scripted `content_view`.
export function lockItem(over: Record<string, unknown> = {}) {
  return {
    provider: "modrinth",
    kind: "mod",
    project_id: "AANobbMI",
    slug: "sodium",
    title: "Sodium",
    version_name: "0.6.0",
    mod_version: "0.6.0",
    file_name: "sodium-0.6.0.jar",
    sha1: "aa11",
    size: 900000,
    manual_url: null,
    enabled: true,
    pinned: false,
    origin: "user",
    review: null,
    icon_url: null,
    ...over,
  };
}

export function bootstrapRecord(over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) {
  return {
    settings: {
      msa_client_id: null,
      java_path: null,
      close_on_launch: false,
      minimize_on_launch: true,
      download_concurrency: 8,
      selected_instance: "alpha",
      refresh_rate_override: null,
      show_snapshots: false,
      reduce_motion: false,
      curseforge_enabled: true,
      accepted_terms: TERMS,
      update_url: "",
      auto_update_check: true,
      ...settings,
    },
    system: { total_memory_mb: 16000, available_memory_mb: 9000, cpu_threads: 8, os: "Debian GNU/Linux 12" },
    memory: { recommended_mb: 4096, max_safe_mb: 9216, reserved_for_system_mb: 5600, reason: "" },
    instances: [
      { id: "alpha", name: "Alpha", minecraft: "1.21.11", loader: "fabric", icon: null },
      { id: "beta", name: "Beta Survival", minecraft: "1.20.1", loader: "vanilla", icon: "builtin:gem" },
    ],
    accounts: { active: null, accounts: [] },
    targets: [],
    companions: [],
    default_version: "1.21.11",
    curseforge_configured: false,
    refresh_rate: null,
    running: [],
    data_dir: "/home/player/.local/share/ViderUzurav",
    version: "1.0.0",
    start_page: null,
    dev: false,
    ...over,
  };
}

export interface Session {
  server: MockServer;
  context: BrowserContext;
  page: Page;
  violations: string[];
  errors: string[];
  close(): Promise<void>;
}

export async function openSession(
  options: { size?: { width: number; height: number }; setup?: (s: MockServer) => void; fakeClock?: boolean } = {},
): Promise<Session> {
  const server = await startMockServer(DIST);
  server.handlers.set("bootstrap", () => bootstrapRecord());
  options.setup?.(server);
  const profile = mkdtempSync(join(tmpdir(), "kavro-ui-test-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: options.size ?? DEFAULT_SIZE,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // Player heads: a local picture instead of the avatar service.
  await context.route("https://mc-heads.net/**", (route) =>
    route.fulfill({ contentType: "image/png", body: pngImage(8, 8, [120, 90, 200]) }),
  );
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(15000);
  const { violations, errors } = await watchPage(page);
  if (options.fakeClock) await page.clock.install();
  await page.goto(server.url);
  return {
    server,
    context,
    page,
    violations,
    errors,
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Every browser test ends this way: no CSP violation, no uncaught error, no console error.
export function expectCleanPage(watched: { violations: string[]; errors: string[] }): void {
  expect(watched.violations, "CSP violations").toEqual([]);
  expect(watched.errors, "page errors").toEqual([]);
}

// Collects CSP violations, uncaught page errors and console errors; call before the page loads.
export async function watchPage(page: Page): Promise<{ violations: string[]; errors: string[] }> {
  const violations: string[] = [];
  const errors: string[] = [];
  await page.exposeFunction("__reportViolation", (v: string) => violations.push(v));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      (window as unknown as { __reportViolation: (v: string) => void }).__reportViolation(
        `${e.violatedDirective} ${e.blockedURI}`,
      ),
    );
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    // The browser asks every origin for a favicon on its own; the page has none.
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(`console: ${m.text()}`);
  });
  return { violations, errors };
}

// The rail's buttons and the views they open.
const NAV = [
  ["Home", "home"],
  ["Instances", "instances"],
  ["Modpacks", "modpacks"],
  ["Minecraft Launcher", "install"],
  ["Discover", "discover"],
  ["Mods", "mods"],
  ["Performance", "performance"],
  ["Settings", "settings"],
  ["Logs", "logs"],
] as const;

// Clicks every rail button in turn, checking the view it opens and the highlighted button.
export async function walkRail(page: Page): Promise<void> {
  for (const [label, id] of NAV) {
    await page.getByRole("button", { name: label, exact: true }).click();
    await page.locator(`[data-view="${id}"]`).waitFor();
    if ((await page.locator(".rail-btn.on").getAttribute("aria-label")) !== label)
      throw new Error(`rail highlight is not on ${label}`);
  }
}

// Every window control once, then the drag region's double-click; WINDOW_SHELL_CALLS is what the shell should hear.
export async function pressWindowControls(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Minimize" }).click();
  await page.getByRole("button", { name: "Maximize" }).click();
  await page.locator(".titlebar-drag").dblclick();
  await page.getByRole("button", { name: "Close" }).click();
}
// The test bridge carries each call in its own HTTP request, so two calls one gesture makes (the drag region's
// mousedown and double-click) may arrive in either order; the desktop bridge keeps them in order.
export function sortedCalls(calls: string[]): string[] {
  return [...calls].sort();
}
export const WINDOW_SHELL_CALLS = [
  "shell.window_minimize",
  "shell.window_toggle_maximize",
  "shell.window_start_drag",
  "shell.window_toggle_maximize",
  "shell.window_close",
];

export async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

// Polls a condition on the test side (server calls); DOM conditions use page.waitForFunction.
export async function until(cond: () => boolean, what: string, tries = 1500): Promise<void> {
  for (let i = 0; i < tries; i++) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A real PNG of one colour: icons, screenshots and player heads for the tests.
export function pngImage(width: number, height: number, rgb: [number, number, number]): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3).fill(Buffer.from(rgb))]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// The core's refusal of a command, in the bridge's error shape.
export function refusal(message: string): BridgeError {
  return new BridgeError({ kind: "invalid", message, code: null, auth_code: null, path: null });
}

// The arguments of every call of `cmd` the mock bridge has seen, in order.
export function argsOf(server: MockServer, cmd: string): Array<Record<string, unknown>> {
  return server.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}
