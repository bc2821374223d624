import { describe, expect, it } from "vitest";
import type { Instance } from "@ui/bridge/types";
import { failedAnswer, pageCount, searchQuery, type BrowserFilters } from "@ui/lib/catalogue";

const fabric = { id: "a", name: "Alpha", minecraft: "1.21.1", loader: "fabric" } as Instance;
const base: BrowserFilters = {
  kind: "mod",
  text: "",
  sort: "relevance",
  category: "",
  compatible: true,
  version: "",
  page: 0,
};

describe("searchQuery", () => {
  const cases: Array<{
    name: string;
    filters: Partial<BrowserFilters>;
    instance: Instance | null;
    want: { minecraft: string | null; loader: string | null };
  }> = [
    {
      name: "mods match version and loader",
      filters: {},
      instance: fabric,
      want: { minecraft: "1.21.1", loader: "fabric" },
    },
    {
      name: "resource packs match the version only",
      filters: { kind: "resourcepack" },
      instance: fabric,
      want: { minecraft: "1.21.1", loader: null },
    },
    {
      name: "shaders match the version only",
      filters: { kind: "shaderpack" },
      instance: fabric,
      want: { minecraft: "1.21.1", loader: null },
    },
    {
      name: "switch off uses the typed version",
      filters: { compatible: false, version: "1.20.1" },
      instance: fabric,
      want: { minecraft: "1.20.1", loader: null },
    },
    {
      name: "switch off without a typed version is any version",
      filters: { compatible: false },
      instance: fabric,
      want: { minecraft: null, loader: null },
    },
    {
      name: "no instance uses the typed version even with the switch on",
      filters: { kind: "modpack", version: "1.12.2" },
      instance: null,
      want: { minecraft: "1.12.2", loader: null },
    },
  ];
  it.each(cases)("$name", ({ filters, instance, want }) => {
    expect(searchQuery({ ...base, ...filters }, instance)).toMatchObject(want);
  });

  it("pages by twenty and sends an empty category as none", () => {
    expect(searchQuery({ ...base, page: 3, category: "" }, null)).toMatchObject({
      offset: 60,
      limit: 20,
      category: null,
    });
    expect(searchQuery({ ...base, category: "421" }, null).category).toBe("421");
  });
});

describe("pageCount", () => {
  it.each([
    [0, 0],
    [20, 1],
    [21, 2],
    [25000, 500],
    [10001, 500],
  ])("%i results make %i pages", (total, pages) => {
    expect(pageCount(total)).toBe(pages);
  });
});

describe("failedAnswer", () => {
  it.each([
    ["all", "modrinth"],
    ["modrinth", "modrinth"],
    ["curseforge", "curseforge"],
  ] as const)("a failure with the filter %s is blamed on %s", (filter, provider) => {
    expect(failedAnswer(filter, "down")).toEqual({
      hits: [],
      total: 0,
      offset: 0,
      limit: 20,
      errors: [{ provider, kind: "error", message: "down" }],
    });
  });
});
