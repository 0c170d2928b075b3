// "apps.html" in an ordinary browser: the built-in catalogue, no workspace traffic.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordWorkspaceRequests, startPages, type PagesUnderTest } from "./helpers";

let pages: PagesUnderTest | undefined;

beforeAll(async () => {
  pages = await startPages();
}, 60_000);

afterAll(async () => {
  await pages?.close();
});

describe("the application library outside the desktop window", () => {
  it("shows the catalogue and the desktop note and sends no workspace request", async () => {
    const { browser, server } = pages!;
    const page = await browser.newPage();
    const sent = recordWorkspaceRequests(page, server);
    const anyWorkspace: string[] = [];
    page.on("request", (request) => {
      if (new URL(request.url()).pathname.startsWith("/api/workspace/")) anyWorkspace.push(request.url());
    });
    await page.goto(`${server.origin}/apps.html`);
    await page.locator("main.app-library").waitFor();

    await expect(page.locator("li[data-app]").evaluateAll((items) =>
      items.map((item) => [item.getAttribute("data-app"), item.getAttribute("data-installed"), item.querySelector("strong")?.textContent]),
    )).resolves.toEqual([
      ["tavrimeno", "1", "Tavrimeno"],
      ["bi", "0", "BI"],
    ]);
    await expect(page.locator("p.notice").first().textContent()).resolves.toBe(
      "Installing and opening apps needs the Tesmora desktop application.",
    );
    // Only the catalogue tab exists here, and no control offers an action that would need the program.
    await expect(page.locator('[role="tab"]').allTextContents()).resolves.toEqual(["Applications"]);
    await expect(page.locator("li[data-app] button").count()).resolves.toBe(0);

    await page.waitForLoadState("networkidle");
    expect(sent).toEqual([]);
    expect(anyWorkspace).toEqual([]);
    await page.close();
  });
});
