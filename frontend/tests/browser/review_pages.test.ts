// The built pages in Chromium against a mock of the review server's
// /api/workspace/ routes.

import { existsSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "./chromium";
import { startTestServer, type ApiCall, type TestServer } from "./static_server";

const frontend = resolve(import.meta.dirname, "../..");
const dist = join(frontend, "dist");

let browser: Browser;
let server: TestServer;
let tempDir: string;
let settings: Record<string, unknown>;

function api(call: ApiCall): { status: number; body: unknown } {
  if (call.path === "settings/get" && call.method === "GET") return { status: 200, body: settings };
  if (call.path === "settings/set" && call.method === "POST") {
    settings = { ...settings, ...(call.body as object) };
    return { status: 200, body: settings };
  }
  return { status: 404, body: { error: "Not served by this test.", code: "not_found" } };
}

// A page without the drop refusal: shows that the recorder sees an uncancelled drop.
const PLAIN_PAGE = "<!doctype html><title>plain</title><body style='height:100vh'>plain</body>";

beforeAll(async () => {
  if (!existsSync(join(dist, "index.html"))) {
    await build({ root: frontend, configFile: join(frontend, "vite.config.ts"), logLevel: "silent" });
  }
  tempDir = await mkdtemp(join(tmpdir(), "tesmora-browser-"));
  server = await startTestServer(dist, api, { "/plain.html": PLAIN_PAGE });
  browser = await launchChromium();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (tempDir) await rm(tempDir, { recursive: true, force: true });
});

async function storage(page: Page, key: string): Promise<string | null> {
  return page.evaluate((name) => localStorage.getItem(name), key);
}

/**
 * Records, for every drag event the page receives, whether it ended
 * cancelled: a drop that is not cancelled is what makes a web view open the
 * dropped file in place of the page.
 */
function recordDragEvents(): void {
  const seen: Array<{ type: string; files: boolean; cancelled: boolean }> = [];
  (window as unknown as { dragLog: typeof seen }).dragLog = seen;
  for (const type of ["dragover", "drop"]) {
    window.addEventListener(
      type,
      (event) => {
        const drag = event as DragEvent;
        const files = Array.from(drag.dataTransfer?.types ?? []).includes("Files");
        setTimeout(() => seen.push({ type, files, cancelled: drag.defaultPrevented }), 0);
      },
      { capture: true },
    );
  }
}

/** Drags a real file from outside the page and drops it on the page's middle. */
async function dropFile(page: Page, path: string): Promise<Array<{ type: string; files: boolean; cancelled: boolean }>> {
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: [path], dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"] as const) {
    await cdp.send("Input.dispatchDragEvent", { type, x: 200, y: 200, data });
  }
  await cdp.detach();
  await page.waitForTimeout(100);
  return page.evaluate(() => (window as unknown as { dragLog: Array<{ type: string; files: boolean; cancelled: boolean }> }).dragLog);
}

describe("pages in review mode", () => {
  it("have their titles", async () => {
    const page = await browser.newPage();
    const titles: string[] = [];
    for (const name of ["index.html", "workspace.html?view=store", "apps.html"]) {
      await page.goto(`${server.origin}/${name}`);
      titles.push(await page.title());
    }
    expect(titles).toEqual(["Tesmora · Il tuo spazio", "Tesmora", "Tesmora · Your apps"]);
    await expect(page.locator("li[data-installed]").allTextContents()).resolves.toEqual(["Tavrimeno", "BI"]);
    await page.close();
  });

  it("round-trips settings/get and settings/set through the request function into local storage", async () => {
    settings = { language: "sk", mode: "day", room_name: "  Kancelária  " };
    server.calls.length = 0;
    const page = await browser.newPage();
    await page.goto(`${server.origin}/index.html`);
    await page.locator('main[data-ready="1"]').waitFor();
    expect(await storage(page, "tesmora.language")).toBe("sk");
    expect(await storage(page, "tesmora.room_name")).toBe("Kancelária");
    await expect.poll(() => storage(page, "tesmora.theme")).toBe("light");
    await expect(page.locator("h1").textContent()).resolves.toBe("Kancelária");

    await page.locator('select[name="mode"]').selectOption("night");
    await expect.poll(() => storage(page, "tesmora.theme")).toBe("dark");
    await page.locator('select[name="language"]').selectOption("en");
    await expect.poll(() => storage(page, "tesmora.language")).toBe("en");
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");

    const settingsCalls = server.calls.filter((call) => call.path.startsWith("settings/"));
    expect(settingsCalls).toEqual([
      { method: "GET", path: "settings/get", local: "1", body: undefined },
      { method: "POST", path: "settings/set", local: "1", body: { mode: "night" } },
      { method: "POST", path: "settings/set", local: "1", body: { language: "en" } },
    ]);
    await page.close();
  });

  it("does not navigate to a dropped file", async () => {
    const file = join(tempDir, "dropped.txt");
    await writeFile(file, "dropped file\n");
    const page = await browser.newPage();
    await page.addInitScript(recordDragEvents);

    await page.goto(`${server.origin}/plain.html`);
    const plain = await dropFile(page, file);
    expect(plain.length).toBeGreaterThan(0);
    expect(plain.every((entry) => entry.files && !entry.cancelled)).toBe(true);

    for (const name of ["index.html", "apps.html"]) {
      const address = `${server.origin}/${name}`;
      await page.goto(address);
      await page.locator("main").waitFor();
      const log = await dropFile(page, file);
      expect(log.length, name).toBeGreaterThan(0);
      expect(log.every((entry) => entry.files && entry.cancelled), name).toBe(true);
      expect(page.url()).toBe(address);
      await expect(page.locator("main").count()).resolves.toBe(1);
    }
    await page.close();
  });
});
