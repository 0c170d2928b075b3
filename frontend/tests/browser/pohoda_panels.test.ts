// The POHODA block of the Tavrimeno room window in Chromium against the real
// review server on a new workspace: the local exchange folder with an added
// and prepared invoice request, the mServer address rule, the phone dialog's
// refusals and a hostile QR code, and the connector card of a Vexo room.

import { access, readFile } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest, type SentRequest } from "./helpers";

let pages: PagesUnderTest | undefined;
let page: Page;
let sent: SentRequest[];

beforeAll(async () => {
  pages = await startPages();
  page = await pages.browser.newPage();
  sent = recordWorkspaceRequests(page, pages.server);
  await page.goto(`${pages.server.origin}/workspace.html?view=tavrimeno&connection=pohoda`);
  await page.locator("main.tavrimeno-room").waitFor();
}, 60_000);

afterAll(async () => {
  await pages?.close();
});

const block = () => page.locator('section[data-block="pohoda"]');
const local = () => block().locator("section.pohoda-local-panel");
const dialog = () => block().locator("section.phone-connection-dialog");

function bodies(path: string): unknown[] {
  return sent.filter((request) => request.path === path).map((request) => request.body);
}

// One issued invoice of the company 12345678 dated in 2026.
const DATA_PACK =
  '<?xml version="1.0" encoding="UTF-8"?>' +
  '<dat:dataPack version="2.0" id="B-7" ico="12345678" application="Tesmora" note="test"' +
  ' xmlns:dat="http://www.stormware.cz/schema/version_2/data.xsd"' +
  ' xmlns:inv="http://www.stormware.cz/schema/version_2/invoice.xsd"' +
  ' xmlns:typ="http://www.stormware.cz/schema/version_2/type.xsd">' +
  '<dat:dataPackItem id="FV-1" version="2.0"><inv:invoice version="2.0"><inv:invoiceHeader>' +
  "<inv:invoiceType>issuedInvoice</inv:invoiceType><inv:date>2026-03-04</inv:date>" +
  "<inv:number><typ:numberRequested>FV-1</typ:numberRequested></inv:number>" +
  "</inv:invoiceHeader></inv:invoice></dat:dataPackItem></dat:dataPack>";

describe("the POHODA block on a new workspace", () => {
  it("opens the phone dialog before the room exists and shows the refusal", async () => {
    await block().locator('button[name="open-phone-dialog"]').click();
    await expect(dialog().locator('p.error[data-source="phone-state"]').textContent()).resolves.toBe("Create your Pohoda Room first.");
    await dialog().locator('button[name="close-phone-dialog"]').click();
    await expect(block().locator("p.notice").first().textContent()).resolves.toBe("Create the sync Room to set up Pohoda here.");
  });

  it("after the room is created, uses the default folder and shows its folders", async () => {
    await page.locator('button[name="create-room"]').click();
    await local().locator('button[name="pohoda-use-default"]').click();
    await local().locator("dl.pohoda-folders").waitFor();
    const root = join(pages!.server.workspace, "pohoda-local");
    const folders = await local().locator("dd[data-folder]").evaluateAll((items) => items.map((item) => [item.getAttribute("data-folder"), item.textContent]));
    expect(folders.map(([kind]) => kind)).toEqual(["root", "inbox", "to-pohoda", "from-pohoda"]);
    expect(folders[1]![1]).toMatch(/\/pohoda-local\/inbox$/);
    await access(join(root, "START-HERE.txt"));
    expect(bodies("tavrimeno/pohoda/local/configure")).toEqual([{ use_default: true }]);
  });

  it("adds a dataPack, lists it ready with its preview and prepares it", async () => {
    await local().locator('input[name="pohoda-ico"]').fill("12345678");
    await local().locator('input[name="pohoda-year"]').fill("2026");
    await local().locator('button[name="pohoda-save-context"]').click();
    await expect.poll(() => bodies("tavrimeno/pohoda/local/configure").length).toBe(2);
    expect(bodies("tavrimeno/pohoda/local/configure")[1]).toMatchObject({ company_ico: "12345678", accounting_year: 2026 });
    // A file chosen while the confirmation is still running would be ignored, as the disabled picker shows.
    await expect.poll(() => local().locator('input[name="pohoda-add-file"]').isEnabled(), { timeout: 20_000 }).toBe(true);

    await local().locator('input[name="pohoda-add-file"]').setInputFiles({ name: "invoice.xml", mimeType: "text/xml", buffer: Buffer.from(DATA_PACK) });
    const line = local().locator('li[data-file="invoice.xml"][data-folder="inbox"]');
    await line.waitFor();
    await expect(line.getAttribute("data-status")).resolves.toBe("ready");
    await expect(line.locator(".file-ready").textContent()).resolves.toBe(" · ready");
    await expect(line.locator(".file-preview").textContent()).resolves.toContain("FV-1 · 2026-03-04");
    expect(bodies("tavrimeno/pohoda/local/add")).toEqual([{ name: "invoice.xml", folder: "inbox", bytes: Buffer.from(DATA_PACK).toString("base64") }]);

    await line.locator('button[name="pohoda-prepare"]').click();
    const prepared = local().locator("p.pohoda-prepared code");
    await prepared.waitFor();
    const path = (await prepared.textContent())!;
    expect(path).toMatch(/\/pohoda-local\/to-pohoda\/[0-9a-f]{12}-invoice\.xml$/);
    await expect(readFile(path, "utf8")).resolves.toContain('id="FV-1"');
    const [prepare] = bodies("tavrimeno/pohoda/local/prepare") as Array<{ name: string; sha256: string }>;
    expect(prepare!.name).toBe("invoice.xml");
    expect(path.endsWith(`/${prepare!.sha256.slice(0, 12)}-invoice.xml`)).toBe(true);
  });

  it("refuses an mServer on a public address with its sentence", async () => {
    const form = block().locator("form.mserver-form");
    await expect(form.locator('input[name="mserver-url"]').inputValue()).resolves.toBe("http://127.0.0.1:444");
    await form.locator('input[name="mserver-url"]').fill("http://8.8.8.8:444");
    await form.locator('input[name="mserver-password"]').fill("secret");
    await form.locator('input[name="mserver-username"]').fill("ana");
    await form.locator('button[name="mserver-check"]').click();
    await expect(block().locator("section.pohoda-api-connection p.error").textContent()).resolves.toBe(
      "Start with an mServer address on this computer, your private network or VPN.",
    );
    expect(bodies("tavrimeno/pohoda/mserver/check")).toEqual([{ url: "http://8.8.8.8:444", username: "ana", password: "secret" }]);
    await expect(form.locator('input[name="mserver-password"]').inputValue()).resolves.toBe("");
  });

  it("refuses a 63-character setup key and shows a hostile QR code as an inert image", async () => {
    await block().locator('button[name="open-phone-dialog"]').click();
    await dialog().locator("form.relay-form").waitFor();
    await dialog().locator('input[name="relay-setup-key"]').fill("a".repeat(63));
    await dialog().locator('button[name="relay-save"]').click();
    await expect(dialog().locator('p.error[data-source="action"]').textContent()).resolves.toBe(
      "Enter the 64-character connection setup key from your administrator.",
    );
    expect((bodies("pohoda/mobile/configure")[0] as { owner_token: string }).owner_token).toHaveLength(63);

    const hostile =
      '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" onload="window.__qrRan = (window.__qrRan || 0) + 1">' +
      '<script>window.__qrRan = (window.__qrRan || 0) + 1</script><rect width="10" height="10"/></svg>';
    await page.route("**/api/workspace/pohoda/mobile/invite", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ expires_at: 1797447600, qr_svg: hostile, url: "https://relay.example.test/p/abc" }) }),
    );
    await dialog().locator('button[name="phone-invite"]').click();
    const image = dialog().locator("figure.phone-qr img.qr");
    await image.waitFor();
    await expect(image.evaluate((img: HTMLImageElement) => img.decode().then(() => img.naturalWidth))).resolves.toBeGreaterThan(0);
    // The expiry in seconds since 1970 reads as a date in the page's language.
    const expiry = await page.evaluate(() =>
      new Intl.DateTimeFormat(document.documentElement.lang, { dateStyle: "medium", timeStyle: "short" }).format(new Date(1797447600 * 1000)),
    );
    await expect(dialog().locator(".pairing-expiry").textContent()).resolves.toBe(`Valid until ${expiry}.`);
    await expect(dialog().locator("code.pairing-link").textContent()).resolves.toBe("https://relay.example.test/p/abc");
    await expect(page.evaluate(() => (window as { __qrRan?: number }).__qrRan)).resolves.toBeUndefined();
    await expect(page.locator("svg script, svg[onload]").count()).resolves.toBe(0);
  });
});

describe("the connector card in a Vexo room window", () => {
  it("sends its state read wrapped for the room", async () => {
    const roomId = "ab".repeat(32);
    const roomPage = await pages!.browser.newPage();
    const roomSent = recordWorkspaceRequests(roomPage, pages!.server);
    await roomPage.goto(`${pages!.server.origin}/workspace.html?view=tavrimeno&connection=pohoda&vexo_room=${roomId}`);
    await roomPage.locator("section.pohoda-connector-card").waitFor();
    await expect.poll(() => roomSent.filter((request) => request.path === "vexos/room/request").map((request) => request.body)).toContainEqual({
      room_id: roomId,
      path: "tavrimeno/pohoda/connector/state",
    });
    expect(roomSent.some((request) => request.path.startsWith("tavrimeno/pohoda/connector/"))).toBe(false);
    // The unknown room is refused; the card shows the refusal as it came.
    await expect(roomPage.locator('section.pohoda-connector-card p.error[data-source="connector-state"]').textContent()).resolves.not.toBe("");
    await roomPage.close();
  });
});
