// Shared start-up and recording for the browser tests of the built pages.

import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Browser, Page, Request } from "playwright-core";
import { build } from "vite";
import { launchChromium } from "./chromium";
import { startReviewServer, type ReviewServer, type ReviewServerOptions } from "./review_server";

export const frontend = resolve(import.meta.dirname, "../..");
export const dist = join(frontend, "dist");

export interface PagesUnderTest {
  server: ReviewServer;
  browser: Browser;
  close: () => Promise<void>;
}

/**
 * Builds the pages when no build exists, starts the review server on them
 * (with `options`' module pages) and launches Chromium.
 */
export async function startPages(options: Omit<ReviewServerOptions, "frontend"> = {}): Promise<PagesUnderTest> {
  if (!existsSync(join(dist, "index.html"))) {
    await build({ root: frontend, configFile: join(frontend, "vite.config.ts"), logLevel: "silent" });
  }
  const server = await startReviewServer({ frontend: dist, ...options });
  let browser: Browser;
  try {
    browser = await launchChromium();
  } catch (reason) {
    await server.close();
    throw reason;
  }
  return {
    server,
    browser,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export interface SentRequest {
  method: string;
  path: string;
  local: string | undefined;
  body: unknown;
}

/** Records the workspace requests the page sends to the review server. */
export function recordWorkspaceRequests(page: Page, server: ReviewServer): SentRequest[] {
  const sent: SentRequest[] = [];
  const prefix = `${server.origin}/api/workspace/`;
  page.on("request", (request: Request) => {
    if (!request.url().startsWith(prefix)) return;
    sent.push({
      method: request.method(),
      path: request.url().slice(prefix.length),
      local: request.headers()["x-tesmora-local"],
      body: request.postData() === null ? undefined : request.postDataJSON(),
    });
  });
  return sent;
}

/**
 * Follows the requests `page` has open, so a test can wait until the answers
 * a screen asked for have come back (polls start new ones every few seconds,
 * so the network as a whole never stays idle for long).
 */
export function followOpenRequests(page: Page): { settled: () => Promise<void> } {
  let open = 0;
  page.on("request", () => (open += 1));
  page.on("requestfinished", () => (open -= 1));
  page.on("requestfailed", () => (open -= 1));
  const quiet = async () => {
    while (open > 0) await new Promise((resolve) => page.once("requestfinished", resolve).once("requestfailed", resolve));
  };
  return {
    // Nothing open, and still nothing once the page has drawn two frames
    // with what came back (an answer may start the next request).
    settled: async () => {
      for (;;) {
        await quiet();
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        if (open === 0) return;
      }
    },
  };
}
