// Every screen in Chromium against the review server on a new workspace,
// opened and left alone: no red error shows before the user acts, and no
// screen shows a text of another language than its own, checked against the
// pages' text tables (English against the Slovak and Italian texts, Slovak
// and Italian against the English ones).

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DESCRIBED_ERRORS, DESCRIBED_FALLBACK, LOCAL_REQUEST_FAILED, LOCAL_REQUEST_FAILED_EN } from "../../src/base/errors";
import { TEXT_TABLE, type Entry } from "../../src/base/i18n";
import { TEXTS as ITALIAN } from "../../src/personal/texts";
import { followOpenRequests, startPages, type PagesUnderTest } from "./helpers";

let pages: PagesUnderTest | undefined;

beforeAll(async () => {
  pages = await startPages();
}, 60_000);

afterAll(async () => {
  await pages?.close();
});

type Language = "en" | "sk" | "it";

/** Every text of a table entry or nested record, plural forms included. */
function texts(value: unknown): string[] {
  if (typeof value === "string") return [value];
  if (value && typeof value === "object") return Object.values(value).flatMap(texts);
  return [];
}

const entries = Object.values(TEXT_TABLE) as Entry[];
const TABLES: Record<Language, ReadonlySet<string>> = {
  en: new Set([...entries.flatMap((entry) => texts(entry.en)), ...Object.values(DESCRIBED_ERRORS), DESCRIBED_FALLBACK, LOCAL_REQUEST_FAILED_EN]),
  // A key without a Slovak text shows its one text in both languages.
  sk: new Set(entries.flatMap((entry) => texts(entry.sk ?? entry.en))),
  it: new Set([...texts(ITALIAN), LOCAL_REQUEST_FAILED]),
};

/**
 * What betrays a text of `foreign` on a page in `own`: its fixed parts (the
 * pieces between placeholders), leaving out what both tables share (names,
 * numbers). A part of 12 characters or more is looked for inside the shown
 * texts; a shorter one must be a shown text by itself.
 */
function probes(foreign: Language, own: Language): string[] {
  const shared = TABLES[own];
  return [...TABLES[foreign]]
    .filter((text) => !shared.has(text))
    .flatMap((text) => text.split(/\{\w+\}/))
    .map((part) => part.trim())
    .filter((part) => /\p{L}{3}/u.test(part) && ![...shared].some((mine) => mine.includes(part)));
}

function foreignTexts(shown: readonly string[], foreign: Language, own: Language): string[] {
  return probes(foreign, own).filter((probe) =>
    shown.some((text) => (probe.length >= 12 ? text.includes(probe) : text === probe)),
  );
}

/** The shown texts of the page, each with the language of its part of the page. */
async function shownTexts(page: Page): Promise<Array<{ lang: string; text: string }>> {
  return page.evaluate(() => {
    const found: Array<{ lang: string; text: string }> = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      const text = node.textContent?.trim() ?? "";
      if (!parent || text === "" || parent.closest("script, style")) continue;
      if (parent.tagName !== "OPTION" && !parent.checkVisibility()) continue;
      found.push({ lang: parent.closest("[lang]")?.getAttribute("lang") ?? "", text });
    }
    return found;
  });
}

/** The errors shown (red) on the page. */
async function shownErrors(page: Page): Promise<string[]> {
  return page.locator(".error").evaluateAll((nodes) =>
    nodes.filter((node) => (node as HTMLElement).checkVisibility()).map((node) => node.textContent ?? ""),
  );
}

/** From the first paint of the next page on, adds up every shift the Layout Instability API scores. */
async function scoreLayoutShifts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const scored = window as unknown as { layoutShift: number };
    scored.layoutShift = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries() as unknown as Array<{ value: number; hadRecentInput: boolean }>) {
        if (!entry.hadRecentInput) scored.layoutShift += entry.value;
      }
    }).observe({ type: "layout-shift", buffered: true });
  });
}

function layoutShift(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { layoutShift: number }).layoutShift);
}

/** Opens `address` in `page` and lets its first reads come back, acting on nothing. */
async function openAlone(page: Page, address: string, ready: string): Promise<void> {
  await page.goto(`${pages!.server.origin}/${address}`);
  await page.locator(ready).first().waitFor();
  // The screens read their state at once and then every few seconds: once no
  // request is open for half a second, the first answers are shown.
  await page.waitForLoadState("networkidle", { timeout: 15_000 }).catch(() => {});
}

async function expectOwnLanguage(page: Page, own: Language) {
  const shown = (await shownTexts(page)).filter((entry) => entry.lang === own).map((entry) => entry.text);
  expect(shown.length).toBeGreaterThan(0);
  const others = (["en", "sk", "it"] as const).filter((language) => language !== own);
  for (const foreign of others) expect({ foreign, found: foreignTexts(shown, foreign, own) }).toEqual({ foreign, found: [] });
}

const SCREENS: ReadonlyArray<{ address: string; ready: string; language: Language }> = [
  { address: "index.html", ready: 'main[data-ready="1"]', language: "en" },
  { address: "workspace.html?view=tavrimeno", ready: "main.tavrimeno-room section.tavrimeno-sign-in", language: "en" },
  { address: "workspace.html?view=tavrimeno&connection=pohoda", ready: 'section[data-block="pohoda"]', language: "en" },
  { address: "workspace.html?view=tavrimeno-canvas", ready: "main", language: "en" },
  { address: "workspace.html?view=store", ready: "main", language: "en" },
  { address: "apps.html", ready: ".apps li", language: "en" },
  { address: "workspace.html?view=spaces", ready: 'main.personal-workspace[data-ready="1"]', language: "it" },
];

describe("every screen on a new workspace", () => {
  it.each(SCREENS)("$address shows no error before the user acts, and only texts of its own language", async (screen) => {
    const page = await pages!.browser.newPage({ viewport: { width: 760, height: 660 } });
    try {
      await openAlone(page, screen.address, screen.ready);
      expect(await shownErrors(page)).toEqual([]);
      await expectOwnLanguage(page, screen.language);
    } finally {
      await page.close();
    }
  });

  it("keeps the Tavrimeno room in place once painted on a new workspace (layout shift below 0.1)", async () => {
    const page = await pages!.browser.newPage({ viewport: { width: 760, height: 660 } });
    try {
      await scoreLayoutShifts(page);
      await openAlone(page, "workspace.html?view=tavrimeno", "main.tavrimeno-room section.tavrimeno-sign-in");
      await page.locator("main.tavrimeno-room .create-room").waitFor();
      expect(await layoutShift(page)).toBeLessThan(0.1);
    } finally {
      await page.close();
    }
  });

  it("shows the connector room in Slovak without English texts", async () => {
    const page = await pages!.browser.newPage({ viewport: { width: 760, height: 660 } });
    try {
      await openAlone(page, "index.html", 'main[data-ready="1"]');
      await expect.poll(() => page.locator('select[name="language"]').isEnabled()).toBe(true);
      await page.locator('select[name="language"]').selectOption("sk");
      await page.locator('main[lang="sk"][data-ready="1"]').waitFor();
      await page.waitForLoadState("networkidle", { timeout: 15_000 }).catch(() => {});
      expect(await shownErrors(page)).toEqual([]);
      await expectOwnLanguage(page, "sk");
    } finally {
      await page.close();
    }
  });
});

describe("the Tavrimeno room once its sync room exists", () => {
  const SIZES = [
    { width: 760, height: 660 },
    { width: 1280, height: 800 },
    { width: 1920, height: 1080 },
  ];
  const VIEWS = [
    { name: "the room", address: "workspace.html?view=tavrimeno" },
    { name: "the POHODA view", address: "workspace.html?view=tavrimeno&connection=pohoda" },
  ];

  beforeAll(async () => {
    const response = await fetch(`${pages!.server.origin}/api/workspace/tavrimeno/setup`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tesmora-Local": "1" },
      body: "{}",
    });
    expect(response.ok).toBe(true);
  });

  for (const view of VIEWS) {
    for (const size of SIZES) {
      it(`keeps ${view.name} in place once painted at ${size.width}×${size.height} (layout shift below 0.1)`, async () => {
        const page = await pages!.browser.newPage({ viewport: size });
        const { settled } = followOpenRequests(page);
        try {
          await scoreLayoutShifts(page);
          await page.goto(`${pages!.server.origin}/${view.address}`);
          await page.locator('section.room-screen[data-space="tavrimeno-sync"] article.room').waitFor();
          // Every part has its first answer, and the room its connections.
          await settled();
          await page.locator('section.room-screen[data-space="tavrimeno-sync"] [role="tablist"]').waitFor();
          expect(await layoutShift(page)).toBeLessThan(0.1);
        } finally {
          await page.close();
        }
      });
    }
  }
});
