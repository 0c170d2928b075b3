import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WorkspaceError } from "../../src/base/errors";
import { translator } from "../../src/base/i18n";
import { dialogError, dialogRequest, runDialogAction } from "../../src/connectors/dialog";
import { entryByConnector, readPageState } from "../../src/connectors/model";
import { RECEIPTS_KEY, nextReceiptId, parseReceipts, readReceipts, recordReceipt, type Receipt } from "../../src/connectors/receipts";
import { CHOOSER_TIMEOUT_MS, LanguageKeeper, actAndWait, chooseAndShare, makePageRequest, roomError } from "../../src/connectors/room";
import { failure, fakeShell } from "./native_fake";

const en = translator("en");
const sk = translator("sk");
const sync = entryByConnector("tavrimeno-folder-sync")!;
const sapi = entryByConnector("daze-ra-dudu")!;

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  vi.stubGlobal("localStorage", {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  });
  return items;
}

function receipt(n: number): Receipt {
  return { id: `TSM / ${String(n).padStart(4, "0")}`, at: "2027-01-05T10:00:00Z", what: `doc ${n}`, where: "inbox", through: "room" };
}

describe("receipts", () => {
  it("reads untrusted storage: non-lists read as empty, incomplete entries are dropped", () => {
    const good = receipt(1);
    const cases: Array<[string | null, Receipt[]]> = [
      [null, []],
      ["not json", []],
      ['{"id":"TSM / 0001"}', []],
      ["42", []],
      [JSON.stringify([good, { ...good, where: 5 }, { id: "x" }, null, "text"]), [good]],
    ];
    for (const [raw, expected] of cases) expect(parseReceipts(raw)).toEqual(expected);
  });

  it("numbers one above the highest listed id, keeps four digits and counts past 9999", () => {
    expect(nextReceiptId([])).toBe("TSM / 0001");
    expect(nextReceiptId([receipt(3), receipt(41), receipt(7)])).toBe("TSM / 0042");
    expect(nextReceiptId([receipt(9999)])).toBe("TSM / 10000");
    expect(nextReceiptId([{ ...receipt(1), id: "other / 0900" }])).toBe("TSM / 0001");
  });

  it("keeps the newest 200: the 201st drops the oldest", () => {
    const items = memoryStorage();
    const list = Array.from({ length: 200 }, (_, i) => receipt(200 - i));
    items.set(RECEIPTS_KEY, JSON.stringify(list));
    const next = recordReceipt({ at: "2027-01-06T08:00:00Z", what: "new", where: "inbox", through: "room" });
    expect(next).toHaveLength(200);
    expect(next[0]).toMatchObject({ id: "TSM / 0201", what: "new" });
    expect(next.at(-1)!.id).toBe("TSM / 0002");
    expect(readReceipts()).toEqual(next);
  });
});

describe("readPageState", () => {
  it("reads the members the page uses and treats mistyped ones as absent", () => {
    const state = readPageState(
      {
        connector: { installed: true, running: "yes", review: false, updating: false, version: "", notice: { code: 5, message: "Moved." } },
        sync: {
          busy: true,
          folder: 7,
          paused: "true",
          last_run: -4,
          account: { saved: true, name: "" },
          clients: [
            { id: "c1", name: "Alfa", selected: true, status: "failed", sent: 3, waiting: 1.5, failed: -1, last: 1_800_000_000,
              problems: [{ file: "a.xml", message: "Bad total." }, { file: "" }, { message: "no file" }, { file: "b.xml", message: 4 }] },
            { name: "no id" },
            { id: "c2", name: "  " },
          ],
          imports: { last: { id: "ab", documents: "3" } },
          actions: ["start", 4],
        },
      },
      "sync",
    );
    expect(state).toMatchObject({
      installed: true, running: false, busy: true, folder: undefined, paused: false, lastRun: undefined, version: undefined,
      notice: { code: "", message: "Moved." }, account: { saved: true, name: undefined }, markSent: undefined, actions: ["start"], reported: true,
    });
    expect(state.clients).toEqual([
      { id: "c1", name: "Alfa", selected: true, status: "failed", sent: 3, waiting: undefined, failed: undefined, last: 1_800_000_000,
        problems: [{ file: "a.xml", message: "Bad total." }, { file: "b.xml", message: undefined }] },
      { id: "c2", name: "c2", selected: false, status: undefined, sent: undefined, waiting: undefined, failed: undefined, last: undefined, problems: [] },
    ]);
    expect(state.lastImport).toEqual({ id: "ab", status: undefined, message: undefined, documents: undefined });
    expect(readPageState(null, "sapi")).toMatchObject({ installed: false, busy: false, clients: [], lastImport: undefined, reported: false, account: undefined });
    // Another connector's section is not this one's.
    expect(readPageState({ connector: { installed: true }, sync: { busy: true } }, "sapi")).toMatchObject({ busy: false, reported: false });
  });
});


describe("actions and the busy wait", () => {
  beforeEach(() => vi.useFakeTimers());

  it("sends the act and reads the state every 300 ms until the section is no longer busy", async () => {
    const busy = [true, true, false];
    const fake = fakeShell((path) => (path.endsWith("/state") ? { connector: { installed: true }, sync: { busy: busy.shift() } } : { ok: true }));
    const done = actAndWait(sync, "refresh", undefined, en);
    await vi.advanceTimersByTimeAsync(900);
    await expect(done).resolves.toMatchObject({ answer: { ok: true }, state: { busy: false } });
    expect(fake.sent[0]).toEqual({ path: "tavrimeno-folder-sync/act", data: { action: "refresh", data: {} } });
    expect(fake.paths().slice(1)).toEqual(Array(3).fill("tavrimeno-folder-sync/state"));
  });

  it("stops a connector stuck busy after 600 reads with room_slow", async () => {
    const fake = fakeShell((path) => (path.endsWith("/state") ? { sync: { busy: true } } : {}));
    const outcome = actAndWait(sync, "start", {}, sk).catch((reason: WorkspaceError) => reason);
    await vi.advanceTimersByTimeAsync(600 * 300 + 1000);
    expect(await outcome).toMatchObject({ code: "room_slow", message: sk("error.room_slow") });
    expect(fake.paths().filter((p) => p.endsWith("/state"))).toHaveLength(600);
  });

  it("places the folder the connector reports after the choice for the other selected connectors, each followed by its wait", async () => {
    const fake = fakeShell((path) => {
      if (path === "tavrimeno-folder-sync/choose") return { chosen: true };
      if (path.endsWith("/state")) return { sync: { busy: false, folder: "/home/eva/Invoices" }, sapi: { busy: false } };
      return { ok: true };
    });
    const chosen = chooseAndShare(sync, "folder", ["daze-ra-dudu", "tavrimeno-folder-sync"], en);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(chosen).resolves.toEqual({ chosen: true, folder: "/home/eva/Invoices" });
    expect(fake.sent).toEqual([
      { path: "tavrimeno-folder-sync/choose", data: { kind: "folder" } },
      { path: "tavrimeno-folder-sync/state", data: null },
      { path: "connectors/daze-ra-dudu/place", data: { kind: "folder", path: "/home/eva/Invoices" } },
      { path: "daze-ra-dudu/state", data: null },
    ]);
  });

  it("places nothing when the chooser was cancelled, and passes the 30-minute time-out inside a module", async () => {
    for (const answer of [{ chosen: false }, { chosen: "true" }, null]) {
      const request = vi.fn(async () => answer);
      vi.stubGlobal("__TESMORA_MODULE__", { roomId: "", native: true, surface: "vexo", request });
      await expect(chooseAndShare(sync, "folder", ["daze-ra-dudu"], en)).resolves.toEqual({ chosen: false });
      expect(request.mock.calls).toEqual([["tavrimeno-folder-sync/choose", { kind: "folder" }, { timeout: CHOOSER_TIMEOUT_MS }]]);
    }
  });

  it("shares nothing after a program was chosen, or when the connector reports no folder", async () => {
    for (const [kind, section] of [["program", { busy: false, folder: "/x" }], ["folder", { busy: false }]] as const) {
      const fake = fakeShell((path) => (path.endsWith("/choose") ? { chosen: true } : { pohoda: section, sync: section }));
      const chosen = chooseAndShare(sync, kind, ["daze-ra-dudu"], en);
      await vi.advanceTimersByTimeAsync(400);
      await expect(chosen).resolves.toEqual({ chosen: true });
      expect(fake.paths()).toEqual(["tavrimeno-folder-sync/choose", "tavrimeno-folder-sync/state"]);
    }
  });
});

describe("LanguageKeeper", () => {
  const running = readPageState({ connector: { installed: true, running: true }, sapi: { language: "en" } }, "sapi");

  it("sends the language act once per language within 30 s and again for another language", async () => {
    const fake = fakeShell(() => ({ ok: true }));
    const keeper = new LanguageKeeper();
    const results = [
      await keeper.keep(sapi, running, "sk", 0),
      await keeper.keep(sapi, running, "sk", 29_999),
      await keeper.keep(sapi, running, "en", 30_000),
      await keeper.keep(sapi, { ...running, language: "sk" }, "en", 30_001),
      await keeper.keep(sapi, running, "sk", 30_002),
      await keeper.keep(sapi, running, "sk", 60_001),
    ];
    expect(results).toEqual([true, false, false, true, true, false]);
    expect(fake.sent.map((s) => (s.data as { data: { language: string } }).data.language)).toEqual(["sk", "en", "sk"]);
    expect(fake.sent[0]).toEqual({ path: "daze-ra-dudu/act", data: { action: "language", data: { language: "sk" } } });
  });

  it("sends nothing unless the connector is installed, running and not awaiting review", () => {
    const keeper = new LanguageKeeper();
    expect(keeper.shouldSend({ ...running, installed: false }, "sk", 0)).toBe(false);
    expect(keeper.shouldSend({ ...running, running: false }, "sk", 0)).toBe(false);
    expect(keeper.shouldSend({ ...running, review: true }, "sk", 0)).toBe(false);
    expect(keeper.shouldSend(running, "sk", 0)).toBe(true);
  });
});

describe("a page's request function", () => {
  it("answers the dialog and copy host paths, refuses other host paths and forwards the rest", async () => {
    const fake = fakeShell(() => ({ answered: true }));
    const opened: string[] = [];
    const copy = vi.fn(async () => {});
    const request = makePageRequest("daze-ra-dudu", { openDialog: (c, m) => opened.push(`${c}:${m}`), copy }, en);
    await expect(request("host/connector-install")).resolves.toEqual({ opened: true });
    await expect(request("host/connector-manage")).resolves.toEqual({ opened: true });
    await expect(request("host/connector-remove")).resolves.toEqual({ opened: true });
    expect(opened).toEqual(["daze-ra-dudu:install", "daze-ra-dudu:manage", "daze-ra-dudu:remove"]);
    await expect(request("host/copy", { text: "report" })).resolves.toEqual({ copied: true });
    expect(copy).toHaveBeenCalledWith("report");
    await expect(request("host/open-room", {})).rejects.toMatchObject({ code: "unknown", message: "Tesmora could not do this. Try again in a moment." });
    await expect(request("daze-ra-dudu/state")).resolves.toEqual({ answered: true });
    expect(fake.paths()).toEqual(["daze-ra-dudu/state"]);
  });

  it("reports copy_failed when the clipboard fails or no text was given", async () => {
    fakeShell(() => ({}));
    const failing = makePageRequest("pohoda", { openDialog: () => {}, copy: async () => failure("x", "denied") }, en);
    const working = makePageRequest("pohoda", { openDialog: () => {}, copy: async () => {} }, en);
    const copyFailed = { code: "copy_failed", message: "Tesmora could not copy the report." };
    await expect(failing("host/copy", { text: "a" })).rejects.toMatchObject(copyFailed);
    await expect(working("host/copy", { text: 5 })).rejects.toMatchObject(copyFailed);
  });
});

describe("the connector dialog", () => {
  const pohoda = entryByConnector("pohoda")!.connectorId;

  it("sends each action with its data; without_saved_setup only when chosen", () => {
    expect(dialogRequest(pohoda, { kind: "install", permissions: ["read"], withoutSavedSetup: false })).toEqual({
      path: "connectors/pohoda/install",
      data: { confirmed: true, permissions: ["read"] },
    });
    expect(dialogRequest("daze-ra-dudu", { kind: "install", permissions: [], withoutSavedSetup: true }).data).toEqual({
      confirmed: true,
      permissions: [],
      without_saved_setup: true,
    });
    expect(dialogRequest(pohoda, { kind: "remove", deleteData: false })).toEqual({ path: "connectors/pohoda/remove", data: { confirmed: true, delete_data: false } });
    expect(dialogRequest(pohoda, { kind: "check" })).toEqual({ path: "connectors/pohoda/check", data: { apply: true } });
    expect(dialogRequest(pohoda, { kind: "preferences", autoUpdate: true })).toEqual({ path: "connectors/pohoda/preferences", data: { auto_update: true } });
    expect(dialogRequest(pohoda, { kind: "retry" }).path).toBe("connectors/pohoda/retry");
  });

  it("shows the one-sync refusals as their notices and other errors by the room's rule", () => {
    const cases: Array<[unknown, string, string]> = [
      [{ code: "one_sync_connector_saved", message: "native" }, "one_sync_connector_saved", en("dialog.one_sync.saved")],
      [{ code: "one_sync_connector_wait", message: "native" }, "one_sync_connector_wait", en("dialog.one_sync.wait")],
      [{ code: "one_sync_connector_unknown", message: "" }, "one_sync_connector_unknown", en("dialog.one_sync.unknown")],
      [{ code: "connector_review", message: "Review what the connector will do before installing it." }, "connector_review", "Review what the connector will do before installing it."],
      [{}, "unknown", "Tesmora could not do this. Try again in a moment."],
      [{ code: "", message: "   " }, "unknown", "Tesmora could not do this. Try again in a moment."],
    ];
    for (const [reason, code, message] of cases) expect(dialogError(reason, en)).toEqual({ code, message });
    expect(roomError({}, sk).message).toBe(sk("error.generic"));
    expect(sk("error.generic")).not.toBe(en("error.generic"));
  });

  it("re-reads the state after a failed action", async () => {
    const fake = fakeShell((path) => {
      if (path.endsWith("/install")) failure("one_sync_connector_saved", "refused");
      return { installed: false, available: true, permissions: ["files.read", 3] };
    });
    const outcome = await runDialogAction("daze-ra-dudu", { kind: "install", permissions: ["files.read"], withoutSavedSetup: false }, en);
    expect(fake.paths()).toEqual(["connectors/daze-ra-dudu/install", "connectors/daze-ra-dudu/state"]);
    expect(outcome.error).toEqual({ code: "one_sync_connector_saved", message: en("dialog.one_sync.saved") });
    expect(outcome.status).toMatchObject({ installed: false, available: true, permissions: ["files.read"] });
  });
});
