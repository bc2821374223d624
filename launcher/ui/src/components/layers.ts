// Layers above the page (dialogs, menus, the terms gate): one Escape closes only the topmost, and a modal layer
// keeps the keyboard focus inside itself while it is open and gives it back when it closes.

import { useLayoutEffect, useRef } from "preact/hooks";

export interface LayerOptions {
  // Called for Escape while this is the top layer; a layer without it ignores Escape (the terms gate).
  onEscape?: () => void;
  // A modal layer holds the focus; a menu does not.
  modal?: boolean;
  // Stays above every other layer, whenever it opened (the terms gate).
  topmost?: boolean;
}

interface Layer {
  element: () => HTMLElement | null;
  options: { current: LayerOptions };
  order: number;
}

const layers: Layer[] = [];
let opened = 0;
let listening = false;

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function rank(l: Layer): number {
  return (l.options.current.topmost ? 1e9 : 0) + l.order;
}

function top(filter: (l: Layer) => boolean = () => true): Layer | undefined {
  let best: Layer | undefined;
  for (const l of layers) if (filter(l) && (!best || rank(l) > rank(best))) best = l;
  return best;
}

const topModal = () => top((l) => l.options.current.modal === true);

export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.closest("[inert]") && el.getClientRects().length > 0,
  );
}

function onKeyDown(e: KeyboardEvent) {
  if (e.key === "Escape") {
    const layer = top();
    if (!layer) return;
    // The top layer owns Escape: nothing under it hears the key.
    e.stopImmediatePropagation();
    e.preventDefault();
    layer.options.current.onEscape?.();
    return;
  }
  if (e.key !== "Tab") return;
  const root = topModal()?.element();
  if (!root) return;
  const list = focusables(root);
  if (list.length === 0) {
    e.preventDefault();
    root.focus();
    return;
  }
  const first = list[0] as HTMLElement;
  const last = list[list.length - 1] as HTMLElement;
  const active = document.activeElement;
  const inside = active instanceof Node && root.contains(active);
  if (e.shiftKey && (!inside || active === first || active === root)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}

// What last held the focus: a button that starts a task is disabled, and so loses the focus, before the dialog
// it leads to opens; that button is still where the focus goes back.
let lastFocused: HTMLElement | null = null;

// Focus that lands outside the top modal (a click through, a script) is brought back into it.
function onFocusIn(e: FocusEvent) {
  if (e.target instanceof HTMLElement) lastFocused = e.target;
  const root = topModal()?.element();
  if (!root || !(e.target instanceof Node) || root.contains(e.target)) return;
  // A menu above the modal (the context menu) may hold the focus.
  const above = layers.some((l) => l.element()?.contains(e.target as Node));
  if (above) return;
  root.focus();
}

function listen() {
  if (listening) return;
  listening = true;
  // Capture phase, so a layer's Escape is handled before any handler of the page under it.
  window.addEventListener("keydown", onKeyDown, true);
  document.addEventListener("focusin", onFocusIn);
}

if (typeof window !== "undefined") listen();

// Registers `ref`'s element as a layer while `open` holds. A modal layer takes the focus when it opens (unless
// something inside already has it) and returns it, on close, to what had it before.
export function useLayer(open: boolean, ref: { current: HTMLElement | null }, options: LayerOptions): void {
  const current = useRef(options);
  current.current = options;
  useLayoutEffect(() => {
    if (!open) return;
    const layer: Layer = { element: () => ref.current, options: current, order: ++opened };
    layers.push(layer);
    const active = document.activeElement as HTMLElement | null;
    const before = active && active !== document.body ? active : lastFocused;
    const root = ref.current;
    if (current.current.modal && root && !root.contains(document.activeElement)) {
      if (!root.hasAttribute("tabindex")) root.setAttribute("tabindex", "-1");
      // Above another modal, the focus goes to this one only when it is the top.
      if (topModal() === layer) root.focus({ preventScroll: true });
    }
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      if (!current.current.modal) return;
      const active = document.activeElement;
      const lost = !active || active === document.body || (root?.contains(active) ?? false) || !active.isConnected;
      if (!lost) return;
      if (before?.isConnected && before !== document.body) before.focus({ preventScroll: true });
      if (document.activeElement !== before) topModal()?.element()?.focus({ preventScroll: true });
    };
  }, [open, ref]);
}

// True while any layer is open (for tests and for views that must stay quiet under a layer).
export function layerCount(): number {
  return layers.length;
}
