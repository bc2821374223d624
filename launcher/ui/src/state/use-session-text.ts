// Text a player typed into a search or filter box, kept for the life of the window: the box shows it again when
// the player comes back to it.

import { useState } from "preact/hooks";
import { usePage } from "./context";

// The box's text under `key` (one key per box and what it searches), and its setter.
export function useSessionText(key: string): [string, (text: string) => void] {
  const page = usePage();
  const [text, setText] = useState(() => page.typedText.get(key) ?? "");
  const [shown, setShown] = useState(key);
  // Another key (another instance's box) shows that one's text.
  if (shown !== key) {
    setShown(key);
    setText(page.typedText.get(key) ?? "");
  }
  return [
    text,
    (next: string) => {
      if (next === "") page.typedText.delete(key);
      else page.typedText.set(key, next);
      setText(next);
    },
  ];
}
