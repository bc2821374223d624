// Log lines: their colour, the filter, the live tail, and the blocks the log box draws.

export type LineKind = "error" | "warn" | "own" | "plain";

// First match wins: a warning that carries an exception is an error line.
export function lineKind(line: string): LineKind {
  if (line.includes("/ERROR]") || line.includes("/FATAL]") || line.includes("Exception") || line.includes("Caused by"))
    return "error";
  if (line.includes("/WARN]")) return "warn";
  if (line.includes("(Kavro)") || line.includes("KAVRO_")) return "own";
  return "plain";
}

export const LIVE_LINES = 5000;

// New live lines go at the end; only the newest LIVE_LINES stay.
export function appendLive(lines: readonly string[], more: readonly string[], cap = LIVE_LINES): string[] {
  const all = [...lines, ...more];
  return all.length > cap ? all.slice(-cap) : all;
}

// The snapshot of a running game's output merged with the live lines that arrived while it was on its way. Those
// lines were sent either before the snapshot was taken (then they end it) or after (then they follow it): keep
// what lies past the longest overlap of the snapshot's end with their start.
export function mergeSnapshot(snapshot: readonly string[], arrived: readonly string[], cap = LIVE_LINES): string[] {
  for (let k = Math.min(snapshot.length, arrived.length); k > 0; k--) {
    let same = true;
    for (let i = 0; i < k && same; i++) same = snapshot[snapshot.length - k + i] === arrived[i];
    if (same) return appendLive(snapshot, arrived.slice(k), cap);
  }
  return appendLive(snapshot, arrived, cap);
}

// A file's text as lines: nothing for an empty text, one line per line feed otherwise.
export function splitLog(text: string): string[] {
  return text === "" ? [] : text.split("\n");
}

// A filter over one list of lines. Lower-casing every line on every keystroke is the costly part of filtering
// a long log, so it happens once per list.
export function lineFilter(lines: readonly string[]): (filter: string) => readonly string[] {
  let lower: string[] | null = null;
  return (filter) => {
    if (filter === "") return lines;
    lower ??= lines.map((l) => l.toLowerCase());
    const needle = filter.toLowerCase();
    const out: string[] = [];
    for (let i = 0; i < lower.length; i++) if ((lower[i] as string).includes(needle)) out.push(lines[i] as string);
    return out;
  };
}

export function filterLines(lines: readonly string[], filter: string): readonly string[] {
  return lineFilter(lines)(filter);
}

// Following stays on while the box's end is less than 40 pixels away.
export function nearEnd(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < 40;
}

// The log box draws lines in blocks and only the blocks near the visible part; the rest are spacers whose
// height is measured once drawn, else estimated from the lines measured so far.
export const BLOCK_LINES = 50;

export interface BlockLayout {
  first: number; // first block drawn
  last: number; // last block drawn (inclusive); last < first when there is nothing
  before: number; // height of the blocks above the first drawn one
  after: number; // height of the blocks below the last drawn one
  total: number;
}

export function blockCount(lineCount: number): number {
  return Math.ceil(lineCount / BLOCK_LINES);
}

export function linesInBlock(lineCount: number, block: number): number {
  return Math.min(BLOCK_LINES, lineCount - block * BLOCK_LINES);
}

// `scrollTop` null means the view sits at the end (following), wherever the box was scrolled before.
export function blockLayout(
  lineCount: number,
  heights: ReadonlyArray<number | undefined>,
  perLine: number,
  scrollTop: number | null,
  viewport: number,
  overscan: number,
): BlockLayout {
  const blocks = blockCount(lineCount);
  const heightOf = (b: number) => heights[b] ?? linesInBlock(lineCount, b) * perLine;
  if (scrollTop === null) {
    let total = 0;
    for (let b = 0; b < blocks; b++) total += heightOf(b);
    scrollTop = Math.max(0, total - viewport);
  }
  const top = Math.max(0, scrollTop - overscan);
  const bottom = scrollTop + viewport + overscan;
  let y = 0;
  let first = -1;
  let last = -2;
  let before = 0;
  for (let b = 0; b < blocks; b++) {
    const h = heightOf(b);
    if (first < 0 && y + h > top) {
      first = b;
      before = y;
    }
    if (first >= 0 && y < bottom) last = b;
    y += h;
  }
  if (first < 0 && blocks > 0) {
    // Scrolled past the end (the list just got shorter): draw the last block.
    first = blocks - 1;
    last = blocks - 1;
    before = y - heightOf(first);
  }
  let after = 0;
  for (let b = Math.max(last + 1, 0); b < blocks; b++) after += heightOf(b);
  return { first, last, before, after, total: y };
}
