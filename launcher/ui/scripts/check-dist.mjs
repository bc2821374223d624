// Checks the build against what the shell embeds: exactly twelve files (the document, the entry
// script and the page script it imports, one stylesheet, the logo, seven font subsets), referenced
// by one another, with no inline script or style in the document. Prints the brotli sizes.
import { readdirSync, readFileSync } from "node:fs";
import { brotliCompressSync, constants } from "node:zlib";

const dist = new URL("../dist/", import.meta.url);
const assets = readdirSync(new URL("assets/", dist)).sort();
const top = readdirSync(dist).filter((n) => n !== "assets");
const fail = (msg) => {
  console.error(`dist check: ${msg}`);
  process.exit(1);
};

const byExt = (ext) => assets.filter((n) => n.endsWith(ext));
if (top.join() !== "index.html") fail(`unexpected top-level files: ${top.join(", ")}`);
const [js, css, png, fonts] = [byExt(".js"), byExt(".css"), byExt(".png"), byExt(".woff2")];
if (js.length !== 2 || css.length !== 1 || png.length !== 1 || fonts.length !== 7 || assets.length !== 11)
  fail(`expected 2 js, 1 css, 1 png, 7 woff2; got ${assets.join(", ")}`);

const html = readFileSync(new URL("index.html", dist), "utf8");
const loads = (name) => html.includes(`<script type="module" crossorigin src="/assets/${name}"></script>`);
if (loads(js[0]) === loads(js[1])) fail("document does not load exactly one script");
const [entryJs, pageJs] = loads(js[0]) ? js : [js[1], js[0]];
const entryText = readFileSync(new URL(`assets/${entryJs}`, dist), "utf8");
if (!entryText.includes(`import(\`./${pageJs}\`)`)) fail("entry script does not import the page script");
if (!html.includes(`<link rel="stylesheet" crossorigin href="/assets/${css[0]}">`)) fail("document does not load the stylesheet");
if ((html.match(/<script/g) ?? []).length !== 1 || /<style|\sstyle=|\son\w+=/i.test(html)) fail("document holds inline script or style");

const cssText = readFileSync(new URL(`assets/${css[0]}`, dist), "utf8");
for (const f of fonts) if (!cssText.includes(`/assets/${f}`)) fail(`stylesheet does not use ${f}`);
const jsText = readFileSync(new URL(`assets/${pageJs}`, dist), "utf8");
if (!jsText.includes(`/assets/${png[0]}`)) fail("script does not use the logo");
if (/data:(font|image)/.test(cssText)) fail("stylesheet inlines a data: asset");

const br = (buf) => brotliCompressSync(buf, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const jsBuf = Buffer.from(jsText);
const entryBuf = Buffer.from(entryText);
const cssBuf = Buffer.from(cssText);
console.log(`dist ok: 12 files; entry ${kb(entryBuf.length)} (brotli ${kb(br(entryBuf))}), script ${kb(jsBuf.length)} (brotli ${kb(br(jsBuf))}), stylesheet ${kb(cssBuf.length)} (brotli ${kb(br(cssBuf))}), document ${html.length} bytes`);
