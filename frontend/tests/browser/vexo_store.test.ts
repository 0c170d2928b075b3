// The Vexo store, its create-room dialog and the Vexo room window in Chromium
// against the real review server. The workspace's store lists one signed test
// Vexo in its catalogue, with its interface release already fetched into the
// module cache, so install, removal, rooms and the framed interface all run
// on the real handlers; the catalogue feed is a loopback port where nothing
// listens.

import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest } from "./helpers";
import { PUBLISHER_KEY, seedInstalledVexo, vexoDefinition, type SignedRelease } from "./module_fixtures";
import type { ReviewServer } from "./review_server";

const DEFINITION = {
  ...vexoDefinition({ id: "ledger", name: "Ledger", capabilities: ["room.chat", "room.storage"] }),
  layers: [
    { id: "notes", name: "Notes", description: "Shared notes of the room", color: "#B7F76A" },
    { id: "files", name: "Files", description: "Shared files of the room", color: "#8BB8EF" },
  ],
};

/**
 * The Vexo's interface page: it reports that it started and shows where it
 * runs; outside a room it asks its host for a room with its "files" layer.
 */
const VEXO_PAGE = `<!doctype html>
<meta charset="utf-8">
<title>ledger fixture</title>
<p id="where"></p>
<script>
  const fragment = new URLSearchParams(location.hash.slice(1));
  const channel = fragment.get("bridge");
  document.getElementById("where").textContent = fragment.get("surface") + ":" + fragment.get("room");
  parent.postMessage({ channel, type: "ready" }, "*");
  if (fragment.get("surface") === "vexo") {
    parent.postMessage({ channel, type: "request", id: "create", path: "host/create-room", data: { layers: ["files"] } }, "*");
  }
</script>
`;

/** What a refresh answers while the catalogue feed does not answer. */
const STORE_UNREACHABLE = "The store is unavailable. Your installed Vexos stay available.";

let browser: Browser;
let server: ReviewServer;
let pages: PagesUnderTest | undefined;
let release: SignedRelease;

/**
 * The store of `workspace`: a registry on a dead loopback port and a
 * catalogue listing `DEFINITION`, not installed; the Vexo's interface module
 * already holds a verified release of `VEXO_PAGE`, as a finished check leaves it.
 */
async function seedListedVexo(workspace: string): Promise<void> {
  ({ staged: release } = await seedInstalledVexo(workspace, DEFINITION, VEXO_PAGE, "1.0.0"));
  const state = {
    registry: { url: "http://127.0.0.1:1/catalog/latest.json", public_key: PUBLISHER_KEY },
    catalog: { schema: 1, revision: 1, apps: [DEFINITION] },
    installed: {},
    last_error: "",
  };
  await writeFile(join(workspace, "provider-store", "state-2.json"), JSON.stringify(state));
}

beforeAll(async () => {
  pages = await startPages();
  ({ server, browser } = pages);
  await seedListedVexo(server.workspace);
}, 60_000);

afterAll(async () => {
  await pages?.close();
});

async function listedRooms(): Promise<Array<{ id: string; name: string; provider: string; layers: unknown }>> {
  const response = await fetch(`${server.origin}/api/workspace/vexos/rooms`, { headers: { "X-Tesmora-Local": "1" } });
  return response.json();
}

async function storePage(): Promise<Page> {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/workspace.html?view=store`);
  await page.locator('li.vexo-app[data-provider="ledger"]').waitFor();
  return page;
}

describe("the Vexo store", () => {
  it("lists the test Vexo and installs it after the review with the reviewed definition", async () => {
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    await page.goto(`${server.origin}/workspace.html?view=store`);
    const app = page.locator('li.vexo-app[data-provider="ledger"]');
    await app.locator("h3").filter({ hasText: "Ledger" }).waitFor();
    expect(await app.locator(".vexo-status").textContent()).toBe("Not installed");
    await app.locator('button[name="install"]').click();
    const review = page.locator(".vexo-review");
    await review.filter({ hasText: "Published by Fixture Publisher" }).waitFor();
    expect(await review.locator("[data-capability]").evaluateAll((items) => items.map((item) => item.getAttribute("data-capability")))).toEqual([
      "room.chat",
      "room.storage",
    ]);
    expect(await review.locator("[data-layer]").allTextContents()).toEqual([
      "Notes — Shared notes of the room",
      "Files — Shared files of the room",
    ]);
    await review.locator('button[name="confirm"]').click();
    await page.locator('li.vexo-app[data-provider="ledger"][data-installed="1"]').waitFor();
    await page.locator(".vexo-review").waitFor({ state: "detached" });
    expect(await app.locator(".vexo-status").textContent()).toBe("Installed · version 1.0.0");
    expect(sent.filter((request) => request.path === "provider-store/install")).toEqual([
      { method: "POST", path: "provider-store/install", local: "1", body: { provider: "ledger", confirmed: true, definition: DEFINITION } },
    ]);
    expect(sent.some((request) => request.method === "GET" && request.path === "vexos/rooms")).toBe(true);
    await page.close();
  });

  it("shows a refresh failure's message", async () => {
    const page = await storePage();
    const sent = recordWorkspaceRequests(page, server);
    await page.locator('button[name="refresh"]').click();
    await page.locator("p[data-action-error]").filter({ hasText: STORE_UNREACHABLE }).waitFor();
    await page.locator(".vexo-last-error").filter({ hasText: STORE_UNREACHABLE }).waitFor();
    expect(sent.filter((request) => request.path === "provider-store/refresh")).toEqual([
      { method: "GET", path: "provider-store/refresh", local: "1", body: undefined },
    ]);
    await page.close();
  });

  it("creates one room when the first answer is lost and the create is retried", async () => {
    const page = await browser.newPage();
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

  it("opens the Vexo named by the home's query, whose page asks for a room with its own layers", async () => {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/workspace.html?view=home&vexo=ledger`);
    await page.locator("main.vexo-store h1").filter({ hasText: "Your space" }).waitFor();
    await expect.poll(() => page.frameLocator("iframe.module-frame").locator("#where").textContent(), { timeout: 15_000 }).toBe("vexo:");
    const dialog = page.locator("form.vexo-create");
    await dialog.waitFor();
    expect(await dialog.locator('input[name="layer"]').evaluateAll((boxes) => boxes.map((box) => [(box as HTMLInputElement).value, (box as HTMLInputElement).checked]))).toEqual([
      ["notes", false],
      ["files", true],
    ]);
    await page.close();
  });

  it("shows the room's frame while its Vexo is installed and the store link after removal", async () => {
    const created = await fetch(`${server.origin}/api/workspace/vexos/rooms/create`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tesmora-Local": "1" },
      body: JSON.stringify({ provider: "ledger", name: "Window room", layers: ["files"], request_id: "window-room-request-1" }),
    });
    expect(created.ok).toBe(true);
    const room = (await created.json()) as { id: string };

    const page = await browser.newPage();
    await page.goto(`${server.origin}/workspace.html?view=vexo-room&vexo_room=${room.id}`);
    await page.locator("h1").filter({ hasText: "Window room" }).waitFor();
    const frame = page.locator("iframe.module-frame");
    await expect.poll(() => frame.evaluate((element) => getComputedStyle(element).visibility), { timeout: 15_000 }).toBe("visible");
    await expect.poll(() => page.frameLocator("iframe.module-frame").locator("#where").textContent()).toBe(`room:${room.id}`);
    expect(new URL((await frame.getAttribute("src"))!).pathname).toBe(`/ui-modules/app-ledger/${release.sha256}/index.html`);

    const store = await storePage();
    const sent = recordWorkspaceRequests(store, server);
    await store.locator('li.vexo-app[data-provider="ledger"] button[name="uninstall"]').click();
    await store.locator('.vexo-review button[name="confirm"]').click();
    await store.locator('li.vexo-app[data-provider="ledger"][data-installed="0"]').waitFor();
    expect(sent.find((request) => request.path === "provider-store/uninstall")?.body).toEqual({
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
    await page.goto(`${server.origin}/workspace.html?view=vexo-room&vexo_room=${"0".repeat(64)}`);
    await page.locator("main.vexo-room p.error").filter({ hasText: "This Vexo room is not saved on this device." }).waitFor();
    expect(await page.locator(".vexo-store-link").count()).toBe(0);
    await page.close();
  });
});
