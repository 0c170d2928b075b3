// What the phone keeps: the local-storage entry every tab of the app shares,
// the Web Lock around changing it and what gives way when the storage is full.
//
// Every tab of the app shares one state, the local-storage entry below. A
// tab changes it only inside the Web Lock LOCK_NAME, reading the entry again
// first when another tab wrote it since, so no tab writes back a stale copy;
// the `storage` event tells the other tabs to redraw. The key, the pending
// pairing, the outbox and the drafts always fit in the entry: when the note
// cache does not, the cache is cut down first (see saveState). A change that
// does not fit even then is not taken: the tab keeps the stored state, so
// nothing it shows as kept lives only in its memory.
//
// Another tab's write reaches this tab's copy of local storage a moment after
// that tab has released the lock, so taking the lock is not enough to read
// the newest state. Each write therefore numbers the state (`version`, written
// first in the entry) and the writer holds the Web Lock
// WRITTEN_LOCK_PREFIX + that number, which every tab can see at once; a tab
// that takes the state lock first waits until its copy holds that number.
//
// Each open editor keeps its draft in `drafts`, one per note, owned by the
// tab that opened it (`tab`, the id of that tab's Web Lock TAB_LOCK_PREFIX +
// id, held while the tab lives). Only the owner changes or removes its draft;
// a draft whose owner is gone is taken over by the next tab that opens it.

/** Local-storage entry holding everything the app keeps. */
export const STORAGE_KEY = "tesmora.device.v1";
/** The Web Lock around every read-modify-write of STORAGE_KEY. */
export const LOCK_NAME = "tesmora.device.state";
/** Each tab holds the Web Lock of this prefix and its id while it lives. */
export const TAB_LOCK_PREFIX = "tesmora.device.tab.";
/** A tab holds the shared Web Lock of this prefix and the number of the last state it wrote. */
export const WRITTEN_LOCK_PREFIX = "tesmora.device.written.";
/** How long a tab waits for another tab's write to reach its copy of the storage (a full one takes seconds). */
export const CATCH_UP_MS = 5_000;

/**
 * @typedef {{ id?: string, revision?: number, space_id: string, title: string, body: string, label: string,
 *   archived?: boolean, updated_at?: string, cut?: boolean }} Note
 * @typedef {{ operation_id: string, note: Note, conflict?: string, refused?: string, after?: string }} OutboxEntry
 *   `conflict`: the laptop's 409 message; `refused`: the message of a refusal a retry cannot mend; `after`: the
 *   operation id of the new note, not yet on the laptop, that this edit changes.
 * @typedef {{ id?: string, revision?: number, after?: string, space_id: string, title: string, body: string, label: string,
 *   draft_id?: string, tab?: string }} Draft
 *   `draft_id`: the draft's own id; `tab`: the id of the tab whose editor holds it ("" for a draft left by Back,
 *   which waits for its note to be opened again).
 * @typedef {{ key: string, request_id: string }} Pairing
 * @typedef {{ key: string, request_id: string, approved: boolean, revoked: boolean, name: string,
 *   spaces: { id: string, name: string }[], notes: Note[], outbox: OutboxEntry[], drafts: Draft[], snapshot_tag: string,
 *   pairing: Pairing | null, retired: string[], cache_partial: boolean }} DeviceState
 *   `pairing`: a pairing request sent and not yet approved; the working key stays until it is.
 *   `retired`: keys of earlier pairings that the laptop has not confirmed revoked yet.
 *   `snapshot_tag`: the entity tag of the snapshot that `spaces` and `notes` are, "" when they are not one.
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
    drafts: [],
    snapshot_tag: "",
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
  if (typeof stored.snapshot_tag === "string") state.snapshot_tag = stored.snapshot_tag;
  if (Array.isArray(stored.drafts)) {
    state.drafts = stored.drafts.filter((/** @type {any} */ draft) => draft && typeof draft === "object" && typeof draft.draft_id === "string");
  } else if (stored.draft && typeof stored.draft === "object") {
    // The one draft an earlier version kept, held by a tab that is gone.
    state.drafts = [{ ...stored.draft, draft_id: "kept", tab: "earlier" }];
  }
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

/**
 * The number of the stored state `text` (its `version`, written first); 0
 * for a state written without one.
 * @param {string | null} text
 */
export function storedVersion(text) {
  const found = /^\{"version":(\d{1,15}),/.exec(text ?? "");
  return found ? Number(found[1]) : 0;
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
 * Throws only when even the state without notes does not fit. A `version`
 * is written first in the entry (see storedVersion).
 * @param {Pick<Storage, "setItem">} storage
 * @param {DeviceState} state
 * @param {number} [version]
 * @returns {{ text: string, partial: boolean }}
 */
export function saveState(storage, state, version) {
  const numbered = (/** @type {DeviceState} */ value) => (version === undefined ? value : { version, ...value });
  const attempts = [
    numbered({ ...state, cache_partial: false }),
    numbered({ ...state, notes: state.notes.map(cutNote), cache_partial: true }),
    numbered({ ...state, notes: [], cache_partial: true }),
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
 * The note a draft edits, as the list keys it: the laptop note's id, "new:"
 * and the operation of a new note not yet sent, or "draft:" and the draft's
 * own id for a note not saved yet.
 * @param {Draft} draft
 */
export function draftNoteKey(draft) {
  if (draft.id !== undefined) return String(draft.id);
  if (draft.after !== undefined) return `new:${draft.after}`;
  return `draft:${draft.draft_id ?? ""}`;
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
  // Enough code units for `limit` characters and one more: a long text is not split whole.
  const characters = Array.from(kept.slice(0, 2 * limit + 1));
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
    /** Releases the lock that announces this tab's last written number. @type {(() => void) | null} */
    this.releaseAnnounced = null;
    /** The announced number this tab waited for in vain (a tab of an earlier version wrote without one). */
    this.missed = 0;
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
   * `change` answers its argument). Answers false when the result could not
   * be written; the state then stays as stored.
   * @param {(state: DeviceState) => DeviceState} change
   * @returns {Promise<boolean>}
   */
  async update(change) {
    const apply = async () => {
      const newest = navigator.locks ? await this.catchUp() : 0;
      const text = localStorage.getItem(STORAGE_KEY);
      if (text !== this.lastText) {
        this.state = this.fromStored(text);
        this.lastText = text;
      }
      const next = change(this.state);
      if (next === this.state) return true;
      const version = Math.max(newest, storedVersion(text)) + 1;
      const written = this.write(next, version);
      if (written && navigator.locks && storedVersion(this.lastText) === version) await this.announce(version);
      return written;
    };
    if (navigator.locks) return navigator.locks.request(LOCK_NAME, apply);
    return apply();
  }

  /**
   * Waits until this tab's copy of the storage holds the newest number any
   * tab announced, or CATCH_UP_MS have passed (once for each number);
   * answers that number.
   * @returns {Promise<number>}
   */
  async catchUp() {
    const { held = [] } = await navigator.locks.query();
    let newest = 0;
    for (const lock of held) {
      if (lock.name?.startsWith(WRITTEN_LOCK_PREFIX)) newest = Math.max(newest, Number(lock.name.slice(WRITTEN_LOCK_PREFIX.length)) || 0);
    }
    const caught = () => storedVersion(localStorage.getItem(STORAGE_KEY)) >= newest;
    if (newest <= this.missed || caught()) return newest;
    await new Promise((done) => {
      const check = () => {
        if (caught()) finish();
      };
      const finish = () => {
        removeEventListener("storage", check);
        clearTimeout(timer);
        done(undefined);
      };
      const timer = setTimeout(() => {
        this.missed = newest;
        finish();
      }, CATCH_UP_MS);
      addEventListener("storage", check);
    });
    return newest;
  }

  /**
   * Holds the lock announcing `version` as this tab's last written number and
   * lets the one before go.
   * @param {number} version
   */
  async announce(version) {
    const previous = this.releaseAnnounced;
    await new Promise((held) => {
      void navigator.locks.request(WRITTEN_LOCK_PREFIX + version, { mode: "shared" }, () =>
        new Promise((release) => {
          this.releaseAnnounced = () => release(undefined);
          held(undefined);
        }),
      );
    });
    previous?.();
  }

  /**
   * Writes `next` as the state numbered `version` and takes it as this tab's
   * state; answers false, keeping the state as stored, when even the state
   * without the note cache does not fit. A state the same as the one this
   * tab last wrote is not written again.
   * @param {DeviceState} next
   * @param {number} version
   */
  write(next, version) {
    const full = JSON.stringify(next);
    if (full === this.lastFullText && !this.storageFull) {
      this.state = next;
      return true;
    }
    try {
      const { text, partial } = saveState(localStorage, next, version);
      this.lastText = text;
      this.lastFullText = full;
      this.state = { ...next, cache_partial: partial };
      this.storageFull = false;
      return true;
    } catch {
      this.storageFull = true;
      return false;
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
