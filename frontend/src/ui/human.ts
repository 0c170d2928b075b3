// Values shown to people: names instead of ids, dates and times through Intl
// in the page's language, reasons as sentences.

/** The space and room id of the Tavrimeno sync room. */
const SYNC_SPACE = "tavrimeno-sync";
export const SYNC_ROOM_NAME = "Tavrimeno sync Room";

/** A room's or space's name as shown: the sync room's id becomes its display name. */
export function displayName(name: string): string {
  return name.trim() === SYNC_SPACE ? SYNC_ROOM_NAME : name;
}

function pageLanguage(): string | undefined {
  const doc = (globalThis as { document?: Document }).document;
  const lang = doc?.documentElement?.lang || doc?.body?.closest?.("[lang]")?.getAttribute("lang");
  return lang || undefined;
}

/**
 * A moment as a date and time in the page's language. Takes RFC 3339 text,
 * Unix seconds or a Date; anything that is no moment gives "".
 */
export function formatMoment(value: unknown, language: string | undefined = pageLanguage()): string {
  const date =
    value instanceof Date
      ? value
      : typeof value === "number" && Number.isFinite(value)
        ? new Date(value * 1000)
        : typeof value === "string" && value.trim() !== ""
          ? new Date(value)
          : null;
  if (!date || Number.isNaN(date.getTime())) return "";
  try {
    return new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(date);
  } catch {
    return new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(date);
  }
}

/** A share from 0 to 1 as a whole percentage in the page's language ("33%", "33 %"). */
export function formatShare(share: number, language: string | undefined = pageLanguage()): string {
  const options: Intl.NumberFormatOptions = { style: "percent", maximumFractionDigits: 0 };
  try {
    return new Intl.NumberFormat(language, options).format(share);
  } catch {
    return new Intl.NumberFormat(undefined, options).format(share);
  }
}

/**
 * A reason or value a peer sent, as text: text stays, numbers are written
 * out, a record gives its message (or label, title, name); anything else "".
 */
export function plainText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (value && typeof value === "object" && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    for (const key of ["message", "label", "title", "name", "reason"]) {
      if (typeof record[key] === "string" && record[key] !== "") return record[key] as string;
    }
  }
  return "";
}
