// A fake of the local model engine on 127.0.0.1 for the browser tests: it
// answers the engine operations the native client sends (version, tags,
// show, embed, generate, chat, and pull as a stream of JSON lines). A pull stops
// after its first progress line until the test releases it, so the page can
// be seen showing that progress.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface EngineModel {
  name: string;
  capabilities: string[];
}

export interface FakeEngine {
  port: number;
  /** Operations received, in order ("tags", "embed", "pull", …). */
  received: string[];
  /** Lets the held pull stream finish with "success". */
  releasePull: () => void;
  close: () => Promise<void>;
}

const DIMENSIONS = 16;

/** A bag-of-words vector: texts sharing words point the same way. */
export function embedText(text: string): number[] {
  const vector = new Array<number>(DIMENSIONS).fill(0);
  vector[0] = 0.01;
  for (const word of text.toLowerCase().split(/[^\p{L}\p{N}]+/u)) {
    if (word === "") continue;
    let hash = 0;
    for (const char of word) hash = (hash * 31 + char.codePointAt(0)!) % 1_000_003;
    vector[1 + (hash % (DIMENSIONS - 1))]! += 1;
  }
  return vector;
}

function readBody(request: IncomingMessage): Promise<unknown> {
  return new Promise((resolve) => {
    let text = "";
    request.setEncoding("utf8");
    request.on("data", (chunk: string) => (text += chunk));
    request.on("end", () => {
      try {
        resolve(JSON.parse(text));
      } catch {
        resolve(undefined);
      }
    });
  });
}

function json(response: ServerResponse, value: unknown, status = 200): void {
  const body = JSON.stringify(value);
  response.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) });
  response.end(body);
}

export async function startFakeEngine(models: EngineModel[]): Promise<FakeEngine> {
  const received: string[] = [];
  let release: () => void = () => {};
  let released = false;
  const pullReleased = new Promise<void>((resolve) => {
    release = () => {
      released = true;
      resolve();
    };
  });

  const server: Server = createServer(async (request, response) => {
    const operation = (request.url ?? "").replace(/^\/api\//, "");
    received.push(operation);
    const body = (request.method === "POST" ? await readBody(request) : undefined) as Record<string, unknown> | undefined;
    switch (operation) {
      case "version":
        return json(response, { version: "0.12.3" });
      case "tags":
        return json(response, {
          models: models.map((model) => ({ name: model.name, model: model.name, size: 300_000_000, digest: `sha256:${model.name.length}f00d` })),
        });
      case "show": {
        const found = models.find((model) => model.name === body?.model);
        return found ? json(response, { capabilities: found.capabilities }) : json(response, { error: "model not found" }, 404);
      }
      case "embed": {
        const input = body?.input;
        const texts = Array.isArray(input) ? input.map(String) : [String(input ?? "")];
        return json(response, { model: body?.model, embeddings: texts.map(embedText) });
      }
      case "generate":
        return json(response, { response: "Riassunto locale.", done: true });
      case "chat":
        return json(response, { model: body?.model, message: { role: "assistant", content: "Risposta locale." }, done: true });
      case "pull": {
        response.writeHead(200, { "Content-Type": "application/x-ndjson" });
        response.write(`${JSON.stringify({ status: "pulling manifest" })}\n`);
        response.write(`${JSON.stringify({ status: "pulling 3f2a", digest: "sha256:3f2a", total: 1000, completed: 420 })}\n`);
        if (!released) await pullReleased;
        response.write(`${JSON.stringify({ status: "pulling 3f2a", digest: "sha256:3f2a", total: 1000, completed: 1000 })}\n`);
        response.write(`${JSON.stringify({ status: "success" })}\n`);
        response.end();
        return;
      }
      default:
        return json(response, { error: "unknown operation" }, 404);
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    port,
    received,
    releasePull: () => release(),
    close: async () => {
      release();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
