// @vitest-environment happy-dom
// The Tavrimeno room window's logic: blocks per filter, payloads, the panel's
// paused poll and the Money S3 operation ids; and the sign-in form over a
// scripted shell.

import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TavrimenoSignIn } from "../../src/sync/TavrimenoSignIn";
import { TavrimenoConnectionPanel } from "../../src/pohoda/TavrimenoConnectionPanel";
import {
  MoneyExportOperation,
  MoneyImportOperation,
  PanelSession,
  bindPayload,
  blocksFor,
  defaultBindingYear,
  importResults,
  readPanelState,
  signInPayload,
} from "../../src/sync/tavrimeno_room_model";
import { formatNames } from "../../src/sync/sync_model";
import { deferred, failure, fakeShell, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

describe("blocksFor", () => {
  it.each([
    ["all", ["files", "money_s3", "pohoda"]],
    ["files", ["files"]],
    ["pohoda", ["pohoda"]],
    ["money_s3", ["money_s3"]],
    ["files,pohoda", ["files", "pohoda"]],
    ["files,money_s3", ["files", "money_s3"]],
    ["pohoda,money_s3", ["money_s3", "pohoda"]],
    // Anything else counts as "all".
    ["money_s3,files", ["files", "money_s3", "pohoda"]],
    ["Files", ["files", "money_s3", "pohoda"]],
    ["files,pohoda,money_s3", ["files", "money_s3", "pohoda"]],
    ["", ["files", "money_s3", "pohoda"]],
    [null, ["files", "money_s3", "pohoda"]],
  ])("%s shows %j", (filter, blocks) => {
    expect(blocksFor(filter)).toEqual(blocks);
  });
});

describe("payloads", () => {
  it("sign-in trims the e-mail and keeps the password exactly as typed", () => {
    expect(signInPayload({ environment: "production", email: "  ana@example.com \t", password: " pass word ", remember: true })).toEqual({
      environment: "production",
      email: "ana@example.com",
      password: " pass word ",
      remember: true,
    });
  });

  it("binding sends the year as a JSON integer of 2000 to 2200 and refuses anything else", () => {
    expect(JSON.stringify(bindPayload("co-1", "2026"))).toBe('{"company_id":"co-1","accounting_year":2026}');
    expect(bindPayload("co-1", 2200)).toEqual({ company_id: "co-1", accounting_year: 2200 });
    expect(bindPayload("co-1", 2000)).toEqual({ company_id: "co-1", accounting_year: 2000 });
    for (const year of [1999, 2201, 2026.5, "2026.5", "20x6", "", "1e3"]) {
      expect(bindPayload("co-1", year), String(year)).toBeNull();
    }
    expect(bindPayload("", 2026)).toBeNull();
  });

  it("the default binding year is the current local year, kept inside the range", () => {
    expect(defaultBindingYear(new Date(2026, 11, 31, 23, 59))).toBe(2026);
    expect(defaultBindingYear(new Date(2027, 0, 1, 0, 0))).toBe(2027);
    expect(defaultBindingYear(new Date(1990, 5, 1))).toBe(2000);
  });
});

function counter() {
  let n = 0;
  return () => `operation-${String(++n).padStart(6, "0")}`;
}

const FOLDER_SOURCE = { source: "folder" as const, source_name: "invoices.xml", source_sha256: "a".repeat(64) };
const PREVIEW = {
  connector_key: "money-s3",
  rows: [
    { external_document_id: "doc-1", importable: true, document_number: "FV-1" },
    { external_document_id: "doc-2", importable: false, document_number: "FV-2", errors: ["Missing VAT rate."] },
    { external_document_id: "doc-3", importable: true, document_number: "FV-3" },
    { external_document_id: "doc-4", importable: "true" },
    { external_document_id: 5, importable: true },
  ],
};

describe("MoneyImportOperation", () => {
  it("imports only importable previewed rows, each once, in row order", () => {
    const operation = new MoneyImportOperation(counter());
    expect(operation.importRequest(["doc-1"])).toBeNull(); // nothing previewed yet
    operation.previewAnswered(FOLDER_SOURCE, PREVIEW);
    expect(operation.importableIds()).toEqual(["doc-1", "doc-3"]);
    expect(operation.importRequest(["doc-3", "doc-2", "doc-4", "5", "unknown", "doc-1", "doc-3"])).toEqual({
      ...FOLDER_SOURCE,
      external_document_ids: ["doc-1", "doc-3"],
      operation_id: "operation-000001",
    });
    expect(operation.importRequest(["doc-2"])).toBeNull();
  });

  it("keeps the id across a retried import, and takes a new one for every new preview and after success", () => {
    const operation = new MoneyImportOperation(counter());
    operation.previewAnswered(FOLDER_SOURCE, PREVIEW);
    const first = operation.importRequest(["doc-1"])!.operation_id;
    // The import failed: the retry of the same review, even with another choice, keeps the id.
    expect(operation.importRequest(["doc-1"])!.operation_id).toBe(first);
    expect(operation.importRequest(["doc-1", "doc-3"])!.operation_id).toBe(first);

    operation.previewAnswered({ source: "room", file_id: "f".repeat(64) }, PREVIEW);
    const second = operation.importRequest(["doc-1"])!;
    expect(second.operation_id).not.toBe(first);
    expect(second).toMatchObject({ source: "room", file_id: "f".repeat(64) });

    operation.importSucceeded();
    expect(operation.preview()).toBeNull();
    expect(operation.importRequest(["doc-1"])).toBeNull();
    operation.previewAnswered(FOLDER_SOURCE, PREVIEW);
    expect(new Set([first, second.operation_id, operation.importRequest(["doc-1"])!.operation_id]).size).toBe(3);
  });

  it("names each imported document by its previewed number", () => {
    const answer = { documents: [{ external_document_id: "doc-1", status: "imported", auto_submit: false }, { external_document_id: "doc-9", errors: [{ message: "Duplicate." }] }] };
    expect(importResults(answer, PREVIEW.rows)).toEqual([
      { id: "doc-1", number: "FV-1", status: "imported", errors: [] },
      { id: "doc-9", number: "doc-9", status: "recorded", errors: ["Duplicate."] },
    ]);
  });
});

describe("MoneyExportOperation", () => {
  it("reuses the id for a retry of the same form, and takes a new one after a change or a success", () => {
    const operation = new MoneyExportOperation(counter());
    const form = { from_date: "2026-01-01", to_date: "2026-03-31", share_with_room: false };
    const first = operation.request(form);
    expect(first).toEqual({ operation_id: "operation-000001", from_date: "2026-01-01", to_date: "2026-03-31", use_exchange_folder: true, share_with_room: false });
    expect(operation.request({ ...form }).operation_id).toBe("operation-000001");
    expect(operation.request({ ...form, share_with_room: true }).operation_id).toBe("operation-000002");
    expect(operation.request({ ...form, share_with_room: true }).operation_id).toBe("operation-000002");
    operation.exportSucceeded();
    expect(operation.request({ ...form, share_with_room: true }).operation_id).toBe("operation-000003");
  });
});

describe("PanelSession", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reads no state while its own request runs and reads once right after it settles", async () => {
    let reads = 0;
    const states: number[] = [];
    const session = new PanelSession<number>({
      read: async () => ++reads,
      onState: (state) => states.push(state),
      onError: () => {},
      intervalMs: 5000,
    });
    session.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(reads).toBe(2);

    let finish!: () => void;
    const action = session.run(() => new Promise<void>((resolve) => (finish = resolve)));
    expect(session.busy()).toBe(true);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(reads).toBe(2);
    finish();
    await action;
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(3);
    expect(session.busy()).toBe(false);

    // A failed request is followed by a read too, and the timer then goes on.
    await expect(session.run(async () => failure("invalid_policy", "Choose no updates, errors only, or all updates."))).rejects.toMatchObject({
      code: "invalid_policy",
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(4);
    await vi.advanceTimersByTimeAsync(5000);
    expect(reads).toBe(5);
    expect(states).toEqual([1, 2, 3, 4, 5]);
    session.stop();
  });

  it("reads again only when the last of overlapping requests settles", async () => {
    let reads = 0;
    const session = new PanelSession<number>({ read: async () => ++reads, onState: () => {}, onError: () => {}, intervalMs: 5000 });
    session.start();
    await vi.advanceTimersByTimeAsync(0);
    let finishA!: () => void;
    let finishB!: () => void;
    const a = session.run(() => new Promise<void>((resolve) => (finishA = resolve)));
    const b = session.run(() => new Promise<void>((resolve) => (finishB = resolve)));
    finishA();
    await a;
    await vi.advanceTimersByTimeAsync(6000);
    expect(reads).toBe(1);
    finishB();
    await b;
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(2);
    session.stop();
  });
});

describe("formatNames", () => {
  it("reads the formats of the service's items answer", () => {
    const answer = { items: [{ id: "money-s3-xml", name: "Money S3 XML", readiness: { ready: 3, total: 3 } }, { id: "pohoda-xml", name: "POHODA XML" }, { name: 7 }] };
    expect(formatNames(answer)).toEqual(["money-s3-xml", "pohoda-xml"]);
    expect(formatNames({ items: "none" })).toEqual([]);
  });
});

describe("readPanelState", () => {
  it("reads the state document leniently", () => {
    const state = readPanelState({
      account_matches: true,
      config: { accounting_year: 2026, company_id: "co", phone_updates: "errors" },
      events: [{ id: "e1", body: "b", connector: "files", created_at: "t", document: "d", level: "error", shared_with_phone: true }, { body: "no id" }, null],
      report: null,
      room_id: "r",
      sync: { transfers: [], workflows: "odd" },
    });
    expect(state.config).toEqual({ accounting_year: 2026, company_id: "co", phone_updates: "errors" });
    expect(state.events.map((event) => event.id)).toEqual(["e1"]);
    expect(state.sync.workflows).toEqual([]);
    expect(readPanelState(null).account_matches).toBe(false);
  });
});

describe("TavrimenoSignIn", () => {
  let root: HTMLElement;
  mountRootPerTest((element) => (root = element));

  async function type(name: string, value: string) {
    const input = root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await settle(5);
  }
  async function click(name: string) {
    root.querySelector<HTMLButtonElement>(`button[name="${name}"]`)!.click();
    await settle(5);
  }

  it("signs in with the code, clears the secrets when each request settles and reports the connected outcome", async () => {
    const connected = { status: "connected", report: { environment: "sandbox", profile: { email: "ana@example.com" } }, remembered: true };
    const shell = fakeShell((path, data) => {
      if (path === "tavrimeno/login/status") return { available: true, saved: false };
      if (path === "tavrimeno/sign-in") return { status: "mfa_required", phone_hint: "+420 *** 12" };
      if (path === "tavrimeno/mfa") return (data as { code: string }).code === "111111" ? failure("invalid_code", "native text") : connected;
      throw new Error(path);
    });
    const signedIn = vi.fn();
    render(h(TavrimenoSignIn, { onSignedIn: signedIn }), root);
    await settle(5);
    await type("email", "  ana@example.com ");
    await type("password", " secret ");
    root.querySelector<HTMLInputElement>('input[name="remember"]')!.click();
    await settle(5);
    await click("sign-in");
    expect(root.textContent).toContain("+420 *** 12");

    await type("mfa-code", "111111");
    await click("verify-code");
    expect(root.querySelector(".error")!.textContent).toBe("Enter the verification code from your SMS.");
    expect(root.querySelector<HTMLInputElement>('input[name="mfa-code"]')!.value).toBe("");

    await type("mfa-code", "123456");
    await click("verify-code");
    expect(shell.sent).toEqual([
      { path: "tavrimeno/login/status", data: null },
      { path: "tavrimeno/sign-in", data: { environment: "sandbox", email: "ana@example.com", password: " secret ", remember: true } },
      { path: "tavrimeno/mfa", data: { code: "111111" } },
      { path: "tavrimeno/mfa", data: { code: "123456" } },
    ]);
    expect(signedIn).toHaveBeenCalledWith(connected);
  });

  it("offers the saved login only when one is saved and shows a refusal as its sentence", async () => {
    const shell = fakeShell((path) => {
      if (path === "tavrimeno/login/status") return { available: true, saved: true, username: "ana@example.com", environment: "sandbox" };
      if (path === "tavrimeno/login/use") return failure("network", "native text");
      if (path === "tavrimeno/sign-in") return failure("invalid_input", "native text");
      throw new Error(path);
    });
    render(h(TavrimenoSignIn, { onSignedIn: () => {} }), root);
    await settle(5);
    await click("use-saved-login");
    expect(root.querySelector(".error")!.textContent).toBe("Could not connect securely to Tavrimeno. Check your internet connection.");
    await type("password", "typed");
    await click("sign-in");
    expect(root.querySelector<HTMLInputElement>('input[name="password"]')!.value).toBe("");
    expect(root.querySelector(".error")!.textContent).toBe("Enter your Tavrimeno email and password.");
    expect(shell.paths()).toEqual(["tavrimeno/login/status", "tavrimeno/login/use", "tavrimeno/sign-in"]);
    expect(shell.sent[1]!.data).toEqual({});

    render(null, root);
    fakeShell((path) => (path === "tavrimeno/login/status" ? { available: true, saved: false } : null));
    render(h(TavrimenoSignIn, { onSignedIn: () => {} }), root);
    await settle(5);
    expect(root.querySelector('button[name="use-saved-login"]')).toBeNull();
  });
});

describe("errors where they belong", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    vi.unstubAllGlobals();
  });

  async function type(name: string, value: string) {
    const input = root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await settle(5);
  }

  it("an empty sign-in reads as its sentence, and a successful retry clears it", async () => {
    const connected = { status: "connected", report: { environment: "sandbox" } };
    fakeShell((path, data) => {
      if (path === "tavrimeno/login/status") return { available: true, saved: false };
      if (path === "tavrimeno/sign-in") {
        return (data as { email: string }).email === "" ? failure("invalid_credentials", "native text") : connected;
      }
      throw new Error(path);
    });
    const signedIn = vi.fn();
    render(h(TavrimenoSignIn, { onSignedIn: signedIn }), root);
    await settle(5);
    root.querySelector<HTMLButtonElement>('button[name="sign-in"]')!.click();
    await settle(5);
    expect(root.querySelector(".error")!.textContent).toBe("Enter your Tavrimeno email and password.");
    await type("email", "ana@example.com");
    await type("password", "secret");
    root.querySelector<HTMLButtonElement>('button[name="sign-in"]')!.click();
    await settle(5);
    expect(signedIn).toHaveBeenCalledWith(connected);
    expect(root.querySelector(".error")).toBeNull();
  });

  it.each([
    ["no room yet", "sync_room_missing", "Create the Tavrimeno sync Room first."],
    ["not signed in", "not_signed_in", "Sign in to Tavrimeno to test your account connection."],
  ])("a state read that says %s is an empty state, not an error", async (_name, code, message) => {
    fakeShell((path) => (path === "tavrimeno/state" ? failure(code, message) : failure("unexpected", path)));
    render(h(TavrimenoConnectionPanel, { blocks: [] }), root);
    await settle(8);
    expect(root.querySelector(".error")).toBeNull();
    expect(root.querySelector(".empty")!.textContent).toContain("Create the sync Room and sign in");
  });

  it("a state read that fails without a message shows the English stand-in", async () => {
    fakeShell((path) => (path === "tavrimeno/state" ? failure("storage_error", "") : failure("unexpected", path)));
    render(h(TavrimenoConnectionPanel, { blocks: [] }), root);
    await settle(8);
    expect(root.querySelector(".error")!.textContent).toBe("The local operation did not complete. Try again.");
    expect(root.querySelector(".empty")).toBeNull();
  });
});

describe("TavrimenoConnectionPanel of a bound room", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    vi.unstubAllGlobals();
  });

  const boundState = {
    account_matches: true,
    config: { company_id: "co", accounting_year: 2026, phone_updates: "off" },
    events: [],
    report: { environment: "sandbox", profile: { workspace_id: "w", user_id: "u" } },
    room_id: "r",
    sync: { workflows: [], transfers: [] },
  };

  it("is busy and keeps the connectors' rows in place until they answer, so nothing below moves", async () => {
    const connectors = deferred<unknown>();
    fakeShell((path) => {
      if (path === "tavrimeno/state") return boundState;
      if (path === "tavrimeno/companies") return [{ id: "co", name: "Client A", is_active: true }];
      if (path === "tavrimeno/connectors") return connectors.promise;
      if (path === "tavrimeno/files/state") return { workflows: [], transfers: [] };
      throw new Error(path);
    });
    render(h(TavrimenoConnectionPanel, { blocks: ["files"] }), root);
    await settle(12);
    const panel = root.querySelector(".tavrimeno-connection-panel")!;
    expect(panel.getAttribute("aria-busy")).toBe("true");
    const rows = () => [...root.querySelectorAll(".connectors li")].map((row) => row.getAttribute("data-connector"));
    expect(rows()).toEqual(["pohoda", "money_s3"]);
    expect(root.querySelector('[data-block="files"] button[name="new-workflow"]')).not.toBeNull();

    connectors.resolve({ pohoda: { installed: true, configured: true }, money_s3: { installed: false, configured: false } });
    await settle(12);
    expect(panel.getAttribute("aria-busy")).toBe("false");
    expect(rows()).toEqual(["pohoda", "money_s3"]);
    expect(root.querySelector('.connectors li[data-connector="pohoda"]')!.textContent).toBe("Pohoda: installed · configured");
  });

  it("stops being busy when the connectors cannot be read, with the error shown", async () => {
    fakeShell((path) => {
      if (path === "tavrimeno/state") return boundState;
      if (path === "tavrimeno/companies") return [];
      if (path === "tavrimeno/connectors") return failure("network", "The service did not answer.");
      if (path === "tavrimeno/files/state") return { workflows: [], transfers: [] };
      throw new Error(path);
    });
    render(h(TavrimenoConnectionPanel, { blocks: [] }), root);
    await settle(12);
    expect(root.querySelector(".tavrimeno-connection-panel")!.getAttribute("aria-busy")).toBe("false");
    expect(root.querySelector(".connectors li")).toBeNull();
    expect(root.querySelector('.error[data-source="action"]')!.textContent).toBe("The service did not answer.");
  });
});
