import { describe, expect, it, vi } from "vitest";
import { cleanArgs, dispatchEvent, httpTransport, listen, webkitTransport } from "@ui/bridge/bridge";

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
