// The room screen in Chromium against the real review server on a temporary
// workspace: on the room page of the personal workspace ("view=room") and in
// the Tavrimeno room window ("view=tavrimeno").

import { createHash, randomBytes } from "node:crypto";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest } from "./helpers";

let pages: PagesUnderTest | undefined;
let tempDir: string;

beforeAll(async () => {
  tempDir = await mkdtemp(join(tmpdir(), "tesmora-room-screen-"));
  pages = await startPages();
}, 60_000);

afterAll(async () => {
  await pages?.close();
  if (tempDir) await rm(tempDir, { recursive: true, force: true });
});

/** Opens the room page of the personal workspace with `query` and waits for the first room state. */
async function openRoom(page: Page, query: string): Promise<void> {
  await page.goto(`${pages!.server.origin}/workspace.html?${query}`);
  await page.locator('section.room-screen[data-ready="1"]').waitFor();
}

async function roomState(space: string): Promise<{ current: { room: { id: string }; messages: Array<{ body: string }> } }> {
  const response = await fetch(`${pages!.server.origin}/api/workspace/room/state?space=${space}`, {
    headers: { "X-Tesmora-Local": "1" },
  });
  return (await response.json()) as never;
}

describe("the room screen", () => {
  it("shows the create step for a space without a room, then sends a message whose lost answer is retried once", async () => {
    const { browser, server } = pages!;
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    await openRoom(page, "view=room");
    await expect(page.locator("form.create-room h2").textContent()).resolves.toBe("This space has no room yet");
    await page.locator("input[name=room-name]").fill("  Q4 closing  ");
    await page.locator("button[name=create-room]").click();
    await page.locator("article.room h2").filter({ hasText: "Q4 closing" }).waitFor();
    expect(sent.find((s) => s.path === "room/create")?.body).toEqual({ space_id: "personal", name: "Q4 closing" });
    await expect(page.locator(".room-messages .empty").textContent()).resolves.toBe("No messages yet");

    // The first send reaches the workspace, but its answer never reaches the page.
    let sends = 0;
    await page.route(`${server.origin}/api/workspace/room/send`, async (route) => {
      sends += 1;
      if (sends === 1) {
        await route.fetch();
        await route.abort();
      } else {
        await route.continue();
      }
    });
    await page.locator(".room-messages textarea[name=body]").fill("Invoices are ready");
    await page.locator(".room-messages button[name=send]").click();
    await page.locator(".room-messages .error").waitFor();
    await page.locator(".room-messages button[name=send]").click();
    await page.locator(".room-messages li .body").filter({ hasText: "Invoices are ready" }).waitFor();
    await page.locator(".room-messages .error").waitFor({ state: "detached" });

    const bodies = sent.filter((s) => s.path === "room/send").map((s) => s.body as Record<string, string>);
    expect(bodies).toHaveLength(2);
    expect(bodies[0]).toEqual(bodies[1]);
    expect(bodies[0]!.body).toBe("Invoices are ready");
    const state = await roomState("personal");
    expect(state.current.messages.map((m) => m.body)).toEqual(["Invoices are ready"]);
    await expect(page.locator(".room-messages li").count()).resolves.toBe(1);
    await page.close();
  });

  it("uploads a 600 KiB file with progress, lists it and downloads the same bytes", async () => {
    const { browser, server } = pages!;
    // room/create keeps an existing room, so this works whichever test ran first.
    await fetch(`${server.origin}/api/workspace/room/create`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tesmora-Local": "1" },
      body: JSON.stringify({ space_id: "personal", name: "Team" }),
    });
    const page = await browser.newPage();
    await openRoom(page, "view=room");
    await page.locator("article.room").waitFor();
    const bytes = randomBytes(600 * 1024);
    const original = join(tempDir, "ledger 2026.bin");
    await writeFile(original, bytes);

    // Hold the second chunk until the bar has shown the first third.
    let releaseSecond!: () => void;
    const secondHeld = new Promise<void>((done) => (releaseSecond = done));
    await page.route(`${server.origin}/api/workspace/room/file/put`, async (route) => {
      if ((route.request().postDataJSON() as { position: number }).position === 1) await secondHeld;
      await route.continue();
    });
    await page.locator(".room-files input[type=file]").setInputFiles(original);
    await page.locator('.room-files p.progress[data-progress="33"] progress').waitFor();
    await expect(page.locator(".room-files p.progress .percent").textContent()).resolves.toBe("33%");
    releaseSecond();
    const row = page.locator(".room-files li").filter({ hasText: "ledger 2026.bin" });
    await row.waitFor();
    await expect(row.locator(".file-size").textContent()).resolves.toBe("600.0 KiB");

    // The download shows its percentage too: hold its second chunk as well.
    let releaseFetch!: () => void;
    const fetchHeld = new Promise<void>((done) => (releaseFetch = done));
    await page.route(`${server.origin}/api/workspace/room/file/get`, async (route) => {
      if ((route.request().postDataJSON() as { position: number }).position === 1) await fetchHeld;
      await route.continue();
    });
    const downloading = page.waitForEvent("download");
    await row.locator("button[name=download]").click();
    await expect.poll(() => row.locator("p.progress .percent").textContent()).toBe("33%");
    releaseFetch();
    const download = await downloading;
    expect(download.suggestedFilename()).toBe("ledger 2026.bin");
    const saved = await readFile((await download.path())!);
    expect(createHash("sha256").update(saved).digest("hex")).toBe(createHash("sha256").update(bytes).digest("hex"));
    await page.close();
  });

  it("sends into the preselected Money S3 conversation of the Tavrimeno window's room and opens its phone dialog", async () => {
    const { browser, server } = pages!;
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    await page.goto(`${server.origin}/workspace.html?view=tavrimeno&conversation=money_s3`);
    await page.locator("section.create-room button[name=create-room]").click();
    await page.locator('section.room-screen[data-space="tavrimeno-sync"] article.room').waitFor();

    const conversation = page.locator('section.conversation[data-connection="money_s3"]');
    await conversation.locator("h4").filter({ hasText: "Money S3" }).waitFor();
    await conversation.locator("textarea[name=body]").fill("status");
    await conversation.locator("button[name=send]").click();
    await conversation.locator(".error").waitFor();
    const send = sent.find((s) => s.path.endsWith("/send"));
    expect(send?.path).toBe("tavrimeno/conversation/money_s3/send");
    expect(send?.body).toMatchObject({ body: "status" });
    expect((send?.body as { operation_id: string }).operation_id).toMatch(/^[0-9a-f-]{36}$/);
    await expect(conversation.locator(".error").textContent()).resolves.toBe(
      "Finish this connection's setup before starting its conversation.",
    );

    // The sync room opens the phone connection dialog, which reads its state.
    const room = page.locator('section.room-screen[data-space="tavrimeno-sync"]');
    await room.locator("button[name=phone]").click();
    await room.locator("section.phone-connection-dialog").waitFor();
    await expect.poll(() => sent.filter((s) => s.path === "pohoda/mobile/state").length).toBeGreaterThan(0);
    await room.locator("button[name=close-phone-dialog]").click();
    await room.locator("section.phone-connection-dialog").waitFor({ state: "detached" });
    await page.close();
  });
});
