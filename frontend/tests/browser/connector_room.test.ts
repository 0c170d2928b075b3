// The connector room ("index.html") in Chromium against the review server.
// Connector programs are outside the project: their "<package id>/state" and
// "<package id>/act" answers are canned here; everything else reaches the
// review server.

import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest } from "./helpers";

let pages: PagesUnderTest | undefined;
let tempDir: string;

beforeAll(async () => {
  tempDir = await mkdtemp(join(tmpdir(), "tesmora-room-"));
  pages = await startPages();
}, 60_000);

afterAll(async () => {
  await pages?.close();
  if (tempDir) await rm(tempDir, { recursive: true, force: true });
});

interface Canned {
  acts: Array<{ path: string; body: { action: string; data: Record<string, unknown> } }>;
  sync: Record<string, unknown>;
  sapi: Record<string, unknown>;
}

/** Answers the connector programs' paths of the three packages from `canned`. */
async function cannedConnectors(page: Page, origin: string, canned: Canned): Promise<void> {
  const json = (route: Route, body: unknown) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
  await page.route(`${origin}/api/workspace/pohoda-varnex/state`, (route) => json(route, { connector: { installed: false }, pohoda: {} }));
  await page.route(`${origin}/api/workspace/tavrimeno-folder-sync/state`, (route) =>
    json(route, { connector: { installed: true, running: true }, sync: canned.sync }),
  );
  await page.route(`${origin}/api/workspace/daze-ra-dudu/state`, (route) =>
    json(route, { connector: { installed: true, running: true }, sapi: canned.sapi }),
  );
  await page.route(new RegExp(`^${origin}/api/workspace/(tavrimeno-folder-sync|daze-ra-dudu)/act$`), (route) => {
    const path = new URL(route.request().url()).pathname.replace("/api/workspace/", "");
    const body = route.request().postDataJSON() as Canned["acts"][number]["body"];
    canned.acts.push({ path, body });
    if (body.action === "refresh") canned.sync = { ...canned.sync, busy: true, actions: ["refresh"] };
    const data = body.data;
    if (body.action === "intake" && data.op === "commit") {
      canned.sync = { ...canned.sync, busy: false, imports: { last: { id: data.id, status: "done", documents: 2 } } };
    }
    return json(route, { ok: true });
  });
}

describe("the connector room", () => {
  it("waits on a busy connector, hands over an invoice and opens the dialog on the real connector state", async () => {
    const { browser, server } = pages!;
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    const canned: Canned = { acts: [], sync: { busy: false, actions: ["refresh"] }, sapi: { language: "en" } };
    await cannedConnectors(page, server.origin, canned);
    await page.goto(`${server.origin}/index.html`);
    await page.locator('main[data-ready="1"]').waitFor();
    const syncPage = page.locator('section[data-package="tavrimeno-folder-sync"]');
    await syncPage.locator("p.status").filter({ hasText: "Running" }).waitFor();

    await syncPage.locator('button[name="refresh"]').click();
    await syncPage.locator('[data-busy="1"]').or(syncPage.locator("p.busy")).first().waitFor();
    const busyReads = () => sent.filter((s) => s.path === "tavrimeno-folder-sync/state").length;
    const before = busyReads();
    await page.waitForTimeout(1000);
    expect(busyReads() - before).toBeGreaterThanOrEqual(3);
    canned.sync = { ...canned.sync, busy: false };
    await page.locator('section[data-package="tavrimeno-folder-sync"][data-busy="0"]').waitFor();

    const invoice = join(tempDir, "Invoice.XmL");
    const bytes = Buffer.alloc(40_000, "<a/>");
    await writeFile(invoice, bytes);
    await syncPage.locator('input[name="intake"]').setInputFiles(invoice);
    await syncPage.locator("p.result").waitFor();
    const intake = canned.acts.filter((a) => a.body.action === "intake").map((a) => a.body.data);
    expect(intake.map((d) => `${d.op}${d.index ?? ""}`)).toEqual(["begin", "chunk0", "chunk1", "commit"]);
    expect(intake[0]).toMatchObject({ name: "Invoice.XmL", size: 40_000 });
    expect(Buffer.concat(intake.slice(1, 3).map((d) => Buffer.from(d.chunk as string, "base64"))).equals(bytes)).toBe(true);
    await expect(syncPage.locator("p.result").textContent()).resolves.toContain("2 documents read");
    await expect(page.locator("section.receipts li").count()).resolves.toBe(1);

    await page.locator('section[data-package="pohoda-varnex"] button[name="install"]').click();
    const dialog = page.locator('[role="dialog"][data-connector="pohoda"]');
    await dialog.locator("p.error").waitFor();
    await expect(dialog.locator("p.error").getAttribute("data-code")).resolves.toBe("connector_unavailable");
    await expect(dialog.locator("p.error").textContent()).resolves.toBe("This Tesmora doesn't include the Pohoda connector.");
    expect(sent.some((s) => s.path === "connectors/pohoda/state")).toBe(true);
    await page.close();
  });

  it("switches to Slovak and sends the DAZE-RA Dudu language act once", async () => {
    const { browser, server } = pages!;
    const page = await browser.newPage();
    const canned: Canned = { acts: [], sync: { busy: false }, sapi: { language: "en" } };
    await cannedConnectors(page, server.origin, canned);
    await page.goto(`${server.origin}/index.html`);
    await page.locator('main[data-ready="1"]').waitFor();
    const heading = page.locator('section[data-package="tavrimeno-folder-sync"] h2');
    await expect(heading.textContent()).resolves.toBe("Tavrimeno folder sync");

    await page.locator('select[name="language"]').selectOption("sk");
    await page.locator('main[lang="sk"]').waitFor();
    await expect(heading.textContent()).resolves.toBe("Synchronizácia priečinka Tavrimeno");
    await page.waitForTimeout(3500); // two more state polls of every page
    const language = canned.acts.filter((a) => a.body.action === "language");
    expect(language).toEqual([{ path: "daze-ra-dudu/act", body: { action: "language", data: { language: "sk" } } }]);
    await page.close();
  });
});
