import { describe, expect, it } from "vitest";
import { formatDate, pluralForm, translate } from "../../src/base/i18n";

const TABLE = {
  files: {
    en: { one: "{count} file", other: "{count} files" },
    sk: { one: "{count} súbor", few: "{count} súbory", other: "{count} súborov" },
  },
  greeting: { en: "Hello, {name}. {name}!", sk: "Ahoj, {name}." },
  english_only: { en: "Only {what}" },
  no_few: { en: { one: "one", other: "many" }, sk: { one: "jeden", other: "veľa" } },
};

describe("translate", () => {
  const cases: Array<[string, "en" | "sk", string, Record<string, string | number>, string]> = [
    ["sk one", "sk", "files", { count: 1 }, "1 súbor"],
    ["sk few at 2", "sk", "files", { count: 2 }, "2 súbory"],
    ["sk few at 4", "sk", "files", { count: 4 }, "4 súbory"],
    ["sk other at 5", "sk", "files", { count: 5 }, "5 súborov"],
    ["sk other at 0", "sk", "files", { count: 0 }, "0 súborov"],
    ["sk other for a fraction", "sk", "files", { count: 2.5 }, "2.5 súborov"],
    ["en one", "en", "files", { count: 1 }, "1 file"],
    ["en has no few", "en", "files", { count: 3 }, "3 files"],
    ["missing form uses other", "sk", "no_few", { count: 3 }, "veľa"],
    ["every placeholder filled", "en", "greeting", { name: "Eva" }, "Hello, Eva. Eva!"],
    ["missing value keeps the placeholder", "sk", "greeting", {}, "Ahoj, {name}."],
    ["Slovak falls back to English", "sk", "english_only", { what: "this" }, "Only this"],
    ["unknown key shows the key", "sk", "no.such.key", {}, "no.such.key"],
    ["inherited name is unknown", "en", "constructor", {}, "constructor"],
  ];
  it.each(cases)("%s", (_name, language, key, values, expected) => {
    expect(translate(language, key, values, TABLE)).toBe(expected);
  });

  it("has texts of its own for the room's fixed messages", () => {
    expect(translate("en", "error.generic")).toBe("Tesmora could not do this. Try again in a moment.");
    expect(translate("en", "error.room_slow")).toBe(
      "This is taking longer than expected. What was done so far is kept: look at the list in a moment.",
    );
    expect(translate("sk", "error.generic")).not.toBe(translate("en", "error.generic"));
    expect(translate("sk", "room.connectors_busy", { count: 3 })).toBe("3 konektory pracujú");
  });

  it("chooses plural forms", () => {
    expect([1, 2, 4, 5, 11].map((n) => pluralForm("sk", n))).toEqual(["one", "few", "few", "other", "other"]);
    expect([1, 2].map((n) => pluralForm("en", n))).toEqual(["one", "other"]);
  });
});

describe("formatDate", () => {
  it("writes Slovak and English dates", () => {
    const date = new Date(2026, 11, 6, 23, 59);
    expect(formatDate("sk", date)).toBe("6. 12. 2026");
    expect(formatDate("en", date)).toBe("6 Dec 2026");
    expect(formatDate("en", new Date(2027, 0, 31))).toBe("31 Jan 2027");
  });
});

describe("connector names inside sentences", () => {
  it("keep their own form in Slovak: the sentence names them after the word for connector", () => {
    const name = translate("sk", "connector.folder_sync");
    expect(translate("sk", "connector.share_folder", { name })).toBe(
      "Vybraný priečinok použiť aj pre konektor Synchronizácia priečinka Tavrimeno",
    );
    expect(translate("en", "connector.share_folder", { name: translate("en", "connector.folder_sync") })).toBe(
      "Use the chosen folder for Tavrimeno Sync too",
    );
  });
});
