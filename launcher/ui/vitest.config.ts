import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Unit tests live in tests/ui/unit at the top of the repository; they import the page's modules
// through "@ui" and resolve packages from this folder's node_modules.
export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  resolve: {
    alias: { "@ui": here("./src") },
  },
  server: { fs: { allow: [here("../..")] } },
  test: {
    root: here("../.."),
    include: ["tests/ui/unit/**/*.test.ts", "tests/ui/unit/**/*.test.tsx"],
    environment: "node",
    deps: { moduleDirectories: ["node_modules", here("./node_modules")] },
  },
});
