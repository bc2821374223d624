import { afterEach, describe, expect, it, vi } from "vitest";
import {
  assetUrl,
  cleanArgs,
  dispatchEvent,
  httpTransport,
  invoke,
  invokeAhead,
  listen,
  releaseEvents,
  setTransport,
  webkitTransport,
  type Args,
} from "@ui/bridge/bridge";
import { revealPath } from "@ui/state/commands";

describe("webkit transport", () => {
  const t = (reply: (m: unknown) => Promise<unknown>) => webkitTransport({ postMessage: reply });

  it("sends {cmd,args} and unwraps the reply envelope", async () => {
    const post = vi.fn(async () => ({ ok: true, result: { version: "1.0.0" } }));
    await expect(t(post).invoke("bootstrap", {})).resolves.toEqual({ version: "1.0.0" });
    expect(post).toHaveBeenCalledWith({ cmd: "bootstrap", args: {} });
    await expect(t(async () => ({ ok: true })).invoke("task_cancel", { id: "x" })).resolves.toBeNull();
  });

  it("rejects with the core's ErrorPayload, or with text for a failure of the bridge itself", async () => {
    const payload = { kind: "invalid", message: "instance x does not exist", code: null, auth_code: null, path: null };
    await expect(t(async () => ({ ok: false, error: payload })).invoke("instance_paths", { id: "x" })).rejects.toEqual(
      payload,
    );
    await expect(t(async () => ({ ok: false, error: "unknown command: nope" })).invoke("nope", {})).rejects.toBe(
      "unknown command: nope",
    );
    await expect(t(async () => Promise.reject(new Error("handler gone"))).invoke("x", {})).rejects.toBe("handler gone");
    await expect(t(async () => 42).invoke("x", {})).rejects.toMatch(/malformed bridge reply/);
  });

  it("builds asset addresses with each path segment encoded", () => {
    const tr = t(async () => null);
    expect(tr.assetUrl("/home/p/Vider Uzurav/instances/a#1/icon.png", "17")).toBe(
      "asset://localhost/home/p/Vider%20Uzurav/instances/a%231/icon.png?v=17",
    );
    expect(tr.assetUrl("C:\\Users\\p\\x.png")).toBe("asset://localhost/C%3A/Users/p/x.png");
    // A folder made by hand as "a\\b" is its own folder, not "b" inside "a".
    expect(tr.assetUrl("/home/p/instances/a\\b/icon.png")).toBe("asset://localhost/home/p/instances/a%5Cb/icon.png");
  });
});

describe("asset addresses of paths that are not UTF-8", () => {
  it("carry the path's bytes, each byte not plain ASCII percent-encoded", () => {
    setTransport(webkitTransport({ postMessage: async () => null }));
    // "/h/i/caf\xE9 x/s.png" as the core lists it: its text shows U+FFFD, its bytes go beside it.
    const bytes = "2f682f692f636166e920782f732e706e67";
    expect(assetUrl("/h/i/caf\ufffd x/s.png", "2", bytes)).toBe("asset://localhost/h/i/caf%E9%20x/s.png?v=2");
    expect(assetUrl("/h/i/a b.png", "2")).toBe("asset://localhost/h/i/a%20b.png?v=2");
  });
});

describe("http transport", () => {
  it("posts with the token header and passes failures through", async () => {
    const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
      const body = JSON.parse(init.body as string);
      if (body.cmd === "boom") return new Response(JSON.stringify({ ok: false, error: { kind: "io", message: "m" } }));
      if (body.cmd === "denied") return new Response("", { status: 403 });
      return new Response(JSON.stringify({ ok: true, result: body.args }));
    });
    vi.stubGlobal("fetch", fetchMock);
    try {
      const tr = httpTransport("tok en", "http://127.0.0.1:9");
      await expect(tr.invoke("echo", { a: 1 })).resolves.toEqual({ a: 1 });
      const [url, init] = fetchMock.mock.calls[0]!;
      expect(url).toBe("http://127.0.0.1:9/bridge/invoke");
      expect((init.headers as Record<string, string>)["X-Kavro-Token"]).toBe("tok en");
      await expect(tr.invoke("boom", {})).rejects.toEqual({ kind: "io", message: "m" });
      await expect(tr.invoke("denied", {})).rejects.toBe("bridge HTTP 403");
      expect(tr.assetUrl("/h/i/a b.png", "3")).toBe("http://127.0.0.1:9/asset/h/i/a%20b.png?token=tok%20en&v=3");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

it("drops undefined arguments and delivers events to listeners in order until they stop", () => {
  expect(cleanArgs({ id: "a", enabled: undefined, pinned: false, server: null })).toEqual({
    id: "a",
    pinned: false,
    server: null,
  });
  const seen: unknown[] = [];
  const stop = listen("task", (p) => seen.push(p));
  (globalThis as unknown as { __kavroEvent: typeof dispatchEvent }).__kavroEvent("task", 1);
  dispatchEvent("task", 2);
  dispatchEvent("game", 3);
  stop();
  dispatchEvent("task", 4);
  expect(seen).toEqual([1, 2]);
});

it.each([
  { what: "a listener hears it", listening: true, held: false, heard: true },
  { what: "no listener is there", listening: false, held: false, heard: false },
  { what: "it is held for listeners still loading", listening: true, held: true, heard: false },
])("an event is reported as heard only when $what", ({ listening, held, heard }) => {
  const stop = listening ? listen("window_close_requested", () => undefined) : () => undefined;
  if (held) {
    setTransport({ name: "test", invoke: async () => null, assetUrl: (p) => p });
    invokeAhead("held_probe");
  }
  expect(dispatchEvent("window_close_requested", null)).toBe(heard);
  if (held) releaseEvents();
  stop();
});

describe("a command sent ahead of the page", () => {
  // An in-memory transport whose replies the test settles by hand, one per call, in call order.
  function manual() {
    const calls: Array<{ cmd: string; args: Args }> = [];
    const settle: Array<(r: { ok: true; value: unknown } | { ok: false; error: unknown }) => void> = [];
    setTransport({
      name: "test",
      invoke: (cmd, args) => {
        calls.push({ cmd, args });
        return new Promise((resolve, reject) => settle.push((r) => (r.ok ? resolve(r.value) : reject(r.error))));
      },
      assetUrl: (p) => p,
    });
    return { calls, settle };
  }

  afterEach(() => releaseEvents());

  it("goes out at once, and only the next plain call of it takes the reply", async () => {
    const { calls, settle } = manual();
    invokeAhead("bootstrap");
    expect(calls).toEqual([{ cmd: "bootstrap", args: {} }]);
    // A call with arguments is a different request and sends its own.
    const other = invoke("bootstrap", { fresh: true });
    const first = invoke("bootstrap", { ignored: undefined });
    const second = invoke("bootstrap");
    expect(calls.map((c) => c.args)).toEqual([{}, { fresh: true }, {}]);
    settle[0]!({ ok: true, value: "early" });
    settle[1]!({ ok: true, value: "other" });
    settle[2]!({ ok: true, value: "later" });
    await expect(first).resolves.toBe("early");
    await expect(other).resolves.toBe("other");
    await expect(second).resolves.toBe("later");
  });

  it("hands a failure to whoever takes the reply, and a retry sends again", async () => {
    const { calls, settle } = manual();
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      invokeAhead("bootstrap");
      settle[0]!({ ok: false, error: { kind: "io", message: "disk gone" } });
      // The failure settles before anyone asks for it: it must not surface as unhandled.
      await new Promise((resolve) => setImmediate(resolve));
      await expect(invoke("bootstrap")).rejects.toEqual({ kind: "io", message: "disk gone" });
      const retry = invoke("bootstrap");
      expect(calls).toHaveLength(2);
      settle[1]!({ ok: true, value: "ok" });
      await expect(retry).resolves.toBe("ok");
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it("holds the events that come before the page listens, then delivers them in order and later ones live", () => {
    manual();
    invokeAhead("bootstrap");
    dispatchEvent("task", 1);
    dispatchEvent("game", 2);
    dispatchEvent("task", 3);
    const seen: Array<[string, unknown]> = [];
    const stops = ["task", "game"].map((name) => listen(name, (p) => seen.push([name, p])));
    expect(seen).toEqual([]);
    releaseEvents();
    expect(seen).toEqual([
      ["task", 1],
      ["game", 2],
      ["task", 3],
    ]);
    dispatchEvent("game", 4);
    expect(seen).toHaveLength(4);
    // Releasing again changes nothing.
    releaseEvents();
    expect(seen).toHaveLength(4);
    for (const stop of stops) stop();
  });
});

describe("showing a file in its folder", () => {
  it("sends a path that is not text with its bytes, and any other path as text alone", async () => {
    const calls: Array<{ cmd: string; args: Args }> = [];
    setTransport({
      name: "test",
      invoke: async (cmd, args) => {
        calls.push({ cmd, args });
        return null;
      },
      assetUrl: (p) => p,
    });
    await revealPath("/h/saves/World");
    await revealPath("/h/caf\ufffd/World", "2f682f636166ff2f576f726c64");
    expect(calls).toEqual([
      { cmd: "shell.reveal", args: { paths: ["/h/saves/World"] } },
      { cmd: "shell.reveal", args: { paths: ["/h/caf\ufffd/World"], paths_bytes: ["2f682f636166ff2f576f726c64"] } },
    ]);
  });
});
