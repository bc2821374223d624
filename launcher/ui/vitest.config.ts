import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Unit tests live in tests/ui/unit at the top of the repository; they import the page's modules
// through "@ui", and packages resolve from this folder (dedupe) so tests and page share one Preact.
export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  resolve: {
    alias: { "@ui": here("./src") },
    dedupe: ["preact", "@preact/signals", "lucide-preact"],
  },
  server: { fs: { allow: [here("../..")] } },
  test: {
    dir: here("../../tests/ui/unit"),
    include: ["**/*.test.ts", "**/*.test.tsx"],
    environment: "node",
  },
});
