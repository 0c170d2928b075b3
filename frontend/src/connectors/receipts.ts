// The room's local receipts of sent and saved documents, kept in local
// storage, newest first, at most 200. Local storage is untrusted: a value
// that is not a JSON list reads as empty and an entry lacking one of its
// texts is dropped.

export const RECEIPTS_KEY = "tesmora.tavrimeno-room.receipts";
export const RECEIPTS_MAX = 200;
export const RECEIPT_PREFIX = "TSM";

export interface Receipt {
  id: string;
  at: string;
  what: string;
  where: string;
  through: string;
}

const MEMBERS = ["id", "at", "what", "where", "through"] as const;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function parseReceipts(raw: string | null): Receipt[] {
  if (raw === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const receipts: Receipt[] = [];
  for (const item of value) {
    if (!item || typeof item !== "object") continue;
    const entry = item as Record<string, unknown>;
    if (!MEMBERS.every((name) => typeof entry[name] === "string")) continue;
    receipts.push({ id: entry.id as string, at: entry.at as string, what: entry.what as string, where: entry.where as string, through: entry.through as string });
  }
  return receipts.slice(0, RECEIPTS_MAX);
}

export function readReceipts(): Receipt[] {
  let raw: string | null = null;
  try {
    raw = storage()?.getItem(RECEIPTS_KEY) ?? null;
  } catch {
    raw = null;
  }
  return parseReceipts(raw);
}

/**
 * The id of the next receipt: the prefix, " / " and a number one above the
 * highest listed one, written with at least four digits (it keeps counting
 * past 9999 rather than wrapping onto a listed id).
 */
export function nextReceiptId(receipts: readonly Receipt[]): string {
  const pattern = new RegExp(`^${RECEIPT_PREFIX} / (\\d+)$`);
  let highest = 0;
  for (const receipt of receipts) {
    const match = pattern.exec(receipt.id);
    if (match) highest = Math.max(highest, Number(match[1]));
  }
  return `${RECEIPT_PREFIX} / ${String(highest + 1).padStart(4, "0")}`;
}

/** Adds a receipt at the head of the list (dropping the oldest beyond 200) and stores the list. */
export function recordReceipt(entry: Omit<Receipt, "id">, existing: readonly Receipt[] = readReceipts()): Receipt[] {
  const receipt: Receipt = { id: nextReceiptId(existing), ...entry };
  const list = [receipt, ...existing].slice(0, RECEIPTS_MAX);
  try {
    storage()?.setItem(RECEIPTS_KEY, JSON.stringify(list));
  } catch {
    // Storage full or disabled: the list still shows for this session.
  }
  return list;
}
