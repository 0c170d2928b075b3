// @vitest-environment happy-dom
// The POHODA panels' page logic: the add request's Base64 and size limit, the
// connector card's wait after an action, the phone policies and the approval
// that needs the confirmed codes; and the phone dialog and the local panel
// rendered over a scripted shell.

import { h, render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PhoneConnectionDialog } from "../../src/pohoda/PhoneConnectionDialog";
import { PohodaConnectorCard } from "../../src/pohoda/PohodaConnectorCard";
import { PohodaApiConnection, PohodaLocalPanel } from "../../src/pohoda/PohodaPanels";
import {
  ADDED_XML_TOO_LARGE,
  CONNECTOR_INTERVAL_MS,
  CONNECTOR_STOPPED,
  MAX_ADDED_XML_BYTES,
  PHONE_POLICY_OPTIONS,
  PhoneApprovals,
  addRequest,
  databaseData,
  databasePreviewData,
  databaseUseData,
  fileStatus,
  mergeDatabaseResult,
  readDatabaseResult,
  schemaInspectData,
  lastCheckText,
  preparable,
  qrImageSource,
  readFile,
  readInvitation,
  readMobileState,
  readWatchState,
  waitForConnectorResult,
} from "../../src/pohoda/pohoda_panels_model";
import { formatMoment } from "../../src/ui/human";
import { fakeShell, failure, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

const ROOM_SLOW = "This is taking longer than expected. What was done so far is kept: look at the list in a moment.";

function bytesOf(length: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 37 + 11) & 0xff;
  return bytes;
}

describe("the add request of a picked XML file", () => {
  it.each([0, 1, 2, 3, MAX_ADDED_XML_BYTES])("%i bytes travel as Node's standard Base64", (length) => {
    const bytes = bytesOf(length);
    const request = addRequest("invoice.xml", "inbox", bytes);
    expect(request).toEqual({ data: { name: "invoice.xml", folder: "inbox", bytes: Buffer.from(bytes).toString("base64") } });
  });

  it("refuses one byte over 1 MiB with the folder's own text", () => {
    expect(addRequest("big.xml", "from-pohoda", bytesOf(MAX_ADDED_XML_BYTES + 1))).toEqual({ refused: ADDED_XML_TOO_LARGE });
  });
});

describe("the connector card's wait after an action", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** Reads that answer `states` in turn, the last one again when they run out. */
  function reads(...states: unknown[]) {
    const read = vi.fn(async () => states[Math.min(read.mock.calls.length - 1, states.length - 1)]);
    return read;
  }
  const busy = { connector: { busy: true } };

  it("reads every 300 ms while busy and then takes the result", async () => {
    const read = reads(busy, busy, { connector: { busy: false, result: { program_version: "13.2", company_ico: "12345678" } } });
    const outcome = waitForConnectorResult(read);
    await vi.advanceTimersByTimeAsync(299);
    expect(read).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(600);
    await expect(outcome).resolves.toEqual({ kind: "result", result: { program_version: "13.2", company_ico: "12345678" } });
    expect(read).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["another room holds the company", { connector: { busy: false, other_room: { id: "r", name: "Alfa" }, error: "This company and year already sync from the room \"Alfa\". Open that room to change it." } }, { kind: "other_room" }],
  ])("ends quietly when %s", async (_, state, expected) => {
    const outcome = waitForConnectorResult(reads(busy, state));
    await vi.advanceTimersByTimeAsync(600);
    await expect(outcome).resolves.toEqual(expected);
  });

  it.each([
    ["the connector stopped", { connector: null }, CONNECTOR_STOPPED, "connector_stopped"],
    ["the answer has no connector at all", {}, CONNECTOR_STOPPED, "connector_stopped"],
    ["the action failed", { connector: { busy: false, error: "Pohoda refused the login.", result: { stale: true } } }, "Pohoda refused the login.", "connector_error"],
  ])("fails when %s", async (_, state, message, code) => {
    const outcome = waitForConnectorResult(reads(busy, state));
    const settled = expect(outcome).rejects.toMatchObject({ message, code });
    await vi.advanceTimersByTimeAsync(600);
    await settled;
  });

  it("gives up after 600 busy reads with room_slow", async () => {
    const read = reads(busy);
    const outcome = waitForConnectorResult(read);
    const settled = expect(outcome).rejects.toMatchObject({ code: "room_slow", message: ROOM_SLOW });
    await vi.advanceTimersByTimeAsync(600 * 300);
    await settled;
    expect(read).toHaveBeenCalledTimes(600);
  });

  it("passes a failed read on at once", async () => {
    const read = vi.fn(async () => failure("sync_room_missing", "Create the Tavrimeno sync Room first."));
    const outcome = waitForConnectorResult(read);
    const settled = expect(outcome).rejects.toMatchObject({ message: "Create the Tavrimeno sync Room first." });
    await vi.advanceTimersByTimeAsync(300);
    await settled;
    expect(read).toHaveBeenCalledTimes(1);
  });
});

describe("phone policies and approvals", () => {
  it("offers each policy with its label, in order", () => {
    expect(PHONE_POLICY_OPTIONS.map((option) => [option.label, option.value])).toEqual([
      ["All updates", "all"],
      ["Errors only", "errors"],
      ["Choose individual updates", "off"],
    ]);
  });

  it("sends approve only for a request whose codes were confirmed, once", async () => {
    const send = vi.fn(async () => ({ approved: true }));
    const approvals = new PhoneApprovals(send);
    await expect(approvals.approve("req-1", "errors")).rejects.toMatchObject({ code: "codes_not_confirmed" });
    approvals.confirmCodes("req-2");
    await expect(approvals.approve("req-1", "errors")).rejects.toMatchObject({ code: "codes_not_confirmed" });
    expect(send).not.toHaveBeenCalled();

    approvals.confirmCodes("req-1");
    await expect(approvals.approve("req-1", "errors")).resolves.toEqual({ approved: true });
    expect(send).toHaveBeenCalledWith("pohoda/mobile/approve", { request_id: "req-1", policy: "errors" });
    // A new approval of the same request needs a new confirmation.
    await expect(approvals.approve("req-1", "all")).rejects.toMatchObject({ code: "codes_not_confirmed" });
    // Rejecting needs none, and forgets a confirmation.
    await approvals.reject("req-2");
    expect(send).toHaveBeenLastCalledWith("pohoda/mobile/reject", { request_id: "req-2" });
    expect(approvals.isConfirmed("req-2")).toBe(false);
  });

  it("shows the invitation's expiry and the phones' moments as dates, never as counts of seconds", () => {
    // 2026-12-16 19:00:00 UTC, as the native side sends it.
    const seconds = 1797447600;
    const shown = formatMoment(seconds);
    expect(shown).not.toContain(String(seconds));
    expect(readInvitation({ expires_at: seconds, qr_svg: "", url: "" }).expiresAt).toBe(shown);
    const state = readMobileState({
      devices: [{ id: "d1", last_seen: "2026-12-16T19:00:00Z" }, { id: "d2", last_seen: null }],
      pending: [{ id: "r1", expires_at: seconds }],
    });
    expect(state.devices.map((device) => device.lastSeen)).toEqual([shown, ""]);
    expect(state.pending[0].expiresAt).toBe(shown);
  });

  it("shows the QR code only as an image address that decodes to the SVG", () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>alert("ä")</script></svg>';
    const source = qrImageSource(svg);
    expect(source.startsWith("data:image/svg+xml;base64,")).toBe(true);
    expect(Buffer.from(source.slice(source.indexOf(",") + 1), "base64").toString("utf8")).toBe(svg);
  });
});

describe("files and the watch in words", () => {
  const request = (issues: string[], itemIssues: string[] = []) =>
    readFile({
      name: "a.xml",
      folder: "inbox",
      ready: true,
      sha256: "ab".repeat(32),
      size: 120,
      preview: { kind: "request", batch_id: "B-1", company_ico: "12345678", issues, items: [{ id: "1", document: "FV-1", date: "2026-01-02", issues: itemIssues, status: "preview" }] },
    });

  it("says ready, lists the issues with their document, or gives the read failure", () => {
    expect(fileStatus(request([]))).toEqual({ kind: "ready", words: ["ready"] });
    expect(preparable(request([]))).toBe(true);
    const withIssues = request(["The request needs a company IČO before it can be prepared."], ["Add a valid invoice date before preparing this item."]);
    expect(fileStatus(withIssues)).toEqual({
      kind: "issues",
      words: ["The request needs a company IČO before it can be prepared.", "FV-1: Add a valid invoice date before preparing this item."],
    });
    expect(preparable(withIssues)).toBe(false);
    const broken = readFile({ name: "b.xml", folder: "inbox", ready: false, message: "The XML is not well formed." });
    expect(fileStatus(broken)).toEqual({ kind: "unreadable", words: ["The XML is not well formed."] });
    expect(preparable(broken)).toBe(false);
    expect(preparable({ ...request([]), folder: "from-pohoda" })).toBe(false);
  });

  it.each([
    [{ configured: false, watching: false }, "The results folder is not watched yet."],
    [{ configured: true, watching: true, last_checked: 0 }, "Waiting for the first check of the results folder."],
    [{ configured: true, watching: true, last_checked: 1_800_000_000 - 42, last_error: "" }, "Last checked 42 s ago: the results folder was read in full."],
    [{ configured: true, watching: false, last_checked: 1_800_000_000 - 600, last_error: "The results folder is missing." }, "Last checked 10 min ago: The results folder is missing."],
  ])("the watch %j reads %s", (state, words) => {
    expect(lastCheckText(readWatchState(state), 1_800_000_000_000)).toBe(words);
  });
});

describe("the connector's database actions", () => {
  const FORM = { kind: "mdb" as const, server: "srv", database: "db", auth: "windows" as const, username: "u", password: "p", path: "C:\\copy.mdb", approvedCopy: true };
  it.each([
    ["a copy sends its path only", FORM, { kind: "mdb", server: "", database: "", auth: "windows", username: "", password: "", path: "C:\\copy.mdb", approved_copy: true }],
    ["a server with Windows sign-in sends no login", { ...FORM, kind: "sql" as const }, { kind: "sql", server: "srv", database: "db", auth: "windows", username: "", password: "", path: "", approved_copy: true }],
    ["a server with an SQL login sends it", { ...FORM, kind: "sql" as const, auth: "sql" as const, approvedCopy: false }, { kind: "sql", server: "srv", database: "db", auth: "sql", username: "u", password: "p", path: "", approved_copy: false }],
  ])("%s", (_, form, data) => {
    expect(databaseData(form)).toEqual(data);
  });

  it("builds the data of use, inspect and preview", () => {
    expect(databaseUseData("conn-2")).toEqual({ id: "conn-2" });
    expect(schemaInspectData()).toEqual({ saved: true });
    expect(databasePreviewData("dbo", "FA", false)).toEqual({ saved: true, confirmed: false, schema: "dbo", table: "FA" });
  });

  it("reads tables with their own columns, preview rows as texts, and keeps what a later answer lacks", () => {
    const inspected = readDatabaseResult({
      schema: {
        tables: [{ id: 1, schema: "dbo", name: "FA" }, { id: "t2", schema: "", name: "Empty" }],
        columns: [{ table_id: 1, name: "ID", type: "int", nullable: false }, { table_id: "1", name: "Text", type: "nvarchar", nullable: true }, { table_id: "other", name: "X" }],
        unique_keys: [],
        relationships: [],
      },
    });
    expect(inspected).toEqual({
      databases: null,
      preview: null,
      tables: [
        { id: "1", schema: "dbo", name: "FA", columns: [{ name: "ID", type: "int", nullable: false }, { name: "Text", type: "nvarchar", nullable: true }] },
        { id: "t2", schema: "", name: "Empty", columns: [] },
      ],
    });
    const previewed = readDatabaseResult({ preview: { columns: ["ID", "Text"], rows: [[1, null], { ID: 2, Text: "<b>x</b>" }, [true, { a: 1 }]], truncated: true } });
    expect(previewed.preview).toEqual({ columns: ["ID", "Text"], rows: [["1", ""], ["2", "<b>x</b>"], ["true", '{"a":1}']], truncated: true });
    const merged = mergeDatabaseResult(inspected, previewed);
    expect(merged.tables).toBe(inspected.tables);
    expect(merged.preview).toBe(previewed.preview);
    expect(readDatabaseResult({ databases: ["A", 3, "B"] }).databases).toEqual(["A", "B"]);
    expect(readDatabaseResult(null)).toEqual({ databases: null, tables: null, preview: null });
  });
});

// ---------------------------------------------------------------------------

let root: HTMLElement;

mountRootPerTest((element) => (root = element));

describe("the phone dialog", () => {
  const STATE = {
    connected: false,
    credential_warning: "",
    devices: [{ id: "dev-1", name: "Ana's phone", last_seen: null, in_room: false }],
    pending: [{ expires_at: "2026-12-16T18:00:00Z", id: "req-7", kind: "phone", name: "Pixel", verification: "482 913" }],
    policy: "off",
    relay_configured: true,
    relay_message: "",
    relay_url: "https://relay.example.test",
    running: false,
  };

  it("approves a pending phone only after its codes were confirmed, with the chosen policy", async () => {
    const shell = fakeShell((path) => (path === "pohoda/mobile/state" ? STATE : path === "pohoda/mobile/approve" ? { approved: true } : { saved: true }));
    render(h(PhoneConnectionDialog, { onClose: () => {} }), root);
    await settle(10);
    const pending = root.querySelector<HTMLElement>('li[data-request="req-7"]')!;
    expect(pending.querySelector("code.verification")!.textContent).toBe("482 913");
    const approve = pending.querySelector<HTMLButtonElement>('button[name="phone-approve"]')!;
    expect(approve.disabled).toBe(true);
    approve.click();
    await settle(10);
    expect(shell.paths()).not.toContain("pohoda/mobile/approve");

    // The stored policy is preselected; the user picks another one.
    const policy = root.querySelector<HTMLSelectElement>('select[name="phone-dialog-policy"]')!;
    expect(policy.value).toBe("off");
    policy.value = "errors";
    policy.dispatchEvent(new Event("change", { bubbles: true }));
    const codes = pending.querySelector<HTMLInputElement>('input[name="codes-match"]')!;
    codes.checked = true;
    codes.dispatchEvent(new Event("change", { bubbles: true }));
    await settle(10);
    expect(approve.disabled).toBe(false);
    approve.click();
    await settle(10);
    expect(shell.sent.filter((entry) => entry.path === "pohoda/mobile/approve")).toEqual([
      { path: "pohoda/mobile/approve", data: { request_id: "req-7", policy: "errors" } },
    ]);

    root.querySelector<HTMLButtonElement>('li[data-device="dev-1"] button[name="phone-allow"]')!.click();
    await settle(10);
    expect(shell.sent.at(-2)).toEqual({ path: "pohoda/mobile/allow", data: { device_id: "dev-1", policy: "errors" } });
  });

  it("clears the setup key once the save settled, also after a refusal", async () => {
    fakeShell((path) => {
      if (path === "pohoda/mobile/state") return STATE;
      return failure("invalid_key", "Enter the 64-character connection setup key from your administrator.");
    });
    render(h(PhoneConnectionDialog, { onClose: () => {} }), root);
    await settle(10);
    const key = root.querySelector<HTMLInputElement>('input[name="relay-setup-key"]')!;
    key.value = "a".repeat(63);
    key.dispatchEvent(new Event("input", { bubbles: true }));
    await settle(10);
    root.querySelector<HTMLButtonElement>('button[name="relay-save"]')!.click();
    await settle(10);
    expect(root.querySelector('p.error[data-source="action"]')!.textContent).toBe("Enter the 64-character connection setup key from your administrator.");
    expect(root.querySelector<HTMLInputElement>('input[name="relay-setup-key"]')!.value).toBe("");
  });
});

describe("the local exchange folder panel", () => {
  it("offers the default folder first and refuses an oversized pick without sending it", async () => {
    let configured = false;
    const shell = fakeShell((path) => {
      if (path === "tavrimeno/pohoda/local/state" || path === "tavrimeno/pohoda/local/configure") {
        if (path.endsWith("configure")) configured = true;
        return configured
          ? { configured: true, root: "/w/pohoda-local", inbox: "/w/pohoda-local/inbox", outgoing: "/w/pohoda-local/to-pohoda", incoming: "/w/pohoda-local/from-pohoda", company_ico: "", accounting_year: 0, summary: { attention: 0, ok: 0, total: 0, waiting: 0 } }
          : { configured: false, suggested_root: "/w/pohoda-local", summary: { attention: 0, ok: 0, total: 0, waiting: 0 } };
      }
      throw { code: "unexpected", message: path };
    });
    render(h(PohodaLocalPanel, { native: false, accountingYear: 2026 }), root);
    await settle(10);
    const useDefault = root.querySelector<HTMLButtonElement>('button[name="pohoda-use-default"]')!;
    expect(useDefault.textContent).toContain("Use the default folder");
    useDefault.click();
    await settle(10);
    expect(shell.sent.at(-1)).toEqual({ path: "tavrimeno/pohoda/local/configure", data: { use_default: true } });
    expect(root.querySelector('dd[data-folder="inbox"]')!.textContent).toBe("/w/pohoda-local/inbox");

    const input = root.querySelector<HTMLInputElement>('input[name="pohoda-add-file"]')!;
    const big = new File([bytesOf(MAX_ADDED_XML_BYTES + 1)], "big.xml", { type: "text/xml" });
    Object.defineProperty(input, "files", { configurable: true, value: [big] });
    input.dispatchEvent(new Event("change", { bubbles: true }));
    await settle(10);
    await vi.waitFor(() => expect(root.querySelector("p.error")?.textContent).toBe(ADDED_XML_TOO_LARGE));
    expect(shell.paths()).not.toContain("tavrimeno/pohoda/local/add");
  });
});

describe("the company and year of the local folder", () => {
  it("waits with its reason until the IČO and year are entered, then sends both", async () => {
    const shell = fakeShell((path, data) => {
      if (path === "tavrimeno/pohoda/local/state" || path === "tavrimeno/pohoda/local/configure") {
        const context = (data as { context?: { company_ico?: string } } | null)?.context;
        return { configured: true, root: "/w/p", inbox: "/w/p/inbox", outgoing: "/w/p/to", incoming: "/w/p/from", company_ico: context?.company_ico ?? "", accounting_year: 0, summary: { attention: 0, ok: 0, total: 0, waiting: 0 } };
      }
      throw { code: "unexpected", message: path };
    });
    render(h(PohodaLocalPanel, { native: false, accountingYear: 0 }), root);
    await settle(10);
    const confirm = () => root.querySelector<HTMLButtonElement>('button[name="pohoda-save-context"]')!;
    const reason = () => root.querySelector('[data-reason="context"]')?.textContent ?? null;
    const type = async (name: string, value: string) => {
      const input = root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await settle(5);
    };
    await type("pohoda-year", "");
    expect(confirm().disabled).toBe(true);
    expect(reason()).toBe("Enter the company's IČO to confirm it.");
    root.querySelector<HTMLFormElement>("form.pohoda-context")!.requestSubmit();
    await settle(5);
    expect(shell.paths()).not.toContain("tavrimeno/pohoda/local/configure");

    await type("pohoda-ico", "12345678");
    expect(reason()).toBe("Enter the accounting year to confirm it.");
    await type("pohoda-year", "2026");
    expect(confirm().disabled).toBe(false);
    expect(reason()).toBeNull();
    confirm().click();
    await settle(10);
    expect(shell.paths()).toContain("tavrimeno/pohoda/local/configure");
  });
});

describe("the mServer block", () => {
  it("reports a failed check by its error alone and clears it when a retry succeeds", async () => {
    let checks = 0;
    fakeShell((path) => {
      if (path === "tavrimeno/pohoda/mserver/state") return { url: "http://127.0.0.1:444" };
      if (path === "tavrimeno/pohoda/mserver/check") {
        checks += 1;
        if (checks === 1) failure("pohoda_unreachable", "No response from Pohoda. Start its mServer instance and check the address, port and network access.");
        return { url: "http://127.0.0.1:444", checked_at: "2026-12-17T01:00:00Z", result: { status: "idle", company_verified: false } };
      }
      throw { code: "unexpected", message: path };
    });
    render(h(PohodaApiConnection, { run: (request) => request() }), root);
    await settle(10);
    const summary = () => root.querySelector(".mserver-summary")?.textContent ?? null;
    expect(summary()).toBe("Not checked yet.");
    expect(root.querySelector(".error")).toBeNull();

    root.querySelector<HTMLButtonElement>('button[name="mserver-check"]')!.click();
    await settle(10);
    expect(root.querySelector(".error")!.textContent).toContain("No response from Pohoda.");
    expect(summary()).toBeNull();

    root.querySelector<HTMLButtonElement>('button[name="mserver-check"]')!.click();
    await settle(10);
    expect(root.querySelector(".error")).toBeNull();
    expect(summary()).toContain("mServer is idle");
  });
});

describe("the connector card", () => {
  // Without layout nothing is in sight: these tests keep the card on the
  // page's visibility alone, except the one that reports where it is.
  beforeEach(() => vi.stubGlobal("IntersectionObserver", undefined));

  it.each([
    [{ installed: true, running: true }, "running", "The Pohoda connector is running. Open the Pohoda Room to work with its sync."],
    [{ installed: true, running: false }, "stopped", "The Pohoda connector is not running."],
    [{ installed: false, running: false }, "not-installed", "The Pohoda connector is not installed."],
  ])("outside a room shows the connector's own state %j", async (status, state, line) => {
    fakeShell((path) => {
      if (path === "tavrimeno/pohoda/connector/state") failure("sync_action", "Choose an available Tavrimeno sync action.");
      if (path === "connectors/pohoda/state") return status;
      throw { code: "unexpected", message: path };
    });
    render(h(PohodaConnectorCard, { run: (request) => request() }), root);
    await settle(10);
    expect(root.querySelector(".error")).toBeNull();
    expect(root.querySelector(`[data-connector-state="${state}"]`)!.textContent).toBe(line);
  });

  it("reads its state on the timer only while it is in sight", async () => {
    // In the room window the card sits below the fold: the browser reports
    // where it is through IntersectionObserver.
    const reports: Array<(entries: Array<{ isIntersecting: boolean }>) => void> = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(report: (entries: Array<{ isIntersecting: boolean }>) => void) {
          reports.push(report);
        }
        observe() {}
        disconnect() {}
      },
    );
    vi.useFakeTimers();
    try {
      const shell = fakeShell(() => ({ installed: true, running: true, connector: { busy: false, enabled: false } }));
      const reads = () => shell.paths().filter((path) => path === "tavrimeno/pohoda/connector/state").length;
      const tell = (isIntersecting: boolean) => reports.forEach((report) => report([{ isIntersecting }]));
      render(h(PohodaConnectorCard, { run: (request) => request() }), root);
      await vi.advanceTimersByTimeAsync(200);
      expect(reads()).toBe(1); // once when the card opens
      tell(false);
      await vi.advanceTimersByTimeAsync(20 * CONNECTOR_INTERVAL_MS);
      expect(reads()).toBe(1);
      tell(true); // scrolled into sight: at once, then every interval
      await vi.advanceTimersByTimeAsync(CONNECTOR_INTERVAL_MS);
      expect(reads()).toBe(3);
      tell(false);
      await vi.advanceTimersByTimeAsync(20 * CONNECTOR_INTERVAL_MS);
      expect(reads()).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  /** A shell whose connector answers `after` once an act was sent (busy for the first read). */
  function cardShell(after: Record<string, unknown>) {
    let acted = false;
    let readsSinceAct = 0;
    return fakeShell((path) => {
      if (path === "tavrimeno/pohoda/connector/act") {
        acted = true;
        return { accepted: true };
      }
      if (path === "tavrimeno/pohoda/connector/state") {
        if (!acted) return { installed: true, running: true, connector: { busy: false, enabled: false } };
        readsSinceAct += 1;
        return { installed: true, running: true, connector: readsSinceAct === 1 ? { busy: true } : { busy: false, ...after } };
      }
      throw { code: "unexpected", message: path };
    });
  }

  async function verify() {
    await settle(10);
    const button = () => root.querySelector<HTMLButtonElement>('button[name="connector-verify"]')!;
    button().click();
    // Busy while the act and its wait run (two reads 300 ms apart), then free again.
    await vi.waitFor(() => expect(button().disabled).toBe(true));
    await vi.waitFor(() => expect(button().disabled).toBe(false), { timeout: 3000 });
    await settle(10);
  }

  it("uses the result of a finished verify", async () => {
    const shell = cardShell({ result: { program_version: "13.2", company_ico: "12345678" } });
    render(h(PohodaConnectorCard, { run: (request) => request() }), root);
    await verify();
    expect(shell.sent.find((entry) => entry.path === "tavrimeno/pohoda/connector/act")!.data).toEqual({ action: "verify", data: {} });
    expect(root.querySelector('p.notice[role="status"]')!.textContent).toBe("Pohoda 13.2 answered for IČO 12345678.");
    expect(root.querySelector('p.error[role="alert"]')).toBeNull();
  });

  it("stays quiet when another room holds the company", async () => {
    cardShell({ other_room: { id: "r", name: "Alfa" }, error: "This company and year already sync from the room \"Alfa\". Open that room to change it.", result: { program_version: "old" } });
    render(h(PohodaConnectorCard, { run: (request) => request() }), root);
    await verify();
    expect(root.querySelector('p.notice[role="status"]')).toBeNull();
    expect(root.querySelector('p.error[role="alert"]')).toBeNull();
  });

  it("shows the stopped text when the connector went away", async () => {
    let acted = false;
    fakeShell((path) => {
      if (path === "tavrimeno/pohoda/connector/act") return (acted = true), {};
      return { installed: true, running: acted ? false : true, connector: acted ? null : { busy: false } };
    });
    render(h(PohodaConnectorCard, { run: (request) => request() }), root);
    await settle(10);
    root.querySelector<HTMLButtonElement>('button[name="connector-verify"]')!.click();
    await vi.waitFor(() => expect(root.querySelector('p.error[role="alert"]')?.textContent).toBe(CONNECTOR_STOPPED), { timeout: 3000 });
  });
  /** A shell whose connector answers each action with its own result, busy for the first read after an act. */
  function actionShell(results: Record<string, unknown>, idle: Record<string, unknown> = {}) {
    let last = "";
    let readsSinceAct = 0;
    return fakeShell((path, data) => {
      if (path === "tavrimeno/pohoda/connector/act") {
        last = String((data as { action?: unknown }).action);
        readsSinceAct = 0;
        return {};
      }
      if (path === "tavrimeno/pohoda/connector/state") {
        readsSinceAct += 1;
        if (last === "" ) return { installed: true, running: true, connector: { busy: false, ...idle } };
        return { installed: true, running: true, connector: readsSinceAct === 1 ? { busy: true } : { busy: false, ...idle, result: results[last] } };
      }
      throw { code: "unexpected", message: path };
    });
  }
  const acts = (shell: ReturnType<typeof fakeShell>) => shell.sent.filter((entry) => entry.path === "tavrimeno/pohoda/connector/act").map((entry) => entry.data);
  async function press(name: string) {
    await vi.waitFor(() => expect(root.querySelector<HTMLButtonElement>(`button[name="${name}"]`)?.disabled).toBe(false), { timeout: 3000 });
    root.querySelector<HTMLButtonElement>(`button[name="${name}"]`)!.click();
    await vi.waitFor(() => expect(root.querySelector<HTMLButtonElement>(`button[name="${name}"]`)?.disabled).toBe(true));
    await vi.waitFor(() => expect(root.querySelector<HTMLButtonElement>(`button[name="${name}"]`)?.disabled).toBe(false), { timeout: 3000 });
    await settle(10);
  }

  it("shows the tables of the saved connection and a table's preview as plain text", async () => {
    const shell = actionShell({
      "schema-inspect": { schema: { tables: [{ id: 7, schema: "dbo", name: "FA" }], columns: [{ table_id: 7, name: "Cislo", type: "nvarchar", nullable: true }] } },
      "database-preview": { preview: { columns: ["Cislo"], rows: [["<img src=x onerror=alert(1)>"]], truncated: true } },
    });
    render(h(PohodaConnectorCard, { run: (request) => request() }), root);
    await settle(10);
    await press("connector-schema-inspect");
    expect(root.querySelector('li[data-table="FA"]')!.textContent).toContain("dbo.FA (Cislo nvarchar?)");
    root.querySelector<HTMLInputElement>('input[name="connector-preview-confirmed"]')!.click();
    await settle(10);
    await press("connector-database-preview");
    expect(acts(shell)).toEqual([
      { action: "schema-inspect", data: { saved: true } },
      { action: "database-preview", data: { saved: true, confirmed: true, schema: "dbo", table: "FA" } },
    ]);
    expect(root.querySelector(".connector-preview td")!.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(root.querySelector(".connector-preview img")).toBeNull();
    expect(root.querySelector(".connector-preview p.notice")!.textContent).toBe("Only the first rows are shown.");
    // The tables stay listed next to the preview.
    expect(root.querySelector('li[data-table="FA"]')).not.toBeNull();
  });

  it("uses a saved connection, asks for receipts, and lists a server's databases with a one-time password", async () => {
    const shell = actionShell(
      { "database-use": { databases: ["Ucto2026", "Ucto2025"] }, receipts: null, "schema-databases": { databases: ["StwPh"] } },
      { database_connections: [{ id: "conn-2", name: "Účetnictví", server: "SRV\\POHODA" }] },
    );
    render(h(PohodaConnectorCard, { run: (request) => request() }), root);
    await settle(10);
    await press("connector-database-use");
    await press("connector-receipts");
    expect(root.querySelector('p.notice[role="status"]')!.textContent).toBe("Receipts were requested from Pohoda.");
    const select = root.querySelector<HTMLSelectElement>('select[name="connector-db-kind"]')!;
    select.value = "sql";
    select.dispatchEvent(new Event("change"));
    await settle(10);
    const auth = root.querySelector<HTMLSelectElement>('select[name="connector-db-auth"]')!;
    auth.value = "sql";
    auth.dispatchEvent(new Event("change"));
    await settle(10);
    for (const [name, value] of [["connector-db-server", "SRV\\POHODA"], ["connector-db-username", "reader"], ["connector-db-password", "s3cret"]]) {
      const input = root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      input.value = value;
      input.dispatchEvent(new Event("input"));
    }
    await settle(10);
    await press("connector-schema-databases");
    expect(acts(shell)).toEqual([
      { action: "database-use", data: { id: "conn-2" } },
      { action: "receipts", data: {} },
      {
        action: "schema-databases",
        data: { kind: "sql", server: "SRV\\POHODA", database: "", auth: "sql", username: "reader", password: "s3cret", path: "", approved_copy: false },
      },
    ]);
    expect(Array.from(root.querySelectorAll("#connector-db-names option")).map((option) => option.getAttribute("value"))).toEqual(["StwPh"]);
    expect(root.querySelector<HTMLInputElement>('input[name="connector-db-password"]')!.value).toBe("");
  });
});
