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
    // A real browser on a shared machine: a test that fails once is run again, and the report marks it "(retry x1)", so
    // one slow moment does not fail a run while a real fault (which fails twice) still does.
    retry: 1,
    deps: { moduleDirectories: ["node_modules", here("./node_modules")] },
  },
});
