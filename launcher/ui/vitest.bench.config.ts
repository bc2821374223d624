import { defineConfig } from "vitest/config";
import browser from "./vitest.browser.config";

// Page benchmarks: the browser tests' set-up, running bench/ui and printing figures (run `vite build` first).
export default defineConfig({
  ...browser,
  // One file at a time: figures taken beside another benchmark's browser would measure both.
  test: {
    ...browser.test,
    include: ["bench/ui/**/*.bench.ts"],
    testTimeout: 300000,
    fileParallelism: false,
    maxWorkers: 1,
  },
});
