// The Vexo store, its create-room dialog and the Vexo room window in Chromium
// against the real review server. The workspace's provider store holds one
// installed test Vexo, so its rooms are created and read by the real
// handlers; the store actions answer from a canned store state where the
// workspace does not answer them itself.

import { createHash } from "node:crypto";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest } from "./helpers";
import { PUBLISHER_KEY } from "./module_fixtures";
import type { ReviewServer } from "./review_server";

const DEFINITION = {
  id: "ledger",
  name: "Ledger",
  publisher: "Fixture Publisher",
  description: "A Vexo of the browser tests.",
  feed_url: "http://127.0.0.1:1/ledger/latest.json",
  public_key: PUBLISHER_KEY,
  host_api: 5,
  definition_version: 1,
  capabilities: ["room.chat", "room.storage"],
  layers: [
    { id: "notes", name: "Notes", description: "Shared notes of the room", color: "#B7F76A" },
    { id: "files", name: "Files", description: "Shared files of the room", color: "#8BB8EF" },
  ],
};

/** The Vexo's interface page: it reports that it started and shows where it runs. */
const VEXO_PAGE = `<!doctype html>
<meta charset="utf-8">
<title>ledger fixture</title>
<p id="where"></p>
<script>
  const fragment = new URLSearchParams(location.hash.slice(1));
  document.getElementById("where").textContent = fragment.get("surface") + ":" + fragment.get("room");
  parent.postMessage({ channel: fragment.get("bridge"), type: "ready" }, "*");
</script>
`;
const VEXO_DIGEST = createHash("sha256").update(VEXO_PAGE).digest("hex");

/** Unavailable store actions answer with this message until the store handles them. */
const STORE_UNAVAILABLE = "The Vexo store is not available in this version of Tesmora.";

let browser: Browser;
let server: ReviewServer;
let pages: PagesUnderTest | undefined;
let tempDir: string;

/** Writes the workspace's provider store: a registry and `DEFINITION` installed. */
async function seedInstalledStore(workspace: string): Promise<void> {
  await mkdir(join(workspace, "provider-store"), { recursive: true });
  const state = {
    registry: { url: "https://store.example/catalog/latest.json", public_key: PUBLISHER_KEY },
    catalog: null,
    installed: { ledger: { definition: DEFINITION, installed_at: "2026-01-02T03:04:05.678Z", auto_update: true } },
    last_error: "",
  };
  await writeFile(join(workspace, "provider-store", "state-2.json"), JSON.stringify(state));
}

beforeAll(async () => {
  tempDir = await mkdtemp(join(tmpdir(), "tesmora-vexo-"));
  const modulePages = join(tempDir, "module-pages");
  await mkdir(join(modulePages, "app-ledger", VEXO_DIGEST), { recursive: true });
  await writeFile(join(modulePages, "app-ledger", VEXO_DIGEST, "index.html"), VEXO_PAGE);
  pages = await startPages({ modulePages });
  ({ server, browser } = pages);
  await seedInstalledStore(server.workspace);
}, 60_000);

afterAll(async () => {
  await pages?.close();
  if (tempDir) await rm(tempDir, { recursive: true, force: true });
});

function storeView(installed: boolean) {
  return {
    apps: [
      {
        auto_update: installed,
        definition: DEFINITION,
        installed,
        update: installed ? { active: { sha256: VEXO_DIGEST, version: "1.0.0" }, staged: null, last_error: "" } : null,
      },
    ],
    configured: true,
    last_error: "",
    revision: 1,
  };
}

interface CannedStore {
  installed: boolean;
  bodies: Array<{ path: string; body: unknown }>;
}

/** Answers the store actions from a store state whose install flag the canned install and uninstall flip. */
async function cannedStore(page: Page, canned: CannedStore): Promise<void> {
  const json = (route: Route, body: unknown) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
  await page.route(new RegExp(`^${server.origin}/api/workspace/provider-store/(state|install|uninstall|boot|confirm)$`), (route) => {
    const path = new URL(route.request().url()).pathname.replace("/api/workspace/", "");
    const body = route.request().postData() === null ? undefined : route.request().postDataJSON();
    canned.bodies.push({ path, body });
    if (path === "provider-store/install") canned.installed = true;
    if (path === "provider-store/uninstall") canned.installed = false;
    if (path === "provider-store/boot") return json(route, { active: { sha256: VEXO_DIGEST, version: "1.0.0" } });
    if (path === "provider-store/confirm") return json(route, { active: { sha256: VEXO_DIGEST, version: "1.0.0" } });
    return json(route, storeView(canned.installed));
  });
}

async function listedRooms(): Promise<Array<{ id: string; name: string; provider: string; layers: unknown }>> {
  const response = await fetch(`${server.origin}/api/workspace/vexos/rooms`, { headers: { "X-Tesmora-Local": "1" } });
  return response.json();
}

describe("the Vexo store", () => {
  it("sends the store reads and shows the store's own message while its actions are unavailable", async () => {
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    await page.goto(`${server.origin}/workspace.html?view=store`);
    await page.locator("p[data-read-error]").filter({ hasText: STORE_UNAVAILABLE }).waitFor();
    await page.locator('button[name="refresh"]').click();
    await page.locator("p[data-action-error]").filter({ hasText: STORE_UNAVAILABLE }).waitFor();
    expect(sent.filter((request) => request.path.startsWith("provider-store/")).slice(0, 1)).toEqual([
      { method: "GET", path: "provider-store/state", local: "1", body: undefined },
    ]);
    expect(sent.some((request) => request.method === "GET" && request.path === "vexos/rooms")).toBe(true);
    expect(sent.some((request) => request.method === "GET" && request.path === "provider-store/refresh")).toBe(true);
    await page.close();
  });

  it("lists the test Vexo, installs it after the review and sends the reviewed definition", async () => {
    const page = await browser.newPage();
    const canned: CannedStore = { installed: false, bodies: [] };
    await cannedStore(page, canned);
    await page.goto(`${server.origin}/workspace.html?view=store`);
    const app = page.locator('li.vexo-app[data-provider="ledger"]');
    await app.locator("h3").filter({ hasText: "Ledger" }).waitFor();
    await app.locator('button[name="install"]').click();
    const review = page.locator(".vexo-review");
    await review.filter({ hasText: "Published by Fixture Publisher" }).waitFor();
    expect(await review.locator("[data-layer]").allTextContents()).toEqual([
      "Notes — Shared notes of the room",
      "Files — Shared files of the room",
    ]);
    await review.locator('button[name="confirm"]').click();
    await page.locator('li.vexo-app[data-installed="1"]').waitFor();
    expect(canned.bodies.filter((entry) => entry.path === "provider-store/install")).toEqual([
      { path: "provider-store/install", body: { provider: "ledger", confirmed: true, definition: DEFINITION } },
    ]);
    await page.close();
  });

  it("creates one room when the first answer is lost and the create is retried", async () => {
    const page = await browser.newPage();
    await cannedStore(page, { installed: true, bodies: [] });
    const bodies: Array<{ request_id: string; name: string; layers: string[] }> = [];
    let first = true;
    await page.route(`${server.origin}/api/workspace/vexos/rooms/create`, async (route) => {
      bodies.push(route.request().postDataJSON());
      if (first) {
        // The workspace creates the room; its answer never reaches the page.
        first = false;
        await route.fetch();
        return route.abort("connectionreset");
      }
      return route.continue();
    });
    const before = (await listedRooms()).length;
    await page.goto(`${server.origin}/workspace.html?view=store`);
    await page.locator('li.vexo-app[data-provider="ledger"] button[name="new-room"]').click();
    await page.locator('input[name="room-name"]').fill("  Quarter close ");
    await page.locator('input[name="layer"][value="files"]').uncheck();
    await page.locator('button[name="create"]').click();
    await page.locator(".vexo-create .error").waitFor();
    await page.locator('button[name="create"]').click();
    await page.locator(".vexo-create").waitFor({ state: "detached" });

    expect(bodies).toHaveLength(2);
    expect(bodies[1]).toEqual(bodies[0]);
    expect(bodies[0]).toMatchObject({ provider: "ledger", name: "Quarter close", layers: ["notes"] });
    const rooms = await listedRooms();
    expect(rooms).toHaveLength(before + 1);
    expect(rooms.filter((room) => room.name === "Quarter close")).toMatchObject([{ provider: "ledger", layers: ["notes"] }]);
    await page.locator("li[data-room] .vexo-room-name").filter({ hasText: "Quarter close" }).waitFor();
    await page.close();
  });

  it("shows the room's frame while its Vexo is installed and the store link after removal", async () => {
    const page = await browser.newPage();
    const canned: CannedStore = { installed: true, bodies: [] };
    await cannedStore(page, canned);
    const created = await fetch(`${server.origin}/api/workspace/vexos/rooms/create`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tesmora-Local": "1" },
      body: JSON.stringify({ provider: "ledger", name: "Window room", layers: ["files"], request_id: "window-room-request-1" }),
    });
    const room = (await created.json()) as { id: string };
    expect(room.id).toMatch(/^[0-9a-f]{64}$/);

    await page.goto(`${server.origin}/workspace.html?view=vexo-room&vexo_room=${room.id}`);
    await page.locator("h1").filter({ hasText: "Window room" }).waitFor();
    const frame = page.locator("iframe.module-frame");
    await expect.poll(() => frame.evaluate((element) => getComputedStyle(element).visibility)).toBe("visible");
    await expect.poll(() => page.frameLocator("iframe.module-frame").locator("#where").textContent()).toBe(`room:${room.id}`);
    expect(new URL((await frame.getAttribute("src"))!).pathname).toBe(`/ui-modules/app-ledger/${VEXO_DIGEST}/index.html`);

    const store = await browser.newPage();
    await cannedStore(store, canned);
    await store.goto(`${server.origin}/workspace.html?view=store`);
    await store.locator('li.vexo-app[data-provider="ledger"] button[name="uninstall"]').click();
    await store.locator('.vexo-review button[name="confirm"]').click();
    await store.locator('li.vexo-app[data-installed="0"]').waitFor();
    expect(canned.bodies.find((entry) => entry.path === "provider-store/uninstall")?.body).toEqual({
      provider: "ledger",
      confirmed: true,
      definition: DEFINITION,
    });

    await page.reload();
    await page.locator(".vexo-store-link a").waitFor();
    expect(await page.locator("iframe.module-frame").count()).toBe(0);
    expect(await page.locator(".vexo-store-link a").getAttribute("href")).toBe("workspace.html?view=store");
    await store.close();
    await page.close();
  });

  it("shows a missing room's message", async () => {
    const page = await browser.newPage();
    await cannedStore(page, { installed: true, bodies: [] });
    await page.goto(`${server.origin}/workspace.html?view=vexo-room&vexo_room=${"0".repeat(64)}`);
    await page.locator("main.vexo-room p.error").filter({ hasText: "This Vexo room is not saved on this device." }).waitFor();
    expect(await page.locator(".vexo-store-link").count()).toBe(0);
    await page.close();
  });
});
