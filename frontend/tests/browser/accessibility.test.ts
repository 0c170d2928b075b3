// Every screen in both themes through axe-core's WCAG 2.0–2.2 A and AA rules,
// in Chromium against the review server: first on a new workspace, then once
// the Tavrimeno sync room and a personal room exist (the state a user lives in).

import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { PAGES } from "../../src/personal/model";
import { followOpenRequests, startPages, type PagesUnderTest } from "./helpers";

const AXE_SCRIPT = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"];
const THEMES = ["dark", "light"] as const;

let pages: PagesUnderTest | undefined;

beforeAll(async () => {
  pages = await startPages();
}, 60_000);

afterAll(async () => {
  await pages?.close();
});

interface Violation {
  rule: string;
  impact: string;
  nodes: string[];
}

/** What axe finds on the page as it stands, one entry per broken rule with the elements it names. */
async function violations(page: Page): Promise<Violation[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ path: AXE_SCRIPT });
  return page.evaluate(async (tags) => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<{ violations: Array<{ id: string; impact: string; nodes: Array<{ target: unknown[] }> }> }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
    return result.violations.map((violation) => ({
      rule: violation.id,
      impact: violation.impact,
      nodes: violation.nodes.map((node) => node.target.join(" ")),
    }));
  }, WCAG_TAGS);
}

/** A new page at the size every screen is checked at, and the wait for its open requests. */
async function newPage(): Promise<{ page: Page; settled: () => Promise<void> }> {
  const page = await pages!.browser.newPage({ viewport: { width: 760, height: 660 } });
  return { page, ...followOpenRequests(page) };
}

/** Opens `address` and lets its first answers come back. */
async function open(page: Page, settled: () => Promise<void>, address: string, ready: string): Promise<void> {
  await page.goto(`${pages!.server.origin}/${address}`);
  await page.locator(ready).first().waitFor();
  await settled();
}

/** axe over the page as it stands in each theme (the root's data-theme picks the screens' colours). */
async function expectNoViolationInEitherTheme(page: Page, screen: string): Promise<void> {
  for (const theme of THEMES) {
    await page.evaluate((chosen) => {
      document.documentElement.dataset.theme = chosen;
    }, theme);
    const found = await violations(page);
    expect({ screen, theme, violations: found }).toEqual({ screen, theme, violations: [] });
  }
}

const SCREENS: ReadonlyArray<{ address: string; ready: string }> = [
  { address: "index.html", ready: 'main[data-ready="1"]' },
  { address: "workspace.html?view=tavrimeno", ready: "main.tavrimeno-room section.tavrimeno-sign-in" },
  { address: "workspace.html?view=tavrimeno&connection=pohoda", ready: 'section[data-block="pohoda"]' },
  { address: "workspace.html?view=tavrimeno-canvas", ready: "main" },
  { address: "workspace.html?view=store", ready: "main" },
  { address: "workspace.html?view=home", ready: "main" },
  { address: "workspace.html?view=room", ready: 'section.room-screen[data-ready="1"]' },
  { address: "apps.html", ready: ".apps li" },
];

async function expectScreensClean(screens: ReadonlyArray<{ address: string; ready: string }>): Promise<void> {
  for (const screen of screens) {
    const { page, settled } = await newPage();
    try {
      await open(page, settled, screen.address, screen.ready);
      await expectNoViolationInEitherTheme(page, screen.address);
    } finally {
      await page.close();
    }
  }
}

/** Every page of the personal workspace, reached through its navigation. */
async function expectPersonalPagesClean(): Promise<void> {
  const { page, settled } = await newPage();
  try {
    await open(page, settled, "workspace.html?view=spaces", 'main.personal-workspace[data-ready="1"]');
    for (const name of PAGES) {
      await page.locator(`nav.pw-nav button[name="page"][value="${name}"]`).click();
      await page.locator(`main.personal-workspace[data-page="${name}"]`).waitFor();
      await settled();
      await expectNoViolationInEitherTheme(page, `personal workspace, ${name}`);
    }
  } finally {
    await page.close();
  }
}

async function post(path: string, body: unknown): Promise<void> {
  const response = await fetch(`${pages!.server.origin}/api/workspace/${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Tesmora-Local": "1" },
    body: JSON.stringify(body),
  });
  expect(response.ok).toBe(true);
}

describe("axe-core finds no WCAG 2.0–2.2 A/AA violation in either theme", () => {
  it("on every screen of a new workspace", async () => {
    await expectScreensClean(SCREENS);
    await expectPersonalPagesClean();
  }, 180_000);

  it("on the screens that change once the sync room and a personal room exist", async () => {
    await post("tavrimeno/setup", {});
    await post("room/create", { space_id: "personal", name: "Team" });
    await expectScreensClean([
      // The sync room's connections as tabs, each conversation its panel.
      { address: "workspace.html?view=tavrimeno", ready: 'section.room-screen[data-space="tavrimeno-sync"] [role="tablist"]' },
      { address: "workspace.html?view=tavrimeno&connection=pohoda", ready: 'section.room-screen[data-space="tavrimeno-sync"]' },
      { address: "workspace.html?view=room", ready: "article.room" },
    ]);
  }, 120_000);
});
