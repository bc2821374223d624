import { defineConfig } from "vite";

// The shell embeds exactly what lands in dist/: one document, two scripts (the tiny entry that
// sends `bootstrap` first, and the page it then imports), one stylesheet, the logo and the seven
// font subsets. Nothing may be inlined (the page's CSP forbids inline script and style, and
// fonts/images from data: would not load), and nothing else may be split.
export default defineConfig({
  root: ".",
  base: "/",
  publicDir: false,
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  resolve: {
    alias: {
      react: "preact/compat",
      "react-dom": "preact/compat",
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[hash].js",
        chunkFileNames: "assets/[hash].js",
        assetFileNames: "assets/[hash][extname]",
      },
    },
  },
});
