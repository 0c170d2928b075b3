// The sync cycle and the outbox it sends.
import { describe, expect, it } from "vitest";
import {
  COPY_SUFFIX,
  connectionAfter,
  draftProblem,
  mergeOutbox,
  outboxEntry,
  rebaseDraft,
  resendAsCopy,
  settleCycle,
  syncCycle,
} from "../../phone/sync.js";
import { forgetAfterRevocation } from "../../phone/pairing.js";
import { FAILED, UNREACHABLE } from "../../phone/laptop.js";
import { approved, laptop, note, ok, refused, type Answer, type State } from "./fixtures.js";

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

  it.each([
    ["the snapshot it holds whole", {}, [], '"t1"'],
    ["no tag after a write it saved", {}, [entry("1")], undefined],
    ["no tag while a note is cut", { notes: [{ ...note("a"), cut: true }] }, [], undefined],
  ])("names %s", async (_why, patch, outbox, tag) => {
    const start = approved({ notes: [note("a")], snapshot_tag: '"t1"', outbox, ...patch });
    const answers = outbox.length ? [ok({ note: note("1") })] : [];
    const { asked, request } = laptop([...answers, ok({ notes: [note("z")], spaces: [] })]);
    await syncCycle(start, request);
    expect(asked.at(-1)?.tag).toBe(tag);
  });

  it("keeps the snapshot it holds on a 304 and the tag of a new one", async () => {
    const start = approved({ notes: [note("a")], spaces: [{ id: "personal", name: "P" }], snapshot_tag: '"t1"' });
    const same = await syncCycle(start, laptop([{ ok: true, status: 304, data: null }]).request);
    expect(same).toMatchObject({ state: start, snapshot: true });
    const fresh = await syncCycle(start, laptop([{ ...ok({ notes: [note("z")], spaces: [] }), tag: '"t2"' } as Answer]).request);
    expect(fresh.state).toMatchObject({ notes: [note("z")], spaces: [], snapshot_tag: '"t2"' });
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

describe("settleCycle", () => {
  const saved = [{ operation_id: "o", id: "n", from: 1, to: 2 }];
  const result = (state: State, patch: object = {}) => ({ state, saved, retiredDone: ["old"], snapshot: true, ...patch });

  it("takes the cycle's spaces and notes, keeps what the page added meanwhile and moves each draft onto the saved writes", () => {
    const start = approved({ retired: ["old", "older"], outbox: [{ operation_id: "o", note: note("n") }] });
    const added = { operation_id: "p", note: { ...note("n"), revision: 1 } };
    const mine = { id: "n", revision: 1, space_id: "personal", title: "t", body: "", label: "", draft_id: "d1", tab: "a" };
    const other = { id: "m", revision: 1, space_id: "personal", title: "u", body: "", label: "", draft_id: "d2", tab: "b" };
    const current = { ...start, outbox: [...start.outbox, added], drafts: [mine, other] };
    const cycle = { ...start, spaces: [{ id: "personal", name: "P" }], notes: [note("n", "n", 2)], outbox: [] };
    expect(settleCycle(start, current, result(cycle))).toEqual({
      ...current,
      spaces: cycle.spaces,
      notes: cycle.notes,
      outbox: [{ ...added, note: { ...added.note, revision: 2 } }],
      drafts: [{ ...mine, revision: 2 }, other],
      retired: ["older"],
    });
  });

  it("after a new pairing meanwhile drops only the keys the cycle revoked", () => {
    const start = approved({ retired: ["old"] });
    const paired = approved({ key: "n".repeat(64), retired: ["old", "k".repeat(64)] });
    expect(settleCycle(start, paired, result({ ...start, notes: [note("x")] }))).toEqual({ ...paired, retired: ["k".repeat(64)] });
    const unchanged = approved({ key: "n".repeat(64) });
    expect(settleCycle(start, unchanged, result(start))).toBe(unchanged);
  });

  it("keeps of a revoked phone only what forgetAfterRevocation keeps", () => {
    const start = approved({ name: "Telefono", notes: [note("n")] });
    const settled = settleCycle(start, start, result({ ...start, revoked: true }, { retiredDone: [] }));
    expect(settled).toEqual(forgetAfterRevocation({ ...start, revoked: true }));
    expect(settled).toMatchObject({ key: "", revoked: true, notes: [], name: "Telefono" });
  });
});
