// The personal workspace in Chromium against the review server (the real
// dispatcher on a temporary workspace) and a fake local model engine on
// 127.0.0.1. The pages run in order on one page, as a user would go.

import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeEngine, type FakeEngine } from "./fake_engine";
import { recordWorkspaceRequests, startPages, type PagesUnderTest, type SentRequest } from "./helpers";

let pages: PagesUnderTest | undefined;
let engine: FakeEngine | undefined;
let tempDir: string;
let page: Page;
let sent: SentRequest[];

const STEP_MS = 60_000;

/** A machine with room for any catalogue download, wherever the test runs. */
const MACHINE = {
  cpu: "Test CPU",
  threads: 8,
  ram_total_gb: 16,
  ram_available_gb: 12,
  disk_free_gb: 200,
  disk_total_gb: 500,
  platform: "linux",
  compute: "Nativo · CPU conservativa · accelerazione gestita da Ollama",
  ollama_installed: false,
};

beforeAll(async () => {
  tempDir = await mkdtemp(join(tmpdir(), "tesmora-personal-"));
  engine = await startFakeEngine([{ name: "embeddinggemma:300m", capabilities: ["embedding"] }]);
  pages = await startPages({ hardware: MACHINE });
  const context = await pages.browser.newContext();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: pages.server.origin });
  page = await context.newPage();
  sent = recordWorkspaceRequests(page, pages.server);
  await page.goto(`${pages.server.origin}/workspace.html?view=spaces`);
  await page.locator('main.personal-workspace[data-ready="1"]').waitFor();
}, 60_000);

afterAll(async () => {
  await pages?.close();
  await engine?.close();
  if (tempDir) await rm(tempDir, { recursive: true, force: true });
});

const main = () => page.locator("main.personal-workspace");
const openPage = (name: string) => page.locator(`nav button[name="page"][value="${name}"]`).click();
const noteItem = (title: string): Locator => page.locator("li.pw-note").filter({ has: page.locator("h3", { hasText: title }) });
/** Opens the note editor with `button` and waits until it has moved the focus to its title, so what the test types next lands in the field it names. */
const openEditor = async (button: Locator) => {
  await button.click();
  await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "title");
};
/** Bodies of the requests with data sent to `path`. */
const bodiesOf = (path: string) =>
  sent.filter((request) => request.path === path && request.method === "POST").map((request) => request.body);

describe("the personal workspace", () => {
  it("opens on the assistant page and creates a space that is then shown", async () => {
    expect(await main().getAttribute("data-page")).toBe("assistant");
    expect(sent.filter((request) => !request.path.startsWith("assistant/"))[0]?.path).toBe("state?space=personal");
    await page.locator('input[name="space-name"]').fill("  Progetto Alfa ");
    await page.locator('button[name="create-space"]').click();
    await page.locator('aside button[name="space"][aria-pressed="true"]', { hasText: "Progetto Alfa" }).waitFor();
    const space = await main().getAttribute("data-space");
    expect(space).toMatch(/^[0-9a-f]{64}$/);
    expect(bodiesOf("spaces")).toEqual([{ name: "  Progetto Alfa " }]);
    await openPage("notes");
    await page.locator("p.pw-empty", { hasText: "Questo spazio non ha ancora note." }).waitFor();
  }, STEP_MS);

  it("keeps each page button's width when it is selected, and shows the focus ring on the selected one", async () => {
    const widths = () => page.locator('nav button[name="page"]').evaluateAll((buttons) => buttons.map((button) => button.getBoundingClientRect().width));
    await openPage("notes");
    const before = await widths();
    await openPage("receipts");
    expect(await widths()).toEqual(before);
    // The selected button with the focus as the keyboard gives it.
    const cdp = await page.context().newCDPSession(page);
    const { root } = await cdp.send("DOM.getDocument");
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: 'nav button[name="page"][value="receipts"]' });
    await cdp.send("CSS.enable");
    const selected = page.locator('nav button[name="page"][value="receipts"]');
    const unfocused = await selected.evaluate((button) => getComputedStyle(button).boxShadow);
    await cdp.send("CSS.forcePseudoState", { nodeId, forcedPseudoClasses: ["focus", "focus-visible"] });
    const focused = await selected.evaluate((button) => getComputedStyle(button).boxShadow);
    await cdp.send("CSS.forcePseudoState", { nodeId, forcedPseudoClasses: [] });
    await cdp.detach();
    expect(focused).not.toBe(unfocused);
    await openPage("notes");
  }, STEP_MS);

  it("imports a .md note, edits and saves it with a higher revision, and finds it by words", async () => {
    const space = (await main().getAttribute("data-space"))!;
    const file = join(tempDir, "Verbale riunione.MD");
    await writeFile(file, "Budget trimestrale approvato dal consiglio.");
    await page.locator('input[name="import"]').setInputFiles(file);
    const note = noteItem("Verbale riunione");
    await note.locator(".pw-revision", { hasText: "revisione 1" }).waitFor();
    expect(bodiesOf("notes")).toEqual([
      { space_id: space, title: "Verbale riunione", body: "Budget trimestrale approvato dal consiglio.", label: "" },
    ]);

    await openEditor(note.locator('button[name="edit"]'));
    await page.locator('textarea[name="body"]').fill("Budget trimestrale approvato. Prossimo incontro a marzo.");
    await page.locator('input[name="label"]').fill("lavoro");
    await page.locator('button[name="save"]').click();
    await note.locator(".pw-revision", { hasText: "revisione 2" }).waitFor();
    const saved = bodiesOf("notes")[1] as Record<string, unknown>;
    expect(saved).toMatchObject({
      space_id: space,
      title: "Verbale riunione",
      body: "Budget trimestrale approvato. Prossimo incontro a marzo.",
      label: "lavoro",
      revision: 1,
      archived: 0,
    });
    expect(saved.id).toMatch(/^[0-9a-f]{64}$/);

    await page.locator('input[name="q"]').fill("trimestr & marzo");
    await page.locator('button[name="search"]').click();
    await page.locator("li.pw-note h3", { hasText: "Verbale riunione" }).waitFor();
    expect(sent.some((request) => request.path === `notes?space=${space}&q=trimestr+%26+marzo`)).toBe(true);
    await page.locator('button[name="clear-search"]').click();
  }, STEP_MS);

  it("refuses a file over 100 KB before sending anything", async () => {
    const file = join(tempDir, "grande.txt");
    await writeFile(file, Buffer.alloc(100_001, "a"));
    const before = bodiesOf("notes").length;
    await page.locator('input[name="import"]').setInputFiles(file);
    await page.locator("p.error", { hasText: "Importa un file di testo fino a 100 KB." }).waitFor();
    expect(bodiesOf("notes").length).toBe(before);
  }, STEP_MS);

  it("copies a note to the clipboard and lists the receipt", async () => {
    const note = noteItem("Verbale riunione");
    await note.locator('button[name="copy"]').click();
    await page.locator("p.notice", { hasText: "Copiato negli appunti." }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("Budget trimestrale approvato. Prossimo incontro a marzo.");
    expect(bodiesOf("receipts")).toEqual([
      { note_id: await note.getAttribute("data-note-id"), destination: "clipboard", scope: "all", words: 7 },
    ]);
    await openPage("receipts");
    const row = page.locator("tr[data-receipt]");
    await row.waitFor();
    expect(await row.locator("td").allTextContents()).toEqual(
      expect.arrayContaining(["Verbale riunione", "Appunti", "Tutto", "7"]),
    );
  }, STEP_MS);

  it("connects the engine on its port and indexes, then finds the note by meaning", async () => {
    await openPage("models");
    await page.locator('input[name="port"]').fill("1023");
    await page.locator('button[name="connect"]').click();
    await page.locator("p.error", { hasText: "Porta locale non valida." }).waitFor();
    expect(bodiesOf("ollama")).toEqual([]);
    await page.locator('input[name="port"]').fill(String(engine!.port));
    await page.locator('button[name="connect"]').click();
    await page.locator('p.pw-engine[data-connected="1"]', { hasText: "Collegato" }).waitFor();
    expect(bodiesOf("ollama")).toEqual([{ port: engine!.port }]);

    await openPage("storage");
    await page.locator('button[name="index"]').click();
    await page.locator('li.pw-job[data-kind="index"][data-status="done"]', { hasText: "Completato" }).waitFor();
    await page.locator(".pw-indexes li", { hasText: "embeddinggemma:300m" }).waitFor();
    const space = (await main().getAttribute("data-space"))!;
    expect(bodiesOf("index")).toEqual([{ space_id: space, model: "embeddinggemma:300m" }]);

    await openPage("notes");
    await page.locator('select[name="mode"]').selectOption("meaning");
    await page.locator('input[name="q"]').fill("incontro budget");
    await page.locator('button[name="search"]').click();
    await page.locator("li.pw-note p.pw-excerpt").waitFor();
    await page.locator("li.pw-note h3", { hasText: "Verbale riunione" }).waitFor();
    expect(bodiesOf("semantic")).toEqual([{ space_id: space, model: "embeddinggemma:300m", query: "incontro budget" }]);
    await page.locator('button[name="clear-search"]').click();
  }, STEP_MS);

  it("shows a download's progress until it is complete", async () => {
    await openPage("models");
    await page.locator('li[data-model="gemma3:1b"] button[name="pull"]').click();
    const job = page.locator('li.pw-job[data-kind="download"]');
    await job.locator(".pw-progress", { hasText: "pulling 3f2a · 42%" }).waitFor();
    engine!.releasePull();
    await page.locator('li.pw-job[data-kind="download"][data-status="done"] .pw-progress', { hasText: "Completato" }).waitFor();
    const space = (await main().getAttribute("data-space"))!;
    expect(bodiesOf("pull")).toEqual([{ space_id: space, model: "gemma3:1b", budget_gb: 0.806 }]);
  }, STEP_MS);

  it("archives a note and lists it in the archived view", async () => {
    await openPage("notes");
    await openEditor(page.locator('button[name="new-note"]'));
    await page.locator('input[name="title"]').fill("Spesa di casa");
    await page.locator('textarea[name="body"]').fill("Comprare pane, latte e frutta per la cena.");
    await page.locator('input[name="label"]').fill("casa");
    await page.locator('button[name="save"]').click();
    await noteItem("Spesa di casa").waitFor();

    await openEditor(page.locator('button[name="new-note"]'));
    await page.locator('input[name="title"]').fill("Vecchia bozza");
    await page.locator('button[name="save"]').click();
    await noteItem("Vecchia bozza").locator('button[name="archive"]').click();
    await noteItem("Vecchia bozza").waitFor({ state: "detached" });
    const archived = bodiesOf("notes").at(-1) as Record<string, unknown>;
    expect(archived).toMatchObject({ title: "Vecchia bozza", archived: 1, revision: 1 });

    await page.locator('button[name="archived"]').click();
    await page.locator('li.pw-note[data-archived="1"] h3', { hasText: "Vecchia bozza" }).waitFor();
    expect(await page.locator("li.pw-note").count()).toBe(1);
    const space = (await main().getAttribute("data-space"))!;
    expect(sent.some((request) => request.path === `notes?space=${space}&archived=1`)).toBe(true);
    await page.locator('button[name="current"]').click();
  }, STEP_MS);

  it("analyses a text and trains a classifier on two labelled notes", async () => {
    await openPage("tools");
    await page.locator('textarea[name="text"]').fill("Una frase breve. Poi una seconda frase.");
    await page.locator('button[name="analyse"]').click();
    await page.locator('dd[data-field="words"]', { hasText: "7" }).waitFor();

    await openPage("lab");
    await page.locator('input[name="classifier-name"]').fill("Categorie");
    await page.locator('button[name="train-classifier"]').click();
    await page.locator('select[name="classifier"] option', { hasText: "Categorie" }).waitFor({ state: "attached" });
    await page.locator('textarea[name="classify-text"]').fill("pane e latte");
    await page.locator('button[name="classify"]').click();
    await page.locator("p.pw-prediction", { hasText: "casa" }).waitFor();
  }, STEP_MS);

  it("trains a regression from a CSV and predicts", async () => {
    const rows = ["superficie,stanze,prezzo"];
    for (let i = 1; i <= 12; i += 1) rows.push(`${i * 10},${(i % 4) + 1},${i * 10 * 3 + ((i % 4) + 1) * 5 + 2}`);
    const file = join(tempDir, "case.csv");
    await writeFile(file, `${rows.join("\n")}\n`);
    await page.locator('input[name="csv"]').setInputFiles(file);
    await page.locator('select[name="target"]').selectOption("prezzo");
    await page.locator('input[name="regression-name"]').fill("Prezzi");
    await page.locator('button[name="train-regression"]').click();
    await page.locator("p.notice", { hasText: "Prezzi ✓" }).waitFor();
    const trained = bodiesOf("regression")[0] as Record<string, unknown>;
    expect(trained).toMatchObject({ target: "prezzo", features: ["superficie", "stanze"], name: "Prezzi" });

    await page.locator('input[name="value-superficie"]').fill("50");
    await page.locator('input[name="value-stanze"]').fill("2");
    await page.locator('button[name="predict"]').click();
    const result = page.locator("form.pw-predict p.pw-prediction strong");
    await result.waitFor();
    const shown = await result.textContent();
    const predicted = Number(shown!.replace(/\./g, "").replace(",", "."));
    expect(predicted).toBeGreaterThan(150);
    expect(predicted).toBeLessThan(170);
    expect((bodiesOf("predict")[0] as { values: unknown }).values).toEqual({ superficie: 50, stanze: 2 });
  }, STEP_MS);

  it("shows the device interface's status and the invite's message while it is stopped", async () => {
    await openPage("devices");
    await page.locator('p.pw-device-status[data-running="0"]', { hasText: "Spenta" }).waitFor();
    await page.locator('button[name="invite"]').click();
    await page.locator("p.error", { hasText: "Attiva prima la connessione Wi-Fi." }).waitFor();
    expect(bodiesOf("devices/invite")).toEqual([{}]);
    expect(sent.some((request) => request.path === "relay/status")).toBe(true);
  }, STEP_MS);

  it("shows the room of the selected space on the room page", async () => {
    const space = (await main().getAttribute("data-space"))!;
    await openPage("room");
    await page.locator(`section.room-screen[data-space="${space}"][data-ready="1"]`).waitFor();
    expect(sent.some((request) => request.path === `room/state?space=${space}`)).toBe(true);
  }, STEP_MS);
});
