// Outside addresses the page builds itself; the shell's image policy lists the same hosts.
export const AVATAR_BASE = "https://mc-heads.net";

export function avatarUrl(uuid: string, size: number): string {
  return `${AVATAR_BASE}/avatar/${encodeURIComponent(uuid)}/${size}`;
}

// The catalogues' web sites, named in texts and opened in the system browser.
export const MODRINTH_SITE = "https://modrinth.com";
export const CURSEFORGE_SITE = "https://www.curseforge.com";
