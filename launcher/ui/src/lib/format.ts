// Text formatters shared by every view: sizes, counts, dates and relative times.

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(0)} KB`;
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1073741824).toFixed(2)} GB`;
}

export function formatCount(count: number): string {
  if (count >= 1e9) return `${(count / 1e9).toFixed(1)}B`;
  if (count >= 1e6) return `${(count / 1e6).toFixed(1)}M`;
  if (count >= 1000) return `${(count / 1000).toFixed(1)}K`;
  return `${count}`;
}

export function formatDateTime(unixSeconds: number, locale?: string): string {
  return new Date(unixSeconds * 1000).toLocaleString(locale, {
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
}

export function formatAgo(unixSeconds: number | null | undefined, nowMs: number = Date.now()): string {
  if (!unixSeconds) return "never";
  const d = Math.floor(nowMs / 1000 - unixSeconds);
  if (d < 60) return "just now";
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  return `${Math.floor(d / 86400)}d ago`;
}

export function isLegacyMinecraft(version: string): boolean {
  const m = /^1\.(\d+)/.exec(version);
  return m !== null && Number(m[1]) < 14;
}

const LOADER_NAMES: Record<string, string> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  quilt: "Quilt",
  forge: "Forge",
  neoforge: "NeoForge",
};

export function loaderLabel(loader: string | null | undefined): string {
  return (loader && Object.hasOwn(LOADER_NAMES, loader) ? LOADER_NAMES[loader] : undefined) ?? "";
}

const PROVIDER_NAMES: Record<string, string> = {
  modrinth: "Modrinth",
  curseforge: "CurseForge",
  local: "Local",
  kavro: "Kavro",
};

export function providerLabel(provider: string | null | undefined): string {
  return (provider && Object.hasOwn(PROVIDER_NAMES, provider) ? PROVIDER_NAMES[provider] : undefined) ?? "";
}

export interface ProgressLike {
  stage?: string;
  message?: string;
  done_bytes?: number;
  total_bytes?: number;
  done_items?: number;
  total_items?: number;
}

export function progressFraction(p: ProgressLike | null | undefined): number {
  if (!p) return 0;
  if ((p.total_bytes ?? 0) > 0) return (p.done_bytes ?? 0) / (p.total_bytes as number);
  if ((p.total_items ?? 0) > 0) return (p.done_items ?? 0) / (p.total_items as number);
  return 0;
}

export function progressPercent(p: ProgressLike | null | undefined): number {
  const pct = Math.round(progressFraction(p) * 100);
  return Math.min(100, Math.max(0, Number.isFinite(pct) ? pct : 0));
}

export function progressMessage(p: ProgressLike): string {
  return p.message || p.stage || "Working";
}

export function progressCounts(p: ProgressLike): string {
  let out = "";
  if ((p.total_items ?? 0) > 0) out = `${p.done_items ?? 0}/${p.total_items}`;
  if ((p.total_bytes ?? 0) > 0) {
    const bytes = `${formatSize(p.done_bytes ?? 0)} / ${formatSize(p.total_bytes as number)}`;
    out = out ? `${out} · ${bytes}` : bytes;
  }
  return out;
}
