import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Files run side by side, each test with a browser, a server and a home of its own: one file per two cores, at most
// four, so a busy two-core machine runs them one at a time. KAVRO_UI_BROWSER_WORKERS sets the count.
const workers =
  Number(process.env.KAVRO_UI_BROWSER_WORKERS) || Math.min(4, Math.max(1, Math.floor(availableParallelism() / 2)));

// Browser tests drive Debian's chromium against the built page (run `vite build` first).
export default defineConfig({
  server: { fs: { allow: [here("../..")] } },
  // The tests sit outside this package, so name the driver package by path.
  resolve: { alias: { "playwright-core": here("./node_modules/playwright-core/index.mjs") } },
  test: {
    root: here("../.."),
    include: ["tests/ui/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 90000,
    hookTimeout: 60000,
    fileParallelism: workers > 1,
    maxWorkers: workers,
    // No retry: a test that fails once fails the run, since this page's faults are races that fail only sometimes.
    retry: 0,
    deps: { moduleDirectories: ["node_modules", here("./node_modules")] },
  },
});
