// The connector room ("index.html") in Chromium against the review server,
// whose built-in connectors run under a connector policy whose POHODA
// listing points at a release feed on loopback. Connector programs are
// outside the project: the sync connectors' "<package id>/state" and
// "<package id>/act" answers are canned here; everything else, the POHODA
// connector's state and the connector dialog included, reaches the review
// server.

import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest } from "./helpers";

let pages: PagesUnderTest | undefined;
let tempDir: string;
let feed: Server | undefined;
/** Paths the release feed was asked for. */
const feedRequests: string[] = [];

const POHODA_PERMISSIONS = ["run-at-sign-in", "run-pohoda-xml", "save-to-folder"];

/** A release feed that has nothing to offer: every request is answered 404. */
async function startFeed(): Promise<number> {
  feed = createServer((request, response) => {
    feedRequests.push(request.url ?? "");
    response.writeHead(404, { "Content-Type": "text/plain" }).end("no release");
  });
  await new Promise<void>((done) => feed!.listen(0, "127.0.0.1", done));
  return (feed.address() as AddressInfo).port;
}

/** connectors.json with a POHODA listing only: the sync connectors stay unavailable. */
function policy(feedPort: number): string {
  return JSON.stringify({
    schema: 1,
    connectors: [
      {
        id: "pohoda",
        name: "Pohoda connector",
        publisher: "Varnex",
        platform: "windows-x86_64",
        feed_url: `http://127.0.0.1:${feedPort}/pohoda/latest.json`,
        public_key: Buffer.alloc(32, 7).toString("base64"),
        used_by: [{ app: "pohoda-varnex", layer: "pohoda" }],
        permissions: POHODA_PERMISSIONS,
      },
    ],
  });
}

beforeAll(async () => {
  tempDir = await mkdtemp(join(tmpdir(), "tesmora-room-"));
  const connectorPolicy = join(tempDir, "connectors.json");
  await writeFile(connectorPolicy, policy(await startFeed()));
  pages = await startPages({ connectorPolicy });
}, 60_000);

afterAll(async () => {
  await pages?.close();
  await new Promise<void>((done) => (feed ? feed.close(() => done()) : done()));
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
  it("waits on a busy connector and hands over an invoice whose acts are recorded", async () => {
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
    // The page keeps reading while the connector is busy (every 300 ms; on a
    // loaded machine the reads may come slower, so no fixed window).
    await expect.poll(() => busyReads() - before, { timeout: 15_000 }).toBeGreaterThanOrEqual(3);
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
    await expect(page.locator("section.receipts tbody tr").count()).resolves.toBe(1);

    await page.close();
  });

  it("shows the real POHODA connector not installed and sends the install with the reviewed permissions", async () => {
    const { browser, server } = pages!;
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    await cannedConnectors(page, server.origin, { acts: [], sync: { busy: false }, sapi: { language: "en" } });
    await page.goto(`${server.origin}/index.html`);
    const pohoda = page.locator('section[data-package="pohoda-varnex"]');
    await pohoda.locator("p.status").filter({ hasText: "Not installed" }).waitFor();

    await pohoda.locator('button[name="install"]').click();
    const dialog = page.locator('[role="dialog"][data-connector="pohoda"]');
    const permissions = dialog.locator("ul.permissions li");
    await permissions.first().waitFor();
    await expect(permissions.evaluateAll((items) => items.map((item) => item.getAttribute("data-permission")))).resolves.toEqual(
      POHODA_PERMISSIONS,
    );
    await expect(dialog.locator("p.publisher").textContent()).resolves.toBe("Published by Varnex");
    await expect(dialog.locator("p.status").textContent()).resolves.toBe("Not installed");

    const readsBefore = sent.filter((s) => s.path === "connectors/pohoda/state").length;
    expect(readsBefore).toBeGreaterThanOrEqual(1);
    await dialog.locator('button[name="install"]').click();
    const error = dialog.locator("p.error[data-code]");
    await error.waitFor();
    // The install passed the review on the server: it went on to ask the feed.
    expect(sent.filter((s) => s.path === "connectors/pohoda/install").map((s) => s.body)).toEqual([
      { confirmed: true, permissions: POHODA_PERMISSIONS },
    ]);
    expect(feedRequests).toContain("/pohoda/latest.json");
    await expect(error.getAttribute("data-code")).resolves.toBe("connector_download_failed");
    await expect(error.textContent()).resolves.toMatch(/^Couldn.t download the Pohoda connector\. .+\.$/);
    // A failed action reads the state again; the connector is still not installed.
    await expect.poll(() => sent.filter((s) => s.path === "connectors/pohoda/state").length).toBeGreaterThan(readsBefore);
    await expect(dialog.locator("p.status").textContent()).resolves.toBe("Not installed");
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
    await expect(heading.textContent()).resolves.toBe("Tavrimeno Sync");

    await page.locator('select[name="language"]').selectOption("sk");
    await page.locator('main[lang="sk"]').waitFor();
    await expect(heading.textContent()).resolves.toBe("Synchronizácia priečinka Tavrimeno");
    await page.waitForTimeout(3500); // two more state polls of every page
    const language = canned.acts.filter((a) => a.body.action === "language");
    expect(language).toEqual([{ path: "daze-ra-dudu/act", body: { action: "language", data: { language: "sk" } } }]);
    await page.close();
  });
});
