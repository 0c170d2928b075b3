// The phone app's service worker, run in a context of its own with fake
// caches: what it stores, which caches it drops and which requests it answers.

import { readFileSync, readdirSync } from "node:fs";
import { resolve } from "node:path";
import { runInNewContext } from "node:vm";
import { describe, expect, it, vi } from "vitest";

const PHONE = resolve(import.meta.dirname, "../../phone");
const SOURCE = readFileSync(resolve(PHONE, "sw.js"), "utf8");
/** The app's script modules: every script of the folder but the worker. */
const SCRIPTS = readdirSync(PHONE).filter((name) => name.endsWith(".js") && name !== "sw.js");
const ORIGIN = "https://192.168.1.5:1444";
const CACHE = "tesmora-device-main.js,views.js,cards.js,sync.js,pairing.js,laptop.js,storage.js,device.css,tesmora-logo.png";

type Listener = (event: any) => void;

function startWorker(existingCaches: string[] = [], cached: Record<string, string> = {}) {
  const listeners = new Map<string, Listener>();
  const stored: string[] = [];
  const deleted: string[] = [];
  const cache = {
    addAll: vi.fn(async (paths: string[]) => void stored.push(...paths)),
    match: vi.fn(async (request: Request | string) => {
      const path = typeof request === "string" ? request : new URL(request.url).pathname;
      return path in cached ? new Response(cached[path]) : undefined;
    }),
  };
  const caches = {
    open: vi.fn(async () => cache),
    keys: vi.fn(async () => existingCaches),
    delete: vi.fn(async (name: string) => (deleted.push(name), true)),
  };
  const network = vi.fn(async (_request: Request) => new Response("network"));
  const self = {
    location: new URL(`${ORIGIN}/sw.js`),
    addEventListener: (type: string, listener: Listener) => listeners.set(type, listener),
    skipWaiting: vi.fn(async () => undefined),
    clients: { claim: vi.fn(async () => undefined) },
  };
  runInNewContext(SOURCE, { self, caches, fetch: network, URL, Promise });
  async function dispatch(type: string, extra: object = {}) {
    const pending: Promise<unknown>[] = [];
    let answer: Promise<Response> | undefined;
    listeners.get(type)!({
      ...extra,
      waitUntil: (p: Promise<unknown>) => pending.push(p),
      respondWith: (p: Promise<Response>) => (answer = p),
    });
    await Promise.all(pending);
    return answer;
  }
  return { self, caches, stored, deleted, network, dispatch };
}

const get = (path: string, mode: RequestMode = "no-cors", method = "GET") =>
  ({ method, mode, url: path.startsWith("http") ? path : `${ORIGIN}${path}` }) as Request;

describe("phone service worker", () => {
  it("stores the page, the manifest and the assets on install and activates at once", async () => {
    const worker = startWorker();
    await worker.dispatch("install");
    expect(worker.caches.open).toHaveBeenCalledWith(CACHE);
    expect(worker.stored.slice(0, 2)).toEqual(["/", "/manifest.webmanifest"]);
    expect([...worker.stored.slice(2)].sort()).toEqual(
      ["/assets/device.css", "/assets/tesmora-logo.png", ...SCRIPTS.map((name) => `/assets/${name}`)].sort(),
    );
    expect(worker.self.skipWaiting).toHaveBeenCalled();
  });

  it("drops the app's older caches only", async () => {
    const worker = startWorker(["tesmora-device-old", CACHE, "someone-else", "tesmora-devices"]);
    await worker.dispatch("activate");
    expect(worker.deleted).toEqual(["tesmora-device-old"]);
    expect(worker.self.clients.claim).toHaveBeenCalled();
  });

  it.each([
    ["an API request", get("/api/device/sync")],
    ["an API request with a query", get("/api/device/events?after=3")],
    ["the certificate", get("/certificate.pem")],
    ["a write", get("/assets/main.js", "cors", "POST")],
    ["another origin", get("https://example.test/assets/main.js")],
  ])("leaves %s to the network", async (_why, request) => {
    const worker = startWorker([], { "/assets/main.js": "cached" });
    expect(await worker.dispatch("fetch", { request })).toBeUndefined();
  });

  it("answers app files from the cache first, navigations with the cached page, else the network", async () => {
    const worker = startWorker([], { "/": "page", "/assets/main.js": "script" });
    const text = async (request: Request) => (await (await worker.dispatch("fetch", { request }))!).text();
    expect(await text(get("/assets/main.js"))).toBe("script");
    expect(await text(get("/notes?x=1", "navigate"))).toBe("page");
    expect(worker.network).not.toHaveBeenCalled();
    expect(await text(get("/assets/unknown.png"))).toBe("network");
    expect(worker.network).toHaveBeenCalledTimes(1);
  });
});
