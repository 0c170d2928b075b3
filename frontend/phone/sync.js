// The sync cycle: the outbox of the phone's writes, sent in turn, the
// laptop's conflicts and refusals, and the snapshot of the approved spaces.

import { UNREACHABLE } from "./laptop.js";
import { forgetAfterRevocation } from "./pairing.js";

/**
 * @typedef {import("./storage.js").DeviceState} DeviceState
 * @typedef {import("./storage.js").Draft} Draft
 * @typedef {import("./storage.js").Note} Note
 * @typedef {import("./storage.js").OutboxEntry} OutboxEntry
 * @typedef {import("./laptop.js").Answer} Answer
 * @typedef {import("./laptop.js").Requester} Requester
 * @typedef {"connected" | "unreachable" | "offline"} Connection
 * @typedef {{ operation_id: string, id: string, from: number | undefined, to: number }} Saved
 *   A write the laptop accepted: note `id` went from revision `from` to `to`.
 * @typedef {{ state: DeviceState, error?: string, saved: Saved[], retiredDone: string[], snapshot: boolean }} CycleResult
 */

/** The Web Lock a tab holds through a sync cycle, so tabs never run two at once. */
export const SYNC_LOCK_NAME = "tesmora.device.sync";
/** The store's limits, in characters. */
export const LIMITS = { title: 300, body: 100_000, label: 80 };
export const SYNC_INTERVAL_MS = 5_000;
export const COPY_SUFFIX = " · copia dal dispositivo";
export const OFFLINE = "Senza connessione";
export const CONNECTED = "Connesso al laptop";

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
 * app revoked; other failures keep everything); when no write was saved and
 * the phone holds the last snapshot whole, it names that snapshot's tag and
 * a 304 keeps everything as it is. Does nothing unless approved
 * and not revoked. The outbox is never dropped.
 * @param {DeviceState} start
 * @param {Requester} request
 * @returns {Promise<CycleResult>}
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
  // The laptop need not send again the snapshot the phone holds whole.
  const holds = saved.length === 0 && !state.notes.some((note) => note.cut) ? state.snapshot_tag : "";
  const snapshot = await request("sync", undefined, undefined, holds || undefined);
  if (snapshot.ok && snapshot.status === 304) return { state, saved, retiredDone, snapshot: true };
  if (snapshot.ok) {
    const spaces = Array.isArray(snapshot.data?.spaces) ? snapshot.data.spaces : state.spaces;
    const notes = Array.isArray(snapshot.data?.notes) ? snapshot.data.notes : state.notes;
    const whole = spaces === snapshot.data?.spaces && notes === snapshot.data?.notes;
    return { state: { ...state, spaces, notes, snapshot_tag: whole ? (snapshot.tag ?? "") : "" }, saved, retiredDone, snapshot: true };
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
 * The state after a sync cycle that began with `start` and ended with
 * `result`, while the shared state went on to `current`: the retired keys
 * the cycle revoked are gone; unless a new pairing came meanwhile, the
 * cycle's spaces, notes and revocation replace the current ones, its outbox
 * is merged with the entries added meanwhile (mergeOutbox) and the drafts
 * are moved onto its writes. A revoked phone keeps what forgetAfterRevocation
 * keeps.
 * @param {DeviceState} start
 * @param {DeviceState} current
 * @param {CycleResult} result
 * @returns {DeviceState}
 */
export function settleCycle(start, current, result) {
  const done = current.retired.filter((key) => !result.retiredDone.includes(key));
  // A new pairing meanwhile makes the rest of this cycle's outcome someone else's.
  if (current.key !== start.key) return done.length === current.retired.length ? current : { ...current, retired: done };
  const next = {
    ...current,
    spaces: result.state.spaces,
    notes: result.state.notes,
    snapshot_tag: result.state.snapshot_tag,
    revoked: result.state.revoked,
    outbox: mergeOutbox(start.outbox, current.outbox, result.state.outbox, result.saved),
    drafts: current.drafts.map((draft) => /** @type {Draft} */ (rebaseDraft(draft, result.saved))),
    retired: done,
  };
  return next.revoked ? forgetAfterRevocation(next) : next;
}

/**
 * One sync cycle of this tab on the shared state, unless another tab of the
 * app runs one now (the sync lock): reads the entry again (another tab may
 * have written since), runs the cycle with the working key and settles its
 * outcome onto whatever the state became meanwhile. Answers the cycle's
 * result, or null when no cycle ran (another tab's, or not paired).
 * @param {import("./storage.js").SharedState} store
 * @param {(key: string) => Requester} requesterFor
 * @returns {Promise<CycleResult | null>}
 */
export async function syncShared(store, requesterFor) {
  const run = async () => {
    await store.update((s) => s);
    const start = store.state;
    if (!start.approved || start.revoked) return null;
    const result = await syncCycle(start, requesterFor(start.key));
    await store.update((current) => settleCycle(start, current, result));
    return result;
  };
  if (!navigator.locks) return run();
  return navigator.locks.request(SYNC_LOCK_NAME, { ifAvailable: true }, async (lock) => (lock ? run() : null));
}
