// Values as people read them: names for ids, moments through Intl, reasons as text.

import { describe, expect, it } from "vitest";
import { displayName, formatMoment, formatShare, plainText } from "../../src/ui/human";

describe("human texts", () => {
  it("names the sync room and keeps other names", () => {
    expect(displayName("tavrimeno-sync")).toBe("Tavrimeno sync Room");
    expect(displayName("Invoices 2027")).toBe("Invoices 2027");
  });

  it("writes moments in the given language and refuses what is no moment", () => {
    const at = new Date(2027, 0, 5, 9, 5);
    const english = formatMoment(at.toISOString(), "en-GB");
    expect(english).toBe(new Intl.DateTimeFormat("en-GB", { dateStyle: "medium", timeStyle: "short" }).format(at));
    expect(english).not.toContain("T");
    expect(formatMoment(at.getTime() / 1000, "sk")).toBe(new Intl.DateTimeFormat("sk", { dateStyle: "medium", timeStyle: "short" }).format(at));
    for (const value of ["", "yesterday", null, undefined, {}, Number.NaN]) expect(formatMoment(value, "en")).toBe("");
  });

  it("writes a transfer's share as a whole percentage in the given language", () => {
    expect(formatShare(1 / 3, "en")).toBe("33%");
    expect(formatShare(0.999, "en")).toBe("100%");
    expect(formatShare(0.5, "sk")).toBe(new Intl.NumberFormat("sk", { style: "percent" }).format(0.5));
    expect(formatShare(0.5, "sk")).not.toBe("50%");
  });

  it("gives a peer's value as text, never as JSON", () => {
    const cases: [unknown, string][] = [
      ["needs a folder", "needs a folder"],
      [3, "3"],
      [{ code: "folder", message: "Choose the exchange folder." }, "Choose the exchange folder."],
      [{ label: "Company" }, "Company"],
      [{ code: "x" }, ""],
      [["a"], ""],
      [null, ""],
    ];
    for (const [value, text] of cases) expect(plainText(value)).toBe(text);
  });
});
