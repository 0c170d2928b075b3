import { describe, expect, it } from "vitest";
import { ENGLISH_ONLY, TEXT_TABLE, formatDate, translate, type Entry } from "../../src/base/i18n";

const entries = Object.entries(TEXT_TABLE) as Array<[string, Entry]>;

function forms(text: Entry["en"]): string[] {
  return typeof text === "string" ? [text] : [text.one, text.few, text.other].filter((v): v is string => v !== undefined);
}

function placeholders(text: Entry["en"]): string[] {
  return [...new Set(forms(text).flatMap((form) => [...form.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!)))].sort();
}

describe("the room's text table", () => {
  it("has a Slovak text for every key except the listed English-only ones", () => {
    const missing = entries.filter(([, entry]) => entry.sk === undefined).map(([key]) => key);
    expect(missing.sort()).toEqual([...ENGLISH_ONLY].sort());
  });

  it("uses the same placeholders in both languages and plural forms on both sides", () => {
    for (const [key, entry] of entries) {
      if (entry.sk === undefined) continue;
      expect(placeholders(entry.sk), key).toEqual(placeholders(entry.en));
      expect(typeof entry.sk, key).toBe(typeof entry.en);
      if (typeof entry.sk !== "string") expect(entry.sk.few, key).toBeDefined();
    }
  });

  it("chooses plural forms for 1, 2, 4, 5 and 21", () => {
    const counts = [1, 2, 4, 5, 21];
    expect(counts.map((count) => translate("en", "connector.clients", { count }))).toEqual([
      "1 client",
      "2 clients",
      "4 clients",
      "5 clients",
      "21 clients",
    ]);
    expect(counts.map((count) => translate("sk", "connector.clients", { count }))).toEqual([
      "1 klient",
      "2 klienti",
      "4 klienti",
      "5 klientov",
      "21 klientov",
    ]);
  });

  it("writes dates in both forms", () => {
    const date = new Date(2027, 0, 5, 12, 0);
    expect(formatDate("sk", date)).toBe("5. 1. 2027");
    expect(formatDate("en", date)).toBe("5 Jan 2027");
  });

  it("keeps the fixed texts byte for byte", () => {
    expect(translate("en", "intake.xml_size")).toBe("Choose an XML file between 1 byte and 20 MiB.");
    expect(translate("en", "intake.json_size")).toBe("Choose a mapping JSON file between 1 byte and 500 kB.");
    expect(translate("en", "error.copy_failed")).toBe("Tesmora could not copy the report.");
    expect(translate("sk", "connector.pohoda")).toBe("Pohoda");
  });
});
