// The sixteen built-in pixel sprites, the name hash that picks one for an instance without an
// icon, and the seeded night landscape drawn behind page headers.

export interface Sprite {
  id: string;
  label: string;
  dark: string;
  accent: string;
  palette: Record<string, string>;
  grid: string[];
}

const s = (
  id: string,
  label: string,
  dark: string,
  accent: string,
  palette: Record<string, string>,
  rows: string,
): Sprite => ({ id, label, dark, accent, palette, grid: rows.trim().split(/\s+/) });

// The mascot's head; the full figure below repeats it on top of a body.
const MASCOT_HEAD = [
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

export const SPRITES: readonly Sprite[] = [
  s("kavro", "Kavro", "#2b2147", "#9b7bff", { B: "#121216", W: "#f4f4f7" }, MASCOT_HEAD.join(" ")),
  s(
    "sword",
    "Sword",
    "#1d2234",
    "#6e8bff",
    { W: "#ffffff", L: "#bfc8dc", G: "#e6c25a", B: "#7a4b2a", H: "#4a2c18" },
    "..........WW .........WLW ........WLW. .......WLW.. ......WLW... ..G..WLW.... ...GWLW..... ...GWW...... ..GBGG...... .HB..G...... HH.......... H...........",
  ),
  s(
    "pickaxe",
    "Pickaxe",
    "#22262c",
    "#9aa6b8",
    { I: "#c9d1dc", W: "#ffffff", B: "#8a5a33", D: "#5a3a20" },
    "..IIIIIIII.. .IWWIIIIIII. II...BB...II I....BB....I .....BB..... .....BB..... .....BB..... .....BB..... .....BB..... .....DD..... .....DD..... ............",
  ),
  s(
    "gem",
    "Gem",
    "#10292d",
    "#4fd1e8",
    { C: "#4fd1e8", W: "#e6fbff", L: "#1f8fa3" },
    "............ ...CCCCCC... ..CWCCCCLC.. .CWCCCCCCLC. CCCCCCCCCCCC .LCCCCCCCCL. ..LCCCCCCL.. ...LCCCCL... ....LCCL.... .....LL..... ............ ............",
  ),
  s(
    "heart",
    "Heart",
    "#311820",
    "#ff7b8a",
    { R: "#ff5d73", W: "#ffd0d6" },
    "............ ..RRR..RRR.. .RWRRRRRRRR. .RWRRRRRRRR. .RRRRRRRRRR. .RRRRRRRRRR. ..RRRRRRRR.. ...RRRRRR... ....RRRR.... .....RR..... ............ ............",
  ),
  s(
    "flame",
    "Flame",
    "#2f1e14",
    "#ff9f5a",
    { O: "#ff7a2f", Y: "#ffc93c", W: "#fff4c9" },
    ".....O...... .....OO..... ....OOO..... ...OOYOO..O. ..OOYYOO.OO. ..OYYYYOOOO. .OOYYWYYOOO. .OYYWWWYYOO. .OYYWWWYYOO. .OOYYWYYYOO. ..OOYYYYOO.. ...OOOOOO...",
  ),
  s(
    "shield",
    "Shield",
    "#16223a",
    "#6e8bff",
    { B: "#2b3552", R: "#5d7bff", G: "#e6c25a" },
    ".BBBBBBBBBB. .BRRRRGRRRB. .BRRRRGRRRB. .BRRRRGRRRB. .BGGGGGGGGB. .BRRRRGRRRB. .BRRRRGRRRB. ..BRRRGRRB.. ..BRRRGRRB.. ...BRRGRB... ....BRRB.... .....BB.....",
  ),
  s(
    "crown",
    "Crown",
    "#2a2410",
    "#e6d26b",
    { Y: "#f5d061", R: "#ff5d73", B: "#5d7bff", O: "#c99a2e" },
    "............ ............ .Y...Y....Y. .YY.YYY..YY. .YYYYYYYYYY. .YYRYYYYBYY. .YYYYYYYYYY. .YYYYYYYYYY. .OOOOOOOOOO. ............ ............ ............",
  ),
  s(
    "potion",
    "Potion",
    "#26173a",
    "#c27bff",
    { W: "#ffffff", B: "#8a5a33", G: "#b8c0cc", P: "#b05cff" },
    "....WWWW.... ....BBBB.... .....GG..... .....GG..... ....GPPG.... ...GPPPPG... ..GPWPPPPG.. ..GPWPPPPG.. ..GPPPPPPG.. ..GPPPPPPG.. ...GPPPPG... ....GGGG....",
  ),
  s(
    "star",
    "Star",
    "#26220f",
    "#f5d06b",
    { Y: "#ffd34d", W: "#fff6cc" },
    ".....YY..... .....YY..... ....YYYY.... ....YWYY.... YYYYYWYYYYYY .YYYYYYYYYY. ..YYYYYYYY.. ...YYYYYY... ...YYYYYY... ..YYY..YYY.. ..YY....YY.. .YY......YY.",
  ),
  s(
    "moon",
    "Moon",
    "#141834",
    "#8b9cff",
    { M: "#e8ecff", D: "#aab4e6" },
    "....MMMM.... ..MMMM...... .MMMM....... .MMM........ MMMD........ MMMM........ MMMM........ MMMMD....... .MMMMD....D. .MMMMMDDDDD. ..MMMMMMMM.. ....MMMM....",
  ),
  s(
    "tree",
    "Tree",
    "#13261b",
    "#4fd18a",
    { L: "#3fb46d", D: "#2a8a50", B: "#8a5a33" },
    "....LLLL.... ..LLLLLLLL.. .LLLDLLLLLL. .LLLLLLDLLL. LLDLLLLLLLLL LLLLLLLDLLLL .LLLLLLLLLL. ..LLLBLLLL.. .....BB..... .....BB..... .....BB..... ...BBBBBB...",
  ),
  s(
    "bamboo",
    "Bamboo",
    "#132a1c",
    "#6ee7a0",
    { G: "#5fd18a", D: "#2f8a52" },
    "....G....... ...GG...G... ..GDGG.GG... ....DGGG.... ....DG...... ....DG...... ....DGGG.... ....DG.GG... ....DG..G... ....DG...... ....DG...... ....DG......",
  ),
  s(
    "bolt",
    "Lightning",
    "#272412",
    "#f5d06b",
    { Y: "#ffd34d" },
    "......YYYY.. .....YYYY... ....YYYY.... ...YYYY..... ..YYYYYYYY.. .......YYY.. ......YYY... .....YYY.... ....YYY..... ...YY....... ..YY........ .Y..........",
  ),
  s(
    "chest",
    "Chest",
    "#2a1d12",
    "#d9944a",
    { B: "#5a3a20", W: "#b97a3e", O: "#9a6232", G: "#f5d061" },
    "............ .BBBBBBBBBB. .BWWWWWWWWB. .BWWWWWWWWB. .BBBBGGBBBB. .BOOOGGOOOB. .BOOOOOOOOB. .BOOOOOOOOB. .BOOOOOOOOB. .BBBBBBBBBB. ............ ............",
  ),
  s(
    "block",
    "Grass",
    "#1b2416",
    "#7cc46a",
    { G: "#6cbf4f", L: "#8fd96e", D: "#8a5a33", S: "#6b4325" },
    "GGGGGGGGGGGG GLGGGGGLGGGG GGGGLGGGGGLG DGDDGDDGDDGD DDDDDDDDDDDD DDSDDDDDSDDD DDDDDDDDDDDD DDDDDSDDDDDD DSDDDDDDDDSD DDDDDDDDDDDD DDDDSDDDDDDD DDDDDDDDDDDD",
  ),
];

const BY_ID = new Map(SPRITES.map((sp) => [sp.id, sp]));

export function findSprite(id: string | null | undefined): Sprite | undefined {
  return id ? BY_ID.get(id) : undefined;
}

export function spriteOrDefault(id: string | null | undefined): Sprite {
  return findSprite(id) ?? (SPRITES[0] as Sprite);
}

export interface Cell {
  x: number;
  y: number;
  fill: string;
}

export function spriteCells(sprite: Sprite): Cell[] {
  const cells: Cell[] = [];
  sprite.grid.forEach((row, y) => {
    for (let x = 0; x < row.length; x++) {
      const fill = sprite.palette[row[x] as string];
      if (fill !== undefined && row[x] !== ".") cells.push({ x, y, fill });
    }
  });
  return cells;
}

// FNV-1a over UTF-16 code units, so the same name always gets the same sprite.
export function nameHash(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export interface IconInstance {
  id: string;
  name: string;
  icon?: string | null;
}

export type CoverChoice = { kind: "file"; file: string; stamp: string } | { kind: "sprite"; sprite: string };

export function coverFor(instance: IconInstance): CoverChoice {
  const icon = instance.icon ?? "";
  if (icon.startsWith("file:")) {
    const rest = icon.slice(5);
    const colon = rest.indexOf(":");
    const file = colon < 0 ? rest : rest.slice(0, colon);
    const stamp = colon < 0 ? "0" : rest.slice(colon + 1);
    // A bare "file:" names nothing, and the image must lie directly in the instance folder.
    if (file && !/[\\/]/.test(file) && file !== "." && file !== "..") return { kind: "file", file, stamp };
  }
  if (icon.startsWith("builtin:")) {
    const chosen = findSprite(icon.slice(8));
    if (chosen) return { kind: "sprite", sprite: chosen.id };
  }
  if (instance.id === "minecraft-launcher") return { kind: "sprite", sprite: "kavro" };
  const index = nameHash(instance.name ?? "") % SPRITES.length;
  return { kind: "sprite", sprite: (SPRITES[index] as Sprite).id };
}

// The instance folder's image through the asset protocol; the core gives the data folder,
// the page joins with the core's own separator.
export function coverPath(dataDir: string, instanceId: string, file: string): string {
  const sep = dataDir.includes("\\") && !dataDir.includes("/") ? "\\" : "/";
  const base = dataDir.endsWith(sep) ? dataDir.slice(0, -1) : dataDir;
  return [base, "instances", instanceId, file].join(sep);
}

// ---- Scenery ----

export const MASCOT_FIGURE: readonly string[] = [
  ...MASCOT_HEAD.slice(0, 9),
  "..BBWWWWBB..",
  ".BBWWWWWWBB.",
  ".BBWWWWWWBB.",
  "..BBWWWWBB..",
  "..BBB..BBB..",
];
const MASCOT_COLORS: Record<string, string> = { B: "#0b0b0e", W: "#f2f2f4" };

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
  fill: string;
  opacity?: number;
}

export function xorshift(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state = (state ^ (state << 13)) >>> 0;
    state = (state ^ (state >>> 17)) >>> 0;
    state = (state ^ (state << 5)) >>> 0;
    return (state % 100000) / 100000;
  };
}

export const SKY_STOPS: ReadonlyArray<[number, string]> = [
  [0, "#120f1f"],
  [0.55, "#2b2147"],
  [1, "#3d2c5f"],
];

// Every shape of the landscape above the sky gradient, back to front.
export function buildScenery(seed: number, mascot: boolean): Rect[] {
  const draw = xorshift(seed);
  const out: Rect[] = [];
  for (let i = 0; i < 46; i++) {
    const x = Math.floor(320 * draw());
    const y = Math.floor(48 * draw());
    out.push({ x, y, w: 1, h: 1, fill: "#ffffff", opacity: 0.25 + 0.5 * draw() });
  }
  out.push({ x: 226, y: 18, w: 10, h: 10, fill: "#ece7ff", opacity: 0.9 });
  out.push({ x: 228, y: 20, w: 4, h: 4, fill: "#d6ccff", opacity: 0.8 });
  const ridges: Array<[number, number, number, string]> = [
    [70, 18, 6, "#3a2f5c"],
    [82, 14, 5, "#2a2344"],
    [94, 9, 4, "#1c182c"],
  ];
  for (const [base, amplitude, roughness, fill] of ridges) {
    let h = base;
    const heights: number[] = [];
    for (let col = 0; col < 320; col++) {
      h += (draw() - 0.5) * roughness;
      h += 0.06 * (base - h);
      heights.push(Math.min(base + amplitude, Math.max(base - amplitude, h)));
    }
    heights.forEach((height, col) => {
      const y = Math.round(height);
      out.push({ x: col, y, w: 1, h: 120 - y, fill });
    });
  }
  for (let e = 0; e < 26; e++) {
    const x = e < 22 ? Math.floor(150 + 170 * draw()) : Math.floor(120 * draw());
    const length = 30 + Math.floor(60 * draw());
    const fill = draw() > 0.5 ? "#1d3a2a" : "#244a33";
    const top = 120 - length;
    out.push({ x, y: top, w: 2, h: length, fill });
    let y = top + 6;
    while (y < 120) {
      out.push({ x, y, w: 2, h: 1, fill: "#123020" });
      if (draw() > 0.55) {
        const lx = draw() > 0.5 ? x + 2 : x - 3;
        out.push({ x: lx, y: y - 1, w: 3, h: 1, fill: "#2f6b45" });
      }
      y += 7 + Math.floor(4 * draw());
    }
  }
  out.push({ x: 0, y: 112, w: 320, h: 8, fill: "#0f0d17" });
  if (mascot) {
    MASCOT_FIGURE.forEach((row, r) => {
      for (let c = 0; c < row.length; c++) {
        const fill = MASCOT_COLORS[row[c] as string];
        if (fill) out.push({ x: 176 + c, y: 98 + r, w: 1, h: 1, fill });
      }
    });
    out.push({ x: 188, y: 100, w: 1, h: 10, fill: "#3c8a57" });
    out.push({ x: 189, y: 100, w: 2, h: 1, fill: "#4fae6e" });
  }
  return out;
}

// Consecutive shapes of one colour and opacity become one path, keeping paint order.
export function rectsToPaths(rects: Rect[]): Array<{ d: string; fill: string; opacity?: number }> {
  const paths: Array<{ d: string; fill: string; opacity?: number }> = [];
  for (const r of rects) {
    const seg = `M${r.x} ${r.y}h${r.w}v${r.h}h${-r.w}z`;
    const last = paths[paths.length - 1];
    if (last && last.fill === r.fill && last.opacity === r.opacity) last.d += seg;
    else paths.push(r.opacity === undefined ? { d: seg, fill: r.fill } : { d: seg, fill: r.fill, opacity: r.opacity });
  }
  return paths;
}
