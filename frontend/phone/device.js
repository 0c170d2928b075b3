// The phone web app: pairs the phone with the laptop's device interface, then
// reads and writes the notes of the spaces the laptop approved. Plain ES
// module without a framework or inline script (the laptop's content-security
// policy allows scripts of its own origin only).
//
// The first half holds the protocol logic, exported for the tests; the
// second half draws the page and runs when the module is loaded by it.
//
// Every tab of the app shares one state, the local-storage entry below. A
// tab changes it only inside the Web Lock LOCK_NAME, reading the entry again
// first when another tab wrote it since, so no tab writes back a stale copy;
// the `storage` event tells the other tabs to redraw. The key, the pending
// pairing, the outbox and the draft always fit in the entry: when the note
// cache does not, the cache is cut down first (see fitState).

/** Local-storage entry holding everything the app keeps. */
export const STORAGE_KEY = "tesmora.device.v1";
/** Session-storage entry keeping an invitation across a reload until it is used or lapses. */
export const INVITE_KEY = "tesmora.device.invite";
/** The Web Lock around every read-modify-write of STORAGE_KEY. */
export const LOCK_NAME = "tesmora.device.state";
/** The Web Lock a tab holds through a sync cycle, so tabs never run two at once. */
export const SYNC_LOCK_NAME = "tesmora.device.sync";
export const DEFAULT_NAME = "Il mio telefono";
export const MAX_NAME = 80;
/** The store's limits, in characters. */
export const LIMITS = { title: 300, body: 100_000, label: 80 };
export const REQUEST_TIMEOUT_MS = 15_000;
export const POLL_INTERVAL_MS = 2_000;
export const SYNC_INTERVAL_MS = 5_000;
/** How long an invitation of the laptop stays valid. */
export const INVITE_LIFETIME_MS = 300_000;
export const FAILED = "Operazione non riuscita.";
export const UNREACHABLE = "Laptop non raggiungibile.";
export const COPY_SUFFIX = " · copia dal dispositivo";
export const OFFLINE = "Senza connessione";
export const CONNECTED = "Connesso al laptop";
/** Why an entry written before a revocation waits for the user after a new pairing. */
export const FROM_REVOKED = "Scritta prima della revoca di questo telefono: non è stata inviata.";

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
 * @typedef {"connected" | "unreachable" | "offline"} Connection
 * @typedef {{ ok: true, status: number, data: any } | { ok: false, status: number, error: string, code?: string }} Answer
 * @typedef {(endpoint: string, body?: unknown, key?: string) => Promise<Answer>} Requester
 *   `key` replaces the state's key for this request.
 * @typedef {{ operation_id: string, id: string, from: number | undefined, to: number }} Saved
 *   A write the laptop accepted: note `id` went from revision `from` to `to`.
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
 * `bytes` random bytes as lowercase hexadecimal digits.
 * @param {number} [bytes]
 * @param {Pick<Crypto, "getRandomValues">} [source]
 */
export function randomHex(bytes = 32, source = globalThis.crypto) {
  const values = source.getRandomValues(new Uint8Array(bytes));
  return Array.from(values, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** @param {ArrayBuffer} digest */
function hex(digest) {
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/**
 * The verification code of a device key: the first six lowercase hexadecimal
 * digits of the SHA-256 of the key's text, as the laptop shows it.
 * @param {string} key
 */
export async function verificationCode(key) {
  return hex(await globalThis.crypto.subtle.digest("SHA-256", new TextEncoder().encode(key))).slice(0, 6);
}

/**
 * The fingerprint of the certificate in `pem` as the laptop shows it: the
 * SHA-256 of its DER bytes as 64 lowercase hexadecimal digits. Null when
 * `pem` holds no certificate.
 * @param {string} pem
 */
export async function certificateFingerprint(pem) {
  const match = /-----BEGIN CERTIFICATE-----([A-Za-z0-9+/=\s]+)-----END CERTIFICATE-----/.exec(pem);
  if (!match) return null;
  let der;
  try {
    der = Uint8Array.from(atob((match[1] ?? "").replace(/\s+/g, "")), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
  return hex(await globalThis.crypto.subtle.digest("SHA-256", der));
}

/**
 * The invite token of the page's fragment ("#pair=<token>"), or null.
 * @param {string} hash  `location.hash`
 */
export function inviteFromHash(hash) {
  const token = new URLSearchParams(hash.replace(/^#/, "")).get("pair");
  return token ? token : null;
}

/**
 * The invitation kept in session storage, while it is valid at `now`.
 * @param {string | null} text
 * @param {number} now
 */
export function keptInvite(text, now) {
  try {
    const kept = JSON.parse(text ?? "null");
    if (kept && typeof kept.token === "string" && kept.token && typeof kept.until === "number" && kept.until > now) {
      return /** @type {string} */ (kept.token);
    }
  } catch {
    // Nothing readable kept.
  }
  return null;
}

/**
 * The pairing request's name: trimmed, at most 80 characters, the default
 * when empty.
 * @param {string | undefined} name
 */
export function deviceName(name) {
  const trimmed = Array.from((name ?? "").trim()).slice(0, MAX_NAME).join("").trim();
  return trimmed || DEFAULT_NAME;
}

/**
 * Makes a request to the laptop's device interface: "/api/device/" plus
 * `endpoint`, GET without a body and POST with the JSON body otherwise, with
 * the device header and, when there is a key, the bearer key. The browser
 * cache is bypassed and the request is abandoned after 15 seconds. Never
 * throws: a failure answers `ok: false` with the laptop's `error` text, or
 * "Operazione non riuscita." when the answer has none (status 0 when the
 * laptop was not reached).
 * @param {string} endpoint
 * @param {{ key?: string, body?: unknown, fetch?: (url: string, init: RequestInit) => Promise<Response>, timeoutMs?: number }} [options]
 * @returns {Promise<Answer>}
 */
export async function deviceRequest(endpoint, options = {}) {
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  /** @type {Record<string, string>} */
  const headers = { "Content-Type": "application/json", "X-Tesmora-Device": "1" };
  if (options.key) headers.Authorization = `Bearer ${options.key}`;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? REQUEST_TIMEOUT_MS);
  try {
    const response = await doFetch(`/api/device/${endpoint}`, {
      method: options.body === undefined ? "GET" : "POST",
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      cache: "no-store",
      signal: controller.signal,
    });
    let data = null;
    try {
      data = await response.json();
    } catch {
      data = null;
    }
    if (response.ok) return { ok: true, status: response.status, data };
    const error = data && typeof data.error === "string" ? data.error : FAILED;
    const code = data && typeof data.code === "string" ? data.code : undefined;
    return { ok: false, status: response.status, error, code };
  } catch {
    return { ok: false, status: 0, error: UNREACHABLE };
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Starts pairing with the invite token: a new device key and request id,
 * kept in `state.pairing` (the caller saves it before the request goes out).
 * Nothing else changes: a working pairing, its notes and outbox stay until
 * the new one is approved (see adoptPairing).
 * @param {DeviceState} state
 * @param {() => string} [makeHex]
 * @returns {DeviceState}
 */
export function beginPairing(state, makeHex = () => randomHex()) {
  return { ...state, pairing: { key: makeHex(), request_id: makeHex() } };
}

/**
 * The pairing request's body. No device kind: the laptop takes "phone".
 * @param {Pairing} pairing
 * @param {string} invite
 * @param {string} [name]
 */
export function pairBody(pairing, invite, name) {
  return { device_key: pairing.key, invite, name: deviceName(name), request_id: pairing.request_id };
}

/**
 * One poll of the pending pairing: the approved device's space ids once
 * approved, and the refusal otherwise. `request` must send the pairing's key.
 * @param {Pairing} pairing
 * @param {Requester} request
 * @returns {Promise<{ status: "approved" | "pending" | "failed", spaces?: string[], error?: string, final?: boolean }>}
 */
export async function pollOnce(pairing, request) {
  const answer = await request("poll", { request_id: pairing.request_id }, pairing.key);
  if (!answer.ok) {
    // A laptop that answered with a refusal will not change its mind; one
    // that was not reached or was busy may answer at the next poll.
    const final = answer.status >= 400 && answer.status < 500 && answer.status !== 429;
    return { status: "failed", error: answer.error, final };
  }
  if (answer.data && answer.data.status === "approved") {
    const device = answer.data.device ?? {};
    return { status: "approved", spaces: Array.isArray(device.spaces) ? device.spaces : [] };
  }
  return { status: "pending" };
}

/**
 * The state once the laptop approved `pairing` with the space ids `spaces`:
 * the pairing's key becomes the working one; the previous key, when it was
 * working, is retired (revoked on the laptop by the next sync cycle before
 * it is forgotten). The outbox stays; what a revoked phone kept waits for the
 * user's choice. A state whose pending pairing is another one is answered
 * unchanged.
 * @param {DeviceState} state
 * @param {Pairing} pairing
 * @param {string[]} spaces
 * @returns {DeviceState}
 */
export function adoptPairing(state, pairing, spaces) {
  if (!state.pairing || state.pairing.request_id !== pairing.request_id) return state;
  const previous = state.key && state.approved && !state.revoked && state.key !== pairing.key ? [state.key] : [];
  const outbox = state.revoked
    ? state.outbox.map((entry) => (entry.conflict || entry.refused ? entry : { ...entry, refused: FROM_REVOKED }))
    : state.outbox;
  return {
    ...state,
    key: pairing.key,
    request_id: pairing.request_id,
    approved: true,
    revoked: false,
    pairing: null,
    spaces: spaces.map((id) => state.spaces.find((s) => s.id === id) ?? { id, name: id }),
    retired: [...state.retired.filter((key) => key !== pairing.key), ...previous],
    outbox,
  };
}

/**
 * `note` first in `notes`, replacing the one with the same id.
 * @param {Note[]} notes
 * @param {Note} note
 */
export function putFirst(notes, note) {
  return [note, ...notes.filter((other) => other.id !== note.id)];
}

/** Codes of refusals that a later retry may mend (a busy or failing store, a rate limit). */
const RETRY_CODES = new Set(["store_locked", "storage_error", "rate_limited"]);

/**
 * Whether a refusal of a write can never be mended by sending it again: the
 * laptop judged the request itself (400, 403, 404, 410, 413, 422), unless its
 * code says the store was busy or failing. Network failures, 5xx and 429 are
 * worth another try.
 * @param {Answer} answer
 */
export function refusedForGood(answer) {
  if (answer.ok) return false;
  if (![400, 403, 404, 410, 413, 422].includes(answer.status)) return false;
  return !(answer.code && RETRY_CODES.has(answer.code));
}

/**
 * Entries moved onto the laptop's revisions of the phone's own writes: an
 * edit waiting on a new note that was saved becomes an edit of that note, and
 * an edit that started from the revision a saved write replaced starts from
 * the saved one (it was made on top of that write), so the phone never
 * conflicts with itself.
 * @param {OutboxEntry[]} entries
 * @param {Saved[]} saved
 * @returns {OutboxEntry[]}
 */
export function rebaseEntries(entries, saved) {
  return entries.map((entry) => {
    let note = entry.note;
    let after = entry.after;
    for (const write of saved) {
      if (after !== undefined && after === write.operation_id) {
        note = { ...note, id: write.id, revision: write.to };
        after = undefined;
      } else if (after === undefined && note.id === write.id && note.revision === write.from) {
        note = { ...note, revision: write.to };
      }
    }
    if (note === entry.note && after === entry.after) return entry;
    const { after: _after, ...rest } = entry;
    return after === undefined ? { ...rest, note } : { ...rest, note, after };
  });
}

/**
 * The draft moved onto the phone's own saved writes, as rebaseEntries.
 * @param {Draft | null} draft
 * @param {Saved[]} saved
 * @returns {Draft | null}
 */
export function rebaseDraft(draft, saved) {
  if (!draft) return draft;
  const [entry] = rebaseEntries([{ operation_id: "", note: /** @type {Note} */ (draft), after: draft.after }], saved);
  if (!entry) return draft;
  const { after: _after, ...rest } = /** @type {Draft} */ (entry.note);
  return entry.after === undefined ? rest : { ...rest, after: entry.after };
}

/**
 * One sync cycle. First the keys of earlier pairings are revoked with their
 * own key (an answer of 200 or 401 means done). Then each outbox entry that
 * waits for nothing is sent in turn: a success removes it, puts the saved
 * note first and moves later entries onto the saved revision; a 409 keeps it
 * with the laptop's message as its conflict; a refusal a retry cannot mend
 * sets it aside with the laptop's message and goes on; a 401 marks the app
 * revoked; any other failure (network, 5xx, 429, a busy store) ends the
 * cycle. Then the snapshot replaces the spaces and notes (a 401 marks the
 * app revoked; other failures keep everything). Does nothing unless approved
 * and not revoked. The outbox is never dropped.
 * @param {DeviceState} start
 * @param {Requester} request
 * @returns {Promise<{ state: DeviceState, error?: string, saved: Saved[], retiredDone: string[], snapshot: boolean }>}
 */
export async function syncCycle(start, request) {
  /** @type {Saved[]} */
  const saved = [];
  /** @type {string[]} */
  const retiredDone = [];
  let state = start;
  if (!state.approved || state.revoked) return { state, saved, retiredDone, snapshot: false };
  for (const key of start.retired) {
    const answer = await request("revoke", {}, key);
    if (answer.ok || answer.status === 401) retiredDone.push(key);
  }
  if (retiredDone.length) state = { ...state, retired: state.retired.filter((key) => !retiredDone.includes(key)) };
  for (const { operation_id } of start.outbox) {
    // Earlier entries of this cycle may have moved this one.
    const entry = state.outbox.find((other) => other.operation_id === operation_id);
    if (!entry || entry.conflict || entry.refused || entry.after !== undefined) continue;
    const answer = await request("sync", { note: entry.note, operation_id });
    if (answer.ok) {
      const note = answer.data.note;
      const write = { operation_id, id: note.id, from: entry.note.revision, to: note.revision };
      saved.push(write);
      state = {
        ...state,
        outbox: rebaseEntries(
          state.outbox.filter((other) => other.operation_id !== operation_id),
          [write],
        ),
        notes: putFirst(state.notes, note),
      };
    } else if (answer.status === 409) {
      state = { ...state, outbox: state.outbox.map((other) => (other === entry ? { ...other, conflict: answer.error } : other)) };
    } else if (answer.status === 401) {
      return { state: { ...state, revoked: true }, error: answer.error, saved, retiredDone, snapshot: false };
    } else if (refusedForGood(answer)) {
      state = { ...state, outbox: state.outbox.map((other) => (other === entry ? { ...other, refused: answer.error } : other)) };
    } else {
      return { state, error: answer.error, saved, retiredDone, snapshot: false };
    }
  }
  const snapshot = await request("sync");
  if (snapshot.ok) {
    const spaces = Array.isArray(snapshot.data.spaces) ? snapshot.data.spaces : state.spaces;
    const notes = Array.isArray(snapshot.data.notes) ? snapshot.data.notes : state.notes;
    return { state: { ...state, spaces, notes }, saved, retiredDone, snapshot: true };
  }
  if (snapshot.status === 401) return { state: { ...state, revoked: true }, error: snapshot.error, saved, retiredDone, snapshot: false };
  return { state, error: snapshot.error, saved, retiredDone, snapshot: false };
}

/**
 * The outbox after a sync cycle that began with `start`, while the page went
 * on to `current`: the cycle's outcome for the entries it saw, less those the
 * page replaced meanwhile, then the entries the page added meanwhile, moved
 * onto the cycle's `saved` writes.
 * @param {OutboxEntry[]} start
 * @param {OutboxEntry[]} current
 * @param {OutboxEntry[]} result
 * @param {Saved[]} [saved]
 */
export function mergeOutbox(start, current, result, saved = []) {
  const seen = new Set(start.map((entry) => entry.operation_id));
  const still = new Set(current.map((entry) => entry.operation_id));
  return [
    ...result.filter((entry) => still.has(entry.operation_id)),
    ...rebaseEntries(
      current.filter((entry) => !seen.has(entry.operation_id)),
      saved,
    ),
  ];
}

/**
 * Where a draft breaks the store's limits: the first message, or null.
 * @param {Draft} draft
 */
export function draftProblem(draft) {
  const length = (/** @type {string} */ text) => Array.from(text).length;
  if (!draft.space_id) return "Scegli uno spazio.";
  if (length(draft.title) > LIMITS.title) return `Titolo troppo lungo (massimo ${LIMITS.title} caratteri).`;
  if (length(draft.body) > LIMITS.body) return `Testo troppo lungo (massimo ${LIMITS.body} caratteri).`;
  if (length(draft.label) > LIMITS.label) return `Etichetta troppo lunga (massimo ${LIMITS.label} caratteri).`;
  return null;
}

/**
 * The outbox entry of a saved draft: a new note carries its space and texts;
 * an edited one is the note as received with its `id`, the edited texts and
 * the revision the edit started from (the draft's, so that a laptop change
 * made meanwhile is a conflict, never overwritten); an edit of a new note
 * not yet on the laptop waits for it (`after`).
 * @param {Draft} draft
 * @param {Note[]} notes
 * @param {string} operationId
 * @returns {OutboxEntry}
 */
export function outboxEntry(draft, notes, operationId) {
  const texts = { space_id: draft.space_id, title: draft.title, body: draft.body, label: draft.label };
  if (draft.id === undefined) {
    return draft.after === undefined
      ? { operation_id: operationId, note: texts }
      : { operation_id: operationId, note: texts, after: draft.after };
  }
  const received = notes.find((note) => note.id === draft.id);
  const { cut: _cut, ...base } = received ?? { id: draft.id };
  return { operation_id: operationId, note: { ...base, ...texts, id: draft.id, revision: draft.revision } };
}

/**
 * An entry resent as a new note: without `id` and `revision`, a new
 * operation id, " · copia dal dispositivo" after its title ("Nota" when the
 * title is empty), and no conflict or refusal. A note of a space the phone
 * may no longer write goes to the first of `spaces`, when given.
 * @param {OutboxEntry} entry
 * @param {string} operationId
 * @param {{ id: string }[]} [spaces]
 * @returns {OutboxEntry}
 */
export function resendAsCopy(entry, operationId, spaces) {
  const { id: _id, revision: _revision, archived: _archived, updated_at: _updated, cut: _cut, ...rest } = entry.note;
  const space_id = spaces?.length && !spaces.some((space) => space.id === rest.space_id) ? (spaces[0]?.id ?? rest.space_id) : rest.space_id;
  return { operation_id: operationId, note: { ...rest, space_id, title: (rest.title || "Nota") + COPY_SUFFIX } };
}

/**
 * The connection after a sync cycle that ended with `error`: not reached is
 * "offline" when the browser says it has no network, "unreachable" otherwise;
 * any answer of the laptop, a refusal included, means it was reached.
 * @param {string | undefined} error
 * @param {boolean} online  `navigator.onLine`
 * @returns {Connection}
 */
export function connectionAfter(error, online) {
  if (error !== UNREACHABLE) return "connected";
  return online ? "unreachable" : "offline";
}

/**
 * What a revoked phone keeps: no key, request, spaces or notes; of the outbox
 * and the open draft only what the laptop never received, as texts to copy
 * out (a draft that leaves a received note unchanged is the laptop's already).
 * A pending pairing and the keys still to revoke stay: they are other
 * devices than the revoked one.
 * @param {DeviceState} state
 * @returns {DeviceState}
 */
export function forgetAfterRevocation(state) {
  /** @type {Draft[]} */
  const unsent = state.outbox.map((entry) => entry.note);
  const draft = state.draft;
  if (draft) {
    const received = state.notes.find((note) => note.id !== undefined && note.id === draft.id);
    const changed =
      !received || received.title !== draft.title || received.body !== draft.body || received.label !== draft.label;
    if (changed && (draft.title || draft.body || draft.label)) unsent.push(draft);
  }
  const outbox = unsent.map((note, index) => ({
    operation_id: state.outbox[index]?.operation_id ?? `draft-${index}`,
    note: { space_id: note.space_id, title: note.title, body: note.body, label: note.label },
  }));
  return { ...emptyState(), name: state.name, revoked: true, outbox, pairing: state.pairing, retired: state.retired };
}

/**
 * @typedef {{ key: string, note: Note, pending: boolean, after?: string }} ShownNote
 *   `key`: the note's id, or "new:" and the operation id of a new note not yet
 *   on the laptop; `pending`: the text shown waits in the outbox.
 */

/**
 * The notes as the phone shows them: the laptop's, each with the text of its
 * last waiting edit, and the new notes not yet sent, first, each with the
 * text of its last edit. Entries in conflict or set aside show on their own
 * cards, not here.
 * @param {Note[]} notes
 * @param {OutboxEntry[]} outbox
 * @returns {ShownNote[]}
 */
export function shownNotes(notes, outbox) {
  /** @type {Map<string, OutboxEntry>} */
  const edits = new Map();
  /** @type {Map<string, OutboxEntry>} */
  const created = new Map();
  for (const entry of outbox) {
    if (entry.conflict || entry.refused) continue;
    if (entry.after !== undefined) created.set(entry.after, entry);
    else if (entry.note.id !== undefined) edits.set(entry.note.id, entry);
    else created.set(entry.operation_id, entry);
  }
  /** @type {ShownNote[]} */
  const fresh = [];
  for (const [operation, entry] of created) {
    if (outbox.some((other) => other.operation_id === operation && !other.conflict && !other.refused)) {
      fresh.unshift({ key: `new:${operation}`, note: entry.note, pending: true, after: operation });
    }
  }
  const received = notes.map((note) => {
    const edit = note.id === undefined ? undefined : edits.get(note.id);
    return edit
      ? { key: String(note.id), note: { ...note, ...edit.note, cut: false }, pending: true }
      : { key: String(note.id ?? ""), note, pending: false };
  });
  return [...fresh, ...received];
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

// ---------------------------------------------------------------------------
// The page.

/**
 * @param {string} tag
 * @param {Record<string, any>} [props]
 * @param {(Node | string | null | false)[]} children
 * @returns {HTMLElement}
 */
function h(tag, props = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (name.startsWith("on") && typeof value === "function") element.addEventListener(name.slice(2), value);
    else if (name in element && name !== "list") /** @type {any} */ (element)[name] = value;
    else element.setAttribute(name, String(value));
  }
  for (const child of children) if (child !== null && child !== false) element.append(child);
  return element;
}

/** What each refusal of a pairing means for the user, by the laptop's text. */
const PAIRING_FAILURES = /** @type {Record<string, string>} */ ({
  "Richiesta rifiutata o scaduta.":
    "Il laptop ha rifiutato la richiesta, oppure nessuno l'ha approvata entro 5 minuti.",
  "Invito scaduto o già usato. Genera un nuovo QR sul laptop.":
    "Ogni codice QR vale 5 minuti e per un solo telefono: questo è scaduto o è già stato usato.",
  "Richiesta non trovata. Associa di nuovo il dispositivo.":
    "Il laptop non ha più questa richiesta, per esempio perché la connessione Wi-Fi è stata riavviata.",
  [UNREACHABLE]: "Controlla che il telefono sia connesso alla stessa rete Wi-Fi del laptop.",
});
const START_AGAIN =
  "Tocca «Ricomincia», poi sul laptop apri Dispositivi, scegli «Abbina un telefono» e inquadra il nuovo codice QR con il telefono.";
const STILL_PAIRED = "Il telefono resta associato come prima: le note e le modifiche in attesa sono al sicuro.";
const CACHE_PARTIAL =
  "La memoria del telefono è piena: delle note sono salvati qui solo i titoli e le prime righe. Il testo completo resta sul laptop.";
const STORAGE_FULL = "La memoria del telefono è piena: le ultime modifiche non sono state salvate su questo telefono.";
const CUT_NOTE = "Testo completo sul laptop: si apre quando il laptop è raggiungibile.";
const CONNECTION_TEXT = { connected: CONNECTED, unreachable: UNREACHABLE, offline: OFFLINE };

/** @param {number} count */
function unsentCount(count) {
  return count === 1 ? "1 nota non inviata" : `${count} note non inviate`;
}

/** @param {string | undefined} when  an RFC 3339 time */
function noteDate(when) {
  const date = when ? new Date(when) : null;
  if (!date || Number.isNaN(date.getTime())) return "";
  return date.toLocaleString("it-IT", { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

/** @param {unknown} state  `history.state` */
function historyView(state) {
  return state && typeof state === "object" && "tesmoraView" in state ? /** @type {any} */ (state).tesmoraView : null;
}

/** The page's controller: one per page load. */
class App {
  /** @param {HTMLElement} root */
  constructor(root) {
    this.root = root;
    /** The stored text this tab last read or wrote. @type {string | null} */
    this.lastText = localStorage.getItem(STORAGE_KEY);
    /** The full text of the last state this tab wrote, cut or not. */
    this.lastFullText = "";
    this.state = parseState(this.lastText);
    /** The last write failed even without the note cache. */
    this.storageFull = false;
    /** The laptop's refusal or failure to show, if any. */
    this.message = "";
    this.verification = "";
    /** An invitation that waits for the user to send the request. @type {string | null} */
    this.invite = null;
    /** Why the pairing failed, when it did. @type {string | null} */
    this.failure = null;
    /** @type {Connection | null} */
    this.connection = null;
    /** Whether the browser trusts the laptop's certificate: null until the service worker tells. @type {boolean | null} */
    this.trusted = null;
    /** The fingerprint of the certificate the laptop offers, once read. @type {string | null} */
    this.fingerprint = null;
    /** The key of the shown note open for reading. @type {string | null} */
    this.reading = null;
    /** The question waiting for the user's answer: "restart" or "discard:<operation id>". @type {string | null} */
    this.confirming = null;
    /** The editor's texts when it opened, to tell whether Back must keep an edit. @type {string} */
    this.editorOrigin = "";
    this.syncing = false;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    this.pollTimer = undefined;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    this.draftTimer = undefined;
    /** What the regions show now, to leave them alone while nothing changed. */
    this.shown = { status: "", content: "" };
    this.editorRegion = h("div");
    this.statusRegion = h("div");
    this.contentRegion = h("div");
    root.replaceChildren(
      h("header", {}, h("img", { src: "/assets/tesmora-logo.png", alt: "" }), h("h1", {}, "Tesmora · Il mio laptop")),
      this.statusRegion,
      this.editorRegion,
      this.contentRegion,
    );
  }

  /**
   * A requester with `key` unless a request names its own.
   * @param {string} key
   * @returns {Requester}
   */
  requester(key) {
    return (endpoint, body, own) => deviceRequest(endpoint, { key: own ?? key, body });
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

  /** Another tab changed the state: show it. */
  takeStored() {
    const text = localStorage.getItem(STORAGE_KEY);
    if (text === this.lastText) return;
    const hadDraft = this.state.draft !== null;
    this.state = this.fromStored(text);
    this.lastText = text;
    if (hadDraft !== (this.state.draft !== null)) this.renderEditor();
    if (this.state.pairing && !this.pollTimer && !this.failure) void this.resumePairing();
    this.render();
  }

  async start() {
    window.addEventListener("hashchange", () => this.takeInvite());
    window.addEventListener("storage", (event) => {
      if (event.key === STORAGE_KEY || event.key === null) this.takeStored();
    });
    window.addEventListener("popstate", () => this.back());
    // Views pushed by an earlier page of this tab are gone with it.
    if (historyView(history.state)) history.replaceState(null, "");
    // A state written by a version that kept a pending pairing in the key.
    if (this.state.key && !this.state.approved && !this.state.revoked && !this.state.pairing) {
      const { key, request_id } = this.state;
      await this.update((s) => ({ ...s, key: "", request_id: "", pairing: { key, request_id } }));
    }
    if (this.state.revoked && (this.state.key || this.state.notes.length)) await this.update(forgetAfterRevocation);
    // A draft kept from before the reload is an open editor: Back closes it.
    if (this.state.draft) this.pushView("editor");
    if (!this.takeInvite()) {
      this.invite = keptInvite(sessionStorage.getItem(INVITE_KEY), Date.now());
      if (!this.invite && this.state.pairing) await this.resumePairing();
    }
    this.render();
    void this.readFingerprint();
    setInterval(() => void this.sync(), SYNC_INTERVAL_MS);
    window.addEventListener("online", () => void this.sync());
    window.addEventListener("offline", () => void this.sync());
    void this.sync();
  }

  async resumePairing() {
    const pairing = this.state.pairing;
    if (!pairing) return;
    this.verification = await verificationCode(pairing.key);
    this.schedulePoll(0);
  }

  async readFingerprint() {
    try {
      const response = await fetch("/certificate.pem", { cache: "no-store" });
      if (response.ok) this.fingerprint = await certificateFingerprint(await response.text());
    } catch {
      this.fingerprint = null;
    }
    this.render();
  }

  /** @param {boolean} trusted */
  setTrusted(trusted) {
    this.trusted = trusted;
    this.render();
  }

  /**
   * Takes the invitation of the address, if any, off the address bar and asks
   * the user to send the request; it stays in session storage until used or
   * lapsed, so a reload (after installing the certificate) keeps it. Answers
   * whether there was one.
   */
  takeInvite() {
    const invite = inviteFromHash(location.hash);
    if (!invite) return false;
    // The token must not stay in the address bar or the history.
    history.replaceState(null, "", location.pathname + location.search);
    try {
      sessionStorage.setItem(INVITE_KEY, JSON.stringify({ token: invite, until: Date.now() + INVITE_LIFETIME_MS }));
    } catch {
      // Only a reload loses it.
    }
    this.invite = invite;
    this.failure = null;
    this.message = "";
    this.render();
    return true;
  }

  dropInvite() {
    this.invite = null;
    sessionStorage.removeItem(INVITE_KEY);
  }

  async pair() {
    const invite = this.invite;
    if (!invite) return;
    this.dropInvite();
    clearTimeout(this.pollTimer);
    this.pollTimer = undefined;
    /** @type {Pairing} */
    const pairing = /** @type {Pairing} */ (beginPairing(this.state).pairing);
    await this.update((s) => ({ ...s, pairing }));
    this.verification = await verificationCode(pairing.key);
    this.failure = null;
    this.message = "Invio della richiesta al laptop…";
    this.render();
    const answer = await this.requester(pairing.key)("pair", pairBody(pairing, invite, this.state.name));
    this.message = "";
    if (!answer.ok) {
      await this.failPairing(pairing, answer.error);
      return;
    }
    if (typeof answer.data.verification === "string") this.verification = answer.data.verification;
    this.render();
    this.schedulePoll(POLL_INTERVAL_MS);
  }

  /**
   * The pairing `pairing` failed with `error`: it is dropped; a working
   * pairing and everything kept stay.
   * @param {Pairing} pairing
   * @param {string} error
   */
  async failPairing(pairing, error) {
    this.failure = error;
    await this.update((s) => (s.pairing?.request_id === pairing.request_id ? { ...s, pairing: null } : s));
    this.render();
  }

  /** Whether a pairing approved earlier works now. */
  paired() {
    return this.state.approved && !this.state.revoked && this.state.key !== "";
  }

  /**
   * Leaves a failed or pending pairing. Only when no pairing works and notes
   * wait to be sent does it ask first, naming how many will be lost.
   */
  startAgain() {
    if (this.paired()) {
      clearTimeout(this.pollTimer);
      this.pollTimer = undefined;
      this.failure = null;
      this.message = "";
      void this.update((s) => (s.pairing ? { ...s, pairing: null } : s)).then(() => this.render());
      return;
    }
    if (this.state.outbox.length && this.confirming !== "restart") {
      this.confirming = "restart";
      this.render();
      return;
    }
    this.forgetAll();
  }

  /** Forgets the pairing and everything kept, but the phone's name and keys still to revoke, and shows the welcome card. */
  forgetAll() {
    clearTimeout(this.pollTimer);
    this.pollTimer = undefined;
    this.confirming = null;
    this.dropInvite();
    this.failure = null;
    this.message = "";
    this.connection = null;
    this.reading = null;
    void this.update((s) => ({ ...emptyState(), name: s.name, retired: s.retired })).then(() => {
      this.renderEditor();
      this.render();
    });
  }

  /** @param {number} delay */
  schedulePoll(delay) {
    clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(async () => {
      const pairing = this.state.pairing;
      if (!pairing) {
        this.pollTimer = undefined;
        return;
      }
      const polled = await pollOnce(pairing, this.requester(pairing.key));
      // A new invitation or "start again" meanwhile ends this pairing.
      if (this.state.pairing?.request_id !== pairing.request_id || this.invite) return;
      if (polled.status === "approved") {
        this.pollTimer = undefined;
        await this.update((s) => adoptPairing(s, pairing, polled.spaces ?? []));
        this.message = "";
        this.failure = null;
        this.renderEditor();
        this.render();
        await this.sync();
        return;
      }
      if (polled.final) {
        this.pollTimer = undefined;
        this.message = "";
        await this.failPairing(pairing, polled.error ?? FAILED);
        return;
      }
      this.message = polled.error === UNREACHABLE ? "" : (polled.error ?? "");
      this.schedulePoll(POLL_INTERVAL_MS);
      this.render();
    }, delay);
  }

  async sync() {
    if (this.syncing || !this.state.approved || this.state.revoked) return;
    this.syncing = true;
    const run = async () => {
      // Another tab may have written since this one last looked.
      await this.update((s) => s);
      const start = this.state;
      if (!start.approved || start.revoked) return;
      const result = await syncCycle(start, this.requester(start.key));
      await this.update((current) => {
        const done = current.retired.filter((key) => !result.retiredDone.includes(key));
        // A new pairing meanwhile makes the rest of this cycle's outcome someone else's.
        if (current.key !== start.key) return done.length === current.retired.length ? current : { ...current, retired: done };
        const next = {
          ...current,
          spaces: result.state.spaces,
          notes: result.state.notes,
          revoked: result.state.revoked,
          outbox: mergeOutbox(start.outbox, current.outbox, result.state.outbox, result.saved),
          draft: rebaseDraft(current.draft, result.saved),
          retired: done,
        };
        return next.revoked ? forgetAfterRevocation(next) : next;
      });
      if (this.state.revoked) {
        this.reading = null;
        this.renderEditor();
      }
      // A new note open for reading is now the laptop's.
      for (const write of result.saved) if (this.reading === `new:${write.operation_id}`) this.reading = write.id;
      this.connection = connectionAfter(result.error, navigator.onLine);
      this.message = result.error === UNREACHABLE ? "" : (result.error ?? "");
    };
    try {
      if (navigator.locks) {
        await navigator.locks.request(SYNC_LOCK_NAME, { ifAvailable: true }, async (lock) => {
          if (lock) await run();
        });
      } else {
        await run();
      }
    } finally {
      this.syncing = false;
    }
    this.render();
  }

  // ----- Views that are history entries: Back closes them, not the app.

  /** @param {"note" | "editor"} view */
  pushView(view) {
    if (historyView(history.state) !== view) history.pushState({ tesmoraView: view }, "");
  }

  /** Leaves the history entry of `view` when it is the current one (its view was closed by a button). */
  /** @param {"note" | "editor"} view */
  popView(view) {
    if (historyView(history.state) === view) history.back();
  }

  back() {
    const view = historyView(history.state);
    const texts = this.editorTexts();
    if (texts && view !== "editor") {
      // Back keeps a changed edit, as the save button would.
      if (JSON.stringify(texts) !== this.editorOrigin) void this.saveDraft(false);
      else this.closeEditor(false);
      return;
    }
    if (this.reading !== null && view !== "note" && view !== "editor") this.closeNote(false);
  }

  /** @param {string} key */
  openNote(key) {
    this.reading = key;
    this.pushView("note");
    this.render();
  }

  /** @param {boolean} [leaveHistory] */
  closeNote(leaveHistory = true) {
    const key = this.reading;
    this.reading = null;
    this.render();
    if (leaveHistory) this.popView("note");
    // Back to the note's place in the list.
    if (key !== null) this.contentRegion.querySelector(`[data-key="${CSS.escape(key)}"]`)?.scrollIntoView({ block: "nearest" });
  }

  /** @param {Draft} draft */
  openEditor(draft) {
    void this.update((s) => ({ ...s, draft })).then(() => {
      this.pushView("editor");
      this.renderEditor();
      const section = this.editorRegion.querySelector("section");
      const field = /** @type {HTMLElement | null} */ (
        this.editorRegion.querySelector(draft.id === undefined && draft.after === undefined ? "input[name=title]" : "textarea")
      );
      section?.scrollIntoView({ block: "start" });
      field?.focus({ preventScroll: true });
    });
  }

  /** @param {boolean} [leaveHistory] */
  closeEditor(leaveHistory = true) {
    clearTimeout(this.draftTimer);
    this.editorRegion.replaceChildren();
    void this.update((s) => (s.draft ? { ...s, draft: null } : s)).then(() => this.renderEditor());
    if (leaveHistory) this.popView("editor");
  }

  /** The editor's texts as typed, or null when it is closed. */
  editorTexts() {
    const value = (/** @type {string} */ name) =>
      /** @type {HTMLInputElement | null} */ (this.editorRegion.querySelector(`[name=${name}]`))?.value;
    const title = value("title");
    if (title === undefined) return null;
    return { space_id: value("space") ?? "", title, body: value("body") ?? "", label: value("label") ?? "" };
  }

  /** Keeps the typed texts in the draft, a moment after the last key. */
  keepDraft() {
    clearTimeout(this.draftTimer);
    this.draftTimer = setTimeout(() => {
      const texts = this.editorTexts();
      if (texts) void this.update((s) => (s.draft ? { ...s, draft: { ...s.draft, ...texts } } : s));
    }, 300);
  }

  /**
   * Puts the editor's draft in the outbox and closes the editor. Answers
   * false, with the problem shown, when the draft breaks a limit.
   * @param {boolean} [leaveHistory]
   */
  async saveDraft(leaveHistory = true) {
    clearTimeout(this.draftTimer);
    const texts = this.editorTexts();
    const draft = this.state.draft;
    if (!texts || !draft) return false;
    const edited = { ...draft, ...texts };
    const problem = draftProblem(edited);
    if (problem) {
      const shown = this.editorRegion.querySelector(".editor .error");
      if (shown) shown.textContent = problem;
      if (!leaveHistory) this.pushView("editor");
      return false;
    }
    const operation = randomHex();
    await this.update((s) => ({
      ...s,
      // The ids and revision as they are now: a sync cycle may have moved them.
      outbox: [...s.outbox, outboxEntry({ ...(s.draft ?? draft), ...texts }, s.notes, operation)],
      draft: null,
    }));
    this.editorRegion.replaceChildren();
    if (leaveHistory) this.popView("editor");
    this.renderEditor();
    this.render();
    void this.sync();
    return true;
  }

  renderEditor() {
    const draft = this.state.draft;
    if (!draft || this.state.revoked) {
      this.editorRegion.replaceChildren();
      return;
    }
    const problem = h("p", { className: "error" });
    const keep = () => this.keepDraft();
    const fixed = draft.id !== undefined || draft.after !== undefined;
    const space = /** @type {HTMLSelectElement} */ (h(
      "select",
      { id: "note-space", name: "space", disabled: fixed, onchange: keep },
      ...this.state.spaces.map((s) => h("option", { value: s.id, selected: s.id === draft.space_id }, s.name)),
    ));
    if (fixed && !this.state.spaces.some((s) => s.id === draft.space_id)) {
      space.append(h("option", { value: draft.space_id, selected: true }, draft.space_id));
    }
    this.editorRegion.replaceChildren(
      h(
        "section",
        { className: "editor" },
        h("h2", {}, fixed ? "Modifica nota" : "Nuova nota"),
        h("label", { htmlFor: "note-space" }, "Spazio"),
        space,
        h("label", { htmlFor: "note-title" }, "Titolo"),
        h("input", { id: "note-title", name: "title", value: draft.title, oninput: keep }),
        h("label", { htmlFor: "note-body" }, "Testo"),
        h("textarea", { id: "note-body", name: "body", value: draft.body, oninput: keep }),
        h("label", { htmlFor: "note-label" }, "Etichetta"),
        h("input", { id: "note-label", name: "label", value: draft.label, oninput: keep }),
        problem,
        h(
          "div",
          { className: "actions" },
          h("button", { className: "save", onclick: () => void this.saveDraft() }, "Salva"),
          h("button", { className: "secondary", onclick: () => this.closeEditor() }, "Annulla"),
        ),
      ),
    );
    this.editorOrigin = JSON.stringify(this.editorTexts());
  }

  /** The phone's name, asked before the pairing request goes out. */
  nameField() {
    const input = /** @type {HTMLInputElement} */ (h("input", {
      id: "device-name",
      name: "device-name",
      value: this.state.name,
      placeholder: DEFAULT_NAME,
      maxLength: MAX_NAME,
      autocomplete: "off",
      oninput: () => {
        const name = input.value;
        void this.update((s) => ({ ...s, name }));
      },
    }));
    return [h("label", { htmlFor: "device-name" }, "Nome di questo telefono, come lo vedrai sul laptop"), input];
  }

  fingerprintLine() {
    return this.fingerprint ? h("p", { className: "fingerprint" }, "Impronta del certificato del laptop: ", h("code", {}, this.fingerprint)) : null;
  }

  /** Whether the browser trusts the laptop's certificate, and what to do when it does not. */
  certificateSection() {
    if (this.trusted === null) return null;
    if (this.trusted) {
      return h(
        "section",
        { className: "certificate trusted" },
        h("p", {}, "Il certificato del laptop è attendibile su questo telefono: l'app si apre anche senza rete."),
      );
    }
    return h(
      "section",
      { className: "certificate untrusted" },
      h("h2", {}, "Certificato del laptop non attendibile"),
      h(
        "p",
        {},
        "Il telefono non riconosce ancora il certificato del laptop: per questo il browser mostra un avviso e l'app non si apre senza rete. Installa il certificato del laptop, poi riapri questa pagina.",
      ),
      this.fingerprintLine(),
      this.fingerprint ? h("p", {}, "Dopo l'installazione confronta l'impronta con quella che il laptop mostra sotto il codice QR.") : null,
      h("a", { className: "button", href: "/certificate.pem", download: "tesmora-laptop.pem" }, "Scarica il certificato"),
      h("h3", {}, "Android"),
      h(
        "p",
        {},
        "Apri Impostazioni › Sicurezza › Crittografia e credenziali › Installa un certificato › Certificato CA e scegli il file tesmora-laptop.pem appena scaricato. I nomi delle voci cambiano un po' da un telefono all'altro: cerca «certificato» nelle Impostazioni.",
      ),
      h("h3", {}, "iPhone"),
      h(
        "p",
        {},
        "Scarica il certificato con Safari e consenti il download. Poi apri Impostazioni › Generali › VPN e gestione dispositivi e installa il profilo. Infine apri Impostazioni › Generali › Info › Impostazioni attendibilità certificati e attiva il certificato del laptop.",
      ),
    );
  }

  /** The question before notes that never reached the laptop are deleted. */
  restartQuestion() {
    return h(
      "div",
      { className: "confirmation", role: "alertdialog" },
      h(
        "p",
        { className: "error" },
        `Ricominciando, ${this.state.outbox.length === 1 ? "1 nota non inviata sarà cancellata" : `${this.state.outbox.length} note non inviate saranno cancellate`} da questo telefono e non arriveranno mai al laptop.`,
      ),
      h(
        "div",
        { className: "actions" },
        h("button", { className: "danger confirm-restart", onclick: () => this.forgetAll() }, "Cancella e ricomincia"),
        this.cancelConfirmButton(),
      ),
    );
  }

  /** The card of the pairing step the phone is at, or null once paired. */
  pairingSection() {
    const state = this.state;
    const unsent = state.outbox.length
      ? h("p", { className: "unsent-count" }, `${unsentCount(state.outbox.length)} su questo telefono, qui sotto.`)
      : null;
    if (this.invite) {
      return h(
        "section",
        { className: "confirm" },
        h("h2", {}, "Associa questo telefono"),
        h("p", {}, "Il laptop ti ha invitato ad associare questo telefono. Scegli come chiamarlo, poi invia la richiesta."),
        this.paired() ? h("p", {}, STILL_PAIRED) : null,
        unsent,
        ...this.nameField(),
        h(
          "div",
          { className: "actions" },
          h("button", { className: "send-pair", onclick: () => void this.pair() }, "Invia la richiesta"),
          h(
            "button",
            {
              className: "secondary cancel-pair",
              onclick: () => {
                this.dropInvite();
                this.render();
              },
            },
            "Annulla",
          ),
        ),
      );
    }
    if (this.failure !== null) {
      return h(
        "section",
        { className: "failed" },
        h("h2", {}, "Associazione non riuscita"),
        h("p", { className: "error failure" }, this.failure),
        PAIRING_FAILURES[this.failure] ? h("p", {}, PAIRING_FAILURES[this.failure]) : null,
        this.paired() ? h("p", {}, STILL_PAIRED) : null,
        unsent,
        h("p", {}, START_AGAIN),
        this.confirming === "restart" ? this.restartQuestion() : h("button", { className: "restart", onclick: () => this.startAgain() }, "Ricomincia"),
      );
    }
    if (state.pairing) {
      return h(
        "section",
        { className: "pairing" },
        h("h2", {}, "Codice di verifica"),
        h("p", { className: "code verification" }, this.verification),
        h("p", {}, "Controlla che il laptop mostri lo stesso codice, poi sul laptop scegli gli spazi e tocca «Autorizza»."),
        this.fingerprintLine(),
        this.paired() ? h("p", {}, STILL_PAIRED) : null,
        unsent,
        this.confirming === "restart"
          ? this.restartQuestion()
          : h("button", { className: "secondary restart", onclick: () => this.startAgain() }, "Ricomincia"),
      );
    }
    if (state.revoked) {
      return h(
        "section",
        { className: "revoked" },
        h("h2", {}, "Dispositivo revocato"),
        h(
          "p",
          {},
          "Il laptop ha revocato questo telefono. Le note, le modifiche già arrivate al laptop e la chiave del dispositivo sono state cancellate da questo telefono.",
        ),
        h(
          "p",
          {},
          state.outbox.length
            ? "Restano solo le note mai arrivate al laptop, qui sotto: copiale prima di associare di nuovo il telefono, perché a quel punto saranno cancellate."
            : "Non c'erano note in attesa di invio.",
        ),
        this.confirming === "restart" ? this.restartQuestion() : h("button", { className: "restart", onclick: () => this.startAgain() }, "Associa di nuovo"),
      );
    }
    if (state.approved) return null;
    return h(
      "section",
      { className: "welcome" },
      h("h2", {}, "Associa questo telefono"),
      h("p", {}, "Sul laptop apri Dispositivi, scegli «Abbina un telefono» e inquadra il codice QR con la fotocamera del telefono."),
      ...this.nameField(),
    );
  }

  render() {
    const state = this.state;
    const statusKey = JSON.stringify([
      this.invite !== null,
      this.failure,
      state.pairing?.request_id ?? null,
      this.verification,
      state.revoked,
      state.approved,
      state.outbox.length,
      this.confirming === "restart",
      this.connection,
      this.message,
      this.trusted,
      this.fingerprint,
      state.cache_partial,
      this.storageFull,
    ]);
    if (statusKey !== this.shown.status) {
      this.shown.status = statusKey;
      this.statusRegion.replaceChildren(...this.statusChildren());
    }
    const contentKey = JSON.stringify([state.revoked, state.approved, state.spaces, state.notes, state.outbox, this.reading, this.confirming]);
    if (contentKey !== this.shown.content) {
      this.shown.content = contentKey;
      this.contentRegion.replaceChildren(...this.contentChildren());
    }
  }

  statusChildren() {
    const state = this.state;
    const pairing = this.pairingSection();
    const status = [];
    if (this.paired() && this.connection) {
      status.push(h("p", { className: `status connection ${this.connection}` }, CONNECTION_TEXT[this.connection]));
    }
    // The revocation card says what the laptop's refusal would.
    if (this.message && !state.revoked) status.push(h("p", { className: "error message" }, this.message));
    if (this.storageFull) status.push(h("p", { className: "notice storage-full" }, STORAGE_FULL));
    else if (state.cache_partial && this.paired()) status.push(h("p", { className: "notice cache-partial" }, CACHE_PARTIAL));
    if (pairing) status.push(pairing);
    if (pairing && !state.revoked) {
      const certificate = this.certificateSection();
      if (certificate) status.push(certificate);
    }
    return status;
  }

  contentChildren() {
    const state = this.state;
    if (state.revoked) return state.outbox.length ? [this.unsentSection()] : [];
    const outbox = state.outbox.length ? [this.outboxSection()] : [];
    if (!this.paired()) return outbox;
    const notes = h("section", { className: "notes" }, h("h2", {}, "Note"));
    if (state.spaces.length) {
      notes.append(
        h(
          "button",
          {
            className: "new-note",
            onclick: () => this.openEditor({ space_id: state.spaces[0]?.id ?? "", title: "", body: "", label: "" }),
          },
          "Nuova nota",
        ),
      );
    }
    const shown = shownNotes(state.notes, state.outbox);
    for (const space of state.spaces) {
      const mine = shown.filter((item) => item.note.space_id === space.id);
      notes.append(h("h2", {}, space.name), h("ul", {}, ...mine.map((item) => this.noteItem(item))));
    }
    return [...outbox, notes];
  }

  /** @param {ShownNote} item */
  noteItem(item) {
    const { note } = item;
    const open = this.reading === item.key;
    const meta = [item.pending ? "In attesa di invio" : noteDate(note.updated_at), note.label, note.archived ? "archiviata" : ""]
      .filter(Boolean)
      .join(" · ");
    /** @type {Draft} */
    const draft =
      note.id !== undefined
        ? { id: note.id, revision: note.revision, space_id: note.space_id, title: note.title, body: note.body, label: note.label }
        : { after: item.after, space_id: note.space_id, title: note.title, body: note.body, label: note.label };
    return h(
      "li",
      { className: `note${open ? " open" : ""}${item.pending ? " pending" : ""}`, "data-id": note.id ?? "", "data-key": item.key },
      h(
        "button",
        {
          className: "note-open",
          "aria-expanded": String(open),
          onclick: () => (open ? this.closeNote() : this.openNote(item.key)),
        },
        h("span", { className: "note-title" }, note.title || "Nota"),
        open ? null : h("span", { className: "note-preview" }, firstLines(note.body)),
        h("span", { className: "note-meta" }, meta),
      ),
      open ? h("div", { className: "note-body" }, note.body) : null,
      open && note.cut ? h("p", { className: "note-meta cut" }, CUT_NOTE) : null,
      open
        ? h(
            "div",
            { className: "actions" },
            h("button", { className: "edit", disabled: note.cut === true, onclick: () => this.openEditor(draft) }, "Modifica"),
            h("button", { className: "secondary close", onclick: () => this.closeNote() }, "Chiudi"),
          )
        : null,
    );
  }

  /**
   * Removes `entry` from the outbox, with the edits that wait on it.
   * @param {OutboxEntry} entry
   */
  dropEntry(entry) {
    this.confirming = null;
    return this.update((s) => ({
      ...s,
      outbox: s.outbox.filter((other) => other.operation_id !== entry.operation_id && other.after !== entry.operation_id),
    }));
  }

  /**
   * Resends `entry` as a new note; the edits that waited on it wait on the copy.
   * @param {OutboxEntry} entry
   */
  keepAsCopy(entry) {
    const copy = resendAsCopy(entry, randomHex(), this.state.spaces);
    void this.update((s) => ({
      ...s,
      outbox: s.outbox.map((other) =>
        other.operation_id === entry.operation_id ? copy : other.after === entry.operation_id ? { ...other, after: copy.operation_id } : other,
      ),
    })).then(() => {
      this.render();
      void this.sync();
    });
  }

  /** @param {OutboxEntry} entry */
  discardButton(entry) {
    if (this.confirming !== `discard:${entry.operation_id}`) {
      return h(
        "button",
        {
          className: "secondary discard",
          onclick: () => {
            this.confirming = `discard:${entry.operation_id}`;
            this.render();
          },
        },
        "Scarta la mia",
      );
    }
    return h(
      "div",
      { className: "confirmation", role: "alertdialog" },
      h("p", { className: "error" }, "Il tuo testo sarà cancellato da questo telefono e non arriverà al laptop."),
      h(
        "div",
        { className: "actions" },
        h("button", { className: "danger confirm-discard", onclick: () => void this.dropEntry(entry).then(() => this.render()) }, "Scarta"),
        this.cancelConfirmButton(),
      ),
    );
  }

  /** @param {string} text */
  /** "Annulla" of a confirmation: closes it and changes nothing. */
  cancelConfirmButton() {
    return h(
      "button",
      {
        className: "secondary",
        onclick: () => {
          this.confirming = null;
          this.render();
        },
      },
      "Annulla",
    );
  }

  /**
   * A button that copies `text`, with the line that says how it went.
   * @param {string} text
   */
  copyButton(text, label = "Copia il testo", className = "secondary copy-text") {
    const done = h("span", { className: "note-meta", role: "status" });
    return [
      h(
        "button",
        {
          className,
          onclick: async () => {
            try {
              await navigator.clipboard.writeText(text);
              done.textContent = "Copiata.";
            } catch {
              done.textContent = "Copia non riuscita: seleziona il testo e copialo.";
            }
          },
        },
        label,
      ),
      done,
    ];
  }

  /** @param {OutboxEntry} entry */
  conflictItem(entry) {
    const theirs = this.state.notes.find((note) => note.id !== undefined && note.id === entry.note.id);
    /** @param {string} className @param {string} heading @param {Note | undefined} note */
    const version = (className, heading, note) =>
      h(
        "div",
        { className: `version ${className}` },
        h("h3", {}, heading),
        note
          ? h("div", {}, h("div", { className: "note-title" }, note.title || "Nota"), h("div", { className: "version-body" }, note.body))
          : h("p", { className: "note-meta" }, "Non più presente sul laptop."),
      );
    return h(
      "li",
      { className: "outbox-entry conflicted" },
      h("p", { className: "error conflict" }, entry.conflict ?? ""),
      h("div", { className: "versions" }, version("mine", "La tua versione", entry.note), version("theirs", "Sul laptop", theirs)),
      h(
        "div",
        { className: "actions" },
        h("button", { className: "copy", onclick: () => this.keepAsCopy(entry) }, "Tieni la mia come copia"),
        theirs
          ? h(
              "button",
              {
                className: "secondary take",
                onclick: () => {
                  void this.dropEntry(entry).then(() => {
                    this.reading = theirs.id ?? null;
                    this.render();
                    this.contentRegion.querySelector(".note.open")?.scrollIntoView({ block: "start" });
                  });
                },
              },
              "Usa quella del laptop",
            )
          : null,
        ...this.copyButton([entry.note.title, entry.note.body].filter(Boolean).join("\n\n")),
        this.discardButton(entry),
      ),
    );
  }

  /** An entry the laptop refused for good: its message, its text and what the user can do with it. @param {OutboxEntry} entry */
  refusedItem(entry) {
    return h(
      "li",
      { className: "outbox-entry refused" },
      h("p", { className: "error refusal" }, entry.refused ?? ""),
      h("div", { className: "version mine" }, h("div", { className: "note-title" }, entry.note.title || "Nota"), h("div", { className: "version-body" }, entry.note.body)),
      h(
        "div",
        { className: "actions" },
        this.state.spaces.length ? h("button", { className: "copy", onclick: () => this.keepAsCopy(entry) }, "Tieni la mia come copia") : null,
        ...this.copyButton([entry.note.title, entry.note.body].filter(Boolean).join("\n\n")),
        this.discardButton(entry),
      ),
    );
  }

  outboxSection() {
    return h(
      "section",
      { className: "outbox" },
      h("h2", {}, "Da inviare al laptop"),
      h(
        "ul",
        {},
        ...this.state.outbox.map((entry) =>
          entry.conflict
            ? this.conflictItem(entry)
            : entry.refused
              ? this.refusedItem(entry)
              : h(
                  "li",
                  { className: "outbox-entry" },
                  h("div", { className: "note-title" }, entry.note.title || "Nota"),
                  h("div", { className: "note-meta" }, "In attesa"),
                ),
        ),
      ),
    );
  }

  /** The notes a revoked phone kept, to copy out. */
  unsentSection() {
    return h(
      "section",
      { className: "unsent" },
      h("h2", {}, "Note non inviate"),
      h(
        "ul",
        {},
        ...this.state.outbox.map((entry) => {
          const text = [entry.note.title, entry.note.body].filter(Boolean).join("\n\n");
          return h(
            "li",
            { className: "unsent-entry" },
            h("div", { className: "note-title" }, entry.note.title || "Nota"),
            h("textarea", { readOnly: true, value: text, "aria-label": "Testo della nota" }),
            ...this.copyButton(text, "Copia", "copy-text"),
          );
        }),
      ),
    );
  }
}

if (typeof document !== "undefined") {
  const root = document.getElementById("root");
  if (root) {
    const app = new App(root);
    app.renderEditor();
    void app.start();
    // A browser that does not trust the laptop's certificate refuses the
    // service worker (and has none outside a secure context).
    if ("serviceWorker" in navigator) {
      navigator.serviceWorker.register("/sw.js").then(
        () => app.setTrusted(true),
        () => app.setTrusted(false),
      );
    } else {
      app.setTrusted(false);
    }
  }
}
