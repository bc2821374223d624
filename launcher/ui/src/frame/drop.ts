// What a file drop onto the window does, decided from the dropped paths alone.

export type DropPlan =
  | { kind: "none" }
  | { kind: "pack"; path: string }
  | { kind: "inspect"; path: string }
  | { kind: "import"; paths: string[] };

export function planDrop(paths: readonly string[]): DropPlan {
  const packs = paths.filter((p) => /\.(mrpack|zip)$/i.test(p));
  const mods = paths.filter((p) => /\.jar$/i.test(p));
  if (packs.length === 1 && mods.length === 0) {
    const path = packs[0] as string;
    return /\.mrpack$/i.test(path) ? { kind: "pack", path } : { kind: "inspect", path };
  }
  if (paths.length > 0) return { kind: "import", paths: [...paths] };
  return { kind: "none" };
}

export function dropOverlayText(selectedName: string | null | undefined): string {
  return `Drop .mrpack or CurseForge .zip to import a modpack · .jar to add to ${selectedName ?? "the selected instance"}`;
}
