// What the phone keeps: the local-storage entry every tab of the app shares,
// the Web Lock around changing it and what gives way when the storage is full.
//
// Every tab of the app shares one state, the local-storage entry below. A
// tab changes it only inside the Web Lock LOCK_NAME, reading the entry again
// first when another tab wrote it since, so no tab writes back a stale copy;
// the `storage` event tells the other tabs to redraw. The key, the pending
// pairing, the outbox and the draft always fit in the entry: when the note
// cache does not, the cache is cut down first (see saveState).

/** Local-storage entry holding everything the app keeps. */
export const STORAGE_KEY = "tesmora.device.v1";
/** The Web Lock around every read-modify-write of STORAGE_KEY. */
export const LOCK_NAME = "tesmora.device.state";

/**
 * @typedef {{ id?: string, revision?: number, space_id: string, title: string, body: string, label: string,
 *   archived?: boolean, updated_at?: string, cut?: boolean }} Note
 * @typedef {{ operation_id: string, note: Note, conflict?: string, refused?: string, after?: string }} OutboxEntry
 *   `conflict`: the laptop's 409 message; `refused`: the message of a refusal a retry cannot mend; `after`: the
 *   operation id of the new note, not yet on the laptop, that this edit changes.
 * @typedef {{ id?: string, revision?: number, after?: string, space_id: string, title: string, body: string, label: string }} Draft
 * @typedef {{ key: string, request_id: string }} Pairing
 * @typedef {{ key: string, request_id: string, approved: boolean, revoked: boolean, name: string,
 *   spaces: { id: string, name: string }[], notes: Note[], outbox: OutboxEntry[], draft: Draft | null,
 *   pairing: Pairing | null, retired: string[], cache_partial: boolean }} DeviceState
 *   `pairing`: a pairing request sent and not yet approved; the working key stays until it is.
 *   `retired`: keys of earlier pairings that the laptop has not confirmed revoked yet.
 */

/** @returns {DeviceState} */
export function emptyState() {
  return {
    key: "",
    request_id: "",
    approved: false,
    revoked: false,
    name: "",
    spaces: [],
    notes: [],
    outbox: [],
    draft: null,
    pairing: null,
    retired: [],
    cache_partial: false,
  };
}

/**
 * The state stored as `text`, or an empty one when nothing (or nothing
 * readable) is stored. Members of the wrong kind fall back to their empty
 * values.
 * @param {string | null} text
 * @returns {DeviceState}
 */
export function parseState(text) {
  const state = emptyState();
  let stored;
  try {
    stored = JSON.parse(text ?? "null");
  } catch {
    return state;
  }
  if (!stored || typeof stored !== "object") return state;
  if (typeof stored.key === "string") state.key = stored.key;
  if (typeof stored.request_id === "string") state.request_id = stored.request_id;
  state.approved = stored.approved === true;
  state.revoked = stored.revoked === true;
  if (typeof stored.name === "string") state.name = stored.name;
  if (Array.isArray(stored.spaces)) state.spaces = stored.spaces;
  if (Array.isArray(stored.notes)) state.notes = stored.notes;
  if (Array.isArray(stored.outbox)) state.outbox = stored.outbox;
  if (stored.draft && typeof stored.draft === "object") state.draft = stored.draft;
  const pairing = stored.pairing;
  if (pairing && typeof pairing.key === "string" && typeof pairing.request_id === "string") {
    state.pairing = { key: pairing.key, request_id: pairing.request_id };
  }
  if (Array.isArray(stored.retired)) state.retired = stored.retired.filter((/** @type {unknown} */ key) => typeof key === "string");
  state.cache_partial = stored.cache_partial === true;
  return state;
}

/**
 * @param {Pick<Storage, "getItem">} storage
 * @returns {DeviceState}
 */
export function loadState(storage) {
  return parseState(storage.getItem(STORAGE_KEY));
}

/** @param {unknown} error */
export function isQuotaError(error) {
  return error instanceof DOMException && (error.name === "QuotaExceededError" || error.code === 22);
}

/**
 * A note cut down for a full storage: its title and first lines only.
 * @param {Note} note
 * @returns {Note}
 */
export function cutNote(note) {
  return { ...note, body: firstLines(note.body), cut: true };
}

/**
 * Writes `state` and answers the text written. When the storage is full the
 * note cache gives way, never the rest: first every note is cut to its title
 * and first lines, then the cache is left out; `cache_partial` says so.
 * Throws only when even the state without notes does not fit.
 * @param {Pick<Storage, "setItem">} storage
 * @param {DeviceState} state
 * @returns {{ text: string, partial: boolean }}
 */
export function saveState(storage, state) {
  const attempts = [
    { ...state, cache_partial: false },
    { ...state, notes: state.notes.map(cutNote), cache_partial: true },
    { ...state, notes: [], cache_partial: true },
  ];
  for (let at = 0; ; at += 1) {
    const text = JSON.stringify(attempts[at]);
    try {
      storage.setItem(STORAGE_KEY, text);
      return { text, partial: attempts[at]?.cache_partial === true };
    } catch (error) {
      if (!isQuotaError(error) || at === attempts.length - 1) throw error;
    }
  }
}

/**
 * The first lines of a note's text for the list: at most `lines` lines that
 * are not blank, cut after `limit` characters with an ellipsis.
 * @param {string} body
 * @param {number} [lines]
 * @param {number} [limit]
 */
export function firstLines(body, lines = 2, limit = 160) {
  const kept = body
    .split("\n")
    .map((line) => line.trim())
    .filter(Boolean)
    .slice(0, lines)
    .join("\n");
  const characters = Array.from(kept);
  return characters.length > limit ? characters.slice(0, limit).join("").trimEnd() + "…" : kept;
}

/**
 * This tab's copy of the shared state and its way of changing it. Only the
 * page makes one: it reads and writes `localStorage` under `navigator.locks`.
 */
export class SharedState {
  constructor() {
    /** The stored text this tab last read or wrote. @type {string | null} */
    this.lastText = localStorage.getItem(STORAGE_KEY);
    /** The full text of the last state this tab wrote, cut or not. */
    this.lastFullText = "";
    this.state = parseState(this.lastText);
    /** The last write failed even without the note cache. */
    this.storageFull = false;
  }

  /**
   * The stored state of `text`; notes cut to fit take this tab's full text
   * of the same revision when it has one.
   * @param {string | null} text
   */
  fromStored(text) {
    const stored = parseState(text);
    if (stored.cache_partial) {
      stored.notes = stored.notes.map(
        (note) => this.state.notes.find((mine) => mine.id === note.id && mine.revision === note.revision && !mine.cut) ?? note,
      );
    }
    return stored;
  }

  /**
   * Changes the shared state: under the state lock, reads the entry again when
   * another tab wrote it, applies `change` and writes the result (nothing when
   * `change` answers its argument).
   * @param {(state: DeviceState) => DeviceState} change
   */
  async update(change) {
    const apply = () => {
      const text = localStorage.getItem(STORAGE_KEY);
      if (text !== this.lastText) {
        this.state = this.fromStored(text);
        this.lastText = text;
      }
      const next = change(this.state);
      if (next !== this.state) this.write(next);
    };
    if (navigator.locks) await navigator.locks.request(LOCK_NAME, apply);
    else apply();
  }

  /** @param {DeviceState} next */
  write(next) {
    this.state = next;
    const full = JSON.stringify(next);
    if (full === this.lastFullText && !this.storageFull) return;
    try {
      const { text, partial } = saveState(localStorage, next);
      this.lastText = text;
      this.lastFullText = full;
      this.state = { ...next, cache_partial: partial };
      this.storageFull = false;
    } catch {
      this.storageFull = true;
    }
  }

  /** Takes the entry another tab wrote since this one last looked; answers whether there was one. */
  takeStored() {
    const text = localStorage.getItem(STORAGE_KEY);
    if (text === this.lastText) return false;
    this.state = this.fromStored(text);
    this.lastText = text;
    return true;
  }
}
