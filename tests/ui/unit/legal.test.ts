// The Legal Notices name every mod of the built-in performance stacks with its authors and licence.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { LEGAL_DOCUMENTS, STACK_MOD_NOTICES, stackModLine } from "@ui/lib/legal";

// The mods of the manifests compiled into the core, read from their source.
function builtinStackMods(): Array<{ title: string; license: string }> {
  const source = readFileSync(
    fileURLToPath(new URL("../../../core/content/perf_builtin.cpp", import.meta.url)),
    "utf8",
  );
  const texts = [...source.matchAll(/R"json\(([\s\S]*?)\)json"/g)].map((m) => m[1] as string);
  expect(texts.length).toBe(2);
  return texts.flatMap((text) => (JSON.parse(text) as { mods: Array<{ title: string; license: string }> }).mods);
}

describe("legal notices", () => {
  it("name each built-in stack mod once, with authors or a pointer to them and a licence", () => {
    const mods = builtinStackMods();
    expect(STACK_MOD_NOTICES.map((m) => m.title).sort()).toEqual(mods.map((m) => m.title).sort());
    const notices = LEGAL_DOCUMENTS.find((d) => d.id === "notices")!;
    const section = notices.sections.find((s) => s.heading === "Mods downloaded at install time")!;
    for (const mod of STACK_MOD_NOTICES) {
      expect(section.body).toContain(stackModLine(mod));
      expect(mod.licence).not.toBe("");
    }
  });

  it("state the licence the manifest records, and say so where it records none", () => {
    const byTitle = new Map(STACK_MOD_NOTICES.map((m) => [m.title, m.licence]));
    for (const mod of builtinStackMods()) {
      const shown = byTitle.get(mod.title);
      if (mod.license === "NOASSERTION") expect(shown, mod.title).toBe("not stated in the catalogue data");
      else expect(shown, mod.title).not.toBe("not stated in the catalogue data");
    }
  });

  it.each([
    [{ title: "A", authors: ["x"], licence: "MIT licence" }, "A by x: MIT licence."],
    [{ title: "A", authors: ["x", "y", "z"], licence: "MIT licence" }, "A by x, y and z: MIT licence."],
    [
      { title: "A", authors: null, licence: "MIT licence" },
      "A by the authors named on its Modrinth page: MIT licence.",
    ],
  ])("write one line per mod: %j", (mod, line) => {
    expect(stackModLine(mod)).toBe(line);
  });
});
