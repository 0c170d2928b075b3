// The Vexo host of a room window in Chromium against the review server: an
// installed Vexo's interface, signed with Node's own Ed25519, starts in its
// frame (served from that workspace's module cache) and reaches the real
// store and bridge of a temporary workspace.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest } from "./helpers";
import { seedInstalledVexo } from "./module_fixtures";
import type { ReviewServer } from "./review_server";

/**
 * A provider page that sends `requests` one after another once it reported
 * "ready", and shows the channel it was given and every answer.
 */
function providerPage(requests: Array<{ path: string; data?: unknown }>, start = ""): string {
  return `<!doctype html>
<meta charset="utf-8">
<title>fixture vexo</title>
<pre id="seen"></pre>
<script>
  const fragment = new URLSearchParams(location.hash.slice(1));
  const channel = fragment.get("bridge");
  const seen = { fragment: [...fragment], responses: [] };
  const show = () => { document.getElementById("seen").textContent = JSON.stringify(seen); };
  const requests = ${JSON.stringify(requests)};
  const next = () => {
    const request = requests[seen.responses.length];
    if (request) parent.postMessage({ channel, type: "request", id: "r" + seen.responses.length, ...request }, "*");
  };
  window.addEventListener("message", (event) => {
    if (event.source !== parent || !event.data || event.data.channel !== channel) return;
    seen.responses.push(event.data);
    show();
    next();
  });
  ${start}
  parent.postMessage({ channel, type: "ready" }, "*");
  next();
</script>
`;
}

const OUTSIDE = { code: "module_capability", message: "This action is outside this Vexo's permissions." };

let browser: Browser;
let server: ReviewServer;
let pages: PagesUnderTest | undefined;

beforeAll(async () => {
  pages = await startPages();
  ({ server, browser } = pages);
}, 60_000);

afterAll(async () => {
  await pages?.close();
});

async function createRoom(provider: string, requestId: string): Promise<string> {
  const response = await fetch(`${server.origin}/api/workspace/vexos/rooms/create`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Tesmora-Local": "1" },
    body: JSON.stringify({ provider, name: "Fixture room", request_id: requestId }),
  });
  expect(response.ok).toBe(true);
  return ((await response.json()) as { id: string }).id;
}

async function seenInFrame(page: Page, count: number) {
  const seen = page.frameLocator("iframe.module-frame").locator("#seen");
  await expect.poll(async () => JSON.parse((await seen.textContent()) || "{}").responses?.length ?? 0, { timeout: 15_000 }).toBe(count);
  return JSON.parse((await seen.textContent())!);
}

describe("the Vexo host in a room window", () => {
  it("answers granted requests through the bridge and refuses the rest", async () => {
    const requests = [
      { path: "app/definition" },
      { path: "room/info" },
      { path: "room/storage/set", data: { key: "draft", value: { text: "hello" } } },
      { path: "room/storage/get", data: { key: "draft" } },
      { path: "settings/get" },
      { path: "room/send", data: { text: "hi" } },
      { path: "host/copy", data: { text: "link" } },
    ];
    const page_ = providerPage(requests);
    const { staged } = await seedInstalledVexo(
      server.workspace,
      { id: "storage-vexo", name: "Storage", capabilities: ["room.storage"] },
      page_,
      "1.0.0",
    );
    const roomId = await createRoom("storage-vexo", "request-storage-0001");
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    const confirmed = page.waitForRequest(`${server.origin}/api/workspace/provider-store/confirm`);
    await page.goto(`${server.origin}/workspace.html?view=vexo-room&vexo_room=${roomId}`);

    const seen = await seenInFrame(page, requests.length);
    const channel = seen.fragment.find(([name]: [string, string]) => name === "bridge")[1];
    expect(seen.fragment).toEqual([
      ["bridge", channel],
      ["provider", "storage-vexo"],
      ["native", "0"],
      ["surface", "room"],
      ["room", roomId],
    ]);
    const byId = Object.fromEntries(seen.responses.map((answer: { id: string }) => [answer.id, answer]));
    expect(byId.r0.value).toMatchObject({ id: "storage-vexo", capabilities: ["room.storage"] });
    expect(byId.r1.value).toMatchObject({ id: roomId, provider: "storage-vexo" });
    expect(byId.r2.value).toEqual({ saved: true });
    expect(byId.r3.value).toEqual({ text: "hello" });
    for (const id of ["r4", "r5", "r6"]) expect(byId[id], id).toEqual({ channel, type: "response", id, error: OUTSIDE });

    expect((await confirmed).postDataJSON()).toEqual({ provider: "storage-vexo", sha256: staged.sha256 });
    await expect.poll(() => page.locator("iframe.module-frame").evaluate((frame) => getComputedStyle(frame).visibility)).toBe(
      "visible",
    );
    expect(sent.filter((request) => request.path === "provider-store/boot")).toHaveLength(1);
    expect(sent.find((request) => request.path === "provider-store/bridge")?.body).toEqual({
      provider: "storage-vexo",
      surface: "room",
      room_id: roomId,
      path: "app/definition",
      data: null,
    });
    await page.close();
  });

  it("fails a page that reloads itself once and frames the previous version on a new channel", async () => {
    const working = providerPage([{ path: "app/definition" }]);
    // Reloads on its first load only: the frame's name outlives the reload.
    const reloading = `<!doctype html><meta charset="utf-8"><title>reloading vexo</title><script>
      addEventListener("load", () => {
        if (window.name !== "reloaded") setTimeout(() => { window.name = "reloaded"; location.reload(); }, 0);
      });
    </script>`;
    const { staged, active } = await seedInstalledVexo(
      server.workspace,
      { id: "reload-vexo", name: "Reloader", capabilities: ["room.chat"] },
      reloading,
      "2.0.0",
      { page: working, version: "1.0.0" },
    );
    const roomId = await createRoom("reload-vexo", "request-reload-00001");
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    await page.goto(`${server.origin}/workspace.html?view=vexo-room&vexo_room=${roomId}`);

    const seen = await seenInFrame(page, 1);
    expect(seen.responses[0].value).toMatchObject({ id: "reload-vexo" });
    const address = new URL((await page.locator("iframe.module-frame").getAttribute("src"))!);
    expect(address.pathname).toBe(`/ui-modules/app-reload-vexo/${active!.sha256}/index.html`);

    const lifecycle = sent.filter((request) => /^provider-store\/(boot|fail|confirm)$/.test(request.path));
    expect(lifecycle.map(({ path, body }) => [path, body])).toEqual([
      ["provider-store/boot", { provider: "reload-vexo" }],
      ["provider-store/fail", { provider: "reload-vexo", sha256: staged.sha256 }],
      ["provider-store/confirm", { provider: "reload-vexo", sha256: active!.sha256 }],
    ]);
    await page.close();
  });
});
