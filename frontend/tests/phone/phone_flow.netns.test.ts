// The phone web app in Chromium against the laptop's real device interface.
// The review server opens a temporary workspace and starts the interface on
// 192.168.1.5, an address of the private test network, so this file runs
// under scripts/netns-run (and scripts/test-session for the credential
// store): `npm run test:phone-browser`. The browser trusts the interface's
// own certificate authority through its profile's NSS database, as a phone
// that installed /certificate.pem does, so the service worker registers.

import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { CHROMIUM_FLAGS, CHROMIUM_PATH } from "../browser/chromium";
import { startReviewServer, type ReviewServer } from "../browser/review_server";

const LAN_ADDRESS = "192.168.1.5";
const CONFLICT = "La nota è cambiata sul laptop. Conserva il tuo testo e rivedi entrambe le versioni.";

let server: ReviewServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let home: string;
let origin: string;

/** A request to the laptop's workspace, as its own pages make them. */
async function laptop(path: string, data?: unknown): Promise<any> {
  const response = await fetch(`${server.origin}/api/workspace/${path}`, {
    method: data === undefined ? "GET" : "POST",
    headers: { "X-Tesmora-Local": "1", "Content-Type": "application/json" },
    body: data === undefined ? undefined : JSON.stringify(data),
  });
  const body = await response.json();
  if (!response.ok) throw new Error(`${path}: ${response.status} ${JSON.stringify(body)}`);
  return body;
}

/** Resolves once `check` answers a value other than undefined; fails after `limitMs`. */
async function eventually<T>(what: string, check: () => Promise<T | undefined>, limitMs = 20_000): Promise<T> {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

async function stored(): Promise<any> {
  return page.evaluate(() => JSON.parse(localStorage.getItem("tesmora.device.v1") ?? "null"));
}

async function laptopNote(title: string): Promise<any> {
  const notes: any[] = await laptop("notes?space=personal");
  return notes.find((note) => note.title === title);
}

beforeAll(async () => {
  server = await startReviewServer({ frontend: resolve(import.meta.dirname, "../../phone") });
  const port = 20_000 + Math.floor(Math.random() * 20_000);
  await laptop("devices/start", { address: LAN_ADDRESS, port });
  const status = await laptop("devices");
  origin = status.origin;
  expect(origin).toBe(`https://${LAN_ADDRESS}:${port}`);

  home = await mkdtemp(join(tmpdir(), "tesmora-phone-"));
  const nssdb = join(home, ".pki", "nssdb");
  await mkdir(nssdb, { recursive: true });
  await writeFile(join(home, "laptop-ca.pem"), status.certificate);
  execFileSync("certutil", ["-d", `sql:${nssdb}`, "-N", "--empty-password"]);
  execFileSync("certutil", ["-d", `sql:${nssdb}`, "-A", "-t", "C,,", "-n", "tesmora-laptop", "-i", join(home, "laptop-ca.pem")]);
  browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_FLAGS,
    env: { ...process.env, HOME: home },
  });
  context = await browser.newContext({ serviceWorkers: "allow" });
  page = await context.newPage();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (home) await rm(home, { recursive: true, force: true });
});

it("pairs, syncs, keeps offline edits, resends a conflict as a copy and shows the revocation", async () => {
  const apiFromWorker: string[] = [];
  page.on("response", (response) => {
    if (new URL(response.url()).pathname.startsWith("/api/") && response.fromServiceWorker()) apiFromWorker.push(response.url());
  });

  // Pairing: the invitation opens the app, the token leaves the address bar
  // and the code shown is the laptop's.
  const invite = await laptop("devices/invite", {});
  await page.goto(invite.url);
  const shown = await eventually("the verification code", async () => {
    const text = (await page.locator(".verification").textContent()) ?? "";
    return /^[0-9a-f]{6}$/.test(text) ? text : undefined;
  });
  expect(page.url()).toBe(`${origin}/`);
  const pending = await eventually("the pending request", async () => (await laptop("devices")).pending[0]);
  expect(pending.verification).toBe(shown);
  expect(pending.name).toBe("Il mio telefono");
  const kept = await stored();
  expect(kept.key).toMatch(/^[0-9a-f]{64}$/);
  expect(kept.request_id).toBe(pending.id);

  // Approval: the app polls, then shows the notes of the approved space.
  const lista = await laptop("notes", { space_id: "personal", title: "Lista", body: "latte", label: "" });
  await laptop("devices/approve", { request_id: pending.id, spaces: ["personal"] });
  await page.locator(".note .note-title", { hasText: "Lista" }).waitFor();

  // The service worker controls a reload and serves the app's files.
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => undefined));
  const fromWorker: string[] = [];
  const onResponse = (response: { url: () => string; fromServiceWorker: () => boolean }) => {
    if (response.fromServiceWorker()) fromWorker.push(new URL(response.url()).pathname);
  };
  page.on("response", onResponse);
  await page.reload();
  expect(await page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
  await page.locator(".note .note-title", { hasText: "Lista" }).waitFor();
  page.off("response", onResponse);
  expect(fromWorker).toEqual(expect.arrayContaining(["/", expect.stringMatching(/^\/assets\/device-[0-9a-f]{8}\.js$/)]));

  // An edit made offline waits in the outbox and reaches the laptop once online.
  await context.setOffline(true);
  await page.locator("button.new-note").click();
  await page.locator("input[name=title]").fill("Dal telefono");
  await page.locator("textarea[name=body]").fill("scritto senza rete");
  await page.locator("button.save").click();
  await page.locator(".outbox-entry", { hasText: "Dal telefono" }).waitFor();
  expect((await stored()).outbox).toHaveLength(1);
  await context.setOffline(false);
  const sent = await eventually("the offline note on the laptop", () => laptopNote("Dal telefono"));
  expect(sent.body).toBe("scritto senza rete");
  await eventually("the empty outbox", async () => ((await stored()).outbox.length === 0 ? true : undefined));

  // A note changed on both sides: the laptop's save wins, the phone's edit is
  // refused as a conflict and can be resent as a copy.
  await context.setOffline(true);
  await page.locator(".note", { hasText: "Lista" }).locator("button.edit").click();
  await page.locator("textarea[name=body]").fill("latte e pane");
  await page.locator("button.save").click();
  await laptop("notes", { id: lista.id, revision: lista.revision, space_id: "personal", title: "Lista", body: "uova", label: "" });
  await context.setOffline(false);
  await page.locator(".outbox-entry .conflict", { hasText: CONFLICT }).waitFor();
  await page.locator(".outbox-entry button.copy").click();
  const copy = await eventually("the copy on the laptop", () => laptopNote("Lista · copia dal dispositivo"));
  expect(copy.body).toBe("latte e pane");
  expect((await laptopNote("Lista")).body).toBe("uova");

  // Revocation: the app shows it and keeps what it could not send.
  await context.setOffline(true);
  await page.locator("button.new-note").click();
  await page.locator("input[name=title]").fill("Dopo la revoca");
  await page.locator("button.save").click();
  await laptop("devices/revoke", { device_id: pending.id });
  await context.setOffline(false);
  await page.locator(".revoked").waitFor();
  const after = await stored();
  expect(after.revoked).toBe(true);
  expect(after.outbox.map((entry: any) => entry.note.title)).toEqual(["Dopo la revoca"]);
  expect(await laptopNote("Dopo la revoca")).toBeUndefined();

  expect(apiFromWorker).toEqual([]);
}, 120_000);
