// The Tavrimeno room window in Chromium against the real review server on a
// new workspace, signed out: its Tavrimeno address is a loopback port where
// nothing listens, so no service is reachable from there.

import { access } from "node:fs/promises";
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
  await page.goto(`${pages.server.origin}/workspace.html?view=tavrimeno`);
  await page.locator("main.tavrimeno-room").waitFor();
}, 60_000);

afterAll(async () => {
  await pages?.close();
});

const panel = () => page.locator("section.tavrimeno-connection-panel");
const money = () => page.locator("section.money-s3-panel");

function requests(path: string): SentRequest[] {
  return sent.filter((request) => request.path === path);
}

describe("the Tavrimeno room window, signed out", () => {
  it("shows the sign-in form and, before the room exists, an empty state and a create step, no error", async () => {
    await page.locator('section.tavrimeno-sign-in[data-step="form"]').waitFor();
    await expect(panel().locator('p.empty[data-source="state"]').textContent()).resolves.toBe(
      "Create the sync Room and sign in to Tavrimeno above to bind a company and its connectors.",
    );
    await expect(panel().locator('p.error[data-source="state"]').count()).resolves.toBe(0);
    await page.locator('button[name="create-room"]').waitFor();
    expect(requests("tavrimeno/login/status")[0]).toMatchObject({ method: "GET", local: "1", body: undefined });
    expect(requests("tavrimeno/account")[0]).toMatchObject({ method: "GET", body: undefined });
    expect(requests("room/state?space=tavrimeno-sync").length).toBeGreaterThan(0);
  });

  it("creates the room with an empty object and then shows its state", async () => {
    await page.locator('button[name="create-room"]').click();
    await panel().locator(".room-binding").waitFor();
    await page.locator("section.create-room").waitFor({ state: "detached" });
    await page.locator('section.room-screen[data-space="tavrimeno-sync"] article.room').waitFor();
    expect(requests("tavrimeno/setup")).toEqual([{ method: "POST", path: "tavrimeno/setup", local: "1", body: {} }]);
    await expect(panel().locator('p.error[data-source="state"]').count()).resolves.toBe(0);
    await expect(panel().locator(".room-binding").textContent()).resolves.toContain("not bound to a company yet");
    await expect(panel().locator('input[name="phone-policy"][value="off"]').isChecked()).resolves.toBe(true);
  });

  it("saves the phone policy \"errors\" and shows what it affects", async () => {
    await panel().locator('input[name="phone-policy"][value="errors"]').check();
    const readsBefore = requests("tavrimeno/state").length;
    await panel().locator('button[name="save-phone-policy"]').click();
    await expect(panel().locator("p.notice[role=status]").textContent()).resolves.toBe(
      "Phone updates saved. Future connector updates; copies already received stay on the phone.",
    );
    expect(requests("tavrimeno/notifications").map((request) => request.body)).toEqual([{ policy: "errors" }]);
    // The fresh state read after the save keeps the saved policy.
    await expect.poll(() => requests("tavrimeno/state").length).toBeGreaterThan(readsBefore);
    await page.waitForLoadState("networkidle");
    await expect(panel().locator('input[name="phone-policy"][value="errors"]').isChecked()).resolves.toBe(true);
  });

  it("sends a sign-in with the e-mail trimmed and shows the network refusal as its sentence", async () => {
    const form = page.locator("section.tavrimeno-sign-in");
    await form.locator('input[name="email"]').fill("  ana@example.com ");
    await form.locator('input[name="password"]').fill(" pass word ");
    await form.locator('button[name="sign-in"]').click();
    await expect(form.locator("p.error").textContent()).resolves.toBe(
      "Could not connect securely to Tavrimeno. Check your internet connection.",
    );
    expect(requests("tavrimeno/sign-in").map((request) => request.body)).toEqual([
      { environment: "sandbox", email: "ana@example.com", password: " pass word ", remember: false },
    ]);
    await expect(form.locator('input[name="password"]').inputValue()).resolves.toBe("");
  });

  it("uses the suggested Money S3 folder, lists its three folders and an empty scan says so", async () => {
    await money().locator('button[name="money-use-default"]').click();
    await money().locator("dl.money-folders").waitFor();
    const root = join(pages!.server.workspace, "money-s3-exchange");
    const folders = await money().locator("dd[data-folder]").evaluateAll((items) => items.map((item) => [item.getAttribute("data-folder"), item.textContent]));
    expect(folders.map(([kind]) => kind)).toEqual(["root", "incoming", "outgoing"]);
    // The native side stores the canonical path; the folders sit inside the workspace's exchange folder.
    expect(folders[1]![1]).toMatch(/\/money-s3-exchange\/from-money-s3$/);
    expect(folders[2]![1]).toMatch(/\/money-s3-exchange\/to-money-s3$/);
    await access(join(root, "from-money-s3"));
    await access(join(root, "to-money-s3"));
    expect(requests("tavrimeno/money/folders/save").map((request) => request.body)).toEqual([{ use_default: true }]);
    // Outside the native window no folder dialog is offered.
    await expect(money().locator('button[name="money-choose-folder"]').count()).resolves.toBe(0);

    await money().locator('button[name="money-scan"]').click();
    await money().locator(".money-scan p.empty").waitFor();
    await expect(money().locator(".money-scan p.empty").textContent()).resolves.toBe(
      "from-money-s3 holds no XML originals yet. Export them from Money S3 into it, then scan again.",
    );
  });

  it("shows not_signed_in for paths that need an account, by each screen's rule", async () => {
    const notSignedIn = "Sign in to Tavrimeno to test your account connection.";
    await panel().locator('button[name="read-connectors"]').click();
    await expect(panel().locator('p.error[data-source="action"]').textContent()).resolves.toBe(notSignedIn);

    await money().locator('button[name="money-export"]').click();
    await expect(money().locator("p.error").textContent()).resolves.toBe(notSignedIn);
    expect(requests("tavrimeno/money/export")[0]!.body).toMatchObject({ use_exchange_folder: true, share_with_room: false });

    // The file-sync block needs an account before it reads anything.
    await expect(panel().locator('section[data-block="files"]').textContent()).resolves.toBe("Sign in to Tavrimeno to sync this room’s folders.");
    expect(sent.filter((request) => request.path.startsWith("tavrimeno/files/") || request.path === "tavrimeno/folder")).toEqual([]);
  });
});
