import { describe, expect, it } from "vitest";
import {
  buildScenery,
  coverFor,
  coverPath,
  nameHash,
  rectsToPaths,
  spriteCells,
  SPRITES,
  xorshift,
  MASCOT_FIGURE,
} from "@ui/lib/sprites";

describe("nameHash", () => {
  // Expected values computed independently (FNV-1a over UTF-16 code units).
  it.each([
    ["", 2166136261],
    ["a", 3826002220],
    ["Survival", 3227878095],
    ["é", 1812687940],
    ["😀", 3409036472],
  ])("%j → %d", (text, hash) => expect(nameHash(text)).toBe(hash));
});

describe("sprite table", () => {
  it("has sixteen sprites in the fixed order, each a 12 × 12 grid whose letters are in its palette", () => {
    expect(SPRITES.map((s) => s.id)).toEqual([
      "kavro",
      "sword",
      "pickaxe",
      "gem",
      "heart",
      "flame",
      "shield",
      "crown",
      "potion",
      "star",
      "moon",
      "tree",
      "bamboo",
      "bolt",
      "chest",
      "block",
    ]);
    for (const s of SPRITES) {
      expect(s.grid, s.id).toHaveLength(12);
      for (const row of s.grid) {
        expect(row, s.id).toHaveLength(12);
        for (const ch of row) if (ch !== ".") expect(Object.keys(s.palette), `${s.id} ${ch}`).toContain(ch);
      }
    }
  });
  it("draws only the kavro sprite's two colours, and the mascot figure starts with its head", () => {
    const kavro = SPRITES[0]!;
    expect(new Set(spriteCells(kavro).map((c) => c.fill))).toEqual(new Set(["#121216", "#f4f4f7"]));
    expect(MASCOT_FIGURE).toHaveLength(14);
    expect(MASCOT_FIGURE.every((r) => r.length === 12)).toBe(true);
    expect(MASCOT_FIGURE.slice(0, 4)).toEqual(kavro.grid.slice(0, 4));
  });
});

describe("coverFor", () => {
  it.each([
    [
      { id: "a", name: "Survival", icon: "builtin:gem" },
      { kind: "sprite", sprite: "gem" },
    ],
    // An unknown built-in id is no chosen icon: the name decides (Survival hashes to position 15).
    [
      { id: "a", name: "Survival", icon: "builtin:nope" },
      { kind: "sprite", sprite: "block" },
    ],
    [
      { id: "a", name: "Survival", icon: null },
      { kind: "sprite", sprite: "block" },
    ],
    [
      { id: "a", name: "a", icon: "" },
      { kind: "sprite", sprite: "bamboo" },
    ],
    [
      { id: "minecraft-launcher", name: "Survival", icon: null },
      { kind: "sprite", sprite: "kavro" },
    ],
    [
      { id: "minecraft-launcher", name: "x", icon: "builtin:heart" },
      { kind: "sprite", sprite: "heart" },
    ],
    [
      { id: "a", name: "x", icon: "file:icon.png:1700000000" },
      { kind: "file", file: "icon.png", stamp: "1700000000" },
    ],
    [
      { id: "a", name: "x", icon: "file:icon.png" },
      { kind: "file", file: "icon.png", stamp: "0" },
    ],
    // Names that would leave the instance folder are not icons.
    [
      { id: "a", name: "a", icon: "file:../b/icon.png:1" },
      { kind: "sprite", sprite: "bamboo" },
    ],
    [
      { id: "a", name: "a", icon: "file:" },
      { kind: "sprite", sprite: "bamboo" },
    ],
  ])("%j", (inst, expected) => expect(coverFor(inst)).toEqual(expected));

  it("gives two instances of the same name the same sprite", () => {
    expect(coverFor({ id: "x", name: "Skyblock" })).toEqual(coverFor({ id: "y", name: "Skyblock" }));
  });

  it("joins the icon path with the core's separator", () => {
    expect(coverPath("/home/p/.local/share/ViderUzurav", "pvp", "icon.png")).toBe(
      "/home/p/.local/share/ViderUzurav/instances/pvp/icon.png",
    );
    expect(coverPath("C:\\Users\\p\\ViderUzurav\\", "pvp", "icon.png")).toBe(
      "C:\\Users\\p\\ViderUzurav\\instances\\pvp\\icon.png",
    );
  });
});

describe("scenery", () => {
  it("xorshift yields the documented sequence; seed 0 behaves as seed 1", () => {
    const d = xorshift(7);
    expect([d(), d(), d()]).toEqual([0.92583, 0.89255, 0.05507]);
    const a = xorshift(0);
    const b = xorshift(1);
    expect([a(), a(), a()]).toEqual([b(), b(), b()]);
  });

  it("places the first star from the first three draws", () => {
    const [first] = buildScenery(7, true);
    expect(first).toEqual({
      x: Math.floor(320 * 0.92583),
      y: Math.floor(48 * 0.89255),
      w: 1,
      h: 1,
      fill: "#ffffff",
      opacity: 0.25 + 0.5 * 0.05507,
    });
  });

  it("is the same for the same seed, differs between seeds, and seed 0 equals seed 1", () => {
    expect(buildScenery(42, true)).toEqual(buildScenery(42, true));
    expect(buildScenery(42, true)).not.toEqual(buildScenery(43, true));
    expect(buildScenery(0, false)).toEqual(buildScenery(1, false));
  });

  it("keeps hills within their band and adds the mascot and its stick only when asked", () => {
    const rects = buildScenery(9, false);
    const back = rects.filter((r) => r.fill === "#3a2f5c");
    expect(back).toHaveLength(320);
    expect(back.every((r) => r.y >= 52 && r.y <= 88 && r.y + r.h === 120)).toBe(true);
    expect(rects.filter((r) => r.opacity !== undefined && r.fill === "#ffffff")).toHaveLength(46);
    const withMascot = buildScenery(9, true);
    expect(withMascot.slice(0, rects.length)).toEqual(rects);
    expect(withMascot.at(-2)).toEqual({ x: 188, y: 100, w: 1, h: 10, fill: "#3c8a57" });
    expect(withMascot.at(-1)).toEqual({ x: 189, y: 100, w: 2, h: 1, fill: "#4fae6e" });
    expect(rects.some((r) => r.fill === "#0b0b0e")).toBe(false);
  });

  it("merges only neighbouring shapes of one colour, so paint order holds", () => {
    const paths = rectsToPaths([
      { x: 0, y: 0, w: 1, h: 1, fill: "#a" },
      { x: 1, y: 0, w: 1, h: 1, fill: "#a" },
      { x: 2, y: 0, w: 1, h: 1, fill: "#b" },
      { x: 3, y: 0, w: 1, h: 1, fill: "#a" },
    ]);
    expect(paths.map((p) => p.fill)).toEqual(["#a", "#b", "#a"]);
    expect(paths[0]!.d).toBe("M0 0h1v1h-1zM1 0h1v1h-1z");
  });
});
