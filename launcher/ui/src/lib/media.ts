// Screenshots by day, and where the viewer stands after a deletion.

export interface DayGroup<T> {
  date: string;
  items: Array<{ item: T; index: number }>;
}

export function dayText(unixSeconds: number, locale?: string): string {
  return new Date(unixSeconds * 1000).toLocaleDateString(locale, { weekday: "long", month: "long", day: "numeric" });
}

// Walks the list in its order: a screenshot joins the last group when it has the same date text, so one day
// split by another day's screenshot gives two groups. `index` is the place in the whole list.
export function dayGroups<T extends { modified: number }>(list: readonly T[], locale?: string): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  list.forEach((item, index) => {
    const date = dayText(item.modified, locale);
    const last = groups[groups.length - 1];
    if (last && last.date === date) last.items.push({ item, index });
    else groups.push({ date, items: [{ item, index }] });
  });
  return groups;
}

// The viewer after deleting one of `length` screenshots: closed when it was closed or the list had only that
// one, else the same place, at most the new last one.
export function viewerAfterDelete(open: number | null, length: number): number | null {
  if (open === null || length <= 1) return null;
  return Math.min(open, length - 2);
}
