// The phone web app: pairs the phone with the laptop's device interface, then
// reads and writes the notes of the spaces the laptop approved. Plain ES
// module without a framework or inline script (the laptop's content-security
// policy allows scripts of its own origin only).
//
// The first half holds the protocol logic, exported for the tests; the
// second half draws the page and runs when the module is loaded by it.

/** Local-storage entry holding everything the app keeps. */
export const STORAGE_KEY = "tesmora.device.v1";
export const DEFAULT_NAME = "Il mio telefono";
export const MAX_NAME = 80;
/** The store's limits, in characters. */
export const LIMITS = { title: 300, body: 100_000, label: 80 };
export const REQUEST_TIMEOUT_MS = 15_000;
export const POLL_INTERVAL_MS = 2_000;
export const SYNC_INTERVAL_MS = 5_000;
export const FAILED = "Operazione non riuscita.";
export const UNREACHABLE = "Laptop non raggiungibile.";
export const COPY_SUFFIX = " · copia dal dispositivo";
export const OFFLINE = "Senza connessione";
export const CONNECTED = "Connesso al laptop";

/**
 * @typedef {{ id?: string, revision?: number, space_id: string, title: string, body: string, label: string,
 *   archived?: boolean, updated_at?: string }} Note
 * @typedef {{ operation_id: string, note: Note, conflict?: string }} OutboxEntry
 * @typedef {{ id?: string, revision?: number, space_id: string, title: string, body: string, label: string }} Draft
 * @typedef {{ key: string, request_id: string, approved: boolean, revoked: boolean, name: string,
 *   spaces: { id: string, name: string }[], notes: Note[], outbox: OutboxEntry[], draft: Draft | null }} DeviceState
 * @typedef {"connected" | "unreachable" | "offline"} Connection
 * @typedef {{ ok: true, status: number, data: any } | { ok: false, status: number, error: string, code?: string }} Answer
 * @typedef {(endpoint: string, body?: unknown) => Promise<Answer>} Requester
 */

/** @returns {DeviceState} */
export function emptyState() {
  return { key: "", request_id: "", approved: false, revoked: false, name: "", spaces: [], notes: [], outbox: [], draft: null };
}

/**
 * The stored state, or an empty one when nothing (or nothing readable) is
 * stored. Members of the wrong kind fall back to their empty values.
 * @param {Pick<Storage, "getItem">} storage
 * @returns {DeviceState}
 */
export function loadState(storage) {
  const state = emptyState();
  let stored;
  try {
    stored = JSON.parse(storage.getItem(STORAGE_KEY) ?? "null");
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
  return state;
}

/**
 * @param {Pick<Storage, "setItem">} storage
 * @param {DeviceState} state
 */
export function saveState(storage, state) {
  storage.setItem(STORAGE_KEY, JSON.stringify(state));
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

/**
 * The verification code of a device key: the first six lowercase hexadecimal
 * digits of the SHA-256 of the key's text, as the laptop shows it.
 * @param {string} key
 */
export async function verificationCode(key) {
  const digest = await globalThis.crypto.subtle.digest("SHA-256", new TextEncoder().encode(key));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0"))
    .join("")
    .slice(0, 6);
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
 * kept in `state` (the caller saves it before the request goes out).
 * @param {DeviceState} state
 * @param {() => string} [makeHex]
 * @returns {DeviceState}
 */
export function beginPairing(state, makeHex = () => randomHex()) {
  return { ...state, key: makeHex(), request_id: makeHex(), approved: false, revoked: false, spaces: [], notes: [] };
}

/**
 * The pairing request's body. No device kind: the laptop takes "phone".
 * @param {DeviceState} state
 * @param {string} invite
 * @param {string} [name]
 */
export function pairBody(state, invite, name) {
  return { device_key: state.key, invite, name: deviceName(name), request_id: state.request_id };
}

/**
 * One poll of a pending pairing: the state once approved, the same state
 * while pending, and the refusal otherwise.
 * @param {DeviceState} state
 * @param {Requester} request
 * @returns {Promise<{ state: DeviceState, status: "approved" | "pending" | "failed", error?: string, final?: boolean }>}
 */
export async function pollOnce(state, request) {
  const answer = await request("poll", { request_id: state.request_id });
  if (!answer.ok) {
    // A laptop that answered with a refusal will not change its mind; one
    // that was not reached or was busy may answer at the next poll.
    const final = answer.status >= 400 && answer.status < 500 && answer.status !== 429;
    return { state, status: "failed", error: answer.error, final };
  }
  if (answer.data && answer.data.status === "approved") {
    const device = answer.data.device ?? {};
    const ids = Array.isArray(device.spaces) ? device.spaces : [];
    const spaces = ids.map((/** @type {string} */ id) => state.spaces.find((s) => s.id === id) ?? { id, name: id });
    return { state: { ...state, approved: true, revoked: false, spaces }, status: "approved" };
  }
  return { state, status: "pending" };
}

/**
 * `note` first in `notes`, replacing the one with the same id.
 * @param {Note[]} notes
 * @param {Note} note
 */
export function putFirst(notes, note) {
  return [note, ...notes.filter((other) => other.id !== note.id)];
}

/**
 * One sync cycle: each outbox entry without a conflict is sent in turn; a
 * success removes it and puts the saved note first, a 409 keeps it with the
 * laptop's message as its conflict, a 401 marks the app revoked, any other
 * failure ends the cycle. Then the snapshot replaces the spaces and notes
 * (a 401 marks the app revoked; other failures keep everything). Does
 * nothing unless approved and not revoked. The outbox is never dropped.
 * @param {DeviceState} start
 * @param {Requester} request
 * @returns {Promise<{ state: DeviceState, error?: string }>}
 */
export async function syncCycle(start, request) {
  let state = start;
  if (!state.approved || state.revoked) return { state };
  for (const entry of start.outbox) {
    if (entry.conflict) continue;
    const answer = await request("sync", { note: entry.note, operation_id: entry.operation_id });
    if (answer.ok) {
      state = {
        ...state,
        outbox: state.outbox.filter((other) => other.operation_id !== entry.operation_id),
        notes: putFirst(state.notes, answer.data.note),
      };
    } else if (answer.status === 409) {
      state = {
        ...state,
        outbox: state.outbox.map((other) =>
          other.operation_id === entry.operation_id ? { ...other, conflict: answer.error } : other,
        ),
      };
    } else if (answer.status === 401) {
      return { state: { ...state, revoked: true }, error: answer.error };
    } else {
      return { state, error: answer.error };
    }
  }
  const snapshot = await request("sync");
  if (snapshot.ok) {
    const spaces = Array.isArray(snapshot.data.spaces) ? snapshot.data.spaces : state.spaces;
    const notes = Array.isArray(snapshot.data.notes) ? snapshot.data.notes : state.notes;
    return { state: { ...state, spaces, notes } };
  }
  if (snapshot.status === 401) return { state: { ...state, revoked: true }, error: snapshot.error };
  return { state, error: snapshot.error };
}

/**
 * The outbox after a sync cycle that began with `start`, while the page went
 * on to `current`: the cycle's outcome for the entries it saw, less those the
 * page replaced meanwhile, then the entries the page added meanwhile.
 * @param {OutboxEntry[]} start
 * @param {OutboxEntry[]} current
 * @param {OutboxEntry[]} result
 */
export function mergeOutbox(start, current, result) {
  const seen = new Set(start.map((entry) => entry.operation_id));
  const still = new Set(current.map((entry) => entry.operation_id));
  return [
    ...result.filter((entry) => still.has(entry.operation_id)),
    ...current.filter((entry) => !seen.has(entry.operation_id)),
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
 * an edited one is the note as received with its `id`, `revision` and the
 * edited texts.
 * @param {Draft} draft
 * @param {Note[]} notes
 * @param {string} operationId
 * @returns {OutboxEntry}
 */
export function outboxEntry(draft, notes, operationId) {
  const texts = { space_id: draft.space_id, title: draft.title, body: draft.body, label: draft.label };
  if (draft.id === undefined) return { operation_id: operationId, note: texts };
  const received = notes.find((note) => note.id === draft.id) ?? { id: draft.id, revision: draft.revision };
  return { operation_id: operationId, note: { ...received, ...texts } };
}

/**
 * A conflicting entry resent as a new note: without `id` and `revision`, a
 * new operation id, " · copia dal dispositivo" after its title ("Nota" when
 * the title is empty), and no conflict.
 * @param {OutboxEntry} entry
 * @param {string} operationId
 * @returns {OutboxEntry}
 */
export function resendAsCopy(entry, operationId) {
  const { id: _id, revision: _revision, archived: _archived, updated_at: _updated, ...rest } = entry.note;
  return { operation_id: operationId, note: { ...rest, title: (rest.title || "Nota") + COPY_SUFFIX } };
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
  return { ...emptyState(), name: state.name, revoked: true, outbox };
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
  "Tocca «Ricomincia», poi sul laptop apri Dispositivi, genera un nuovo codice QR e inquadralo con il telefono.";
const CONNECTION_TEXT = { connected: CONNECTED, unreachable: UNREACHABLE, offline: OFFLINE };

/** @param {string | undefined} when  an RFC 3339 time */
function noteDate(when) {
  const date = when ? new Date(when) : null;
  if (!date || Number.isNaN(date.getTime())) return "";
  return date.toLocaleString("it-IT", { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

/** The page's controller: one per page load. */
class App {
  /** @param {HTMLElement} root */
  constructor(root) {
    this.root = root;
    this.state = loadState(localStorage);
    if (this.state.revoked) this.state = forgetAfterRevocation(this.state);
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
    /** The id of the note open for reading. @type {string | null} */
    this.reading = null;
    this.syncing = false;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    this.pollTimer = undefined;
    /** @type {Requester} */
    this.request = (endpoint, body) => deviceRequest(endpoint, { key: this.state.key, body });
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

  save() {
    saveState(localStorage, this.state);
  }

  async start() {
    window.addEventListener("hashchange", () => this.takeInvite());
    if (!this.takeInvite()) {
      if (this.state.key && !this.state.approved && !this.state.revoked) {
        this.verification = await verificationCode(this.state.key);
        this.schedulePoll(0);
      }
      this.render();
    }
    setInterval(() => void this.sync(), SYNC_INTERVAL_MS);
    window.addEventListener("online", () => void this.sync());
    window.addEventListener("offline", () => void this.sync());
    void this.sync();
  }

  /** @param {boolean} trusted */
  setTrusted(trusted) {
    this.trusted = trusted;
    this.render();
  }

  /**
   * Takes the invitation of the address, if any, off the address bar and asks
   * the user to send the request. Answers whether there was one.
   */
  takeInvite() {
    const invite = inviteFromHash(location.hash);
    if (!invite) return false;
    // The token must not stay in the address bar or the history.
    history.replaceState(null, "", location.pathname + location.search);
    clearTimeout(this.pollTimer);
    this.invite = invite;
    this.failure = null;
    this.message = "";
    this.render();
    return true;
  }

  async pair() {
    const invite = this.invite;
    if (!invite) return;
    this.invite = null;
    this.state = beginPairing(this.state);
    this.save();
    this.verification = await verificationCode(this.state.key);
    this.message = "Invio della richiesta al laptop…";
    this.render();
    const answer = await this.request("pair", pairBody(this.state, invite, this.state.name));
    this.message = "";
    if (!answer.ok) {
      this.failure = answer.error;
      this.render();
      return;
    }
    if (typeof answer.data.verification === "string") this.verification = answer.data.verification;
    this.render();
    this.schedulePoll(POLL_INTERVAL_MS);
  }

  /** Forgets the pairing and everything kept, but the phone's name, and shows the welcome card. */
  startAgain() {
    clearTimeout(this.pollTimer);
    this.state = { ...emptyState(), name: this.state.name };
    this.save();
    this.invite = null;
    this.failure = null;
    this.message = "";
    this.connection = null;
    this.reading = null;
    this.renderEditor();
    this.render();
  }

  /** @param {number} delay */
  schedulePoll(delay) {
    clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(async () => {
      const requestId = this.state.request_id;
      const polled = await pollOnce(this.state, this.request);
      // A new invitation or "start again" meanwhile ends this pairing.
      if (this.state.request_id !== requestId || this.invite) return;
      this.state = polled.state;
      this.save();
      if (polled.status === "approved") {
        this.message = "";
        this.render();
        await this.sync();
        return;
      }
      if (polled.final) {
        this.failure = polled.error ?? FAILED;
        this.message = "";
      } else {
        this.message = polled.error === UNREACHABLE ? "" : (polled.error ?? "");
        this.schedulePoll(POLL_INTERVAL_MS);
      }
      this.render();
    }, delay);
  }

  async sync() {
    if (this.syncing || !this.state.approved || this.state.revoked) return;
    this.syncing = true;
    try {
      const start = this.state.outbox;
      const key = this.state.key;
      const result = await syncCycle(this.state, this.request);
      // A new pairing meanwhile makes this cycle's outcome someone else's.
      if (this.state.key !== key) return;
      this.state = {
        ...result.state,
        outbox: mergeOutbox(start, this.state.outbox, result.state.outbox),
        draft: this.state.draft,
        name: this.state.name,
      };
      if (this.state.revoked) {
        this.state = forgetAfterRevocation(this.state);
        this.reading = null;
        this.renderEditor();
      }
      this.connection = connectionAfter(result.error, navigator.onLine);
      this.message = result.error === UNREACHABLE ? "" : (result.error ?? "");
      this.save();
      this.render();
    } finally {
      this.syncing = false;
    }
  }

  /** @param {Draft} draft */
  openEditor(draft) {
    this.state.draft = draft;
    this.save();
    this.renderEditor();
    const section = this.editorRegion.querySelector("section");
    const field = /** @type {HTMLElement | null} */ (this.editorRegion.querySelector(draft.id === undefined ? "input[name=title]" : "textarea"));
    section?.scrollIntoView({ block: "start" });
    field?.focus({ preventScroll: true });
  }

  closeEditor() {
    this.state.draft = null;
    this.save();
    this.renderEditor();
  }

  renderEditor() {
    const draft = this.state.draft;
    if (!draft || this.state.revoked) {
      this.editorRegion.replaceChildren();
      return;
    }
    const problem = h("p", { className: "error" });
    const keep = () => this.save();
    const title = /** @type {HTMLInputElement} */ (h("input", { id: "note-title", name: "title", value: draft.title, oninput: () => ((draft.title = title.value), keep()) }));
    const body = /** @type {HTMLTextAreaElement} */ (h("textarea", { id: "note-body", name: "body", value: draft.body, oninput: () => ((draft.body = body.value), keep()) }));
    const label = /** @type {HTMLInputElement} */ (h("input", { id: "note-label", name: "label", value: draft.label, oninput: () => ((draft.label = label.value), keep()) }));
    const space = /** @type {HTMLSelectElement} */ (h(
      "select",
      { id: "note-space", name: "space", disabled: draft.id !== undefined, onchange: () => ((draft.space_id = space.value), keep()) },
      ...this.state.spaces.map((s) => h("option", { value: s.id, selected: s.id === draft.space_id }, s.name)),
    ));
    this.editorRegion.replaceChildren(
      h(
        "section",
        { className: "editor" },
        h("h2", {}, draft.id === undefined ? "Nuova nota" : "Modifica nota"),
        h("label", { htmlFor: "note-space" }, "Spazio"),
        space,
        h("label", { htmlFor: "note-title" }, "Titolo"),
        title,
        h("label", { htmlFor: "note-body" }, "Testo"),
        body,
        h("label", { htmlFor: "note-label" }, "Etichetta"),
        label,
        problem,
        h(
          "div",
          { className: "actions" },
          h(
            "button",
            {
              className: "save",
              onclick: () => {
                const found = draftProblem(draft);
                if (found) {
                  problem.textContent = found;
                  return;
                }
                this.state.outbox = [...this.state.outbox, outboxEntry(draft, this.state.notes, randomHex())];
                this.closeEditor();
                this.render();
                void this.sync();
              },
            },
            "Salva",
          ),
          h("button", { className: "secondary", onclick: () => this.closeEditor() }, "Annulla"),
        ),
      ),
    );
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
        this.state.name = input.value;
        this.save();
      },
    }));
    return [h("label", { htmlFor: "device-name" }, "Nome di questo telefono, come lo vedrai sul laptop"), input];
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

  /** The card of the pairing step the phone is at, or null once paired. */
  pairingSection() {
    const state = this.state;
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
        h("button", { className: "restart", onclick: () => this.startAgain() }, "Associa di nuovo"),
      );
    }
    if (this.invite) {
      return h(
        "section",
        { className: "confirm" },
        h("h2", {}, "Associa questo telefono"),
        h("p", {}, "Il laptop ti ha invitato ad associare questo telefono. Scegli come chiamarlo, poi invia la richiesta."),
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
                this.invite = null;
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
        h("p", {}, START_AGAIN),
        h("button", { className: "restart", onclick: () => this.startAgain() }, "Ricomincia"),
      );
    }
    if (state.approved) return null;
    if (state.key) {
      return h(
        "section",
        { className: "pairing" },
        h("h2", {}, "Codice di verifica"),
        h("p", { className: "code verification" }, this.verification),
        h("p", {}, "Controlla che il laptop mostri lo stesso codice, poi approva il telefono sul laptop."),
        h("button", { className: "secondary restart", onclick: () => this.startAgain() }, "Ricomincia"),
      );
    }
    return h(
      "section",
      { className: "welcome" },
      h("h2", {}, "Associa questo telefono"),
      h("p", {}, "Sul laptop apri Dispositivi, genera un codice QR e inquadralo con la fotocamera del telefono."),
      ...this.nameField(),
    );
  }

  render() {
    const state = this.state;
    const pairing = this.pairingSection();
    const status = [];
    if (!pairing && this.connection) {
      status.push(h("p", { className: `status connection ${this.connection}` }, CONNECTION_TEXT[this.connection]));
    }
    // The revocation card says what the laptop's refusal would.
    if (this.message && !state.revoked) status.push(h("p", { className: "error message" }, this.message));
    if (pairing) status.push(pairing);
    if (pairing && !state.revoked) {
      const certificate = this.certificateSection();
      if (certificate) status.push(certificate);
    }
    this.statusRegion.replaceChildren(...status);
    if (state.revoked) {
      this.contentRegion.replaceChildren(...(state.outbox.length ? [this.unsentSection()] : []));
      return;
    }
    if (pairing) {
      this.contentRegion.replaceChildren();
      return;
    }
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
    for (const space of state.spaces) {
      const mine = state.notes.filter((note) => note.space_id === space.id);
      notes.append(h("h2", {}, space.name), h("ul", {}, ...mine.map((note) => this.noteItem(note))));
    }
    this.contentRegion.replaceChildren(...(state.outbox.length ? [this.outboxSection()] : []), notes);
  }

  /** @param {Note} note */
  noteItem(note) {
    const open = note.id !== undefined && this.reading === note.id;
    const meta = [noteDate(note.updated_at), note.label, note.archived ? "archiviata" : ""].filter(Boolean).join(" · ");
    return h(
      "li",
      { className: open ? "note open" : "note", "data-id": note.id ?? "" },
      h(
        "button",
        {
          className: "note-open",
          "aria-expanded": String(open),
          onclick: () => {
            this.reading = open ? null : (note.id ?? null);
            this.render();
          },
        },
        h("span", { className: "note-title" }, note.title || "Nota"),
        open ? null : h("span", { className: "note-preview" }, firstLines(note.body)),
        h("span", { className: "note-meta" }, meta),
      ),
      open ? h("div", { className: "note-body" }, note.body) : null,
      open
        ? h(
            "div",
            { className: "actions" },
            h(
              "button",
              {
                className: "edit",
                onclick: () =>
                  this.openEditor({
                    id: note.id,
                    revision: note.revision,
                    space_id: note.space_id,
                    title: note.title,
                    body: note.body,
                    label: note.label,
                  }),
              },
              "Modifica",
            ),
            h(
              "button",
              {
                className: "secondary close",
                onclick: () => {
                  this.reading = null;
                  this.render();
                },
              },
              "Chiudi",
            ),
          )
        : null,
    );
  }

  /** @param {OutboxEntry} entry */
  dropEntry(entry) {
    this.state.outbox = this.state.outbox.filter((other) => other !== entry);
    this.save();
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
        h(
          "button",
          {
            className: "copy",
            onclick: () => {
              this.state.outbox = this.state.outbox.map((other) => (other === entry ? resendAsCopy(entry, randomHex()) : other));
              this.save();
              this.render();
              void this.sync();
            },
          },
          "Tieni la mia come copia",
        ),
        theirs
          ? h(
              "button",
              {
                className: "secondary take",
                onclick: () => {
                  this.dropEntry(entry);
                  this.reading = theirs.id ?? null;
                  this.render();
                  this.contentRegion.querySelector(".note.open")?.scrollIntoView({ block: "start" });
                },
              },
              "Usa quella del laptop",
            )
          : null,
        h(
          "button",
          {
            className: "secondary discard",
            onclick: () => {
              this.dropEntry(entry);
              this.render();
            },
          },
          "Scarta la mia",
        ),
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
          const done = h("span", { className: "note-meta", role: "status" });
          return h(
            "li",
            { className: "unsent-entry" },
            h("div", { className: "note-title" }, entry.note.title || "Nota"),
            h("textarea", { readOnly: true, value: text, "aria-label": "Testo della nota" }),
            h(
              "button",
              {
                className: "copy-text",
                onclick: async () => {
                  try {
                    await navigator.clipboard.writeText(text);
                    done.textContent = "Copiata.";
                  } catch {
                    done.textContent = "Copia non riuscita: seleziona il testo e copialo.";
                  }
                },
              },
              "Copia",
            ),
            done,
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
