// Draws the program's logo (256 × 256 RGBA PNG with an sRGB colour profile) into src/assets/logo.png.
// Run once by hand when the mark changes: node scripts/make-logo.mjs
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";

const SIZE = 256;
const HEAD = [
  "..BB....BB..",
  ".BBBB..BBBB.",
  ".BBWWWWWWBB.",
  "..WWWWWWWW..",
  ".WBBBWWBBBW.",
  ".WBWBWWBWBW.",
  ".WBBBWWBBBW.",
  ".WWWWBBWWWW.",
  "..WWWWWWWW..",
  "...WWBBWW...",
  "....WWWW....",
  "............",
];

const px = Buffer.alloc(SIZE * SIZE * 4);
const put = (x, y, [r, g, b, a]) => {
  const i = (y * SIZE + x) * 4;
  const sa = a / 255;
  const da = px[i + 3] / 255;
  const oa = sa + da * (1 - sa);
  const mix = (s, d) => (oa === 0 ? 0 : Math.round((s * sa + d * da * (1 - sa)) / oa));
  px[i] = mix(r, px[i]);
  px[i + 1] = mix(g, px[i + 1]);
  px[i + 2] = mix(b, px[i + 2]);
  px[i + 3] = Math.round(oa * 255);
};
const lerp = (a, b, t) => Math.round(a + (b - a) * t);

// Rounded-square badge, anti-aliased by 4×4 supersampling of the corner test.
const R = 58;
const inside = (x, y) => {
  const cx = Math.min(Math.max(x, R), SIZE - R);
  const cy = Math.min(Math.max(y, R), SIZE - R);
  return (x - cx) ** 2 + (y - cy) ** 2 <= R * R;
};
for (let y = 0; y < SIZE; y++) {
  for (let x = 0; x < SIZE; x++) {
    let cover = 0;
    for (let sy = 0; sy < 4; sy++) for (let sx = 0; sx < 4; sx++) if (inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) cover++;
    if (!cover) continue;
    // Dark violet ground: lighter towards the top-left, with a faint accent glow.
    const t = (x + y) / (2 * SIZE);
    const glow = Math.max(0, 1 - Math.hypot(x - 70, y - 60) / 190);
    const r = lerp(0x3a, 0x16, t) + Math.round(40 * glow);
    const g = lerp(0x2b, 0x11, t) + Math.round(24 * glow);
    const b = lerp(0x6e, 0x2a, t) + Math.round(60 * glow);
    put(x, y, [Math.min(r, 255), Math.min(g, 255), Math.min(b, 255), Math.round((255 * cover) / 16)]);
  }
}
// Inner hairline highlight along the top edge.
for (let x = R; x < SIZE - R; x++) put(x, 1, [255, 255, 255, 40]);

// The mascot's head, 12 × 12 cells of 14 pixels, centred.
const CELL = 14;
const off = Math.round((SIZE - 12 * CELL) / 2);
const COLORS = { B: [0x12, 0x12, 0x16, 255], W: [0xf4, 0xf4, 0xf7, 255] };
HEAD.forEach((row, ry) => {
  [...row].forEach((ch, rx) => {
    const c = COLORS[ch];
    if (!c) return;
    for (let y = 0; y < CELL; y++) for (let x = 0; x < CELL; x++) put(off + rx * CELL + x, off + ry * CELL + y + 8, c);
  });
});

// ---- A minimal ICC v2 sRGB display profile (D50-adapted primaries, gamma 2.2 curves) ----
function iccProfile() {
  const s15 = (v) => {
    const b = Buffer.alloc(4);
    b.writeInt32BE(Math.round(v * 65536));
    return b;
  };
  const xyz = (x, y, z) => Buffer.concat([Buffer.from("XYZ "), Buffer.alloc(4), s15(x), s15(y), s15(z)]);
  const text = (s) => Buffer.concat([Buffer.from("text"), Buffer.alloc(4), Buffer.from(s + "\0", "latin1")]);
  const desc = (s) => {
    const ascii = Buffer.from(s + "\0", "latin1");
    const n = Buffer.alloc(4);
    n.writeUInt32BE(ascii.length);
    return Buffer.concat([Buffer.from("desc"), Buffer.alloc(4), n, ascii, Buffer.alloc(4 + 4 + 2 + 1 + 67)]);
  };
  const curv = Buffer.concat([Buffer.from("curv"), Buffer.alloc(4), Buffer.from([0, 0, 0, 1, 0x02, 0x33])]);
  const tags = [
    ["desc", desc("sRGB")],
    ["cprt", text("No copyright, use freely")],
    ["wtpt", xyz(0.9642, 1.0, 0.8249)],
    ["rXYZ", xyz(0.4361, 0.2225, 0.0139)],
    ["gXYZ", xyz(0.3851, 0.7169, 0.0971)],
    ["bXYZ", xyz(0.1431, 0.0606, 0.7141)],
    ["rTRC", curv],
    ["gTRC", curv],
    ["bTRC", curv],
  ];
  const pad4 = (b) => (b.length % 4 ? Buffer.concat([b, Buffer.alloc(4 - (b.length % 4))]) : b);
  const tableSize = 4 + tags.length * 12;
  let offset = 128 + tableSize;
  const table = Buffer.alloc(tableSize);
  table.writeUInt32BE(tags.length, 0);
  const bodies = [];
  const seen = new Map();
  tags.forEach(([sig, data], i) => {
    let at = seen.get(data);
    if (at === undefined) {
      at = offset;
      seen.set(data, at);
      const padded = pad4(data);
      bodies.push(padded);
      offset += padded.length;
    }
    table.write(sig, 4 + i * 12, "latin1");
    table.writeUInt32BE(at, 8 + i * 12);
    table.writeUInt32BE(data.length, 12 + i * 12);
  });
  const header = Buffer.alloc(128);
  header.writeUInt32BE(offset, 0);
  header.writeUInt32BE(0x02100000, 8);
  header.write("mntr", 12, "latin1");
  header.write("RGB ", 16, "latin1");
  header.write("XYZ ", 20, "latin1");
  [2026, 10, 31, 0, 0, 0].forEach((v, i) => header.writeUInt16BE(v, 24 + i * 2));
  header.write("acsp", 36, "latin1");
  s15(0.9642).copy(header, 68);
  s15(1.0).copy(header, 72);
  s15(0.8249).copy(header, 76);
  return Buffer.concat([header, table, ...bodies]);
}

// ---- PNG ----
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(SIZE, 0);
ihdr.writeUInt32BE(SIZE, 4);
ihdr[8] = 8;
ihdr[9] = 6;
const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1));
for (let y = 0; y < SIZE; y++) px.copy(raw, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", ihdr),
  chunk("iCCP", Buffer.concat([Buffer.from("sRGB\0\0", "latin1"), deflateSync(iccProfile(), { level: 9 })])),
  chunk("IDAT", deflateSync(raw, { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);
writeFileSync(new URL("../src/assets/logo.png", import.meta.url), png);
console.log(`logo.png: ${png.length} bytes`);
