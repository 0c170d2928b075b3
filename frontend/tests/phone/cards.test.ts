// The notes as the page lists them.
import { describe, expect, it } from "vitest";
import { shownNotes } from "../../phone/cards.js";
import { note } from "./fixtures.js";

describe("shownNotes", () => {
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
});
