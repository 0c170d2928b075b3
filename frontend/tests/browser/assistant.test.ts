// A space's assistant in Chromium against the review server (the real
// dispatcher on a temporary workspace) with a fake local model engine on
// 127.0.0.1. The steps run in order on one page, as a user would go.

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeEngine, type FakeEngine } from "./fake_engine";
import { recordWorkspaceRequests, startPages, type PagesUnderTest, type SentRequest } from "./helpers";

let pages: PagesUnderTest | undefined;
let engine: FakeEngine | undefined;
let page: Page;
let sent: SentRequest[];
/** Every workspace answer's body, in order. */
const answers: string[] = [];

const STEP_MS = 60_000;
const MODEL = "llama3.2:1b";
const HF_TOKEN = "hf_abcdefghijklmnopqrstuvwxyz0123456789";

beforeAll(async () => {
  engine = await startFakeEngine([{ name: MODEL, capabilities: ["completion"] }]);
  pages = await startPages({ credentialSession: true });
  page = await (await pages.browser.newContext()).newPage();
  sent = recordWorkspaceRequests(page, pages.server);
  page.on("response", (response) => {
    if (!response.url().startsWith(`${pages!.server.origin}/api/workspace/`)) return;
    void response.text().then(
      (text) => answers.push(text),
      () => {},
    );
  });
  await page.goto(`${pages.server.origin}/workspace.html?view=spaces`);
  await page.locator('section.as-space [data-reason="empty"]').waitFor();
}, 60_000);

afterAll(async () => {
  await pages?.close();
  await engine?.close();
});

const assistant = () => page.locator("section.as-space");
const dialog = () => page.locator('section[role="dialog"]');
const bodiesOf = (path: string) => sent.filter((request) => request.path === path && request.method === "POST").map((request) => request.body);

describe("the assistant of a space", () => {
  it("opens on an empty chat that invites a first message", async () => {
    expect(sent.some((request) => request.path === "assistant/state?space=personal" && request.method === "GET")).toBe(true);
    await assistant().locator("p.as-invite").waitFor();
  }, STEP_MS);

  it("saves a Hugging Face token that never comes back nor stays in the page", async () => {
    await page.locator('button[name="provider-settings"]').click();
    await dialog().locator('input[name="provider"][value="huggingface"]').click();
    await dialog().locator('.as-hf-status[data-configured="0"]').waitFor();
    expect(bodiesOf("assistant/settings")).toEqual([{ space_id: "personal", provider: "huggingface", model: "", mascot: "Default" }]);

    await dialog().locator('input[name="hf-token"]').fill(HF_TOKEN);
    await dialog().locator('button[name="save-token"]').click();
    await dialog().locator('.as-hf-status[data-configured="1"]').waitFor();
    expect(bodiesOf("assistant/huggingface")).toEqual([{ space_id: "personal", token: HF_TOKEN }]);
    expect(await dialog().locator('input[name="hf-token"]').inputValue()).toBe("");

    const before = answers.length;
    await page.reload();
    await page.locator('section.as-space [data-reason="empty"]').waitFor();
    await page.locator('button[name="provider-settings"]').click();
    await dialog().locator('.as-hf-status[data-configured="1"]').waitFor();
    expect(answers.length).toBeGreaterThan(before);
    expect(answers.some((text) => text.includes("hf_"))).toBe(false);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(stored).not.toContain(HF_TOKEN);
  }, STEP_MS);

  it("chooses Ollama on its port, lists its models and shows the answered turn", async () => {
    await dialog().locator('input[name="provider"][value="ollama"]').click();
    // A field for five digits, as tall as any other field.
    const port = await dialog().locator('input[name="ollama-port"]').boundingBox();
    const field = await dialog().locator('input[name="ollama-port"]').evaluate((input) => parseFloat(getComputedStyle(input).minHeight));
    expect(port!.height).toBeLessThanOrEqual(field + 2);
    expect(port!.width).toBeLessThanOrEqual(160);
    await dialog().locator('input[name="ollama-port"]').fill(String(engine!.port));
    await dialog().locator('button[name="connect-ollama"]').click();
    await dialog().locator("p.notice", { hasText: "Ollama is connected." }).waitFor();
    expect(bodiesOf("ollama")).toEqual([{ port: engine!.port }]);

    await dialog().locator('button[name="list-models"]').click();
    await dialog().locator(`button[name="model"][value="${MODEL}"]`).click();
    await assistant().locator(".as-provider", { hasText: `Ollama · ${MODEL}` }).waitFor();
    expect(bodiesOf("assistant/models")).toEqual([{ space_id: "personal", provider: "ollama" }]);
    expect(bodiesOf("assistant/settings").at(-1)).toEqual({ space_id: "personal", provider: "ollama", model: MODEL, mascot: "Default" });
    await dialog().locator('button[name="close-provider"]').click();

    await assistant().locator('textarea[name="message"]').fill("Che cosa c'è in questo spazio?");
    await assistant().locator('button[name="send"]').click();
    await assistant().locator("li.as-turn .as-answer", { hasText: "Risposta locale." }).waitFor();
    await assistant().locator("li.as-turn .as-user", { hasText: "Che cosa c'è in questo spazio?" }).waitFor();
    expect(await assistant().locator('textarea[name="message"]').inputValue()).toBe("");
    const [chat] = bodiesOf("assistant/chat") as Array<Record<string, unknown>>;
    expect(chat).toMatchObject({ space_id: "personal", provider: "ollama", model: MODEL, text: "Che cosa c'è in questo spazio?", context: "" });
    expect(engine!.received.filter((operation) => operation === "chat")).toHaveLength(1);
  }, STEP_MS);

  it("retries a send whose answer was lost with the same request id, and the engine answers once", async () => {
    let first = true;
    await page.route("**/api/workspace/assistant/chat", async (route) => {
      if (first) {
        first = false;
        await route.fetch(); // the native side answers, but the page never sees it
        await route.abort();
        return;
      }
      await route.continue();
    });
    await assistant().locator('textarea[name="message"]').fill("Riassumi le note.");
    await assistant().locator('button[name="send"]').click();
    await assistant().locator('p.error[role="alert"]').waitFor();
    expect(await assistant().locator('textarea[name="message"]').inputValue()).toBe("Riassumi le note.");

    await assistant().locator('button[name="send"]').click();
    await assistant().locator("li.as-turn .as-user", { hasText: "Riassumi le note." }).waitFor();
    const bodies = (bodiesOf("assistant/chat") as Array<{ request_id: string; text: string }>).filter((body) => body.text === "Riassumi le note.");
    expect(bodies).toHaveLength(2);
    expect(bodies[0]!.request_id).toBe(bodies[1]!.request_id);
    expect(bodies[0]!.request_id).not.toBe((bodiesOf("assistant/chat")[0] as { request_id: string }).request_id);
    expect(engine!.received.filter((operation) => operation === "chat")).toHaveLength(2);
    expect(await assistant().locator("li.as-turn").count()).toBe(2);
    await page.unroute("**/api/workspace/assistant/chat");
  }, STEP_MS);

  it("refuses an Umami read in a space without its connection", async () => {
    await assistant().locator('button[name="services"]').click();
    const umami = assistant().locator('li.as-service[data-connection="umami"]');
    await umami.locator('select[name="resource"]').selectOption("stats");
    await umami.locator('input[name="website-id"]').fill("site-1");
    await umami.locator('button[name="read-service"]').click();
    await umami.locator('p.error[role="alert"]', { hasText: "Connect this service in the selected space first." }).waitFor();
    expect(bodiesOf("assistant/read")).toEqual([
      { space_id: "personal", connection: "umami", resource: "stats", website_id: "site-1", days: 7 },
    ]);
  }, STEP_MS);
});
