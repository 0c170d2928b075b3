// The text table of the connector room family: every key has an English text
// and usually a Slovak one, optionally with plural forms, and placeholders
// written "{name}".

export type Language = "en" | "sk";

interface PluralForms {
  one?: string;
  few?: string;
  other: string;
}
type Text = string | PluralForms;
interface Entry {
  en: Text;
  sk?: Text;
}

const TEXTS = {
  "error.generic": {
    en: "Tesmora could not do this. Try again in a moment.",
    sk: "Tesmora to nedokázala urobiť. Skúste to znova o chvíľu.",
  },
  "error.room_slow": {
    en: "This is taking longer than expected. What was done so far is kept: look at the list in a moment.",
    sk: "Trvá to dlhšie, ako sa čakalo. Čo sa doteraz urobilo, zostáva: pozrite sa na zoznam o chvíľu.",
  },
  "error.copy_failed": {
    en: "Tesmora could not copy the report.",
    sk: "Tesmora nedokázala skopírovať správu.",
  },
  "room.title": { en: "Your room", sk: "Vaša miestnosť" },
  "room.version": { en: "Tesmora {version}", sk: "Tesmora {version}" },
  "room.review_mode": {
    en: "Review mode: requests go to the local review server.",
    sk: "Režim náhľadu: požiadavky idú na lokálny server na náhľad.",
  },
  "room.connectors_busy": {
    en: { one: "{count} connector is working", other: "{count} connectors are working" },
    sk: {
      one: "{count} konektor pracuje",
      few: "{count} konektory pracujú",
      other: "{count} konektorov pracuje",
    },
  },
  "settings.language": { en: "Language", sk: "Jazyk" },
  "settings.mode": { en: "Appearance", sk: "Vzhľad" },
  "settings.mode.night": { en: "Night", sk: "Noc" },
  "settings.mode.day": { en: "Day", sk: "Deň" },
  "settings.mode.auto": { en: "Follow the system", sk: "Podľa systému" },
  "settings.room_name": { en: "Room name", sk: "Názov miestnosti" },
  "settings.save": { en: "Save", sk: "Uložiť" },
  "connector.pohoda": { en: "POHODA" },
  "connector.folder_sync": { en: "Tavrimeno folder sync", sk: "Synchronizácia priečinka Tavrimeno" },
  "connector.daze_ra": { en: "DAZE-RA Dudu" },
  "connector.loading": { en: "Reading the connector…", sk: "Načítava sa konektor…" },
  "connector.installed": { en: "Installed", sk: "Nainštalovaný" },
  "connector.not_installed": { en: "Not installed", sk: "Nenainštalovaný" },
  "connector.busy": { en: "Working…", sk: "Pracuje…" },
  "connector.open": { en: "Open", sk: "Otvoriť" },
  "connector.close": { en: "Close", sk: "Zavrieť" },
  "connector.updated": { en: "Updated {date}", sk: "Aktualizované {date}" },
} satisfies Record<string, Entry>;

export type TextKey = keyof typeof TEXTS;
export type TextValues = Readonly<Record<string, string | number>>;

/** The plural form for a count: "few" exists only in Slovak, for 2 to 4. */
export function pluralForm(language: Language, count: number): "one" | "few" | "other" {
  if (count === 1) return "one";
  if (language === "sk" && Number.isInteger(count) && count >= 2 && count <= 4) return "few";
  return "other";
}

function pick(text: Text, language: Language, values: TextValues): string {
  if (typeof text === "string") return text;
  const count = values.count;
  if (typeof count !== "number") return text.other;
  return text[pluralForm(language, count)] ?? text.other;
}

function fill(template: string, values: TextValues): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/**
 * The text of `key` in `language`, with its placeholders filled from
 * `values` (the plural form is chosen by `values.count`). A key without a
 * Slovak text uses the English one; an unknown key shows the key itself.
 */
export function translate(language: Language, key: string, values: TextValues = {}, table: Record<string, Entry> = TEXTS): string {
  if (!Object.prototype.hasOwnProperty.call(table, key)) return key;
  const entry = table[key]!;
  const text = language === "sk" && entry.sk !== undefined ? entry.sk : entry.en;
  return fill(pick(text, language, values), values);
}

const ENGLISH_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** A date as the room shows it: "16. 12. 2026" in Slovak, "16 Dec 2026" in English (local time). */
export function formatDate(language: Language, date: Date): string {
  const day = date.getDate();
  const month = date.getMonth();
  const year = date.getFullYear();
  return language === "sk" ? `${day}. ${month + 1}. ${year}` : `${day} ${ENGLISH_MONTHS[month]} ${year}`;
}

export type Translate = (key: TextKey, values?: TextValues) => string;

export function translator(language: Language): Translate {
  return (key, values) => translate(language, key, values);
}
