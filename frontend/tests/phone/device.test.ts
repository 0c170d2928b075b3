import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import {
  COPY_SUFFIX,
  DEFAULT_NAME,
  FAILED,
  FROM_REVOKED,
  STORAGE_KEY,
  UNREACHABLE,
  adoptPairing,
  beginPairing,
  certificateFingerprint,
  connectionAfter,
  deviceName,
  deviceRequest,
  draftProblem,
  emptyState,
  firstLines,
  forgetAfterRevocation,
  inviteFromHash,
  keptInvite,
  loadState,
  mergeOutbox,
  outboxEntry,
  pairBody,
  pollOnce,
  randomHex,
  rebaseDraft,
  resendAsCopy,
  saveState,
  shownNotes,
  syncCycle,
  verificationCode,
} from "../../phone/device.js";

type Answer = Awaited<ReturnType<typeof deviceRequest>>;
type State = ReturnType<typeof emptyState>;

const ok = (data: unknown): Answer => ({ ok: true, status: 200, data });
const refused = (status: number, error: string, code?: string): Answer => ({ ok: false, status, error, ...(code ? { code } : {}) });

/** A laptop that answers each request in turn from `answers` and records what it was asked. */
function laptop(answers: Answer[]) {
  const asked: Array<{ endpoint: string; body: unknown; key?: string }> = [];
  const request = vi.fn(async (endpoint: string, body?: unknown, key?: string) => {
    asked.push(key === undefined ? { endpoint, body } : { endpoint, body, key });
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

  it("makes a fresh key and request id beside the working pairing and sends no device kind", () => {
    const working = approved({ notes: [note("n")], outbox: [{ operation_id: "o", note: note("n") }] });
    const state = beginPairing(working);
    const pairing = state.pairing!;
    expect(pairing.key).toMatch(/^[0-9a-f]{64}$/);
    expect(pairing.request_id).toMatch(/^[0-9a-f]{64}$/);
    expect(pairing.key).not.toBe(pairing.request_id);
    expect({ ...state, pairing: null }).toEqual(working);
    expect(pairBody(pairing, "invite")).toEqual({ device_key: pairing.key, invite: "invite", name: DEFAULT_NAME, request_id: pairing.request_id });
  });

  it("adopts an approved pairing, retiring the working key and keeping the outbox", () => {
    const pairing = { key: "n".repeat(64), request_id: "q".repeat(64) };
    const outbox = [{ operation_id: "o", note: note("x") }];
    const working = approved({ spaces: [{ id: "personal", name: "Personale" }], outbox, pairing, retired: ["old"] });
    const adopted = adoptPairing(working, pairing, ["personal", "work"]);
    expect(adopted).toMatchObject({ key: pairing.key, request_id: pairing.request_id, approved: true, revoked: false, pairing: null, outbox });
    expect(adopted.spaces).toEqual([{ id: "personal", name: "Personale" }, { id: "work", name: "work" }]);
    expect(adopted.retired).toEqual(["old", working.key]);
    // Another pairing approved meanwhile changes nothing.
    expect(adoptPairing(working, { key: "z", request_id: "z" }, ["personal"])).toBe(working);
    // A revoked phone's leftovers wait for the user; its dead key is not retired.
    const texts = { space_id: "personal", title: "t", body: "b", label: "" };
    const revoked = { ...emptyState(), revoked: true, pairing, outbox: [{ operation_id: "o", note: texts }] };
    const after = adoptPairing(revoked, pairing, ["personal"]);
    expect(after.outbox).toEqual([{ operation_id: "o", note: texts, refused: FROM_REVOKED }]);
    expect(after.retired).toEqual([]);
  });

  it.each([
    ["a valid one", JSON.stringify({ token: "abc", until: 2000 }), 1000, "abc"],
    ["a lapsed one", JSON.stringify({ token: "abc", until: 1000 }), 1000, null],
    ["nothing", null, 1000, null],
    ["broken text", "{", 1000, null],
  ])("keeps an invitation across a reload: %s", (_why, text, now, token) => {
    expect(keptInvite(text, now)).toBe(token);
  });

  it("computes the laptop's verification code from the key", async () => {
    const key = randomHex();
    expect(await verificationCode(key)).toBe(createHash("sha256").update(key).digest("hex").slice(0, 6));
  });

  it("polls with the pairing's own key until approved and takes the approved spaces", async () => {
    const pending = { key: "p".repeat(64), request_id: "q".repeat(64) };
    const { asked, request } = laptop([
      ok({ status: "pending" }),
      ok({ device: { id: pending.request_id, name: "Tel", spaces: ["personal", "work"] }, status: "approved" }),
    ]);
    expect((await pollOnce(pending, request)).status).toBe("pending");
    expect(await pollOnce(pending, request)).toEqual({ status: "approved", spaces: ["personal", "work"] });
    expect(asked).toEqual([
      { endpoint: "poll", body: { request_id: pending.request_id }, key: pending.key },
      { endpoint: "poll", body: { request_id: pending.request_id }, key: pending.key },
    ]);
  });

  it.each([
    ["a refusal stops polling", refused(400, "Richiesta rifiutata o scaduta."), true],
    ["an unreachable laptop is polled again", refused(0, UNREACHABLE), false],
    ["a rate limit is polled again", refused(429, "Troppe richieste. Attendi un minuto."), false],
  ])("%s", async (_why, answer, final) => {
    const result = await pollOnce({ key: "k", request_id: "r" }, laptop([answer]).request);
    expect(result).toEqual({ status: "failed", error: answer.ok ? "" : answer.error, final });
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
    ["an unreachable laptop ends the cycle without the snapshot", refused(0, UNREACHABLE), false],
    ["a server failure ends the cycle", refused(500, FAILED), false],
    ["a rate limit ends the cycle", refused(429, "Troppe richieste. Attendi un minuto.", "rate_limited"), false],
    ["a busy store ends the cycle", refused(400, "Archivio occupato.", "store_locked"), false],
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
    ["a space no longer approved", refused(403, "Spazio non autorizzato.", "forbidden")],
    ["a note the laptop no longer has", refused(400, "Nota non trovata.", "not_found")],
    ["a refusal without a code", refused(422, FAILED)],
  ])("sets aside an entry refused for good (%s) and goes on with the next one and the snapshot", async (_why, answer) => {
    const start = approved({ outbox: [entry("1"), entry("2")] });
    const { asked, request } = laptop([answer, ok({ note: note("b", "2", 1) }), ok({ cursor: 1, notes: [note("b", "2", 1)], spaces: [] })]);
    const { state, error } = await syncCycle(start, request);
    expect(asked.map((a) => a.body)).toEqual([{ note: entry("1").note, operation_id: "1" }, { note: entry("2").note, operation_id: "2" }, undefined]);
    expect(error).toBeUndefined();
    expect(state.outbox).toEqual([{ ...entry("1"), refused: answer.ok ? "" : answer.error }]);
    expect(state.notes).toEqual([note("b", "2", 1)]);
    // Set aside, it is not sent again.
    const next = laptop([ok({ cursor: 1, notes: [], spaces: [] })]);
    await syncCycle(state, next.request);
    expect(next.asked.map((a) => a.body)).toEqual([undefined]);
  });

  it("sends two edits of one note made offline one after the other, the second on the first's revision", async () => {
    const base = note("n", "t", 2);
    const first = { operation_id: "1", note: { ...base, body: "uno" } };
    const second = { operation_id: "2", note: { ...base, body: "due" } };
    const { asked, request } = laptop([ok({ note: note("n", "t", 3) }), ok({ note: note("n", "t", 4) }), refused(0, UNREACHABLE)]);
    const { saved } = await syncCycle(approved({ notes: [base], outbox: [first, second] }), request);
    expect(asked[1]!.body).toEqual({ note: { ...second.note, revision: 3 }, operation_id: "2" });
    expect(saved).toEqual([
      { operation_id: "1", id: "n", from: 2, to: 3 },
      { operation_id: "2", id: "n", from: 3, to: 4 },
    ]);
  });

  it("sends an edit of a new note once the note is on the laptop, as an edit of it", async () => {
    const created = entry("1");
    const edit = { operation_id: "2", note: { ...created.note, body: "dopo" }, after: "1" };
    const { asked, request } = laptop([ok({ note: note("new", "1", 1) }), ok({ note: note("new", "1", 2) }), refused(0, UNREACHABLE)]);
    const { state } = await syncCycle(approved({ outbox: [created, edit] }), request);
    expect(asked[1]!.body).toEqual({ note: { ...edit.note, id: "new", revision: 1 }, operation_id: "2" });
    expect(state.outbox).toEqual([]);
    // Until then it waits.
    const waiting = laptop([refused(0, UNREACHABLE)]);
    await syncCycle(approved({ outbox: [{ ...created, conflict: "x" }, edit] }), waiting.request);
    expect(waiting.asked.map((a) => a.endpoint)).toEqual(["sync"]);
    expect(waiting.asked[0]!.body).toBeUndefined();
  });

  it("revokes the keys of earlier pairings with their own key, keeping those the laptop did not answer", async () => {
    const start = approved({ retired: ["a", "b", "c"] });
    const { asked, request } = laptop([ok({ revoked: true }), refused(401, "Dispositivo non autorizzato o revocato."), refused(0, UNREACHABLE), ok({ cursor: 0, notes: [], spaces: [] })]);
    const { state, retiredDone } = await syncCycle(start, request);
    expect(asked.slice(0, 3)).toEqual(["a", "b", "c"].map((key) => ({ endpoint: "revoke", body: {}, key })));
    expect(retiredDone).toEqual(["a", "b"]);
    expect(state.retired).toEqual(["c"]);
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
    // An edit saved on top of a's pending text while the cycle sent a.
    const later = { operation_id: "d", note: { ...note("a"), body: "dopo" } };
    expect(mergeOutbox([a], [a, later], [], [{ operation_id: "a", id: "a", from: 1, to: 2 }])).toEqual([
      { ...later, note: { ...later.note, revision: 2 } },
    ]);
  });

  it("moves an open draft onto the phone's own saved write, never onto a laptop change", () => {
    const draft = { id: "n", revision: 2, space_id: "personal", title: "t", body: "b", label: "" };
    expect(rebaseDraft(draft, [{ operation_id: "o", id: "n", from: 2, to: 3 }])).toEqual({ ...draft, revision: 3 });
    expect(rebaseDraft(draft, [{ operation_id: "o", id: "n", from: 1, to: 2 }])).toEqual(draft);
    const fresh = { after: "o", space_id: "personal", title: "t", body: "b", label: "" };
    expect(rebaseDraft(fresh, [{ operation_id: "o", id: "new", from: undefined, to: 1 }])).toEqual({
      id: "new",
      revision: 1,
      space_id: "personal",
      title: "t",
      body: "b",
      label: "",
    });
  });

  it("shows waiting edits and new notes at once, conflicts and refusals on their own cards", () => {
    const notes = [note("a"), note("b")];
    const shown = shownNotes(notes, [
      { operation_id: "1", note: { ...note("a"), body: "offline" } },
      { operation_id: "2", note: { space_id: "personal", title: "Nuova", body: "x", label: "" } },
      { operation_id: "3", note: { space_id: "personal", title: "Nuova", body: "y", label: "" }, after: "2" },
      { operation_id: "4", note: { ...note("b"), body: "mine" }, conflict: "c" },
      { operation_id: "5", note: { space_id: "personal", title: "Rifiutata", body: "", label: "" }, refused: "r" },
    ]);
    expect(shown.map((item) => [item.key, item.note.body, item.pending])).toEqual([
      ["new:2", "y", true],
      ["a", "offline", true],
      ["b", "b", false],
    ]);
  });

  it("writes a new note with its texts and an edited one as received with the edited texts", () => {
    const draft = { space_id: "personal", title: "T", body: "B", label: "L" };
    expect(outboxEntry(draft, [], "op")).toEqual({ operation_id: "op", note: draft });
    const received = note("n", "before", 4);
    expect(outboxEntry({ ...draft, id: "n", revision: 4 }, [received], "op2")).toEqual({
      operation_id: "op2",
      note: { ...received, title: "T", body: "B", label: "L" },
    });
    // The laptop saved revision 5 while the editor was open: the edit still
    // starts from 4, so the laptop answers with a conflict.
    expect(outboxEntry({ ...draft, id: "n", revision: 4 }, [note("n", "laptop", 5)], "op3").note.revision).toBe(4);
    expect(outboxEntry({ ...draft, after: "op" }, [], "op4")).toEqual({ operation_id: "op4", note: draft, after: "op" });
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

describe("saveState", () => {
  /** A storage that refuses texts longer than `limit`, as a full browser storage does. */
  function storageOf(limit: number) {
    const items = new Map<string, string>();
    return {
      items,
      setItem: (key: string, text: string) => {
        if (text.length > limit) throw new DOMException("full", "QuotaExceededError");
        items.set(key, text);
      },
    };
  }
  const big = approved({
    notes: [note("a"), { ...note("b"), body: "riga\n".repeat(5000) }],
    outbox: [{ operation_id: "o", note: note("x") }],
    draft: { space_id: "personal", title: "t", body: "d", label: "" },
  });

  it("writes everything when it fits", () => {
    const storage = storageOf(1e9);
    expect(saveState(storage, big).partial).toBe(false);
    expect(loadState({ getItem: (key) => storage.items.get(key) ?? null })).toEqual(big);
    // A cache cut down earlier is whole again once it fits.
    expect(saveState(storage, { ...big, cache_partial: true }).partial).toBe(false);
    expect(loadState({ getItem: (key) => storage.items.get(key) ?? null }).cache_partial).toBe(false);
  });

  it.each([
    ["cuts the notes to their first lines", 5_000, (notes: any[]) => notes.length === 2 && notes[1].cut === true && notes[1].body === "riga\nriga"],
    ["leaves the cache out", JSON.stringify({ ...big, notes: [] }).length + 30, (notes: any[]) => notes.length === 0],
  ])("when the storage is full it %s and keeps the key, outbox and draft", (_why, limit, notesOk) => {
    const storage = storageOf(limit);
    expect(saveState(storage, big).partial).toBe(true);
    const kept = loadState({ getItem: (key) => storage.items.get(key) ?? null });
    expect(kept).toMatchObject({ key: big.key, outbox: big.outbox, draft: big.draft, cache_partial: true });
    expect(notesOk(kept.notes)).toBe(true);
  });

  it("throws when not even the state without notes fits", () => {
    expect(() => saveState(storageOf(10), big)).toThrow();
  });
});

describe("certificateFingerprint", () => {
  it("is the SHA-256 of the certificate's DER bytes, as the laptop shows it", async () => {
    const der = Buffer.from("not really DER but bytes all the same");
    const pem = `-----BEGIN CERTIFICATE-----\r\n${der.toString("base64")}\r\n-----END CERTIFICATE-----\r\n`;
    expect(await certificateFingerprint(pem)).toBe(createHash("sha256").update(der).digest("hex"));
    expect(await certificateFingerprint("")).toBeNull();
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
