// @vitest-environment happy-dom
// Saving through the desktop shell: the page learns how its download ended
// only from the shell's report for that download's own address.

import { afterEach, describe, expect, it, vi } from "vitest";
import { DOWNLOAD_ENDED, saveFile } from "../../src/base/save_file";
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
    { why: "write failed", report: { outcome: "failed" }, expected: { outcome: "failed", name: "report.csv" } },
    { why: "unknown outcome", report: { outcome: "done" }, expected: { outcome: "failed", name: "report.csv" } },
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
