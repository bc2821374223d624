// The page's one way to the native core: commands (page → native, JSON in, JSON out) and events
// (native → page). Two transports: the WebKitGTK script-message handler of the desktop window and,
// for browser tests against the driver, HTTP + Server-Sent Events on loopback. See BRIDGE.md.

export type Args = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;

interface Envelope {
  ok: boolean;
  result?: unknown;
  error?: unknown;
}

export interface Transport {
  readonly name: string;
  invoke(cmd: string, args: Args): Promise<unknown>;
  assetUrl(path: string, version?: string): string;
}

const handlers = new Map<string, Set<EventHandler>>();
// Events that arrive while the page's listeners are still loading; null once they are delivered live.
let heldEvents: Array<[string, unknown]> | null = null;

// Delivers one native event to the page's listeners, in arrival order. True when a listener heard it now; false
// when none did, or when it is held for listeners still loading.
export function dispatchEvent(name: string, payload: unknown): boolean {
  if (heldEvents) {
    heldEvents.push([name, payload]);
    return false;
  }
  const set = handlers.get(name);
  if (!set || set.size === 0) return false;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`event ${name} handler failed`, err);
    }
  }
  return true;
}

export function listen(name: string, handler: EventHandler): () => void {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

// Keys whose value is undefined are left out; the rest travels as JSON.
export function cleanArgs(args: Args | undefined): Args {
  const out: Args = {};
  if (!args) return out;
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

function unwrap(reply: unknown): unknown {
  if (reply && typeof reply === "object" && "ok" in reply) {
    const env = reply as Envelope;
    if (env.ok) return env.result ?? null;
    throw env.error ?? "command failed";
  }
  throw `malformed bridge reply: ${JSON.stringify(reply)}`;
}

function textOf(err: unknown): string {
  if (err && typeof err === "object" && "message" in err) return String((err as { message: unknown }).message);
  return String(err);
}

// A backslash separates only in a Windows path (one without a slash); elsewhere it is part of a name ("a\\b").
function encodePath(path: string): string {
  const normal = path.includes("/") ? path : path.replace(/\\/g, "/");
  return normal
    .split("/")
    .map((seg) => encodeURIComponent(seg))
    .join("/")
    .replace(/^(?!\/)/, "/");
}

// A path given as its bytes in lowercase hexadecimal, each byte but '/' and the unreserved ones percent-encoded.
export function encodeBytesPath(hex: string): string {
  let out = "";
  for (let i = 0; i + 1 < hex.length; i += 2) {
    const byte = parseInt(hex.slice(i, i + 2), 16);
    const c = String.fromCharCode(byte);
    out += byte < 0x80 && /[A-Za-z0-9\-_.~/]/.test(c) ? c : `%${hex.slice(i, i + 2).toUpperCase()}`;
  }
  return out.replace(/^(?!\/)/, "/");
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown> | undefined;
}

function webkitHandler(): WebKitHandler | undefined {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: Record<string, WebKitHandler> } };
  return w.webkit?.messageHandlers?.kavro;
}

export function webkitTransport(handler: WebKitHandler): Transport {
  return {
    name: "webkit",
    async invoke(cmd, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage({ cmd, args });
      } catch (err) {
        // A rejection from the shell itself (no reply, unknown handler) is a bridge failure.
        throw textOf(err);
      }
      return unwrap(reply);
    },
    assetUrl(path, version) {
      return `asset://localhost${encodePath(path)}${version !== undefined ? `?v=${encodeURIComponent(version)}` : ""}`;
    },
  };
}

export function httpTransport(token: string, base = ""): Transport {
  let ready: Promise<void> = Promise.resolve();
  if (typeof EventSource !== "undefined") {
    const source = new EventSource(`${base}/bridge/events?token=${encodeURIComponent(token)}`);
    ready = new Promise<void>((resolve) => {
      source.addEventListener("open", () => resolve(), { once: true });
      source.addEventListener("error", () => resolve(), { once: true });
      // Never hold commands back for long if the stream is slow to open.
      setTimeout(resolve, 3000);
    });
    source.addEventListener("message", (ev) => {
      try {
        const msg = JSON.parse((ev as MessageEvent<string>).data) as { event: string; payload: unknown };
        dispatchEvent(msg.event, msg.payload);
      } catch (err) {
        console.error("bad bridge event", err);
      }
    });
  }
  return {
    name: "http",
    async invoke(cmd, args) {
      // Events sent after a command must not be missed: wait until the stream is open.
      await ready;
      let res: Response;
      try {
        res = await fetch(`${base}/bridge/invoke`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Kavro-Token": token },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (err) {
        throw `bridge unreachable: ${textOf(err)}`;
      }
      if (!res.ok) throw `bridge HTTP ${res.status}`;
      return unwrap(await res.json());
    },
    assetUrl(path, version) {
      const q = `token=${encodeURIComponent(token)}${version !== undefined ? `&v=${encodeURIComponent(version)}` : ""}`;
      return `${base}/asset${encodePath(path)}?${q}`;
    },
  };
}

const missingTransport: Transport = {
  name: "none",
  invoke: async () => {
    throw "The native bridge is not available.";
  },
  assetUrl: (path) => encodePath(path),
};

function detectTransport(): Transport {
  const handler = webkitHandler();
  if (handler) return webkitTransport(handler);
  const token = typeof location !== "undefined" ? new URLSearchParams(location.search).get("token") : null;
  if (token) return httpTransport(token);
  return missingTransport;
}

let transport: Transport | undefined;

function current(): Transport {
  return (transport ??= detectTransport());
}

// Tests replace the transport with an in-memory one.
export function setTransport(t: Transport): void {
  transport = t;
}

// Native → page entry point used by the WebKit shell: window.__kavroEvent(name, payload).
(globalThis as unknown as { __kavroEvent?: typeof dispatchEvent }).__kavroEvent = dispatchEvent;

const ahead = new Map<string, Promise<unknown>>();

// Sends `cmd` (no arguments) now, before the code that wants its reply has loaded; the next `invoke(cmd)` without
// arguments takes this reply (or its failure) instead of sending again. Native events are held from here until
// `releaseEvents`, so none is lost while the page's listeners load.
export function invokeAhead(cmd: string): void {
  heldEvents ??= [];
  const reply = current().invoke(cmd, {});
  // Nobody may be waiting yet: a failure is reported to whoever takes the reply.
  reply.catch(() => undefined);
  ahead.set(cmd, reply);
}

// Delivers the events held since `invokeAhead`, in arrival order, and every later one as it comes.
export function releaseEvents(): void {
  const held = heldEvents ?? [];
  heldEvents = null;
  for (const [name, payload] of held) dispatchEvent(name, payload);
}

export function invoke<T = unknown>(cmd: string, args?: Args): Promise<T> {
  const clean = cleanArgs(args);
  const early = ahead.get(cmd);
  if (early && Object.keys(clean).length === 0) {
    ahead.delete(cmd);
    return early as Promise<T>;
  }
  return current().invoke(cmd, clean) as Promise<T>;
}

// `pathBytes`: the path's bytes when an answer gave them (a path that is not UTF-8); the address then carries them.
export function assetUrl(path: string, version?: string, pathBytes?: string): string {
  const url = current().assetUrl(path, version);
  return pathBytes ? url.replace(encodePath(path), encodeBytesPath(pathBytes)) : url;
}

// ---- Shell operations (window, opener, dialogs). Distinct from the core's commands by prefix. ----

export const shell = {
  minimize: () => invoke("shell.window_minimize"),
  toggleMaximize: () => invoke("shell.window_toggle_maximize"),
  close: () => invoke("shell.window_close"),
  startDrag: () => invoke("shell.window_start_drag"),
  openUrl: (url: string) => invoke("shell.open_url", { url }),
  reveal: (paths: string[], pathsBytes?: string[]) =>
    invoke("shell.reveal", pathsBytes === undefined ? { paths } : { paths, paths_bytes: pathsBytes }),
  fileDialog: (options: {
    multiple?: boolean;
    directory?: boolean;
    filters?: Array<{ name: string; extensions: string[] }>;
  }) => invoke<string | string[] | null>("shell.file_dialog", options),
};

export interface DragDropPayload {
  type: "enter" | "over" | "leave" | "drop";
  paths?: string[];
}
