// The page's one way to ask the core for what a view shows: the request runs whenever its inputs change, and only
// the answer to the newest request (while the view is still shown) is kept; an older, slower one is dropped.

import { useEffect, useRef } from "preact/hooks";

// Runs `request` after each render whose `deps` changed. Its answer goes to `onAnswer`, a failure to `onFailure`
// (nothing without one), in both cases only while no later run started and the component is mounted. A request
// that returns null sends nothing this time.
export function useCommand<T>(
  request: () => Promise<T> | null,
  deps: readonly unknown[],
  onAnswer: (answer: T) => void,
  onFailure?: (err: unknown) => void,
): void {
  const latest = useRef({ request, onAnswer, onFailure });
  latest.current = { request, onAnswer, onFailure };
  useEffect(() => {
    const pending = latest.current.request();
    if (!pending) return undefined;
    let live = true;
    pending.then(
      (answer) => {
        if (live) latest.current.onAnswer(answer);
      },
      (err: unknown) => {
        if (live) latest.current.onFailure?.(err);
      },
    );
    return () => {
      live = false;
    };
    // The caller's deps stand for what `request` reads, as for an effect of its own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}
