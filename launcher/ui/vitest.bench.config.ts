import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Page benchmarks: Debian's chromium against the built page, printing their figures (run `vite build` first).
export default defineConfig({
  server: { fs: { allow: [here("../..")] } },
  resolve: { alias: { "playwright-core": here("./node_modules/playwright-core/index.mjs") } },
  test: {
    root: here("../.."),
    include: ["bench/ui/**/*.bench.ts"],
    environment: "node",
    testTimeout: 300000,
    hookTimeout: 60000,
    fileParallelism: false,
    deps: { moduleDirectories: ["node_modules", here("./node_modules")] },
  },
});
