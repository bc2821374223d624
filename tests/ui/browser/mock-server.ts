// A tiny stand-in for the driver's loopback mode: serves the built page under a strict CSP and
// speaks the bridge protocol of launcher/ui/BRIDGE.md with scripted command answers.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import type { AddressInfo } from "node:net";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class BridgeError {
  constructor(readonly payload: unknown) {}
}

// No 'unsafe-inline' anywhere: the page must need neither inline script nor style attributes. Images as the
// shell allows them (player heads included); an unknown command is refused in the core's words.
export const STRICT_CSP =
  "default-src 'self'; img-src 'self' data: https://mc-heads.net; style-src 'self'; script-src 'self'; font-src 'self'; connect-src 'self'";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

export interface MockServer {
  url: string;
  token: string;
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  handlers: Map<string, Handler>;
  emit(event: string, payload: unknown): void;
  close(): Promise<void>;
}

export async function startMockServer(distDir: string, token = "test-token-1234"): Promise<MockServer> {
  const calls: MockServer["calls"] = [];
  const handlers = new Map<string, Handler>();
  const streams = new Set<ServerResponse>();

  const readBody = (req: IncomingMessage) =>
    new Promise<string>((resolve) => {
      let data = "";
      req.on("data", (c) => (data += c));
      req.on("end", () => resolve(data));
    });

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/bridge/invoke" && req.method === "POST") {
      if (req.headers["x-kavro-token"] !== token) {
        res.writeHead(403).end();
        return;
      }
      const { cmd, args } = JSON.parse(await readBody(req)) as { cmd: string; args: Record<string, unknown> };
      calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      let reply: unknown;
      if (!handler)
        reply = cmd.startsWith("shell.")
          ? { ok: true, result: null }
          : { ok: false, error: `Command ${cmd} not found` };
      else {
        try {
          reply = { ok: true, result: (await handler(args)) ?? null };
        } catch (err) {
          reply = { ok: false, error: err instanceof BridgeError ? err.payload : String(err) };
        }
      }
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(reply));
      return;
    }
    if (url.pathname === "/bridge/events") {
      if (url.searchParams.get("token") !== token) {
        res.writeHead(403).end();
        return;
      }
      res.writeHead(200, {
        "Content-Type": "text/event-stream",
        "Cache-Control": "no-cache",
        Connection: "keep-alive",
      });
      res.write(": open\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
      return;
    }
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = normalize(join(distDir, path));
    if (!file.startsWith(distDir)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      const headers: Record<string, string> = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
      if (extname(file) === ".html") headers["Content-Security-Policy"] = STRICT_CSP;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/index.html?token=${token}`,
    token,
    calls,
    handlers,
    emit(event, payload) {
      const line = `data: ${JSON.stringify({ event, payload })}\n\n`;
      for (const s of streams) s.write(line);
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of streams) s.end();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
