// The page's own right-click menu: clipboard actions in text fields, Copy for a selection, Refresh.

import { ClipboardPaste, Copy, RefreshCw, Scissors, TextSelect } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge/bridge";
import { useLayer } from "../components/layers";
import { usePage } from "../state/context";
import { clampMenu, fieldHasSelection, textFieldOf } from "./input";

type Entry =
  | { sep: true }
  | { sep?: false; label: string; icon: ComponentChildren; hint?: string; disabled?: boolean; action: () => void };

interface MenuState {
  x: number;
  y: number;
  entries: Entry[];
}

async function paste(field: HTMLInputElement | HTMLTextAreaElement): Promise<void> {
  let text: unknown;
  try {
    text = await invoke("clipboard_text");
  } catch {
    return;
  }
  if (typeof text !== "string" || text === "") return;
  field.focus();
  document.execCommand("insertText", false, text);
}

export function ContextMenu() {
  const page = usePage();
  const [menu, setMenu] = useState<MenuState | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      const field = textFieldOf(e.target);
      const entries: Entry[] = [];
      if (field) {
        field.focus();
        const sel = fieldHasSelection(field);
        entries.push(
          {
            label: "Cut",
            icon: <Scissors size={15} />,
            hint: "Ctrl+X",
            disabled: !sel,
            action: () => document.execCommand("cut"),
          },
          {
            label: "Copy",
            icon: <Copy size={15} />,
            hint: "Ctrl+C",
            disabled: !sel,
            action: () => document.execCommand("copy"),
          },
          { label: "Paste", icon: <ClipboardPaste size={15} />, hint: "Ctrl+V", action: () => void paste(field) },
          { label: "Select all", icon: <TextSelect size={15} />, hint: "Ctrl+A", action: () => field.select() },
          { sep: true },
        );
      } else if ((window.getSelection()?.toString() ?? "") !== "") {
        entries.push(
          { label: "Copy", icon: <Copy size={15} />, hint: "Ctrl+C", action: () => document.execCommand("copy") },
          { sep: true },
        );
      }
      entries.push({ label: "Refresh", icon: <RefreshCw size={15} />, action: () => void page.refresh() });
      setMenu({ x: e.clientX, y: e.clientY, entries });
    };
    const closeOutside = (e: Event) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      setMenu(null);
    };
    const close = () => setMenu(null);
    window.addEventListener("contextmenu", onContext);
    window.addEventListener("mousedown", closeOutside, true);
    window.addEventListener("wheel", closeOutside, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("contextmenu", onContext);
      window.removeEventListener("mousedown", closeOutside, true);
      window.removeEventListener("wheel", closeOutside, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }, [page]);

  useLayer(menu !== null, ref, { onEscape: () => setMenu(null) });

  // Once laid out, keep the menu inside the window.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !menu) return;
    const { left, top } = clampMenu(
      menu.x,
      menu.y,
      el.offsetWidth,
      el.offsetHeight,
      window.innerWidth,
      window.innerHeight,
    );
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
  }, [menu]);

  if (!menu) return null;
  return (
    <div class="context-menu" role="menu" ref={ref}>
      {menu.entries.map((entry, i) =>
        entry.sep ? (
          <div class="context-sep" key={i} role="separator" />
        ) : (
          <button
            type="button"
            key={i}
            role="menuitem"
            class="context-item"
            disabled={entry.disabled}
            // Keep the focus (and selection) in the text field.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              setMenu(null);
              entry.action();
            }}
          >
            {entry.icon}
            <span class="context-label">{entry.label}</span>
            {entry.hint ? <kbd>{entry.hint}</kbd> : null}
          </button>
        ),
      )}
    </div>
  );
}
