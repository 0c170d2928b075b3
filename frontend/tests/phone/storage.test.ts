// What the phone keeps: reading the stored state back and what gives way
// when the storage is full.
import { describe, expect, it } from "vitest";
import { STORAGE_KEY, emptyState, firstLines, loadState, saveState, storedVersion } from "../../phone/storage.js";
import { approved, note } from "./fixtures.js";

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
      drafts: [{ space_id: "p", title: "", body: "", label: "", draft_id: "d", tab: "t" }],
    });
    expect(loadState(storage(JSON.stringify(state)))).toEqual(state);
  });

  it("keeps the one draft of an earlier version as a draft of a tab that is gone", () => {
    const draft = { id: "n", revision: 2, space_id: "p", title: "t", body: "b", label: "" };
    expect(loadState(storage(JSON.stringify({ ...approved(), drafts: undefined, draft }))).drafts).toEqual([{ ...draft, draft_id: "kept", tab: "earlier" }]);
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
    drafts: [{ space_id: "personal", title: "t", body: "d", label: "", draft_id: "d", tab: "t" }],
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
  ])("when the storage is full it %s and keeps the key, outbox and drafts", (_why, limit, notesOk) => {
    const storage = storageOf(limit);
    expect(saveState(storage, big).partial).toBe(true);
    const kept = loadState({ getItem: (key) => storage.items.get(key) ?? null });
    expect(kept).toMatchObject({ key: big.key, outbox: big.outbox, drafts: big.drafts, cache_partial: true });
    expect(notesOk(kept.notes)).toBe(true);
  });

  it("writes the state's number first, also when the cache gives way, and reads the state back without it", () => {
    for (const limit of [1e9, 5_000]) {
      const storage = storageOf(limit);
      saveState(storage, big, 42);
      const text = storage.items.get(STORAGE_KEY)!;
      expect(storedVersion(text)).toBe(42);
      expect(loadState({ getItem: () => text })).not.toHaveProperty("version");
    }
    expect([null, "", "{}", JSON.stringify(big), '{"key":"","version":3}', '{"version":"3",'].map(storedVersion)).toEqual([0, 0, 0, 0, 0, 0]);
  });

  it("throws when not even the state without notes fits", () => {
    expect(() => saveState(storageOf(10), big)).toThrow();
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
