// The phone web app in Chromium against the laptop's real device interface.
// The review server opens a temporary workspace and starts the interface on
// 192.168.1.5, an address of the private test network, so this file runs
// under scripts/netns-run (and scripts/test-session for the credential
// store): `npm run test:phone-browser`. One browser trusts the interface's own
// certificate authority through its profile's NSS database, as a phone that
// installed /certificate.pem does, so the service worker registers; another
// does not and goes past the certificate warning.
//
// Each flow runs in a fresh phone (a new browser context: 390×844, touch,
// scale 3) and writes a screenshot of each state it reaches to
// build/phone-screens/ (the 390×844 view). Every screenshot also checks that each button and
// field is at least 44 px tall; each flow ends by checking that no request
// of the app answered 404 and that no API request went through the worker.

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
const SCREENS = resolve(import.meta.dirname, "../../../build/phone-screens");
const MIN_TARGET_PX = 44;

let server: ReviewServer;
let trusting: Browser;
let untrusting: Browser;
let home: string;
let origin: string;
let port: number;
let fingerprint: string;

interface Phone {
  context: BrowserContext;
  page: Page;
  /** Paths of the app's requests that answered 404. */
  missing: string[];
  /** API requests answered by the service worker. */
  apiFromWorker: string[];
}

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

async function stored(page: Page): Promise<any> {
  return page.evaluate(() => JSON.parse(localStorage.getItem("tesmora.device.v1") ?? "null"));
}

async function laptopNote(title: string): Promise<any> {
  const notes: any[] = await laptop("notes?space=personal");
  return notes.find((note) => note.title === title);
}

async function newNote(title: string, body: string): Promise<any> {
  return laptop("notes", { space_id: "personal", title, body, label: "" });
}

async function openPhone(browser = trusting, viewport = { width: 390, height: 844 }): Promise<Phone> {
  const context = await browser.newContext({
    serviceWorkers: "allow",
    viewport,
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
    ignoreHTTPSErrors: browser === untrusting,
  });
  const page = await context.newPage();
  const phone: Phone = { context, page, missing: [], apiFromWorker: [] };
  context.on("response", (response) => {
    const path = new URL(response.url()).pathname;
    if (response.status() === 404) phone.missing.push(path);
    if (path.startsWith("/api/") && response.fromServiceWorker()) phone.apiFromWorker.push(path);
  });
  return phone;
}

async function closePhone(phone: Phone) {
  await phone.context.close();
  expect(phone.missing).toEqual([]);
  expect(phone.apiFromWorker).toEqual([]);
}

/** Writes the page's screenshot as NAME.png and checks the size of its tap targets. */
async function shot(page: Page, name: string) {
  const small = await page.evaluate((min) => {
    const targets = Array.from(document.querySelectorAll("button, input, select, textarea, a"));
    return targets
      .filter((target) => target.getClientRects().length > 0)
      .map((target) => ({
        target: `${target.tagName.toLowerCase()}.${target.className} ${(target.textContent ?? "").trim().slice(0, 30)}`,
        height: target.getBoundingClientRect().height,
      }))
      .filter((target) => target.height < min);
  }, MIN_TARGET_PX);
  expect(small, name).toEqual([]);
  expect(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), name).toBe(true);
  await page.screenshot({ path: join(SCREENS, `${name}.png`), scale: "css" });
}

/** Opens an invitation (a new one unless given) in the phone's tab and sends the request; answers the laptop's pending request. */
async function sendRequest(page: Page, url?: string): Promise<any> {
  await page.goto(url ?? (await laptop("devices/invite", {})).url);
  await page.locator("button.send-pair").tap();
  const shown = await eventually("the verification code", async () => {
    const text = (await page.locator(".verification").textContent()) ?? "";
    return /^[0-9a-f]{6}$/.test(text) ? text : undefined;
  });
  const pending = await eventually("the pending request", async () =>
    ((await laptop("devices")).pending as any[]).find((request) => request.verification === shown),
  );
  expect((await stored(page)).pairing.request_id).toBe(pending.id);
  return pending;
}

/** A phone paired with the personal space, its notes shown; answers the device id. */
async function pair(page: Page): Promise<string> {
  const pending = await sendRequest(page);
  await laptop("devices/approve", { request_id: pending.id, spaces: ["personal"] });
  await page.locator(".status.connected").waitFor();
  return pending.id;
}

/** A second tab of the phone's app, once it shows `status`. */
async function secondTab(context: BrowserContext, status = ".status.connected"): Promise<Page> {
  const other = await context.newPage();
  await other.goto(`${origin}/`);
  await other.locator(status).waitFor();
  return other;
}

/** Opens the note titled `title` for reading and taps "Modifica". */
async function edit(page: Page, title: string) {
  const note = page.locator(".note", { has: page.locator(".note-title", { hasText: new RegExp(`^${title}$`) }) });
  await note.locator("button.note-open").tap();
  await note.locator("button.edit").tap();
}

beforeAll(async () => {
  server = await startReviewServer({ frontend: resolve(import.meta.dirname, "../../phone") });
  port = 20_000 + Math.floor(Math.random() * 20_000);
  await laptop("devices/start", { address: LAN_ADDRESS, port });
  const status = await laptop("devices");
  origin = status.origin;
  fingerprint = status.fingerprint;
  expect(origin).toBe(`https://${LAN_ADDRESS}:${port}`);
  await mkdir(SCREENS, { recursive: true });

  home = await mkdtemp(join(tmpdir(), "tesmora-phone-"));
  const nssdb = join(home, "trusting", ".pki", "nssdb");
  await mkdir(nssdb, { recursive: true });
  await mkdir(join(home, "untrusting"), { recursive: true });
  await writeFile(join(home, "laptop-ca.pem"), status.certificate);
  // The authority vouches for the private addresses the laptop may take and
  // "localhost" only, for a bounded time.
  const text = execFileSync("openssl", ["x509", "-noout", "-text", "-in", join(home, "laptop-ca.pem")], { encoding: "utf8" });
  expect(text).toMatch(
    /X509v3 Name Constraints: critical\s+Permitted:\s+IP:10\.0\.0\.0\/255\.0\.0\.0\s+IP:172\.16\.0\.0\/255\.240\.0\.0\s+IP:192\.168\.0\.0\/255\.255\.0\.0\s+IP:100\.64\.0\.0\/255\.192\.0\.0\s+IP:127\.0\.0\.0\/255\.0\.0\.0\s+DNS:localhost\s*\n\s*X509v3/,
  );
  const years = ["Not Before", "Not After"].map((field) => Number(new RegExp(`${field}\\s*: .* (\\d{4}) GMT`).exec(text)![1]));
  expect(years[1]! - years[0]!).toBeLessThanOrEqual(11);
  execFileSync("certutil", ["-d", `sql:${nssdb}`, "-N", "--empty-password"]);
  execFileSync("certutil", ["-d", `sql:${nssdb}`, "-A", "-t", "C,,", "-n", "tesmora-laptop", "-i", join(home, "laptop-ca.pem")]);
  const launch = (profile: string) =>
    chromium.launch({
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: CHROMIUM_FLAGS,
      env: { ...process.env, HOME: join(home, profile) },
    });
  [trusting, untrusting] = await Promise.all([launch("trusting"), launch("untrusting")]);
}, 60_000);

afterAll(async () => {
  await trusting?.close();
  await untrusting?.close();
  await server?.close();
  if (home) await rm(home, { recursive: true, force: true });
});

it("pairs under the name given first, after a rejection, from a second invitation in the same tab", async () => {
  const phone = await openPhone();
  const { page } = phone;
  await page.goto(`${origin}/`);
  await page.locator(".welcome").waitFor();
  await page.locator(".certificate.trusted").waitFor();
  await page.locator("input[name=device-name]").fill("Telefono di Anna");
  await shot(page, "welcome");

  // The invitation is taken off the address bar and waits for the user.
  const invite = await laptop("devices/invite", {});
  await page.goto(invite.url);
  await page.locator(".confirm").waitFor();
  expect(page.url()).toBe(`${origin}/`);
  expect(await page.locator("input[name=device-name]").inputValue()).toBe("Telefono di Anna");
  await shot(page, "invitation");
  await page.locator("button.send-pair").tap();
  await page.locator(".verification").waitFor();
  const pending = await eventually("the pending request", async () => (await laptop("devices")).pending[0]);
  expect(pending.name).toBe("Telefono di Anna");
  expect(await page.locator(".verification").textContent()).toBe(pending.verification);
  expect((await stored(page)).pairing.key).toMatch(/^[0-9a-f]{64}$/);
  // The fingerprint the laptop shows beside its QR code.
  await page.locator(".pairing .fingerprint code", { hasText: fingerprint }).waitFor();
  await shot(page, "verification");

  await laptop("devices/reject", { request_id: pending.id });
  await page.locator(".failed .failure", { hasText: "Richiesta rifiutata o scaduta." }).waitFor();
  await shot(page, "rejected");
  await page.locator("button.restart").tap();
  await page.locator(".welcome").waitFor();
  expect(await stored(page)).toMatchObject({ key: "", pairing: null });

  // A second invitation in the same tab, without a reload, pairs.
  await page.evaluate(() => ((window as any).sameDocument = true));
  const id = await pair(page);
  expect(await page.evaluate(() => (window as any).sameDocument)).toBe(true);
  expect((await laptop("devices")).devices.find((device: any) => device.id === id).name).toBe("Telefono di Anna");
  await closePhone(phone);
});

it("says what happened to a used invitation and an unknown request, and starts again", async () => {
  const phone = await openPhone();
  const { page } = phone;
  // One phone uses the invitation; another opening it is refused.
  const used = (await laptop("devices/invite", {})).url;
  await sendRequest(page, used);
  const other = await openPhone();
  await other.page.goto(used);
  await other.page.locator("button.send-pair").tap();
  await other.page.locator(".failed .failure", { hasText: "Invito scaduto o già usato. Genera un nuovo QR sul laptop." }).waitFor();
  await shot(other.page, "invitation-used");
  await other.page.locator("button.restart").tap();
  await other.page.locator(".welcome").waitFor();
  await closePhone(other);

  // The laptop's interface restarted: the pending request is gone.
  await laptop("devices/stop", {});
  await laptop("devices/start", { address: LAN_ADDRESS, port });
  await page.locator(".failed .failure", { hasText: "Richiesta non trovata. Associa di nuovo il dispositivo." }).waitFor();
  await shot(page, "request-unknown");
  await page.locator("button.restart").tap();
  await page.locator(".welcome").waitFor();
  await closePhone(phone);
});

it("reads notes, edits the last of 30 in view, works offline and shows one connection status", async () => {
  for (let i = 1; i <= 30; i += 1) await newNote(`Nota ${i}`, `riga uno di ${i}\nriga due\nriga tre nascosta`);
  const phone = await openPhone();
  const { context, page } = phone;
  await pair(page);
  // Chromium picks HTTP/2 when the interface offers it: the page and the API alike.
  const protocols = await page.evaluate(() =>
    [...performance.getEntriesByType("navigation"), ...performance.getEntriesByType("resource")].map((entry) => [
      new URL(entry.name).pathname,
      (entry as PerformanceResourceTiming).nextHopProtocol,
    ]),
  );
  expect(protocols.find(([path]) => path === "/")?.[1]).toBe("h2");
  expect(protocols.some(([path, protocol]) => path.startsWith("/api/") && protocol === "h2")).toBe(true);
  expect(protocols.filter(([, protocol]) => protocol === "http/1.1")).toEqual([]);

  // The list shows each note's first lines and date; the last one opens to read.
  const last = page.locator(".note").last();
  await expect.poll(() => page.locator(".note").count()).toBeGreaterThanOrEqual(30);
  expect(await last.locator(".note-title").textContent()).toBe("Nota 1");
  expect(await last.locator(".note-preview").textContent()).toBe("riga uno di 1\nriga due");
  expect(await last.locator(".note-meta").textContent()).toMatch(/\d{4}/);
  await shot(page, "notes");
  await last.locator("button.note-open").tap();
  expect(await last.locator(".note-body").textContent()).toBe("riga uno di 1\nriga due\nriga tre nascosta");
  await shot(page, "reading");
  await last.locator("button.edit").tap();
  const body = page.locator("textarea[name=body]");
  await expect.poll(() => body.evaluate((field) => field === document.activeElement)).toBe(true);
  const box = await body.boundingBox();
  expect(box!.y).toBeGreaterThanOrEqual(0);
  expect(box!.y + 44).toBeLessThanOrEqual(844);
  await shot(page, "editor");
  await page.locator(".editor button.secondary").tap();
  // "Chiudi" goes back to the note's place in the list, far below the editor's.
  await last.locator("button.close").tap();
  await expect.poll(() => last.evaluate((item) => item.getBoundingClientRect().top >= 0 && item.getBoundingClientRect().bottom <= innerHeight)).toBe(true);

  // The service worker controls a reload and serves the app's files.
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => undefined));
  const fromWorker: string[] = [];
  const onResponse = (response: { url: () => string; fromServiceWorker: () => boolean }) => {
    if (response.fromServiceWorker()) fromWorker.push(new URL(response.url()).pathname);
  };
  page.on("response", onResponse);
  await page.reload();
  expect(await page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
  await page.locator(".status.connected").waitFor();
  page.off("response", onResponse);
  expect(fromWorker).toEqual(
    expect.arrayContaining([
      "/",
      ...["main", "views", "cards", "sync", "pairing", "laptop", "storage"].map((module) => expect.stringMatching(new RegExp(`^/assets/${module}-[0-9a-f]{8}\\.js$`))),
      expect.stringMatching(/^\/assets\/tesmora-logo-[0-9a-f]{8}\.png$/),
    ]),
  );

  // Without the laptop: "not reachable", and nothing says connected.
  await laptop("devices/stop", {});
  await page.locator(".status.unreachable", { hasText: "Laptop non raggiungibile." }).waitFor();
  expect(await page.locator("#root").textContent()).not.toContain("Connesso");
  await shot(page, "laptop-unreachable");
  await laptop("devices/start", { address: LAN_ADDRESS, port });
  await page.locator(".status.connected", { hasText: "Connesso al laptop" }).waitFor();

  // An edit made offline waits in the outbox and reaches the laptop once online.
  await context.setOffline(true);
  await page.locator(".status.offline", { hasText: "Senza connessione" }).waitFor();
  expect(await page.locator("#root").textContent()).not.toContain("Laptop non raggiungibile");
  await page.locator("button.new-note").tap();
  await page.locator("input[name=title]").fill("Dal telefono");
  await page.locator("textarea[name=body]").fill("scritto senza rete");
  await page.locator("button.save").tap();
  // Listed once: in the notes, as waiting.
  await page.locator(".note.pending", { hasText: "Dal telefono" }).waitFor();
  expect(await page.locator("#root").textContent()).not.toContain("Da inviare al laptop");
  expect((await stored(page)).outbox).toHaveLength(1);
  await shot(page, "offline");
  await context.setOffline(false);
  const sent = await eventually("the offline note on the laptop", () => laptopNote("Dal telefono"));
  expect(sent.body).toBe("scritto senza rete");
  await eventually("the empty outbox", async () => ((await stored(page)).outbox.length === 0 ? true : undefined));
  await closePhone(phone);
});

it("shows both versions of a conflict and keeps mine as a copy, takes the laptop's or discards mine", async () => {
  const notes = await Promise.all(["Copia", "Laptop", "Scarta"].map((title) => newNote(title, "prima")));
  const phone = await openPhone();
  const { context, page } = phone;
  await pair(page);
  await page.locator(".note-title", { hasText: "Scarta" }).waitFor();

  await context.setOffline(true);
  for (const note of notes) {
    await edit(page, note.title);
    await page.locator("textarea[name=body]").fill(`dal telefono: ${note.title}`);
    await page.locator("button.save").tap();
    const { id, revision, space_id, title, label } = note;
    await laptop("notes", { id, revision, space_id, title, body: `dal laptop: ${title}`, label });
  }
  await context.setOffline(false);
  await eventually("three conflicts", async () => ((await page.locator(".conflicted .conflict", { hasText: CONFLICT }).count()) === 3 ? true : undefined));
  for (const note of notes) {
    const entry = page.locator(".conflicted", { has: page.locator(".mine .note-title", { hasText: note.title }) });
    expect(await entry.locator(".mine .version-body").textContent()).toBe(`dal telefono: ${note.title}`);
    expect(await entry.locator(".theirs .version-body").textContent()).toBe(`dal laptop: ${note.title}`);
  }
  await shot(page, "conflict");

  const entry = (title: string) => page.locator(".conflicted", { has: page.locator(".mine .note-title", { hasText: title }) });
  await entry("Copia").locator("button.copy").tap();
  const copy = await eventually("the copy on the laptop", () => laptopNote("Copia · copia dal dispositivo"));
  expect(copy.body).toBe("dal telefono: Copia");
  expect((await laptopNote("Copia")).body).toBe("dal laptop: Copia");

  await entry("Laptop").locator("button.take").tap();
  await expect.poll(() => page.locator(".note.open .note-body").textContent()).toBe("dal laptop: Laptop");

  await entry("Scarta").locator("button.discard").tap();
  await shot(page, "discard-question");
  await entry("Scarta").locator("button.confirm-discard").tap();
  await expect.poll(() => page.locator(".conflicted").count()).toBe(0);
  expect((await stored(page)).outbox).toEqual([]);
  expect((await laptopNote("Laptop")).body).toBe("dal laptop: Laptop");
  expect((await laptopNote("Scarta")).body).toBe("dal laptop: Scarta");
  await closePhone(phone);
});

it("forgets notes and key after revocation, keeping only unsent notes to copy, also after a reload", async () => {
  await newNote("Segreta", "testo riservato del laptop");
  const phone = await openPhone();
  const { context, page } = phone;
  const id = await pair(page);
  await page.locator(".note-title", { hasText: "Segreta" }).waitFor();

  await context.setOffline(true);
  await page.locator("button.new-note").tap();
  await page.locator("input[name=title]").fill("Dopo la revoca");
  await page.locator("textarea[name=body]").fill("da copiare");
  await page.locator("button.save").tap();
  await laptop("devices/revoke", { device_id: id });
  await context.setOffline(false);
  await page.locator(".revoked").waitFor();
  await shot(page, "revoked");

  await page.reload();
  await page.locator(".revoked").waitFor();
  const kept = await stored(page);
  expect(kept).toMatchObject({ revoked: true, key: "", request_id: "", notes: [], spaces: [] });
  expect(kept.outbox.map((entry: any) => entry.note.body)).toEqual(["da copiare"]);
  expect(JSON.stringify(kept)).not.toContain("testo riservato");
  expect(await page.locator("#root").textContent()).not.toContain("testo riservato");
  expect(await page.locator(".unsent textarea").inputValue()).toBe("Dopo la revoca\n\nda copiare");
  expect(await laptopNote("Dopo la revoca")).toBeUndefined();

  // Pairing again deletes the unsent note only once the user says so.
  await page.locator("button.restart").tap();
  await page.locator(".revoked .confirmation", { hasText: "1 nota non inviata sarà cancellata" }).waitFor();
  await shot(page, "restart-question");
  await page.locator(".revoked .confirmation button.secondary").tap();
  expect((await stored(page)).outbox).toHaveLength(1);
  await page.locator("button.restart").tap();
  await page.locator("button.confirm-restart").tap();
  await page.locator(".welcome").waitFor();
  expect((await stored(page)).outbox).toEqual([]);
  await closePhone(phone);
});

it("guides the installation of the laptop's certificate where the browser does not trust it", async () => {
  const phone = await openPhone(untrusting);
  const { page } = phone;
  await page.goto((await laptop("devices/invite", {})).url);
  await page.locator(".confirm").waitFor();
  const guidance = page.locator(".certificate.untrusted");
  await guidance.waitFor();
  expect(await guidance.locator("a").getAttribute("href")).toBe("/certificate.pem");
  for (const system of ["Android", "iPhone"]) expect(await guidance.locator("h3", { hasText: system }).count()).toBe(1);
  await guidance.locator(".fingerprint code", { hasText: fingerprint }).waitFor();
  // Reopened as the guidance says, the invitation is still there.
  await page.reload();
  await page.locator(".confirm").waitFor();
  await shot(page, "certificate-untrusted");
  await closePhone(phone);
});

/** Counts the phone's snapshot requests that the laptop answered. */
function snapshotCounter(page: Page) {
  let count = 0;
  page.on("response", (response) => {
    const answered = response.ok() || response.status() === 304;
    if (response.request().method() === "GET" && new URL(response.url()).pathname === "/api/device/sync" && answered) count += 1;
  });
  return () => count;
}

it("shows a laptop edit made while the editor was open as a conflict, and behaves like a phone app at 360 px", async () => {
  const word = "B".repeat(200);
  const burro = await newNote(word, "prima");
  const phone = await openPhone(trusting, { width: 360, height: 640 });
  const { page } = phone;
  await pair(page);
  const snapshots = snapshotCounter(page);
  await page.locator(".note-title", { hasText: word }).waitFor();
  await shot(page, "long-title-360");

  // Back closes an open note, not the app; the note's place stays in view.
  const item = page.locator(".note", { has: page.locator(".note-title", { hasText: word }) });
  await item.locator("button.note-open").tap();
  await item.locator(".note-body").waitFor();
  await page.goBack();
  await expect.poll(() => page.locator(".note.open").count()).toBe(0);
  expect(page.url()).toBe(`${origin}/`);
  await page.locator(".status.connected").waitFor();

  // A selection in an open note survives three sync cycles.
  await item.locator("button.note-open").tap();
  await item.locator(".note-body").evaluate((body) => {
    const range = document.createRange();
    range.selectNodeContents(body);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
  });
  const seen = snapshots();
  await eventually("three sync cycles", async () => (snapshots() >= seen + 3 ? true : undefined));
  expect(await page.evaluate(() => getSelection()!.toString())).toBe("prima");

  // The laptop saves while the phone's editor is open on the older revision.
  await item.locator("button.edit").tap();
  await laptop("notes", { id: burro.id, revision: burro.revision, space_id: "personal", title: word, body: "Burro (laptop)", label: "" });
  await eventually("the laptop's revision on the phone", async () =>
    (await stored(page)).notes.find((note: any) => note.id === burro.id && note.body === "Burro (laptop)") ? true : undefined,
  );
  await page.locator("textarea[name=body]").fill("Burro (telefono)");
  await page.locator("button.save").tap();
  const conflict = page.locator(".conflicted", { has: page.locator(".conflict", { hasText: CONFLICT }) });
  await conflict.waitFor();
  expect(await conflict.locator(".mine .version-body").textContent()).toBe("Burro (telefono)");
  expect(await conflict.locator(".theirs .version-body").textContent()).toBe("Burro (laptop)");
  expect((await laptopNote(word)).body).toBe("Burro (laptop)");
  await shot(page, "conflict-360");
  await closePhone(phone);
});

it("shows offline edits at once, sends them without a conflict with itself, and loses no note of two tabs", async () => {
  await newNote("Pane", "uno");
  const phone = await openPhone();
  const { context, page } = phone;
  await pair(page);
  const other = await secondTab(context);
  // Actions wait for animation frames, which a tab in the background does not draw.
  await page.bringToFront();

  await context.setOffline(true);
  await page.locator(".status.offline").waitFor();
  await edit(page, "Pane");
  await page.locator("textarea[name=body]").fill("due");
  await page.locator("button.save").tap();
  // The note stays open, with the text just saved.
  const pane = page.locator(".note", { has: page.locator(".note-title", { hasText: /^Pane$/ }) });
  await pane.locator(".note-meta", { hasText: "In attesa di invio" }).waitFor();
  expect(await pane.locator(".note-body").textContent()).toBe("due");
  await pane.locator("button.edit").tap();
  expect(await page.locator("textarea[name=body]").inputValue()).toBe("due");
  await page.locator("textarea[name=body]").fill("tre");
  // Back leaves the editor and stays in the app; the edit is kept unsent and
  // opens again with its note.
  await page.goBack();
  await page.locator(".editor").waitFor({ state: "detached" });
  expect(page.url()).toBe(`${origin}/`);
  expect(await pane.locator(".note-body").textContent()).toBe("due");
  expect((await stored(page)).outbox).toHaveLength(1);
  await pane.locator("button.edit").tap();
  expect(await page.locator("textarea[name=body]").inputValue()).toBe("tre");
  await page.locator("button.save").tap();
  await pane.locator(".note-body", { hasText: /^tre$/ }).waitFor();

  // Back from a new note with only a title creates nothing; "Nuova nota" opens it again.
  await page.locator("button.new-note").tap();
  await page.locator("input[name=title]").fill("Solo il titolo");
  await page.goBack();
  await page.locator(".editor").waitFor({ state: "detached" });
  expect((await stored(page)).outbox).toHaveLength(2);
  expect(await page.locator(".note-title", { hasText: "Solo il titolo" }).count()).toBe(0);

  // A note made offline opens at once; one made in the other tab is kept too.
  await page.locator("button.new-note").tap();
  expect(await page.locator("input[name=title]").inputValue()).toBe("Solo il titolo");
  await page.locator("input[name=title]").fill("Scritta offline");
  await page.locator("textarea[name=body]").fill("nuova");
  await page.locator("button.save").tap();
  const fresh = page.locator(".note", { has: page.locator(".note-title", { hasText: "Scritta offline" }) });
  await fresh.locator("button.note-open").tap();
  expect(await fresh.locator(".note-body").textContent()).toBe("nuova");
  await other.locator(".notes .note-title", { hasText: "Scritta offline" }).waitFor();
  await other.bringToFront();
  await other.locator("button.new-note").tap();
  await other.locator("input[name=title]").fill("Dall'altra scheda");
  await other.locator("button.save").tap();
  await page.locator(".notes .note-title", { hasText: "Dall'altra scheda" }).waitFor();
  await page.bringToFront();
  // Both tabs ran cycles offline meanwhile; all four writes are still there.
  expect((await stored(page)).outbox).toHaveLength(4);
  await shot(page, "offline-edits");

  await context.setOffline(false);
  await eventually("the offline notes on the laptop", async () =>
    (await laptopNote("Pane"))?.body === "tre" && (await laptopNote("Scritta offline")) && (await laptopNote("Dall'altra scheda")) ? true : undefined,
  );
  await eventually("the empty outbox", async () => ((await stored(page)).outbox.length === 0 ? true : undefined));
  for (const tab of [page, other]) expect(await tab.locator(".conflicted, .refused").count()).toBe(0);
  await closePhone(phone);
});

it("sets aside a note the laptop refuses for good and sends the next one in the same cycle", async () => {
  const phone = await openPhone();
  const { context, page } = phone;
  await pair(page);
  await context.setOffline(true);
  await page.evaluate(() => {
    const state = JSON.parse(localStorage.getItem("tesmora.device.v1")!);
    const entry = (id: string, space_id: string, title: string) => ({ operation_id: id.repeat(64), note: { space_id, title, body: title, label: "" } });
    state.outbox.push(entry("a", "spazio-tolto", "Fuori spazio"), entry("b", "personal", "Dopo il rifiuto"));
    localStorage.setItem("tesmora.device.v1", JSON.stringify(state));
  });
  await page.reload();
  await context.setOffline(false);
  const refused = page.locator(".refused", { has: page.locator(".refusal", { hasText: "Spazio non autorizzato." }) });
  await refused.waitFor();
  await eventually("the next note on the laptop", () => laptopNote("Dopo il rifiuto"));
  await page.locator(".notes .note-title", { hasText: "Dopo il rifiuto" }).waitFor();
  await shot(page, "refused");
  await refused.locator("button.discard").tap();
  await refused.locator("button.confirm-discard").tap();
  await expect.poll(() => page.locator(".refused").count()).toBe(0);
  expect((await stored(page)).outbox).toEqual([]);
  await closePhone(phone);
});

it("keeps the working pairing and its unsent note when a second pairing fails, and revokes the old key after one succeeds", async () => {
  const phone = await openPhone();
  const { context, page } = phone;
  const firstId = await pair(page);
  const firstKey = (await stored(page)).key;
  await context.setOffline(true);
  await page.locator("button.new-note").tap();
  await page.locator("input[name=title]").fill("Non ancora inviata");
  await page.locator("button.save").tap();
  await page.locator(".note.pending", { hasText: "Non ancora inviata" }).waitFor();

  // The second invitation cannot reach the laptop.
  await page.goto((await laptop("devices/invite", {})).url);
  await page.locator(".confirm .unsent-count", { hasText: "1 nota non inviata" }).waitFor();
  await page.locator("button.send-pair").tap();
  await page.locator(".failed .failure", { hasText: "Laptop non raggiungibile." }).waitFor();
  await page.locator(".note.pending", { hasText: "Non ancora inviata" }).waitFor();
  expect(await stored(page)).toMatchObject({ key: firstKey, approved: true, pairing: null });
  await shot(page, "second-pairing-failed");
  await page.locator("button.restart").tap();
  await page.locator(".failed").waitFor({ state: "detached" });
  await context.setOffline(false);
  await eventually("the unsent note on the laptop", () => laptopNote("Non ancora inviata"));

  // A second pairing that succeeds retires the first key on the laptop.
  const secondId = await pair(page);
  await eventually("the first device revoked", async () => {
    const devices: any[] = (await laptop("devices")).devices;
    return devices.find((device) => device.id === firstId)?.revoked === true ? devices : undefined;
  });
  const devices: any[] = (await laptop("devices")).devices;
  expect(devices.filter((device) => [firstId, secondId].includes(device.id) && !device.revoked).map((device) => device.id)).toEqual([secondId]);
  const answer = await page.evaluate(
    (key) => fetch("/api/device/sync", { headers: { "X-Tesmora-Device": "1", Authorization: `Bearer ${key}` } }).then((response) => response.status),
    firstKey,
  );
  expect(answer).toBe(401);
  expect((await stored(page)).retired).toEqual([]);
  await closePhone(phone);
});

it("keeps the key, outbox and a working new note when a 5 MB space does not fit in the phone's storage", async () => {
  const space = await laptop("spaces", { name: "Archivio grande" });
  for (let i = 0; i < 60; i += 1) {
    await laptop("notes", { space_id: space.id, title: `Grande ${i}`, body: `${i} `.padEnd(90_000, "x"), label: "" });
  }
  const phone = await openPhone();
  const { page } = phone;
  const pending = await sendRequest(page);
  await laptop("devices/approve", { request_id: pending.id, spaces: [space.id] });
  await page.locator(".cache-partial").waitFor();
  await page.locator(".note-title", { hasText: "Grande 59" }).waitFor();
  const kept = await stored(page);
  expect(kept).toMatchObject({ approved: true, cache_partial: true });
  expect(kept.key).toMatch(/^[0-9a-f]{64}$/);
  await shot(page, "cache-partial");

  await page.locator("button.new-note").tap();
  await page.locator("input[name=title]").fill("Anche con la memoria piena");
  await page.locator("button.save").tap();
  const sent = await eventually("the new note on the laptop", async () => {
    const notes: any[] = await laptop(`notes?space=${space.id}`);
    return notes.find((note) => note.title === "Anche con la memoria piena");
  });
  expect(sent.space_id).toBe(space.id);
  await closePhone(phone);
});

it("keeps each tab's editor on its own note, saves each to its own note and says when a note is open in another tab", async () => {
  await newNote("Scheda X", "x");
  await newNote("Scheda Y", "y");
  const phone = await openPhone();
  const { context, page } = phone;
  await pair(page);
  const other = await secondTab(context);

  await page.bringToFront();
  await edit(page, "Scheda X");
  await page.locator("input[name=title]").fill("Scheda X di A");
  await page.locator("textarea[name=body]").fill("scritto in A");
  await other.bringToFront();
  // The editor opened in the first tab is that tab's alone.
  await expect.poll(() => stored(other).then((state) => state.drafts.length)).toBe(1);
  expect(await other.locator(".editor").count()).toBe(0);
  await edit(other, "Scheda X");
  await other.locator(".open-elsewhere").waitFor();
  expect(await other.locator(".editor").count()).toBe(0);
  await shot(other, "open-elsewhere");
  await edit(other, "Scheda Y");
  await other.locator("input[name=title]").fill("Scheda Y di B");
  await other.locator("textarea[name=body]").fill("scritto in B");

  await page.bringToFront();
  await page.locator("button.save").tap();
  await page.locator(".editor").waitFor({ state: "detached" });
  await other.bringToFront();
  // The second tab's editor and typing stay through the first tab's save.
  expect(await other.locator("input[name=title]").inputValue()).toBe("Scheda Y di B");
  expect(await other.locator("textarea[name=body]").inputValue()).toBe("scritto in B");
  await other.locator("button.save").tap();
  await other.locator(".editor").waitFor({ state: "detached" });

  const [x, y] = await eventually("both notes on the laptop", async () => {
    const both = [await laptopNote("Scheda X di A"), await laptopNote("Scheda Y di B")];
    return both.every(Boolean) ? both : undefined;
  });
  expect(x.body).toBe("scritto in A");
  expect(y.body).toBe("scritto in B");
  expect(x.id).not.toBe(y.id);
  await eventually("the empty outbox", async () => ((await stored(page)).outbox.length === 0 ? true : undefined));
  expect((await stored(page)).drafts).toEqual([]);
  for (const tab of [page, other]) expect(await tab.locator(".conflicted, .refused").count()).toBe(0);
  await closePhone(phone);
});

it("keeps the editor open and every unsent note when the phone's storage cannot hold a save, also through another tab's save", async () => {
  const phone = await openPhone();
  const { context, page } = phone;
  await pair(page);
  await context.setOffline(true);
  await page.locator(".status.offline").waitFor();
  // Unsent notes fill the storage but for about a kilobyte (before the
  // second tab opens, so it does not redraw on each of these writes).
  const filled = await page.evaluate(() =>
    navigator.locks.request("tesmora.device.state", () => {
      const state = JSON.parse(localStorage.getItem("tesmora.device.v1")!);
      state.notes = [];
      const fits = () => {
        try {
          localStorage.setItem("tesmora.device.v1", JSON.stringify(state));
          return true;
        } catch {
          return false;
        }
      };
      const entry = (count: number, size: number) => ({
        operation_id: String(count).padStart(64, "0"),
        note: { space_id: "personal", title: `Piena ${count}`, body: "x".repeat(size), label: "" },
      });
      // Whole notes while they fit, then the largest last note that fits, less a kilobyte.
      while (fits()) state.outbox.push(entry(state.outbox.length, 99_000));
      let [low, high] = [0, 99_000];
      while (high - low > 16) {
        const middle = Math.floor((low + high) / 2);
        state.outbox[state.outbox.length - 1] = entry(state.outbox.length - 1, middle);
        if (fits()) low = middle;
        else high = middle;
      }
      state.outbox[state.outbox.length - 1] = entry(state.outbox.length - 1, Math.max(0, low - 1_000));
      if (!fits()) throw new Error("the filled state does not fit");
      return state.outbox.map((entry: any) => entry.note.title);
    }),
  );
  expect(filled.length).toBeGreaterThan(40);
  const other = await secondTab(context, ".status.offline");
  await page.bringToFront();

  await page.locator("button.new-note").tap();
  await page.locator("input[name=title]").fill("Troppo grande");
  const text = "parole da non perdere ".repeat(4_000);
  await page.locator("textarea[name=body]").fill(text);
  await page.locator("button.save").tap();
  await page.locator(".editor .error", { hasText: "La memoria del telefono è piena: la nota non è stata salvata. Copia il testo." }).waitFor();
  await shot(page, "storage-full-save");
  expect(await page.locator(".notes .note-title", { hasText: "Troppo grande" }).count()).toBe(0);

  // Another tab's save makes the first read the stored state again.
  await other.bringToFront();
  await other.locator("button.new-note").tap();
  await other.locator("input[name=title]").fill("Piccola");
  await other.locator("button.save").tap();
  await other.locator(".editor").waitFor({ state: "detached" });
  await page.bringToFront();
  await page.locator(".notes .note-title", { hasText: "Piccola" }).waitFor({ timeout: 60_000 });
  expect(await page.locator("textarea[name=body]").inputValue()).toBe(text);
  expect(await page.locator("input[name=title]").inputValue()).toBe("Troppo grande");
  const titles = ((await stored(page)).outbox as any[]).map((entry) => entry.note.title);
  expect(titles).toEqual([...filled, "Piccola"]);
  await closePhone(phone);
}, 300_000);

it("loses no change when two tabs change the stored state at the same moments", async () => {
  const phone = await openPhone();
  const { context, page } = phone;
  await pair(page);
  await context.setOffline(true);
  await page.locator(".status.offline").waitFor();
  const other = await secondTab(context, ".status.offline");
  // Each tab adds unsent notes through the app's own storage module, one
  // change right after the other, both tabs at once: each waits at a gate
  // (a Web Lock this tab holds) until both are ready.
  await page.evaluate(() => {
    void navigator.locks.request("test.gate", () => new Promise((open) => ((window as any).openGate = open)));
  });
  const addNotes = (tab: Page, who: string) =>
    tab.evaluate(
      async ({ who, count }) => {
        const module = performance
          .getEntriesByType("resource")
          .map((entry) => entry.name)
          .find((name) => /\/storage(-[0-9a-f]+)?\.js$/.test(name));
        const { SharedState } = await (0, eval)(`import(${JSON.stringify(module)})`);
        const store = new SharedState();
        await navigator.locks.request("test.gate", { mode: "shared" }, () => {});
        for (let at = 0; at < count; at += 1) {
          const entry = { operation_id: `${who}${at}`.padStart(64, "0"), note: { space_id: "personal", title: `${who} ${at}`, body: "", label: "" } };
          if (!(await store.update((state: any) => ({ ...state, outbox: [...state.outbox, entry] })))) throw new Error("not written");
        }
      },
      { who, count: 25 },
    );
  const added = Promise.all([addNotes(page, "A"), addNotes(other, "B")]);
  await expect.poll(() => page.evaluate(async () => (await navigator.locks.query()).pending?.filter((lock) => lock.name === "test.gate").length)).toBe(2);
  await page.evaluate(() => (window as any).openGate());
  await added;
  // The other tab's last writes reach this tab's copy of the storage a moment later.
  const expected = ["A", "B"].flatMap((who) => Array.from({ length: 25 }, (_, at) => `${who} ${at}`)).sort();
  await expect.poll(async () => ((await stored(page)).outbox as any[]).map((entry) => entry.note.title).sort()).toEqual(expected);
  await closePhone(phone);
}, 120_000);

it("opens without a certificate warning on the laptop's next address, for the phone that installed the authority", async () => {
  const phone = await openPhone();
  const { page } = phone;
  await pair(page);
  await laptop("devices/stop", {});
  const moved = await laptop("devices/start", { address: "10.20.30.40", port });
  expect(moved.origin).toBe(`https://10.20.30.40:${port}`);
  expect(moved.fingerprint).toBe(fingerprint);
  expect(moved.certificate_notice).toBeNull();
  // The new server certificate verifies against the authority the phone installed.
  const served = execFileSync("openssl", ["s_client", "-connect", `10.20.30.40:${port}`, "-servername", "10.20.30.40", "-showcerts"], {
    input: "",
    encoding: "utf8",
  });
  await writeFile(join(home, "moved-server.pem"), /-----BEGIN CERTIFICATE-----[^]*?-----END CERTIFICATE-----\n/.exec(served)![0]);
  const verified = execFileSync(
    "openssl",
    ["verify", "-CAfile", join(home, "laptop-ca.pem"), "-verify_ip", "10.20.30.40", "-purpose", "sslserver", join(home, "moved-server.pem")],
    { encoding: "utf8" },
  );
  expect(verified.trim()).toBe(`${join(home, "moved-server.pem")}: OK`);

  // Not ignoring certificate errors, the trusting phone loads the app there.
  const answer = await page.goto(`https://10.20.30.40:${port}/`);
  expect(answer?.ok()).toBe(true);
  await page.locator(".certificate.trusted").waitFor();
  await closePhone(phone);
  await laptop("devices/stop", {});
  await laptop("devices/start", { address: LAN_ADDRESS, port });
});
