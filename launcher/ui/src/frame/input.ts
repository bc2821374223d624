// Window-wide input rules: the browser's own reload, find, zoom, navigation and drag behaviours
// are off, so the page behaves like a desktop program.

const ALWAYS = new Set(["f3", "f5", "f7", "f12", "browserback", "browserforward", "browserrefresh", "browsersearch"]);
const WITH_CTRL = new Set(["r", "f", "g", "p", "s", "u", "j", "h", "o", "n", "t", "w", "d", "l", "+", "-", "=", "0"]);
const WITH_CTRL_SHIFT = new Set(["i", "j", "c", "delete"]);

// Regions where Ctrl+A selects text (the log view, rendered markdown, legal documents, toasts, the
// sign-in code box).
export const SELECT_ALL_REGIONS = ".log-view, .markdown, .legal-doc, .toast, .code-box";

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function isSuppressedKey(e: KeyLike, editable: boolean, inSelectRegion: boolean): boolean {
  const k = e.key.toLowerCase();
  const ctrl = e.ctrlKey || e.metaKey;
  if (ALWAYS.has(k)) return true;
  if (e.altKey && (k === "arrowleft" || k === "arrowright" || k === "home")) return true;
  if (ctrl && (WITH_CTRL.has(k) || (e.shiftKey && WITH_CTRL_SHIFT.has(k)))) return true;
  if (ctrl && k === "a") return !(editable || inSelectRegion);
  return false;
}

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  return (target as HTMLElement).isContentEditable === true;
}

export function installInputRules(win: Window = window): void {
  const opts = { capture: true } as const;
  win.addEventListener(
    "keydown",
    (e) => {
      const focus = win.document.activeElement;
      const inRegion = !!focus && focus.closest(SELECT_ALL_REGIONS) !== null;
      if (isSuppressedKey(e, isEditable(e.target), inRegion)) e.preventDefault();
    },
    opts,
  );
  win.addEventListener(
    "wheel",
    (e) => {
      if (e.ctrlKey) e.preventDefault();
    },
    { capture: true, passive: false },
  );
  win.addEventListener(
    "mousedown",
    (e) => {
      if (e.button === 1) e.preventDefault();
    },
    opts,
  );
  win.addEventListener("auxclick", (e) => e.preventDefault(), opts);
  win.addEventListener(
    "mouseup",
    (e) => {
      if (e.button === 3 || e.button === 4) e.preventDefault();
    },
    opts,
  );
  win.addEventListener(
    "dragstart",
    (e) => {
      if (!isEditable(e.target)) e.preventDefault();
    },
    opts,
  );
  win.addEventListener(
    "click",
    (e) => {
      const target = e.target instanceof Element ? e.target : null;
      const link = target?.closest("a[href]");
      if (link && !(link.getAttribute("href") ?? "").startsWith("#")) e.preventDefault();
    },
    opts,
  );
}

const FIELD_TYPES = new Set(["text", "search", "url", "email", "number", "password"]);

// The text field a right-click lands in, when it can take clipboard actions.
export function textFieldOf(target: EventTarget | null): HTMLInputElement | HTMLTextAreaElement | null {
  if (!(target instanceof Element)) return null;
  const el = target.closest("input, textarea");
  if (!el) return null;
  if (el instanceof HTMLTextAreaElement) return el.readOnly || el.disabled ? null : el;
  const input = el as HTMLInputElement;
  const type = (input.getAttribute("type") ?? "").toLowerCase();
  if (type !== "" && !FIELD_TYPES.has(type)) return null;
  return input.readOnly || input.disabled ? null : input;
}

export function fieldHasSelection(field: HTMLInputElement | HTMLTextAreaElement): boolean {
  try {
    const { selectionStart, selectionEnd } = field;
    return selectionStart !== null && selectionEnd !== null && selectionEnd > selectionStart;
  } catch {
    return false;
  }
}

// Keeps a menu at least 6 pixels from every window edge.
export function clampMenu(
  x: number,
  y: number,
  w: number,
  h: number,
  winW: number,
  winH: number,
): { left: number; top: number } {
  return {
    left: Math.max(6, Math.min(x, winW - w - 6)),
    top: Math.max(6, Math.min(y, winH - h - 6)),
  };
}
