// The built pages in Chromium against the real review server on a temporary
// workspace.

import { createHash } from "node:crypto";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest } from "./helpers";
import { seedStagedRelease } from "./module_fixtures";
import type { ReviewServer } from "./review_server";

/**
 * A module page as an interface package would ship it: one HTML file whose
 * inline script speaks the host protocol after `start` ran. It reports what
 * it sees and every response it gets in its own page, where the test reads it.
 */
function modulePage(start: string): string {
  return `<!doctype html>
<meta charset="utf-8">
<title>fixture module</title>
<pre id="seen"></pre>
<script>
  const fragment = new URLSearchParams(location.hash.slice(1));
  const channel = fragment.get("bridge");
  const seen = { origin: self.origin, fragment: [...fragment], responses: [] };
  const show = () => { document.getElementById("seen").textContent = JSON.stringify(seen); };
  window.addEventListener("message", (event) => {
    if (event.source !== parent || !event.data || event.data.channel !== channel) return;
    seen.responses.push(event.data);
    show();
  });
  ${start}
</script>
`;
}

const WORKING_MODULE = modulePage(`parent.postMessage({ channel, type: "ready" }, "*");
  parent.postMessage({ channel, type: "request", id: "first", path: "settings/get" }, "*");`);
const FAILING_MODULE = modulePage(`parent.postMessage({ channel, type: "failed" }, "*");`);
const digest = (page: string) => createHash("sha256").update(page).digest("hex");
const WORKING_DIGEST = digest(WORKING_MODULE);
const FAILING_DIGEST = digest(FAILING_MODULE);

let browser: Browser;
let server: ReviewServer;
let pages: PagesUnderTest | undefined;
let tempDir: string;

beforeAll(async () => {
  tempDir = await mkdtemp(join(tmpdir(), "tesmora-browser-"));
  const modulePages = join(tempDir, "module-pages");
  for (const [sha256, page] of [
    [WORKING_DIGEST, WORKING_MODULE],
    [FAILING_DIGEST, FAILING_MODULE],
  ]) {
    await mkdir(join(modulePages, "pohoda", sha256!), { recursive: true });
    await writeFile(join(modulePages, "pohoda", sha256!, "index.html"), page!);
  }
  pages = await startPages({ modulePages });
  ({ server, browser } = pages);
}, 60_000);

afterAll(async () => {
  await pages?.close();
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

describe("pages on the review server", () => {
  it("have their titles and languages", async () => {
    const page = await browser.newPage();
    const cases = [
      { name: "index.html", title: "Tesmora · Your room", lang: "en" },
      { name: "workspace.html?view=store", title: "Tesmora", lang: "en" },
      { name: "workspace.html?view=spaces", title: "Tesmora · Spazio di lavoro personale", lang: "it" },
      { name: "apps.html", title: "Tesmora · Your apps", lang: "en" },
    ];
    const seen: Array<{ name: string; title: string; lang: string }> = [];
    for (const { name, title, lang } of cases) {
      await page.goto(`${server.origin}/${name}`);
      // The screen marks the document once it renders.
      await page
        .waitForFunction(([t, l]) => document.title === t && document.documentElement.lang === l, [title, lang], { timeout: 5000 })
        .catch(() => {});
      seen.push({ name, title: await page.title(), lang: await page.evaluate(() => document.documentElement.lang) });
    }
    expect(seen).toEqual(cases);
    await expect(page.locator("li[data-installed]").allTextContents()).resolves.toEqual(["Tavrimeno", "BI"]);
    await page.close();
  });

  it("lead from the main page to every screen and back, windows disabled with the reason", async () => {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/index.html`);
    await page.locator('main[data-ready="1"]').waitFor();
    const nav = page.locator(".main-nav");
    await expect(nav.locator("a.button").evaluateAll((links) => links.map((link) => link.getAttribute("href")))).resolves.toEqual([
      "apps.html",
      "workspace.html?view=tavrimeno-canvas",
      "workspace.html?view=store",
      "workspace.html?view=home",
    ]);
    const windows = await nav.locator("button").evaluateAll((buttons) =>
      buttons.map((button) => [button.getAttribute("name"), (button as HTMLButtonElement).disabled, button.getAttribute("title")]),
    );
    const reason = "Opens a window of the Tesmora desktop application, so it is not available in this browser review.";
    expect(windows).toEqual(
      ["nav-tavrimeno", "nav-pohoda", "nav-spaces", "nav-assistant"].map((name) => [name, true, reason]),
    );
    const theme = await page.evaluate(() => document.documentElement.dataset.theme);

    await page.locator("#nav-store").click();
    await page.locator("main.vexo-store").waitFor();
    expect(new URL(page.url()).search).toBe("?view=store");
    // The page shows the main page's theme, and its fields follow it.
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe(theme);
    await page.locator("#back-main").click();
    await page.locator(".main-nav").waitFor();
    expect(new URL(page.url()).pathname).toBe("/index.html");
    await page.close();
  });

  it("round-trips settings/get and settings/set through the workspace into local storage", async () => {
    const first = await browser.newContext();
    const page = await first.newPage();
    const sent = recordWorkspaceRequests(page, server);
    await page.goto(`${server.origin}/index.html`);
    await page.locator('main[data-ready="1"]').waitFor();
    // A new workspace answers its defaults.
    expect([await storage(page, "tesmora.language"), await storage(page, "tesmora.room_name")]).toEqual(["en", ""]);
    await expect.poll(() => storage(page, "tesmora.theme")).toBe("dark");

    await page.locator('select[name="mode"]').selectOption("day");
    await expect.poll(() => storage(page, "tesmora.theme")).toBe("light");
    await page.locator('select[name="language"]').selectOption("sk");
    await expect.poll(() => storage(page, "tesmora.language")).toBe("sk");
    await page.locator('input[name="room_name"]').fill("  Kancelária  ");
    await page.locator('form.room-settings button[type="submit"]').click();
    await expect.poll(() => storage(page, "tesmora.room_name")).toBe("Kancelária");
    await expect(page.locator("h1").textContent()).resolves.toBe("Kancelária");
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");

    expect(sent.filter((request) => request.path.startsWith("settings/"))).toEqual([
      { method: "GET", path: "settings/get", local: "1", body: undefined },
      { method: "POST", path: "settings/set", local: "1", body: { mode: "day" } },
      { method: "POST", path: "settings/set", local: "1", body: { language: "sk" } },
      { method: "POST", path: "settings/set", local: "1", body: { room_name: "Kancelária" } },
    ]);
    await first.close();

    // A browser without any cache learns the saved settings from settings/get.
    const second = await browser.newContext();
    const again = await second.newPage();
    await again.goto(`${server.origin}/index.html`);
    await again.locator('main[data-ready="1"]').waitFor();
    expect([await storage(again, "tesmora.language"), await storage(again, "tesmora.room_name")]).toEqual(["sk", "Kancelária"]);
    await expect.poll(() => storage(again, "tesmora.theme")).toBe("light");
    await expect(again.locator('select[name="mode"]').inputValue()).resolves.toBe("day");
    await second.close();
  });

  it("does not navigate to a dropped file", async () => {
    const file = join(tempDir, "dropped.txt");
    await writeFile(file, "dropped file\n");
    const page = await browser.newPage();
    await page.addInitScript(recordDragEvents);

    // A page without the refusal shows that the recorder sees an uncancelled drop.
    const plain = `${server.origin}/plain.html`;
    await page.route(plain, (route) =>
      route.fulfill({ contentType: "text/html", body: "<!doctype html><title>plain</title><body style='height:100vh'>plain</body>" }),
    );
    await page.goto(plain);
    const control = await dropFile(page, file);
    expect(control.length).toBeGreaterThan(0);
    expect(control.every((entry) => entry.files && !entry.cancelled)).toBe(true);

    for (const name of ["index.html", "workspace.html?view=store", "apps.html"]) {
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

  it("hosts a framed module that starts, reaches the workspace through the host and is confirmed", async () => {
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    // The module's cache holds the fixture staged; the workspace's own module
    // activates it at boot and takes its confirmation.
    await seedStagedRelease(server.workspace, WORKING_MODULE, "1.0.1");
    const bridged = page.waitForResponse(`${server.origin}/api/workspace/modules/pohoda/bridge`);
    const confirmed = page.waitForRequest(`${server.origin}/api/workspace/modules/pohoda/confirm`);
    // With a publisher set, the boot is followed by a look for a newer release.
    const checked = page.waitForResponse(`${server.origin}/api/workspace/modules/pohoda/check`);
    await page.goto(`${server.origin}/workspace.html?view=pohoda`);

    const frame = page.locator("iframe.module-frame");
    await frame.waitFor({ state: "attached" });
    expect(await frame.getAttribute("sandbox")).toBe("allow-scripts");
    const address = new URL((await frame.getAttribute("src"))!);
    expect(address.origin + address.pathname).toBe(`${server.origin}/ui-modules/pohoda/${WORKING_DIGEST}/index.html`);
    const channel = new URLSearchParams(address.hash.slice(1)).get("bridge")!;
    expect(channel).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    expect((await confirmed).postDataJSON()).toEqual({ sha256: WORKING_DIGEST });
    const confirmation = await (await confirmed).response();
    expect(await confirmation!.json()).toMatchObject({
      active: { sha256: WORKING_DIGEST, version: "1.0.1" },
      awaiting_confirmation: false,
      configured: true,
    });
    await expect.poll(() => frame.evaluate((element) => getComputedStyle(element).visibility)).toBe("visible");

    // What the workspace answered the module's request is what the module got.
    const answer = await bridged;
    const body = await answer.json();
    const expected = answer.ok()
      ? { channel, type: "response", id: "first", value: body }
      : { channel, type: "response", id: "first", error: { message: body.error, code: body.code } };
    const seenText = page.frameLocator("iframe.module-frame").locator("#seen");
    await expect.poll(async () => JSON.parse((await seenText.textContent()) || "{}").responses?.length ?? 0).toBe(1);
    const seen = JSON.parse((await seenText.textContent())!);
    expect(seen).toEqual({
      origin: "null",
      fragment: [
        ["bridge", channel],
        ["native", "0"],
        ["surface", "start"],
      ],
      responses: [expected],
    });

    await checked;
    const moduleRequests = sent.filter((request) => request.path.startsWith("modules/pohoda/"));
    moduleRequests.sort((a, b) => a.path.localeCompare(b.path));
    expect(moduleRequests).toEqual([
      { method: "POST", path: "modules/pohoda/boot", local: "1", body: {} },
      { method: "POST", path: "modules/pohoda/bridge", local: "1", body: { path: "settings/get", data: null } },
      { method: "POST", path: "modules/pohoda/check", local: "1", body: {} },
      { method: "POST", path: "modules/pohoda/confirm", local: "1", body: { sha256: WORKING_DIGEST } },
    ]);
    await page.close();
  });

  it("fails a module that reports failed, restarts on the answered state and looks for updates", async () => {
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    // The failing fixture is staged; the module activates it at boot and
    // looks for a newer release, which meets a publisher that does not
    // answer; the page reports the failure and the module rolls back.
    await seedStagedRelease(server.workspace, FAILING_MODULE, "1.0.2");
    const failed = page.waitForResponse(`${server.origin}/api/workspace/modules/pohoda/fail`);
    const checked = page.waitForResponse(`${server.origin}/api/workspace/modules/pohoda/check`);
    await page.goto(`${server.origin}/workspace.html?view=pohoda`);

    expect(await (await failed).json()).toMatchObject({
      active: null,
      last_error: "The new interface could not start. Restored the previous interface.",
    });
    const check = await (await checked).json();
    expect(check.last_error).toBe("The interface publisher is unavailable. Your cached interface stays available.");
    await expect(page.locator("main.tavrimeno-room").count()).resolves.toBe(1);
    await expect(page.locator("iframe.module-frame").count()).resolves.toBe(0);

    // A reload from the updates dialog boots again: the failed release is
    // gone, so the built-in interface stays and the update check runs again,
    // its outcome the error line.
    const checkedAgain = page.waitForResponse(`${server.origin}/api/workspace/modules/pohoda/check`);
    await page.locator("details.updates summary").click();
    await page.getByRole("button", { name: "Reload" }).click();
    await checkedAgain;
    await expect(page.locator("iframe.module-frame").count()).resolves.toBe(0);
    await expect.poll(() => page.locator(".pohoda-host > p.error").first().textContent()).toBe(check.last_error);
    const moduleRequests = sent
      .filter((request) => request.path.startsWith("modules/pohoda/") && request.path !== "modules/pohoda/state")
      .map(({ path, body }) => [path, body]);
    // The first check and the page's failure report race; both follow the boot.
    expect(moduleRequests[0]).toEqual(["modules/pohoda/boot", {}]);
    expect(moduleRequests.slice(1, 3)).toEqual(
      expect.arrayContaining([
        ["modules/pohoda/check", {}],
        ["modules/pohoda/fail", { sha256: FAILING_DIGEST }],
      ]),
    );
    expect(moduleRequests.slice(3)).toEqual([
      ["modules/pohoda/boot", {}],
      ["modules/pohoda/check", {}],
    ]);
    await page.close();
  });
});
