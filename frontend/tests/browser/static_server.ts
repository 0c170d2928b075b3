// A small loopback server for the browser tests: the built pages from a
// folder, plus whatever the test answers under /api/workspace/.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import type { AddressInfo } from "node:net";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export interface ApiCall {
  method: string;
  path: string;
  local: string | undefined;
  body: unknown;
}

export type ApiHandler = (call: ApiCall) => { status: number; body: unknown };

export interface TestServer {
  origin: string;
  calls: ApiCall[];
  close: () => Promise<void>;
}

async function readBody(request: IncomingMessage): Promise<unknown> {
  const parts: Buffer[] = [];
  for await (const part of request) parts.push(part as Buffer);
  const text = Buffer.concat(parts).toString("utf8");
  return text === "" ? undefined : JSON.parse(text);
}

export async function startTestServer(folder: string, api: ApiHandler, extraPages: Record<string, string> = {}): Promise<TestServer> {
  const calls: ApiCall[] = [];
  const handle = async (request: IncomingMessage, response: ServerResponse) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname.startsWith("/api/workspace/")) {
      const call: ApiCall = {
        method: request.method ?? "",
        path: url.pathname.slice("/api/workspace/".length) + url.search,
        local: request.headers["x-tesmora-local"] as string | undefined,
        body: await readBody(request),
      };
      calls.push(call);
      const answer = api(call);
      response.writeHead(answer.status, { "Content-Type": "application/json" });
      response.end(JSON.stringify(answer.body));
      return;
    }
    if (extraPages[url.pathname] !== undefined) {
      response.writeHead(200, { "Content-Type": TYPES[".html"] });
      response.end(extraPages[url.pathname]);
      return;
    }
    const file = normalize(join(folder, decodeURIComponent(url.pathname)));
    if (!file.startsWith(folder + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const bytes = await readFile(file);
      response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
      response.end(bytes);
    } catch {
      response.writeHead(404).end();
    }
  };
  const server: Server = createServer((request, response) => {
    handle(request, response).catch(() => response.writeHead(500).end());
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    calls,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
