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

/**
 * @typedef {{ id?: string, revision?: number, space_id: string, title: string, body: string, label: string,
 *   archived?: boolean, updated_at?: string }} Note
 * @typedef {{ operation_id: string, note: Note, conflict?: string }} OutboxEntry
 * @typedef {{ id?: string, revision?: number, space_id: string, title: string, body: string, label: string }} Draft
 * @typedef {{ key: string, request_id: string, approved: boolean, revoked: boolean,
 *   spaces: { id: string, name: string }[], notes: Note[], outbox: OutboxEntry[], draft: Draft | null }} DeviceState
 * @typedef {{ ok: true, status: number, data: any } | { ok: false, status: number, error: string, code?: string }} Answer
 * @typedef {(endpoint: string, body?: unknown) => Promise<Answer>} Requester
 */

/** @returns {DeviceState} */
export function emptyState() {
  return { key: "", request_id: "", approved: false, revoked: false, spaces: [], notes: [], outbox: [], draft: null };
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

/** The page's controller: one per page load. */
class App {
  /** @param {HTMLElement} root */
  constructor(root) {
    this.root = root;
    this.state = loadState(localStorage);
    /** @type {string} */
    this.message = "";
    /** @type {string} */
    this.verification = "";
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
    const invite = inviteFromHash(location.hash);
    if (invite) {
      // The token must not stay in the address bar or the history.
      history.replaceState(null, "", location.pathname + location.search);
      await this.pair(invite);
    } else if (this.state.key && !this.state.approved && !this.state.revoked) {
      this.verification = await verificationCode(this.state.key);
      this.render();
      this.schedulePoll(0);
    } else {
      this.render();
    }
    setInterval(() => void this.sync(), SYNC_INTERVAL_MS);
    window.addEventListener("online", () => void this.sync());
    void this.sync();
  }

  /** @param {string} invite */
  async pair(invite) {
    this.state = beginPairing(this.state);
    this.save();
    this.verification = await verificationCode(this.state.key);
    this.message = "Invio della richiesta al laptop…";
    this.render();
    const answer = await this.request("pair", pairBody(this.state, invite));
    if (!answer.ok) {
      this.message = answer.error;
      this.render();
      return;
    }
    if (typeof answer.data.verification === "string") this.verification = answer.data.verification;
    this.message = "";
    this.render();
    this.schedulePoll(POLL_INTERVAL_MS);
  }

  /** @param {number} delay */
  schedulePoll(delay) {
    clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(async () => {
      const polled = await pollOnce(this.state, this.request);
      this.state = polled.state;
      this.save();
      if (polled.status === "approved") {
        this.message = "";
        this.render();
        await this.sync();
        return;
      }
      this.message = polled.error ?? "";
      this.render();
      if (!polled.final) this.schedulePoll(POLL_INTERVAL_MS);
    }, delay);
  }

  async sync() {
    if (this.syncing || !this.state.approved || this.state.revoked) return;
    this.syncing = true;
    try {
      const start = this.state.outbox;
      const result = await syncCycle(this.state, this.request);
      this.state = {
        ...result.state,
        outbox: mergeOutbox(start, this.state.outbox, result.state.outbox),
        draft: this.state.draft,
      };
      this.message = result.error ?? "";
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
  }

  closeEditor() {
    this.state.draft = null;
    this.save();
    this.renderEditor();
  }

  renderEditor() {
    const draft = this.state.draft;
    if (!draft) {
      this.editorRegion.replaceChildren();
      return;
    }
    const problem = h("p", { className: "error" });
    const keep = () => this.save();
    const title = /** @type {HTMLInputElement} */ (h("input", { name: "title", value: draft.title, oninput: () => ((draft.title = title.value), keep()) }));
    const body = /** @type {HTMLTextAreaElement} */ (h("textarea", { name: "body", value: draft.body, oninput: () => ((draft.body = body.value), keep()) }));
    const label = /** @type {HTMLInputElement} */ (h("input", { name: "label", value: draft.label, oninput: () => ((draft.label = label.value), keep()) }));
    const space = /** @type {HTMLSelectElement} */ (h(
      "select",
      { name: "space", disabled: draft.id !== undefined, onchange: () => ((draft.space_id = space.value), keep()) },
      ...this.state.spaces.map((s) => h("option", { value: s.id, selected: s.id === draft.space_id }, s.name)),
    ));
    this.editorRegion.replaceChildren(
      h(
        "section",
        { className: "editor" },
        h("h2", {}, draft.id === undefined ? "Nuova nota" : "Modifica nota"),
        h("label", {}, "Spazio"),
        space,
        h("label", {}, "Titolo"),
        title,
        h("label", {}, "Testo"),
        body,
        h("label", {}, "Etichetta"),
        label,
        problem,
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
    );
  }

  render() {
    const state = this.state;
    const status = [];
    if (this.message) status.push(h("p", { className: "error message" }, this.message));
    if (state.revoked) {
      status.push(
        h(
          "section",
          { className: "revoked" },
          h("h2", {}, "Dispositivo revocato"),
          h("p", {}, "Il laptop ha revocato questo telefono. Le note non inviate restano qui."),
          h("p", {}, "Per associarlo di nuovo, inquadra un nuovo codice QR sul laptop."),
        ),
      );
    } else if (!state.approved && state.key) {
      status.push(
        h(
          "section",
          { className: "pairing" },
          h("h2", {}, "Codice di verifica"),
          h("p", { className: "code verification" }, this.verification),
          h("p", {}, "Confronta il codice con quello mostrato sul laptop, poi approva il telefono sul laptop."),
        ),
      );
    } else if (!state.approved) {
      status.push(
        h(
          "section",
          { className: "welcome" },
          h("h2", {}, "Associa questo telefono"),
          h("p", {}, "Sul laptop apri Dispositivi, genera un codice QR e inquadralo con il telefono."),
          h("p", {}, h("a", { href: "/certificate.pem" }, "Scarica il certificato del laptop")),
        ),
      );
    } else {
      status.push(h("p", { className: "status" }, navigator.onLine ? "Connesso al laptop" : "Non in linea"));
    }
    this.statusRegion.replaceChildren(...status);
    if (!state.approved) {
      this.contentRegion.replaceChildren(...(state.outbox.length ? [this.outboxSection()] : []));
      return;
    }
    const notes = h("section", { className: "notes" }, h("h2", {}, "Note"));
    if (!state.revoked && state.spaces.length) {
      notes.append(
        h(
          "button",
          {
            className: "new-note",
            onclick: () =>
              this.openEditor({ space_id: state.spaces[0]?.id ?? "", title: "", body: "", label: "" }),
          },
          "Nuova nota",
        ),
      );
    }
    for (const space of state.spaces) {
      const mine = state.notes.filter((note) => note.space_id === space.id);
      notes.append(
        h("h2", {}, space.name),
        h(
          "ul",
          {},
          ...mine.map((note) =>
            h(
              "li",
              { className: "note", "data-id": note.id ?? "" },
              h("div", { className: "note-title" }, note.title || "Nota"),
              h("div", { className: "note-meta" }, [note.label, note.archived ? "archiviata" : ""].filter(Boolean).join(" · ")),
              state.revoked
                ? null
                : h(
                    "button",
                    {
                      className: "secondary edit",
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
            ),
          ),
        ),
      );
    }
    this.contentRegion.replaceChildren(...(state.outbox.length ? [this.outboxSection()] : []), notes);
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
          h(
            "li",
            { className: "outbox-entry" },
            h("div", { className: "note-title" }, entry.note.title || "Nota"),
            entry.conflict ? h("p", { className: "error conflict" }, entry.conflict) : h("div", { className: "note-meta" }, "In attesa"),
            entry.conflict && !this.state.revoked
              ? h(
                  "button",
                  {
                    className: "copy",
                    onclick: () => {
                      this.state.outbox = this.state.outbox.map((other) =>
                        other === entry ? resendAsCopy(entry, randomHex()) : other,
                      );
                      this.save();
                      this.render();
                      void this.sync();
                    },
                  },
                  "Invia come copia",
                )
              : null,
          ),
        ),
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
    if ("serviceWorker" in navigator) void navigator.serviceWorker.register("/sw.js").catch(() => undefined);
  }
}
