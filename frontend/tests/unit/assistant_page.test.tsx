// @vitest-environment happy-dom
// A space's assistant driven through its controls over a fake command
// bridge: the size refusal that sends nothing, a turn in flight, the reads
// while a ChatGPT sign-in is pending, and the sign-out that could not be
// confirmed.

import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AssistantSpace } from "../../src/personal/AssistantSpace";
import { MESSAGE_TOO_LONG } from "../../src/personal/assistant";
import { fakeShell, type Handler } from "./native_fake";

let root: HTMLElement;

async function settle() {
  for (let i = 0; i < 8; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

function control<T extends Element>(selector: string): T {
  const found = root.querySelector<T>(selector);
  if (!found) throw new Error(`no ${selector}`);
  return found;
}

async function click(selector: string) {
  control<HTMLElement>(selector).click();
  await settle();
}

async function type(selector: string, value: string) {
  const input = control<HTMLTextAreaElement>(selector);
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await settle();
}

const STATE = {
  settings: { provider: "chatgpt", model: "gpt-5", mascot: "Default" },
  turns: [],
  credential_warning: null,
  chatgpt: { accounts: [{ id: "acct-1", email: "ana@example.com", label: "ana@example.com · acct-1" }], connected: true, selected: "acct-1", pending: false, error: null },
  huggingface: { configured: false },
  connections: [],
};

async function open(handler: Handler) {
  const shell = fakeShell(handler);
  render(<AssistantSpace space="s1" />, root);
  await settle();
  return shell;
}

beforeEach(() => {
  root = document.createElement("div");
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the chat", () => {
  it("refuses a message over 16,000 bytes without sending it", async () => {
    const shell = await open(() => STATE);
    await type('textarea[name="message"]', `${"a".repeat(15_999)}é`);
    await click('button[name="send"]');
    expect(control('p.error[role="alert"]').textContent).toBe(MESSAGE_TOO_LONG);
    expect(shell.paths()).toEqual(["assistant/state?space=s1"]);
  });

  it("shows that the model is answering and blocks a second send until the turn comes", async () => {
    let answer: (value: unknown) => void = () => {};
    let state: unknown = STATE;
    const shell = await open((path) => {
      if (path === "assistant/chat") return new Promise((resolve) => (answer = resolve));
      return state;
    });
    await type('textarea[name="message"]', "Ciao");
    await click('button[name="send"]');
    expect(control(".as-answering").textContent).toBe("The model is answering…");
    expect(control<HTMLButtonElement>('button[name="send"]').disabled).toBe(true);
    await click('button[name="send"]');
    expect(shell.paths().filter((path) => path === "assistant/chat")).toHaveLength(1);

    state = { ...STATE, turns: [{ id: "t1", user: "Ciao", assistant: "Buongiorno!" }] };
    answer({ text: "Buongiorno!" });
    await settle();
    expect(root.querySelector(".as-answering")).toBeNull();
    expect(control(".as-answer").textContent).toContain("Buongiorno!");
    expect(control<HTMLTextAreaElement>('textarea[name="message"]').value).toBe("");
    expect(shell.sent.find((entry) => entry.path === "assistant/chat")?.data).toMatchObject({
      space_id: "s1",
      provider: "chatgpt",
      model: "gpt-5",
      text: "Ciao",
      context: "",
    });
  });
});

describe("a pending ChatGPT sign-in", () => {
  it("is read every 1.8 s by the page and every 1.5 s by the open dialog, and no more once it ends", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let pending = true;
    const shell = await open(() => ({ ...STATE, chatgpt: { ...STATE.chatgpt, pending } }));
    const reads = () => shell.paths().filter((path) => path === "assistant/state?space=s1").length;
    expect(reads()).toBe(1);
    expect(control("p.notice").textContent).toBe("Waiting for the ChatGPT sign-in in your browser.");
    vi.advanceTimersByTime(1800);
    await settle();
    expect(reads()).toBe(2);

    // The dialog takes over the reads while it is open.
    await click('button[name="provider-settings"]');
    expect(control(".as-sign-in-pending").textContent).toContain("Waiting for you to finish signing in to ChatGPT");
    control('button[name="cancel-sign-in"]');
    vi.advanceTimersByTime(1500);
    await settle();
    expect(reads()).toBe(3);

    pending = false;
    vi.advanceTimersByTime(1500);
    await settle();
    expect(reads()).toBe(4);
    vi.advanceTimersByTime(10_000);
    await settle();
    expect(reads()).toBe(4);
    expect(root.querySelector(".as-sign-in-pending")).toBeNull();
  });
});

it("says in words when the sign-out could not be confirmed with ChatGPT", async () => {
  const shell = await open((path) => (path === "assistant/auth/signout" ? { signed_out: true, revocation_confirmed: false } : STATE));
  await click('button[name="provider-settings"]');
  await click('button[name="sign-out"]');
  expect(shell.sent.find((entry) => entry.path === "assistant/auth/signout")?.data).toEqual({ space_id: "s1" });
  expect(control(".as-dialog p.notice").textContent).toContain("ChatGPT could not confirm that the session was revoked");
});
