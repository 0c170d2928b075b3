// @vitest-environment happy-dom
// Saving through the desktop shell: the page learns how its download ended
// only from the shell's report for that download's own address.

import { afterEach, describe, expect, it, vi } from "vitest";
import { DOWNLOAD_ENDED, fileNameFromTitle, LONGEST_FILE_NAME, saveFile } from "../../src/base/save_file";
import { settle } from "./native_fake";

type Listener = (payload: unknown) => void;

/** A shell whose downloads end as the test says; answers the clicked link's address. */
function fakeDownloads() {
  const listeners = new Map<string, Listener>();
  const stopped: string[] = [];
  const clicked: { href: string; name: string }[] = [];
  vi.stubGlobal("tesmoraShell", {
    invoke: vi.fn(),
    version: vi.fn(),
    listen: vi.fn(async (event: string, handler: Listener) => {
      listeners.set(event, handler);
      return () => stopped.push(event);
    }),
  });
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push({ href: this.href, name: this.download });
  });
  const end = (payload: unknown) => listeners.get(DOWNLOAD_ENDED)?.(payload);
  return { clicked, stopped, end };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("saveFile in the desktop window", () => {
  const cases = [
    { why: "written", report: { outcome: "saved", name: "chosen.csv" }, expected: { outcome: "saved", name: "chosen.csv" } },
    { why: "dialog cancelled", report: { outcome: "cancelled" }, expected: { outcome: "cancelled", name: "report.csv" } },
    {
      why: "write failed, with its reason",
      report: { outcome: "failed", reason: "name_too_long" },
      expected: { outcome: "failed", name: "report.csv", reason: "name_too_long" },
    },
    {
      why: "write failed, reason unknown",
      report: { outcome: "failed", reason: "odd" },
      expected: { outcome: "failed", name: "report.csv", reason: "write_failed" },
    },
    { why: "unknown outcome", report: { outcome: "done" }, expected: { outcome: "failed", name: "report.csv", reason: "write_failed" } },
  ];
  for (const c of cases) {
    it(`ends as the shell reports: ${c.why}`, async () => {
      const shell = fakeDownloads();
      let result: unknown = null;
      const saving = saveFile("report.csv", new Blob(["a;b\n"])).then((value) => (result = value));
      await settle();
      expect(shell.clicked).toHaveLength(1);
      expect(shell.clicked[0].name).toBe("report.csv");
      // Another download's report is not this one's.
      shell.end({ address: "blob:tesmora://localhost/other", outcome: "saved", name: "other.csv" });
      await settle();
      expect(result).toBeNull();
      shell.end({ address: shell.clicked[0].href, ...c.report });
      await saving;
      expect(result).toEqual(c.expected);
      expect(shell.stopped).toEqual([DOWNLOAD_ENDED]);
    });
  }
});

describe("fileNameFromTitle", () => {
  const bytes = (text: string) => new TextEncoder().encode(text).length;
  const cases = [
    { title: "IVA 10/2026", expected: "IVA 10-2026.txt" },
    { title: 'a\\b:c*d?e"f<g>h|i\u0001j', expected: "a-b-c-d-e-f-g-h-i-j.txt" },
    { title: "  .bozza.  ", expected: "bozza.txt" },
    { title: "//", expected: "nota.txt" },
    { title: "", expected: "nota.txt" },
  ];
  for (const c of cases) {
    it(`names "${c.title}" as ${c.expected}`, () => {
      expect(fileNameFromTitle(c.title, ".txt", "nota")).toBe(c.expected);
    });
  }

  it("cuts a long title to what the file system takes, between two characters", () => {
    const titles = ["x".repeat(281), "è".repeat(200), "e\u0301".repeat(100), "😀".repeat(80)];
    for (const title of titles) {
      const name = fileNameFromTitle(title, ".txt", "nota");
      expect(bytes(name)).toBeLessThanOrEqual(LONGEST_FILE_NAME);
      expect(bytes(name)).toBeGreaterThan(LONGEST_FILE_NAME - 8);
      expect(name.endsWith(".txt")).toBe(true);
      // Only whole characters of the title: it starts with what is kept.
      expect(title.startsWith(name.slice(0, -4))).toBe(true);
      expect(name.slice(0, -4).length % [...title][0].length).toBe(0);
      expect(name).not.toContain("\ufffd");
    }
  });
});
