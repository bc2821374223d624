// Pure rules of the page state: task, game and bench bookkeeping, toasts, labels and errors.
// The signal store (store.ts) applies them; keeping them pure lets unit tests cover them directly.

import {
  ERROR_KINDS,
  type BenchEvent,
  type Bootstrap,
  type CrashReport,
  type ErrorKind,
  type ErrorPayload,
  type GameEvent,
  type Instance,
  type ProgressSnapshot,
  type TaskEvent,
} from "../bridge/types";

export interface ErrorObject extends ErrorPayload {}

export interface TaskEntry {
  id: string;
  kind: string;
  instance: string | null;
  progress: ProgressSnapshot | null;
  started: number;
}

export interface GameEntry {
  status: "launching" | "running" | "exited";
  pid?: number;
  readyMs?: number;
  exitCode?: number | null;
  crash?: CrashReport | null;
}

export type Tone = "error" | "success" | "info";

// What ends a progress toast: a task's end, the exit of an instance's game, or its game being up (ready or exited).
export type ToastEnd = { task: string } | { exit: string } | { ready: string };

export interface Toast {
  id: number;
  tone: Tone;
  title: string;
  detail?: string;
  error?: ErrorObject;
  endsWith?: ToastEnd;
}

export const TERMS_VERSION = "2026-10-31-2";
export const MAX_TOASTS = 4;
export const TOAST_MS = 4500;

const TASK_LABELS: Record<string, string> = {
  install: "Installing",
  launch: "Launching",
  benchmark: "Starting benchmark",
  autotune: "Auto-tuning",
  pack: "Installing modpack",
  "content:install": "Installing content",
  "content:update": "Updating content",
  "content:remove": "Removing content",
  "content:rollback": "Rolling back",
  "content:repair": "Repairing files",
  "content:recover": "Recovering installation",
  "content:import": "Importing files",
  "content:manual": "Importing manual download",
  "content:toggle": "Updating mod",
  "content:pin": "Updating mod",
  official: "Installing Kavro Client",
};

export function taskLabel(kind: string): string {
  if (Object.hasOwn(TASK_LABELS, kind)) return TASK_LABELS[kind] as string;
  const rest = kind.replace("content:", "");
  return rest.charAt(0).toUpperCase() + rest.slice(1);
}

export function normalizeError(err: unknown): ErrorObject {
  if (err && typeof err === "object" && "message" in err) {
    const e = err as Partial<ErrorPayload> & { message: unknown };
    return {
      kind: (ERROR_KINDS as readonly unknown[]).includes(e.kind) ? (e.kind as ErrorKind) : "unknown",
      message: String(e.message),
      code: e.code ?? null,
      auth_code: e.auth_code ?? null,
      path: e.path ?? null,
    };
  }
  return { kind: "unknown", message: String(err) };
}

// The toasts left once a task ends, an instance's game is ready, or it exits (which also ends what waited for ready).
export function endToasts(
  list: readonly Toast[],
  happened: { task: string } | { exit: string } | { ready: string },
): Toast[] {
  const ends = (end: ToastEnd | undefined): boolean =>
    !!end &&
    (("task" in happened && "task" in end && end.task === happened.task) ||
      ("exit" in happened && "exit" in end && end.exit === happened.exit) ||
      ("exit" in happened && "ready" in end && end.ready === happened.exit) ||
      ("ready" in happened && "ready" in end && end.ready === happened.ready));
  const left = list.filter((t) => !ends(t.endsWith));
  return left.length === list.length ? (list as Toast[]) : left;
}

// At most four toasts: the oldest go first, whatever their tone.
export function pushToast(list: readonly Toast[], toast: Toast): Toast[] {
  return [...list.slice(-(MAX_TOASTS - 1)), toast];
}

export function isDone(kind: string): boolean {
  return kind.endsWith(":done");
}

export function applyTaskProgress(
  tasks: ReadonlyMap<string, TaskEntry>,
  ev: TaskEvent,
  now: number,
): Map<string, TaskEntry> {
  const next = new Map(tasks);
  const prev = tasks.get(ev.id);
  next.set(ev.id, {
    id: ev.id,
    kind: ev.kind,
    instance: ev.instance,
    progress: ev.progress,
    started: prev ? prev.started : now,
  });
  return next;
}

export interface TaskDoneEffects {
  tasks: Map<string, TaskEntry>;
  toast: Omit<Toast, "id"> | null;
  exitedInstance: string | null;
}

export function applyTaskDone(tasks: ReadonlyMap<string, TaskEntry>, ev: TaskEvent): TaskDoneEffects {
  const next = new Map(tasks);
  next.delete(ev.id);
  const baseKind = ev.kind.slice(0, -":done".length);
  let toast: Omit<Toast, "id"> | null = null;
  if (ev.error && ev.error.kind !== "cancelled") {
    const error = normalizeError(ev.error);
    toast = { tone: "error", title: `${taskLabel(baseKind)} failed`, detail: error.message, error };
  }
  const gameKind = baseKind.startsWith("launch") || baseKind.startsWith("benchmark");
  const exitedInstance = ev.instance && gameKind && ev.error ? ev.instance : null;
  return { tasks: next, toast, exitedInstance };
}

export function applyGameEvent(games: ReadonlyMap<string, GameEntry>, ev: GameEvent): Map<string, GameEntry> | null {
  const body = ev.event;
  if (body.event === "log") return null;
  const next = new Map(games);
  if (body.event === "started") next.set(ev.instance, { status: "running", pid: body.pid });
  else if (body.event === "ready") {
    const prev = games.get(ev.instance) ?? { status: "launching" };
    next.set(ev.instance, { ...prev, status: "running", readyMs: body.millis });
  } else {
    const exited = body as { code?: number | null; crash?: CrashReport | null };
    next.set(ev.instance, { status: "exited", exitCode: exited.code ?? null, crash: exited.crash ?? null });
  }
  return next;
}

// The page's views: the rail's, and the legal view reached from Settings.
export const PAGE_IDS = [
  "home",
  "instances",
  "modpacks",
  "install",
  "discover",
  "mods",
  "performance",
  "settings",
  "logs",
  "legal",
] as const;
export type PageId = (typeof PAGE_IDS)[number];

export function isPageId(text: unknown): text is PageId {
  return (PAGE_IDS as readonly unknown[]).includes(text);
}

// Pages that keep showing when a crash exit arrives.
const CRASH_STAY_PAGES: ReadonlySet<PageId> = new Set(["logs", "instances", "performance"]);

export function pageAfterCrash(page: PageId | null): PageId {
  return page !== null && CRASH_STAY_PAGES.has(page) ? page : "home";
}

export function applyBench(
  bench: ReadonlyMap<string, string>,
  ev: BenchEvent,
): { bench: Map<string, string>; bump: boolean } {
  const next = new Map(bench);
  if (ev.phase === "exited") next.delete(ev.instance);
  else next.set(ev.instance, ev.phase);
  return { bench: next, bump: ev.phase === "saved" || ev.phase === "exited" };
}

export function addRunningGames(
  games: ReadonlyMap<string, GameEntry>,
  running: readonly string[],
): Map<string, GameEntry> {
  const next = new Map(games);
  for (const id of running) if (!next.has(id)) next.set(id, { status: "running" });
  return next;
}

export function selectedInstance(boot: Bootstrap | null): Instance | null {
  if (!boot) return null;
  const id = boot.settings.selected_instance;
  return boot.instances.find((i) => i.id === id) ?? boot.instances[0] ?? null;
}

export function taskFor(tasks: ReadonlyMap<string, TaskEntry>, instance: string): TaskEntry | undefined {
  for (const t of tasks.values()) if (t.instance === instance) return t;
  return undefined;
}

// The instances some task holds now: the core refuses another change to them until it ends.
export function busyInstanceIds(tasks: ReadonlyMap<string, TaskEntry>): ReadonlySet<string> {
  const ids = new Set<string>();
  for (const t of tasks.values()) if (t.instance) ids.add(t.instance);
  return ids;
}

// The tooltip of a button held back while a task of its instance runs.
export const BUSY_TITLE = "This instance is busy with another task. Try again when it has finished.";

export function busyTitle(busy: boolean): string | undefined {
  return busy ? BUSY_TITLE : undefined;
}

export function anyGameRunning(games: ReadonlyMap<string, GameEntry>): boolean {
  for (const g of games.values()) if (g.status === "running") return true;
  return false;
}

// The folder that "Open folder" shows for an error's path: the parent of a file, else the path.
export function folderOfErrorPath(path: string): string {
  const cut = Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/"));
  if (cut > 2 && /\.[A-Za-z0-9]+$/.test(path)) return path.slice(0, cut);
  return path;
}
