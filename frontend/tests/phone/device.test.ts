import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import {
  COPY_SUFFIX,
  DEFAULT_NAME,
  FAILED,
  STORAGE_KEY,
  UNREACHABLE,
  beginPairing,
  connectionAfter,
  deviceName,
  deviceRequest,
  draftProblem,
  emptyState,
  firstLines,
  forgetAfterRevocation,
  inviteFromHash,
  loadState,
  mergeOutbox,
  outboxEntry,
  pairBody,
  pollOnce,
  randomHex,
  resendAsCopy,
  syncCycle,
  verificationCode,
} from "../../phone/device.js";

type Answer = Awaited<ReturnType<typeof deviceRequest>>;
type State = ReturnType<typeof emptyState>;

const ok = (data: unknown): Answer => ({ ok: true, status: 200, data });
const refused = (status: number, error: string): Answer => ({ ok: false, status, error });

/** A laptop that answers each request in turn from `answers` and records what it was asked. */
function laptop(answers: Answer[]) {
  const asked: Array<{ endpoint: string; body: unknown }> = [];
  const request = vi.fn(async (endpoint: string, body?: unknown) => {
    asked.push({ endpoint, body });
    const next = answers.shift();
    if (!next) throw new Error(`unexpected request ${endpoint}`);
    return next;
  });
  return { asked, request };
}

const note = (id: string, title = id, revision = 1) => ({
  archived: false,
  body: "b",
  id,
  label: "",
  revision,
  space_id: "personal",
  title,
  updated_at: "2026-01-01T00:00:00.000Z",
});

function approved(patch: Partial<State> = {}): State {
  return { ...emptyState(), key: "k".repeat(64), request_id: "r".repeat(64), approved: true, ...patch };
}

describe("deviceRequest", () => {
  function fetchAnswering(status: number, body: string) {
    return vi.fn(async (_url: string, _init: RequestInit) => new Response(body, { status }));
  }

  it("sends GET without a body and POST with JSON, the device header and the bearer key, bypassing the cache", async () => {
    const fetch = fetchAnswering(200, '{"status":"pending"}');
    expect(await deviceRequest("sync", { key: "abc", fetch })).toEqual({ ok: true, status: 200, data: { status: "pending" } });
    expect(await deviceRequest("poll", { key: "abc", body: { request_id: "x" }, fetch })).toMatchObject({ ok: true });
    const [getUrl, get] = fetch.mock.calls[0]!;
    const [postUrl, post] = fetch.mock.calls[1]!;
    expect(getUrl).toBe("/api/device/sync");
    expect(get).toMatchObject({ method: "GET", body: undefined, cache: "no-store" });
    expect(get.headers).toEqual({ "Content-Type": "application/json", "X-Tesmora-Device": "1", Authorization: "Bearer abc" });
    expect(postUrl).toBe("/api/device/poll");
    expect(post).toMatchObject({ method: "POST", body: '{"request_id":"x"}', cache: "no-store" });
  });

  it("sends no Authorization header before the app holds a key", async () => {
    const fetch = fetchAnswering(200, "{}");
    await deviceRequest("pair", { body: {}, fetch });
    expect(fetch.mock.calls[0]![1].headers).toEqual({ "Content-Type": "application/json", "X-Tesmora-Device": "1" });
  });

  it.each([
    ["the laptop's error text", 409, '{"code":"conflict","error":"La nota è cambiata sul laptop."}', "La nota è cambiata sul laptop."],
    ["an empty body", 404, "", FAILED],
    ["a body that is not JSON", 413, "Request body too large.", FAILED],
    ["an error member that is not text", 400, '{"error":5}', FAILED],
  ])("shows a refusal with %s", async (_why, status, body, error) => {
    expect(await deviceRequest("sync", { fetch: fetchAnswering(status, body) })).toMatchObject({ ok: false, status, error });
  });

  it("answers status 0 when the laptop is not reached, and abandons a request after the time limit", async () => {
    const down = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    expect(await deviceRequest("sync", { fetch: down })).toEqual({ ok: false, status: 0, error: UNREACHABLE });

    const hanging = vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new Error("aborted")))),
    );
    expect(await deviceRequest("sync", { fetch: hanging, timeoutMs: 20 })).toEqual({ ok: false, status: 0, error: UNREACHABLE });
  });
});

describe("pairing", () => {
  it.each([
    ["#pair=abc", "abc"],
    ["#x=1&pair=def", "def"],
    ["#pair=", null],
    ["", null],
    ["#other=1", null],
  ])("reads the invite of %j", (hash, invite) => {
    expect(inviteFromHash(hash)).toBe(invite);
  });

  it.each([
    [undefined, DEFAULT_NAME],
    ["   ", DEFAULT_NAME],
    ["  Pixel  ", "Pixel"],
    ["é".repeat(81), "é".repeat(80)],
  ])("names the device from %j", (name, expected) => {
    expect(deviceName(name)).toBe(expected);
  });

  it("makes a fresh key and request id and sends no device kind", () => {
    const stale = { ...approved(), revoked: true, outbox: [{ operation_id: "o", note: note("n") }] };
    const state = beginPairing(stale);
    expect(state.key).toMatch(/^[0-9a-f]{64}$/);
    expect(state.request_id).toMatch(/^[0-9a-f]{64}$/);
    expect(state.key).not.toBe(state.request_id);
    expect(state).toMatchObject({ approved: false, revoked: false, notes: [] });
    expect(state.outbox).toEqual(stale.outbox);
    expect(pairBody(state, "invite")).toEqual({ device_key: state.key, invite: "invite", name: DEFAULT_NAME, request_id: state.request_id });
  });

  it("computes the laptop's verification code from the key", async () => {
    const key = randomHex();
    expect(await verificationCode(key)).toBe(createHash("sha256").update(key).digest("hex").slice(0, 6));
  });

  it("polls until approved and takes the approved spaces", async () => {
    const pending = approved({ approved: false });
    const { asked, request } = laptop([
      ok({ status: "pending" }),
      ok({ device: { id: pending.request_id, name: "Tel", spaces: ["personal", "work"] }, status: "approved" }),
    ]);
    expect((await pollOnce(pending, request)).status).toBe("pending");
    const done = await pollOnce(pending, request);
    expect(done.status).toBe("approved");
    expect(done.state).toMatchObject({ approved: true, spaces: [{ id: "personal" }, { id: "work" }] });
    expect(asked).toEqual([
      { endpoint: "poll", body: { request_id: pending.request_id } },
      { endpoint: "poll", body: { request_id: pending.request_id } },
    ]);
  });

  it.each([
    ["a refusal stops polling", refused(400, "Richiesta rifiutata o scaduta."), true],
    ["an unreachable laptop is polled again", refused(0, UNREACHABLE), false],
    ["a rate limit is polled again", refused(429, "Troppe richieste. Attendi un minuto."), false],
  ])("%s", async (_why, answer, final) => {
    const result = await pollOnce(approved({ approved: false }), laptop([answer]).request);
    expect(result).toMatchObject({ status: "failed", error: answer.ok ? "" : answer.error, final });
    expect(result.state.approved).toBe(false);
  });
});

describe("syncCycle", () => {
  const entry = (id: string, conflict?: string) => ({
    operation_id: id,
    note: { space_id: "personal", title: id, body: "", label: "" },
    ...(conflict ? { conflict } : {}),
  });

  it("sends each entry without a conflict, puts saved notes first, then takes the snapshot", async () => {
    const start = approved({ notes: [note("a"), note("b", "old b")], outbox: [entry("1"), entry("2", "earlier"), entry("3")] });
    const { asked, request } = laptop([
      ok({ note: note("b", "new b", 2) }),
      refused(409, "Identità operazione già usata per un testo diverso."),
      ok({ cursor: 9, notes: [note("z")], spaces: [{ id: "personal", name: "Personale" }] }),
    ]);
    const { state, error } = await syncCycle(start, request);
    expect(asked.map((a) => a.endpoint)).toEqual(["sync", "sync", "sync"]);
    expect(asked[0]!.body).toEqual({ note: entry("1").note, operation_id: "1" });
    expect(asked[1]!.body).toEqual({ note: entry("3").note, operation_id: "3" });
    expect(asked[2]!.body).toBeUndefined();
    expect(error).toBeUndefined();
    expect(state.outbox).toEqual([entry("2", "earlier"), entry("3", "Identità operazione già usata per un testo diverso.")]);
    expect(state.notes).toEqual([note("z")]);
    expect(state.spaces).toEqual([{ id: "personal", name: "Personale" }]);
  });

  it("puts the saved note first in the local list, replacing the one with its id", async () => {
    const start = approved({ notes: [note("a"), note("b", "old b")], outbox: [entry("1")] });
    const { request } = laptop([ok({ note: note("b", "new b", 2) }), refused(500, FAILED)]);
    const { state, error } = await syncCycle(start, request);
    expect(state.notes).toEqual([note("b", "new b", 2), note("a")]);
    expect(state.outbox).toEqual([]);
    expect(error).toBe(FAILED);
  });

  it.each([
    ["another failure ends the cycle without the snapshot", refused(0, UNREACHABLE), false],
    ["a 401 marks the app revoked and keeps the outbox", refused(401, "Dispositivo revocato."), true],
  ])("%s", async (_why, answer, revoked) => {
    const start = approved({ notes: [note("a")], outbox: [entry("1"), entry("2")] });
    const { asked, request } = laptop([answer]);
    const { state } = await syncCycle(start, request);
    expect(asked).toHaveLength(1);
    expect(state.revoked).toBe(revoked);
    expect(state.outbox).toEqual(start.outbox);
    expect(state.notes).toEqual(start.notes);
  });

  it.each([
    ["a revoked key", refused(401, "Dispositivo non autorizzato o revocato."), true],
    ["a busy store", refused(400, "Archivio occupato."), false],
  ])("keeps the notes when the snapshot fails with %s", async (_why, answer, revoked) => {
    const start = approved({ notes: [note("a")], spaces: [{ id: "personal", name: "P" }] });
    const { state } = await syncCycle(start, laptop([answer]).request);
    expect(state).toEqual({ ...start, revoked });
  });

  it("does nothing before approval or after revocation", async () => {
    for (const start of [approved({ approved: false }), approved({ revoked: true })]) {
      const { asked, request } = laptop([]);
      expect((await syncCycle(start, request)).state).toBe(start);
      expect(asked).toEqual([]);
    }
  });
});

describe("outbox", () => {
  it("keeps what the page added or replaced while a cycle ran", () => {
    const a = { operation_id: "a", note: note("a") };
    const b = { operation_id: "b", note: note("b") };
    const c = { operation_id: "c", note: note("c") };
    const bConflict = { ...b, conflict: "x" };
    // The cycle saw a and b, saved a and found b in conflict; meanwhile the
    // page added c.
    expect(mergeOutbox([a, b], [a, b, c], [bConflict])).toEqual([bConflict, c]);
    // The page replaced b by its copy while the cycle ran.
    const copy = { operation_id: "b2", note: note("b") };
    expect(mergeOutbox([a, b], [a, copy], [bConflict])).toEqual([copy]);
  });

  it("writes a new note with its texts and an edited one as received with the edited texts", () => {
    const draft = { space_id: "personal", title: "T", body: "B", label: "L" };
    expect(outboxEntry(draft, [], "op")).toEqual({ operation_id: "op", note: draft });
    const received = note("n", "before", 4);
    expect(outboxEntry({ ...draft, id: "n", revision: 4 }, [received], "op2")).toEqual({
      operation_id: "op2",
      note: { ...received, title: "T", body: "B", label: "L" },
    });
  });

  it.each([
    ["Spesa", `Spesa${COPY_SUFFIX}`],
    ["", `Nota${COPY_SUFFIX}`],
  ])("resends a conflicting %j as a new note", (title, copied) => {
    const entry = { operation_id: "old", note: { ...note("n", title, 3) }, conflict: "La nota è cambiata sul laptop." };
    const copy = resendAsCopy(entry, "new");
    expect(copy).toEqual({ operation_id: "new", note: { body: "b", label: "", space_id: "personal", title: copied } });
  });

  it.each([
    ["within the limits", { title: "t".repeat(300), body: "b".repeat(100_000), label: "l".repeat(80) }, null],
    ["astral characters count once", { title: "😀".repeat(300), body: "", label: "" }, null],
    ["a title too long", { title: "t".repeat(301), body: "", label: "" }, "Titolo troppo lungo (massimo 300 caratteri)."],
    ["a body too long", { title: "", body: "b".repeat(100_001), label: "" }, "Testo troppo lungo (massimo 100000 caratteri)."],
    ["a label too long", { title: "", body: "", label: "l".repeat(81) }, "Etichetta troppo lunga (massimo 80 caratteri)."],
  ])("checks a draft %s", (_why, texts, problem) => {
    expect(draftProblem({ space_id: "personal", ...texts })).toBe(problem);
  });
});

describe("loadState", () => {
  const storage = (text: string | null) => ({ getItem: (key: string) => (key === STORAGE_KEY ? text : null) });

  it.each([
    ["nothing stored", null],
    ["broken JSON", "{"],
    ["a list", "[]"],
    ["members of the wrong kind", '{"key":5,"approved":"yes","outbox":{},"notes":null}'],
  ])("starts empty from %s", (_why, text) => {
    expect(loadState(storage(text))).toEqual(emptyState());
  });

  it("reads back what was stored", () => {
    const state = approved({
      name: "Telefono di Anna",
      outbox: [{ operation_id: "o", note: note("n") }],
      draft: { space_id: "p", title: "", body: "", label: "" },
    });
    expect(loadState(storage(JSON.stringify(state)))).toEqual(state);
  });
});

describe("after a sync cycle", () => {
  it.each([
    ["no error", undefined, true, "connected"],
    ["a refusal of the laptop", "Archivio occupato.", true, "connected"],
    ["the laptop not reached", UNREACHABLE, true, "unreachable"],
    ["no network", UNREACHABLE, false, "offline"],
  ])("the connection after %s", (_why, error, online, connection) => {
    expect(connectionAfter(error, online)).toBe(connection);
  });
});

describe("forgetAfterRevocation", () => {
  const texts = (title: string, body: string) => ({ space_id: "personal", title, body, label: "" });

  it("keeps only the texts the laptop never received, and the phone's name", () => {
    const received = note("n", "Lista");
    const start = approved({
      name: "Telefono di Anna",
      spaces: [{ id: "personal", name: "P" }],
      notes: [received, note("m")],
      outbox: [{ operation_id: "o", note: { ...note("x", "Spesa"), body: "pane" }, conflict: "La nota è cambiata sul laptop." }],
      draft: { id: "n", revision: 1, ...texts("Lista", "b modificato") },
    });
    expect(forgetAfterRevocation(start)).toEqual({
      ...emptyState(),
      name: "Telefono di Anna",
      revoked: true,
      outbox: [
        { operation_id: "o", note: texts("Spesa", "pane") },
        { operation_id: "draft-1", note: texts("Lista", "b modificato") },
      ],
    });
  });

  it.each([
    ["a draft that leaves the received note unchanged", { id: "n", revision: 1, ...texts("n", "b") }],
    ["an empty new draft", texts("", "")],
  ])("drops %s", (_why, draft) => {
    const state = forgetAfterRevocation(approved({ notes: [note("n")], draft }));
    expect(state.outbox).toEqual([]);
    expect(state.draft).toBeNull();
  });
});

describe("firstLines", () => {
  it.each([
    ["the first two lines that are not blank", "\n  uno \n\n due\ntre", "uno\ndue"],
    ["a long line cut with an ellipsis", "x".repeat(200), "x".repeat(160) + "…"],
    ["an empty text", "", ""],
  ])("shows %s", (_why, body, shown) => {
    expect(firstLines(body)).toBe(shown);
  });
});
