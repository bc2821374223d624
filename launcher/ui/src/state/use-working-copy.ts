// A form's working copy of a stored record. Every task end, game exit and account event reloads the record; what
// the player changed stays until they save or drop it, and only the fields they left follow the reload.

import { useEffect, useState } from "preact/hooks";

const same = (a: unknown, b: unknown): boolean => JSON.stringify(a) === JSON.stringify(b);

// The working copy once the stored record went from `base` to `next`: a field the player changed (`work` differs
// from `base` there) keeps the typed value, every other field takes `next`'s.
export function rebaseWork<T extends object>(base: T, work: T, next: T): T {
  const out = { ...next };
  for (const key of Object.keys(work) as Array<keyof T>) if (!same(work[key], base[key])) out[key] = work[key];
  return out;
}

export interface WorkingCopy<T> {
  // The stored record the working copy was last brought up to.
  base: T | null;
  work: T | null;
  dirty: boolean;
  setWork: (work: T) => void;
  // Both copies become `saved` (the stored record, to drop the changes).
  reset: (saved: T | null) => void;
  // A save of `sent` answered `stored`: what was sent is marked saved, and a change made while the save was on its
  // way stays unsaved.
  saved: (sent: T, stored: T) => void;
}

// The working copy of `saved`. A new `key` (another record) starts over from `saved`; a new `saved` for the same
// key is merged in by rebaseWork.
export function useWorkingCopy<T extends object>(saved: T | null, key = ""): WorkingCopy<T> {
  const [state, setState] = useState({ key, base: saved, work: saved });
  useEffect(() => {
    setState((s) => {
      if (s.base === saved && s.key === key) return s;
      if (s.key !== key || !s.base || !s.work || !saved) return { key, base: saved, work: saved };
      return { key, base: saved, work: rebaseWork(s.base, s.work, saved) };
    });
  }, [saved, key]);
  return {
    base: state.base,
    work: state.work,
    dirty: !!state.base && !!state.work && !same(state.base, state.work),
    setWork: (work) => setState((s) => ({ ...s, work })),
    reset: (next) => setState((s) => ({ ...s, base: next, work: next })),
    saved: (sent, stored) =>
      setState((s) => ({ ...s, base: stored, work: s.work ? rebaseWork(sent, s.work, stored) : stored })),
  };
}
