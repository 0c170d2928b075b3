// @vitest-environment happy-dom
// The notes page's "save as file": how each ending of the save is told.

import { render } from "preact";
import { describe, expect, it, vi } from "vitest";
import { saveFile, type SaveResult } from "../../src/base/save_file";
import { NotesPage } from "../../src/personal/NotesPage";
import { TEXTS } from "../../src/personal/texts";
import { fakeShell, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

vi.mock("../../src/base/save_file", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../src/base/save_file")>()),
  saveFile: vi.fn(),
}));

const NOTE = { id: "n1", space_id: "personal", title: "IVA 10/2026", body: "testo", label: "", revision: 1, archived: 0 };

let root: HTMLElement;

mountRootPerTest((element) => (root = element));

describe("saving a note as a file", () => {
  const cases: { why: string; result: SaveResult; text: string; classes: string }[] = [
    { why: "written", result: { outcome: "saved", name: "IVA 10-2026.txt" }, text: TEXTS.fileSaved.replace("{name}", "IVA 10-2026.txt"), classes: "notice" },
    { why: "cancelled", result: { outcome: "cancelled", name: "IVA 10-2026.txt" }, text: TEXTS.saveCancelled, classes: "notice neutral" },
  ];
  for (const c of cases) {
    it(`tells the outcome in its own style: ${c.why}`, async () => {
      vi.mocked(saveFile).mockResolvedValue(c.result);
      const shell = fakeShell(() => ({}));
      render(<NotesPage space="personal" state={{ notes: [NOTE] } as never} refresh={async () => {}} onEditing={() => {}} />, root);
      await settle();
      root.querySelector<HTMLButtonElement>('button[name="save-file"]')!.click();
      await settle();
      const notice = root.querySelector(".notice");
      expect(notice?.textContent).toBe(c.text);
      expect(notice?.className).toBe(c.classes);
      // Only a written file gets its receipt.
      expect(shell.paths().includes("receipts")).toBe(c.result.outcome === "saved");
    });
  }
});
