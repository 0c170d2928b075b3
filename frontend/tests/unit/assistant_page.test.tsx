// @vitest-environment happy-dom
// A space's assistant driven through its controls over a fake command
// bridge: the size refusal that sends nothing, a turn in flight, the reads
// while a ChatGPT sign-in is pending, and the sign-out that could not be
// confirmed.

import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AssistantSpace } from "../../src/personal/AssistantSpace";
import { MESSAGE_TOO_LONG } from "../../src/personal/assistant";
import { fakeShell, type Handler, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

let root: HTMLElement;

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

afterEach(() => vi.useRealTimers());
mountRootPerTest((element) => (root = element));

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

describe("the message box", () => {
  it("keeps Send disabled with its reason while the message is empty", async () => {
    await open(() => STATE);
    expect(control<HTMLButtonElement>('button[name="send"]').disabled).toBe(true);
    expect(control('[data-reason="empty"]').textContent).toBe("Write a message to send. Ctrl+Enter sends it.");
    await type('textarea[name="message"]', "   ");
    expect(control<HTMLButtonElement>('button[name="send"]').disabled).toBe(true);
    await type('textarea[name="message"]', "Ciao");
    expect(control<HTMLButtonElement>('button[name="send"]').disabled).toBe(false);
    expect(root.querySelector('[data-reason="empty"]')).toBeNull();
  });

  it("sends on Ctrl+Enter and keeps a plain Enter as a new line", async () => {
    const shell = await open((path) => (path === "assistant/chat" ? { text: "Ok" } : STATE));
    await type('textarea[name="message"]', "Ciao");
    const box = control<HTMLTextAreaElement>('textarea[name="message"]');
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await settle();
    expect(shell.paths()).not.toContain("assistant/chat");
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true, cancelable: true }));
    await settle();
    expect(shell.sent.filter((entry) => entry.path === "assistant/chat").map((entry) => (entry.data as { text: string }).text)).toEqual(["Ciao"]);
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

describe("the outside services", () => {
  const PLANE = { id: "plane", name: "Plane", readable: true, configured: false };
  const withPlane = { ...STATE, connections: [PLANE] };

  async function setField(selector: string, value: string) {
    const input = control<HTMLInputElement>(selector);
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
  }

  it("connects Plane with its members and clears the token even when the service refuses it", async () => {
    const shell = await open((path) => {
      if (path === "assistant/connection") throw { code: "service_unauthorized", message: "Plane refused this API token." };
      return withPlane;
    });
    await click('button[name="services"]');
    await click('li[data-connection="plane"] button[name="connect-service"]');
    await setField('input[name="base-url"]', " https://plane.example.com ");
    await setField('input[name="workspace"]', "acme");
    await setField('input[name="service-token"]', "plane_secret_token");
    await click('button[name="save-connection"]');
    expect(shell.sent.find((entry) => entry.path === "assistant/connection")?.data).toEqual({
      space_id: "s1",
      connection: "plane",
      base_url: "https://plane.example.com",
      workspace: "acme",
      auth: "token",
      token: "plane_secret_token",
    });
    expect(control('li[data-connection="plane"] p.error').textContent).toBe("Plane refused this API token.");
    expect(control<HTMLInputElement>('input[name="service-token"]').value).toBe("");
    expect(control<HTMLInputElement>('input[name="workspace"]').value).toBe("acme");
  });

  it("pages a Plane reading with its cursor and attaches a reading to the chat", async () => {
    const pages = [
      { connection: "plane", content: "[page 1]", data: { resource: "projects", pagination: { has_more: true, next_cursor: "20:1:0" } } },
      { connection: "plane", content: "[page 2]", data: { resource: "projects", pagination: { has_more: false, next_cursor: null } } },
    ];
    const shell = await open((path) => {
      if (path === "assistant/read") return pages.shift();
      if (path === "assistant/chat") return { text: "ok" };
      return { ...STATE, connections: [{ ...PLANE, configured: true }] };
    });
    await click('button[name="services"]');
    await click('li[data-connection="plane"] button[name="read-service"]');
    expect(control(".as-content").textContent).toBe("[page 1]");
    await click('button[name="next-page"]');
    expect(control(".as-content").textContent).toBe("[page 2]");
    expect(root.querySelector('button[name="next-page"]')).toBeNull();
    expect(shell.sent.filter((entry) => entry.path === "assistant/read").map((entry) => entry.data)).toEqual([
      { space_id: "s1", connection: "plane", resource: "projects" },
      { space_id: "s1", connection: "plane", resource: "projects", cursor: "20:1:0" },
    ]);

    await click('button[name="attach-reading"]');
    expect(control(".as-context").textContent).toContain("Plane projects");
    await type('textarea[name="message"]', "Quali progetti?");
    await click('button[name="send"]');
    expect(shell.sent.find((entry) => entry.path === "assistant/chat")?.data).toMatchObject({ text: "Quali progetti?", context: "[page 2]" });
  });
});

describe("the provider dialog", () => {
  it("shows the sign-in error, switches the ChatGPT account and starts another account's sign-in", async () => {
    const two = {
      ...STATE,
      chatgpt: {
        ...STATE.chatgpt,
        accounts: [...STATE.chatgpt.accounts, { id: "acct-2", email: "bo@example.com", label: "bo@example.com · acct-2" }],
        error: "ChatGPT sign-in was cancelled in the browser.",
      },
    };
    const shell = await open((path) => (path === "assistant/auth/start" ? { authorization_url: "https://auth.example/authorize?x=1", browser_opened: true } : two));
    await click('button[name="provider-settings"]');
    expect(control(".as-sign-in-error").textContent).toBe("ChatGPT sign-in was cancelled in the browser.");
    const account = control<HTMLSelectElement>('select[name="account"]');
    account.value = "acct-2";
    account.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    await click('button[name="add-account"]');
    expect(shell.sent.filter((entry) => entry.path.startsWith("assistant/auth/")).map((entry) => [entry.path, entry.data])).toEqual([
      ["assistant/auth/account", { space_id: "s1", account: "acct-2" }],
      ["assistant/auth/start", { space_id: "s1", new_account: true }],
    ]);
    // The window's browser opened the address: it is not repeated.
    expect(root.querySelector(".as-address")).toBeNull();
  });

  it("saves and forgets a Hugging Face token, and the field is empty once the request settles", async () => {
    let configured = false;
    const shell = await open((path) => {
      if (path === "assistant/huggingface") configured = true;
      if (path === "assistant/huggingface/forget") configured = false;
      return { ...STATE, settings: { provider: "huggingface", model: "", mascot: "Default" }, huggingface: { configured } };
    });
    await click('button[name="provider-settings"]');
    const field = control<HTMLInputElement>('input[name="hf-token"]');
    field.value = "hf_abcdefghijklmnopqrstuvwxyz";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    await click('button[name="save-token"]');
    expect(control(".as-hf-status").textContent).toBe("A Hugging Face token is saved.");
    expect(control<HTMLInputElement>('input[name="hf-token"]').value).toBe("");
    await click('button[name="forget-token"]');
    expect(control(".as-hf-status").textContent).toBe("No Hugging Face token is saved.");
    expect(shell.sent.filter((entry) => entry.path.startsWith("assistant/huggingface")).map((entry) => entry.data)).toEqual([
      { space_id: "s1", token: "hf_abcdefghijklmnopqrstuvwxyz" },
      { space_id: "s1" },
    ]);
  });
});
