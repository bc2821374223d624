import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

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
    fileParallelism: false,
    // No retry: a test that fails once fails the run, since this page's faults are races that fail only sometimes.
    retry: 0,
    deps: { moduleDirectories: ["node_modules", here("./node_modules")] },
  },
});
