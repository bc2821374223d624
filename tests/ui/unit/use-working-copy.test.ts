import { describe, expect, it } from "vitest";
import { rebaseWork } from "@ui/state/use-working-copy";

interface Form {
  id: string;
  args: string[];
  memory: number | null;
}

describe("a reload under a working copy", () => {
  const base: Form = { id: "", args: [], memory: null };
  it.each([
    {
      what: "takes every field the player left",
      work: base,
      next: { id: "env-id", args: ["-Xss2M"], memory: 4096 },
      want: { id: "env-id", args: ["-Xss2M"], memory: 4096 },
    },
    {
      what: "keeps a typed field and takes the others",
      work: { ...base, id: "typed" },
      next: { id: "", args: [], memory: 4096 },
      want: { id: "typed", args: [], memory: 4096 },
    },
    {
      what: "keeps a typed field that the reload changed too",
      work: { ...base, args: ["-Dtyped=1"] },
      next: { ...base, args: ["-Dstored=1"] },
      want: { ...base, args: ["-Dtyped=1"] },
    },
    {
      what: "takes a field typed back to its stored value",
      work: { id: "", args: [], memory: null },
      next: { ...base, memory: 2048 },
      want: { ...base, memory: 2048 },
    },
  ])("$what", ({ work, next, want }) => {
    expect(rebaseWork<Form>(base, work, next)).toEqual(want);
  });

  it("keeps a field cleared by the player against a stored value", () => {
    const stored: Form = { id: "old", args: [], memory: null };
    expect(rebaseWork<Form>(stored, { ...stored, id: "" }, { ...stored, id: "new", memory: 1024 })).toEqual({
      id: "",
      args: [],
      memory: 1024,
    });
  });
});
