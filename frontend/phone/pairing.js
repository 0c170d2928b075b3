// Pairing the phone with the laptop: the invitation, the device key and its
// verification code, the request and its polls, and what a revoked phone
// keeps.

import { randomHex } from "./laptop.js";
import { emptyState } from "./storage.js";

/**
 * @typedef {import("./storage.js").DeviceState} DeviceState
 * @typedef {import("./storage.js").Draft} Draft
 * @typedef {import("./storage.js").Pairing} Pairing
 * @typedef {import("./laptop.js").Requester} Requester
 */

/** Session-storage entry keeping an invitation across a reload until it is used or lapses. */
export const INVITE_KEY = "tesmora.device.invite";
export const DEFAULT_NAME = "Il mio telefono";
export const MAX_NAME = 80;
export const POLL_INTERVAL_MS = 2_000;
/** How long an invitation of the laptop stays valid. */
export const INVITE_LIFETIME_MS = 300_000;
/** Why an entry written before a revocation waits for the user after a new pairing. */
export const FROM_REVOKED = "Scritta prima della revoca di questo telefono: non è stata inviata.";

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
    snapshot_tag: "",
    spaces: spaces.map((id) => state.spaces.find((s) => s.id === id) ?? { id, name: id }),
    retired: [...state.retired.filter((key) => key !== pairing.key), ...previous],
    outbox,
  };
}

/**
 * What a revoked phone keeps: no key, request, spaces or notes; of the outbox
 * and the open drafts only what the laptop never received, as texts to copy
 * out (a draft that leaves a received note unchanged is the laptop's already).
 * A pending pairing and the keys still to revoke stay: they are other
 * devices than the revoked one.
 * @param {DeviceState} state
 * @returns {DeviceState}
 */
export function forgetAfterRevocation(state) {
  /** @type {Draft[]} */
  const unsent = state.outbox.map((entry) => entry.note);
  for (const draft of state.drafts) {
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
