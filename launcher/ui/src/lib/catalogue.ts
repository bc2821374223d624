// Pure rules of the catalogue browser: the query it sends, its page count and the answer a failure becomes.

import type { Instance, SearchAnswer, SearchQuery } from "../bridge/types";

export const PAGE_SIZE = 20;
export const MAX_PAGES = 500;
export const TYPING_DELAY_MS = 250;

export type ProviderFilter = "all" | "modrinth" | "curseforge";

export interface BrowserFilters {
  kind: string;
  text: string;
  sort: string;
  category: string;
  compatible: boolean;
  version: string;
  page: number;
}

export function searchQuery(f: BrowserFilters, instance: Instance | null): SearchQuery {
  const matchInstance = f.compatible && instance !== null;
  const loaderKinds = f.kind === "mod" || f.kind === "modpack";
  return {
    query: f.text,
    kind: f.kind,
    minecraft: matchInstance ? instance.minecraft : f.version === "" ? null : f.version,
    loader: matchInstance && loaderKinds ? instance.loader : null,
    category: f.category === "" ? null : f.category,
    sort: f.sort,
    offset: PAGE_SIZE * f.page,
    limit: PAGE_SIZE,
  };
}

export function pageCount(total: number): number {
  return Math.min(MAX_PAGES, Math.ceil(total / PAGE_SIZE));
}

// The catalogue a failure is blamed on: the one filtered to, else Modrinth.
export function failedAnswer(filter: ProviderFilter, message: string): SearchAnswer {
  return {
    hits: [],
    total: 0,
    offset: 0,
    limit: PAGE_SIZE,
    errors: [{ provider: filter === "curseforge" ? "curseforge" : "modrinth", kind: "error", message }],
  };
}

export const KIND_NOUNS: Record<string, string> = {
  modpack: "modpacks",
  mod: "mods",
  resourcepack: "resource packs",
  shaderpack: "shaders",
};

export const SORTS: ReadonlyArray<{ value: string; label: string }> = [
  { value: "relevance", label: "Relevance" },
  { value: "downloads", label: "Downloads" },
  { value: "updated", label: "Recently updated" },
  { value: "newest", label: "Newest" },
  { value: "follows", label: "Popular" },
];
