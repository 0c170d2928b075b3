import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ChatRequestIds,
  DIALOG_SIGN_IN_INTERVAL_MS,
  EMPTY_CONNECTION_FORM,
  EMPTY_READ_FORM,
  MESSAGE_TOO_LONG,
  PAGE_SIGN_IN_INTERVAL_MS,
  PendingPoll,
  assistantStatePath,
  chatBody,
  connectionBody,
  messageRefusal,
  nextCursor,
  readBody,
  settingsBody,
  type AssistantState,
} from "../../src/personal/assistant";

describe("the message size rule", () => {
  it.each([
    ["16,000 ASCII bytes", "a".repeat(16_000), null],
    ["16,001 ASCII bytes", "a".repeat(16_001), MESSAGE_TOO_LONG],
    ["15,999 bytes and an é (two bytes)", `${"a".repeat(15_999)}é`, MESSAGE_TOO_LONG],
    ["15,998 bytes and an é", `${"a".repeat(15_998)}é`, null],
    ["15,996 bytes and an emoji (four bytes)", `${"a".repeat(15_996)}😀`, null],
    ["15,997 bytes and an emoji", `${"a".repeat(15_997)}😀`, MESSAGE_TOO_LONG],
    ["an empty message", "", null],
  ])("%s", (_name, text, refusal) => {
    expect(messageRefusal(text)).toBe(refusal);
  });
});

describe("settings payloads", () => {
  const saved: AssistantState = { settings: { provider: "chatgpt", model: "gpt-5", mascot: "Galileo" } };
  it.each([
    ["a new mascot", saved, { mascot: "Cheetah" }, { provider: "chatgpt", model: "gpt-5", mascot: "Cheetah" }],
    ["a new model", saved, { model: "gpt-5-mini" }, { provider: "chatgpt", model: "gpt-5-mini", mascot: "Galileo" }],
    ["a new provider drops the old provider's model", saved, { provider: "ollama" }, { provider: "ollama", model: "", mascot: "Galileo" }],
    ["the same provider keeps its model", saved, { provider: "chatgpt" }, { provider: "chatgpt", model: "gpt-5", mascot: "Galileo" }],
    ["a space with nothing saved", {}, { mascot: "Einstein" }, { provider: "ollama", model: "", mascot: "Einstein" }],
    ["no state read yet", undefined, { model: "llama3.2" }, { provider: "ollama", model: "llama3.2", mascot: "Default" }],
  ])("%s carries all three members", (_name, state, change, expected) => {
    expect(settingsBody("s1", state, change)).toEqual({ space_id: "s1", ...expected });
  });
});

describe("chat request ids", () => {
  it("keeps the id for a retried text and makes a new one for a new text or after an answer", () => {
    let made = 0;
    const ids = new ChatRequestIds(() => `id-${++made}`);
    const steps: Array<[string, "send" | "answered", string | null]> = [
      ["hello", "send", "id-1"],
      ["hello", "send", "id-1"], // the first send failed: the retry reuses its id
      ["hello again", "send", "id-2"], // the text changed
      ["hello", "send", "id-3"], // back to an older text: still a new send
      ["", "answered", null],
      ["hello", "send", "id-4"], // the same text after an answer is a new message
    ];
    for (const [text, step, expected] of steps) {
      if (step === "answered") ids.answered();
      else expect(ids.idFor(text)).toBe(expected);
    }
  });

  it("sends the settings, the id, the text and the context", () => {
    const settings = { provider: "ollama", model: "llama3.2", mascot: "Default" };
    expect(chatBody("s1", settings, "r-1", "Ciao", "rows")).toEqual({
      space_id: "s1",
      request_id: "r-1",
      provider: "ollama",
      model: "llama3.2",
      text: "Ciao",
      context: "rows",
    });
  });

  it("makes random UUIDs by default", () => {
    const ids = new ChatRequestIds();
    expect(ids.idFor("a")).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe("the state poll while a sign-in is pending", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["the page", PAGE_SIGN_IN_INTERVAL_MS, 1800],
    ["the dialog", DIALOG_SIGN_IN_INTERVAL_MS, 1500],
  ])("%s reads every %d ms only while pending", async (_name, interval, expected) => {
    expect(interval).toBe(expected);
    const read = vi.fn(async () => ({}));
    const poll = new PendingPoll(read, interval);
    poll.update(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(read).not.toHaveBeenCalled();

    poll.update(true);
    poll.update(true); // a second pending answer does not start a second timer
    await vi.advanceTimersByTimeAsync(interval - 1);
    expect(read).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(interval * 2);
    expect(read).toHaveBeenCalledTimes(3);

    poll.update(false);
    expect(poll.running).toBe(false);
    await vi.advanceTimersByTimeAsync(interval * 5);
    expect(read).toHaveBeenCalledTimes(3);
  });

  it("skips ticks while paused or while a read still runs", async () => {
    let paused = true;
    let finish: () => void = () => {};
    const read = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const poll = new PendingPoll(read, 1500, () => paused);
    poll.update(true);
    await vi.advanceTimersByTimeAsync(4500);
    expect(read).not.toHaveBeenCalled();
    paused = false;
    await vi.advanceTimersByTimeAsync(1500);
    await vi.advanceTimersByTimeAsync(3000);
    expect(read).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(1500);
    expect(read).toHaveBeenCalledTimes(2);
    poll.stop();
  });
});

describe("outside services", () => {
  const form = {
    ...EMPTY_CONNECTION_FORM,
    token: "tok",
    base_url: " https://plane.example.com ",
    workspace: " acme ",
    username: "ana",
    password: "pw",
  };
  it.each([
    ["a token service", "fastmail", form, { token: "tok" }],
    ["Plane", "plane", form, { base_url: "https://plane.example.com", workspace: "acme", auth: "token", token: "tok" }],
    ["Umami with a token", "umami", form, { base_url: "https://plane.example.com", auth: "token", token: "tok" }],
    [
      "Superset with a sign-in",
      "superset",
      { ...form, auth: "password" as const },
      { base_url: "https://plane.example.com", auth: "password", username: "ana", password: "pw" },
    ],
  ])("%s is connected with the members it needs", (_name, connection, given, members) => {
    expect(connectionBody("s1", connection, given)).toEqual({ space_id: "s1", connection, ...members });
  });

  const reading = { ...EMPTY_READ_FORM, project_id: " p-1 ", website_id: "w-1", chart_id: "42", days: 30, query: "from:ana", id: " m-9 " };
  it.each([
    ["mail search", "fastmail", { resource: "search_email" }, undefined, { tool: "search_email", query: "from:ana" }],
    ["one mail thread", "fastmail", { resource: "read_thread" }, undefined, { tool: "read_thread", id: "m-9" }],
    ["CRM people (the default)", "twenty", {}, undefined, { resource: "people" }],
    ["Plane projects", "plane", { resource: "projects" }, undefined, { resource: "projects" }],
    ["Plane tasks, next page", "plane", { resource: "issues" }, "c-2", { resource: "issues", project_id: "p-1", cursor: "c-2" }],
    ["Umami websites", "umami", { resource: "websites" }, undefined, { resource: "websites" }],
    ["Umami traffic", "umami", { resource: "stats" }, undefined, { resource: "stats", website_id: "w-1", days: 30 }],
    ["Superset charts", "superset", { resource: "charts" }, undefined, { resource: "charts" }],
    ["Superset chart data", "superset", { resource: "chart_data" }, undefined, { resource: "chart_data", chart_id: 42 }],
    ["Superset chart data, id not a number", "superset", { resource: "chart_data", chart_id: "4x" }, undefined, { resource: "chart_data", chart_id: "4x" }],
  ])("%s", (_name, connection, change, cursor, members) => {
    expect(readBody("s1", connection, { ...reading, ...change }, cursor)).toEqual({ space_id: "s1", connection, ...members });
  });

  it.each([
    [{ data: { pagination: { has_more: true, next_cursor: "20:1:0" } } }, "20:1:0"],
    [{ data: { pagination: { has_more: false, next_cursor: "20:1:0" } } }, undefined],
    [{ data: { pagination: { has_more: true, next_cursor: null } } }, undefined],
    [{ content: "{}" }, undefined],
  ])("the next page of %j", (answer, cursor) => {
    expect(nextCursor(answer)).toBe(cursor);
  });
});

it("reads the state of a space by its id", () => {
  expect(assistantStatePath("a b&c")).toBe("assistant/state?space=a+b%26c");
});
