// The page: its controller, the cards of the pairing steps, the notes and
// their editor, the outbox, and the views that are history entries.

import {
  CACHE_PARTIAL,
  CONNECTION_TEXT,
  CUT_NOTE,
  PAIRING_FAILURES,
  START_AGAIN,
  STILL_PAIRED,
  STORAGE_FULL,
  certificateSection,
  copyButton,
  fingerprintLine,
  h,
  noteDate,
  shownNotes,
  unsentCount,
} from "./cards.js";
import { FAILED, UNREACHABLE, deviceRequest, randomHex } from "./laptop.js";
import {
  DEFAULT_NAME,
  INVITE_KEY,
  INVITE_LIFETIME_MS,
  MAX_NAME,
  POLL_INTERVAL_MS,
  adoptPairing,
  beginPairing,
  certificateFingerprint,
  forgetAfterRevocation,
  inviteFromHash,
  keptInvite,
  pairBody,
  pollOnce,
  verificationCode,
} from "./pairing.js";
import { STORAGE_KEY, SharedState, TAB_LOCK_PREFIX, draftNoteKey, emptyState, firstLines } from "./storage.js";
import {
  SYNC_INTERVAL_MS,
  connectionAfter,
  draftProblem,
  outboxEntry,
  resendAsCopy,
  syncShared,
} from "./sync.js";

/**
 * @typedef {import("./storage.js").DeviceState} DeviceState
 * @typedef {import("./storage.js").Draft} Draft
 * @typedef {import("./storage.js").Note} Note
 * @typedef {import("./storage.js").OutboxEntry} OutboxEntry
 * @typedef {import("./storage.js").Pairing} Pairing
 * @typedef {import("./laptop.js").Requester} Requester
 * @typedef {import("./sync.js").Connection} Connection
 * @typedef {import("./cards.js").ShownNote} ShownNote
 */

/** This tab's id, kept across its reloads. */
const TAB_KEY = "tesmora.device.tab";
/** Shown on a note whose editor another tab holds. */
export const OPEN_ELSEWHERE = "Questa nota è già aperta in un'altra scheda: continua lì.";
/** Shown in the editor when its note cannot be kept on the phone. */
export const NOT_SAVED_FULL = "La memoria del telefono è piena: la nota non è stata salvata. Copia il testo.";

/** @param {unknown} state  `history.state` */
function historyView(state) {
  return state && typeof state === "object" && "tesmoraView" in state ? /** @type {any} */ (state).tesmoraView : null;
}

/** The page's controller: one per page load. */
export class App {
  /** @param {HTMLElement} root */
  constructor(root) {
    this.root = root;
    this.store = new SharedState();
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
    /** This tab's id: the drafts it owns carry it. */
    this.tabId = "";
    /** The draft_id of this tab's open editor, or null. @type {string | null} */
    this.editing = null;
    /** The draft as this tab's editor opened it, kept should the stored one go. @type {Draft | null} */
    this.editorBase = null;
    /** The key of the note whose editor another tab holds, when the user tried to open it here. @type {string | null} */
    this.openElsewhere = null;
    this.syncing = false;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    this.pollTimer = undefined;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    this.draftTimer = undefined;
    /** What the regions show now, to leave them alone while nothing changed. */
    this.shown = { status: "", content: "", items: /** @type {Map<string, string>} */ (new Map()) };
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
    return (endpoint, body, own, tag) => deviceRequest(endpoint, { key: own ?? key, body, tag });
  }

  /** The shared state as this tab last saw it. */
  get state() {
    return this.store.state;
  }

  /**
   * Changes the shared state (see SharedState.update).
   * @param {(state: DeviceState) => DeviceState} change
   */
  update(change) {
    return this.store.update(change);
  }

  /** Another tab changed the state: show it. This tab's editor stays as it is. */
  takeStored() {
    if (!this.store.takeStored()) return;
    if (this.state.pairing && !this.pollTimer && !this.failure) void this.resumePairing();
    this.render();
  }

  /**
   * Takes this tab's id, kept in session storage across reloads, unless
   * another tab holds its lock (a duplicated tab copies session storage),
   * and holds that lock while the page lives.
   */
  async holdTabLock() {
    if (!navigator.locks) {
      this.tabId = randomHex(8);
      return;
    }
    for (let id = sessionStorage.getItem(TAB_KEY) || randomHex(8); ; id = randomHex(8)) {
      const held = await new Promise((taken) => {
        void navigator.locks.request(TAB_LOCK_PREFIX + id, { ifAvailable: true }, (lock) => {
          taken(lock !== null);
          // Held until the page goes.
          return lock ? new Promise(() => {}) : undefined;
        });
      });
      if (!held) continue;
      this.tabId = id;
      sessionStorage.setItem(TAB_KEY, id);
      return;
    }
  }

  /** The ids of the tabs alive now, this one included. */
  async liveTabs() {
    const live = new Set([this.tabId]);
    if (!navigator.locks) return live;
    const { held = [] } = await navigator.locks.query();
    for (const lock of held) if (lock.name?.startsWith(TAB_LOCK_PREFIX)) live.add(lock.name.slice(TAB_LOCK_PREFIX.length));
    return live;
  }

  /**
   * Opens again the editor of this tab's draft from before a reload, or else
   * a draft whose tab is gone.
   */
  async resumeDraft() {
    const live = await this.liveTabs();
    // A draft left by Back ("" for its tab) waits for its note to be opened again.
    const own =
      this.state.drafts.find((draft) => draft.tab === this.tabId) ??
      this.state.drafts.find((draft) => draft.tab !== "" && !live.has(draft.tab ?? ""));
    if (!own) return;
    const ok = await this.update((s) => ({
      ...s,
      drafts: s.drafts.map((draft) => (draft.draft_id === own.draft_id ? { ...draft, tab: this.tabId } : draft)),
    }));
    if (!ok) return;
    this.editing = own.draft_id ?? null;
    this.editorBase = { ...own, tab: this.tabId };
    this.pushView("editor");
    this.renderEditor();
  }

  async start() {
    await this.holdTabLock();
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
    if (!this.state.revoked) await this.resumeDraft();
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
    this.editing = null;
    this.editorBase = null;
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
    try {
      const result = await syncShared(this.store, (key) => this.requester(key));
      if (result) {
        if (this.state.revoked) {
          this.reading = null;
          this.editing = null;
          this.renderEditor();
        }
        // A new note open for reading is now the laptop's.
        for (const write of result.saved) if (this.reading === `new:${write.operation_id}`) this.reading = write.id;
        this.connection = connectionAfter(result.error, navigator.onLine);
        this.message = result.error === UNREACHABLE ? "" : (result.error ?? "");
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
    if (this.editorTexts() && view !== "editor") {
      void this.leaveEditor();
      return;
    }
    if (this.reading !== null && view !== "note" && view !== "editor") this.closeNote(false);
  }

  /**
   * Back from the editor: nothing is sent. A draft that changes its note is
   * kept for that note, held by no tab, and opens again with it (a new
   * note's with "Nuova nota"); one that changes nothing is dropped. When
   * the storage cannot keep it, the editor stays open and says so.
   */
  async leaveEditor() {
    clearTimeout(this.draftTimer);
    const texts = this.editorTexts();
    const editing = this.editing;
    const draft = this.ownDraft();
    if (!texts || !draft || editing === null) return;
    const shown = shownNotes(this.state.notes, this.state.outbox).find((item) => item.key === draftNoteKey(draft))?.note;
    const base = shown ?? { space_id: texts.space_id, title: "", body: "", label: "" };
    const changes = ["title", "body", "label"].some((name) => /** @type {any} */ (texts)[name] !== /** @type {any} */ (base)[name]);
    const ok = await this.update((s) => {
      const rest = s.drafts.filter((other) => other.draft_id !== editing);
      return { ...s, drafts: changes ? [...rest, { ...(this.ownDraft(s) ?? draft), ...texts, tab: "" }] : rest };
    });
    if (!ok) {
      const problem = this.editorRegion.querySelector(".editor .error");
      if (problem) problem.textContent = NOT_SAVED_FULL;
      this.pushView("editor");
      return;
    }
    this.editing = null;
    this.editorBase = null;
    this.editorRegion.replaceChildren();
    this.render();
  }

  /** "Nuova nota": the new note left by Back, if any, else an empty one. */
  async newNote() {
    const live = await this.liveTabs();
    const kept = this.state.drafts.find(
      (draft) => draft.id === undefined && draft.after === undefined && !live.has(draft.tab ?? ""),
    );
    await this.openEditor(kept ?? { space_id: this.state.spaces[0]?.id ?? "", title: "", body: "", label: "" });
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

  /**
   * Opens this tab's editor on `draft`'s note: on the draft kept for that
   * note when its tab is gone, else on a new draft owned by this tab. When
   * another live tab edits the note, says so instead. An editor open here on
   * another note is parked first, its texts kept for the next to open it.
   * @param {Draft} draft
   */
  async openEditor(draft) {
    const key = draftNoteKey(draft);
    const live = await this.liveTabs();
    const texts = this.editorTexts();
    /** @type {Draft | null} */
    let opened = null;
    let elsewhere = false;
    const ok = await this.update((s) => {
      let drafts = s.drafts;
      if (this.editing !== null && texts) {
        const parked = drafts.find((other) => other.draft_id === this.editing) ?? this.editorBase;
        drafts = [...drafts.filter((other) => other.draft_id !== this.editing), { ...parked, ...texts, tab: "" }];
      }
      const kept = drafts.find((other) => draftNoteKey(other) === key && other.draft_id !== this.editing);
      if (kept && kept.tab !== this.tabId && live.has(kept.tab ?? "")) {
        elsewhere = true;
        return s;
      }
      opened = kept ? { ...kept, tab: this.tabId } : { ...draft, draft_id: randomHex(8), tab: this.tabId };
      const mine = opened;
      return { ...s, drafts: [...drafts.filter((other) => other.draft_id !== mine.draft_id), mine] };
    });
    if (elsewhere) {
      this.openElsewhere = key;
      this.render();
      return;
    }
    if (!ok || !opened) {
      this.render();
      return;
    }
    const mine = /** @type {Draft} */ (opened);
    this.openElsewhere = null;
    this.editing = mine.draft_id ?? null;
    this.editorBase = mine;
    this.pushView("editor");
    this.renderEditor(true);
    this.render();
    const section = this.editorRegion.querySelector("section");
    const field = /** @type {HTMLElement | null} */ (
      this.editorRegion.querySelector(mine.id === undefined && mine.after === undefined ? "input[name=title]" : "textarea")
    );
    section?.scrollIntoView({ block: "start" });
    field?.focus({ preventScroll: true });
  }

  /** This tab's draft as stored, or as its editor opened it when another tab's action removed it. */
  ownDraft(/** @type {DeviceState} */ s = this.state) {
    return s.drafts.find((draft) => draft.draft_id === this.editing) ?? this.editorBase;
  }

  /** @param {boolean} [leaveHistory] */
  closeEditor(leaveHistory = true) {
    clearTimeout(this.draftTimer);
    const editing = this.editing;
    this.editing = null;
    this.editorBase = null;
    this.editorRegion.replaceChildren();
    void this.update((s) => (s.drafts.some((draft) => draft.draft_id === editing) ? { ...s, drafts: s.drafts.filter((draft) => draft.draft_id !== editing) } : s));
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

  /** Keeps the typed texts in this tab's draft, a moment after the last key. */
  keepDraft() {
    clearTimeout(this.draftTimer);
    this.draftTimer = setTimeout(() => {
      const texts = this.editorTexts();
      const editing = this.editing;
      if (!texts || editing === null) return;
      void this.update((s) => {
        const mine = this.ownDraft(s);
        if (!mine) return s;
        return { ...s, drafts: [...s.drafts.filter((draft) => draft.draft_id !== editing), { ...mine, ...texts, tab: this.tabId }] };
      });
    }, 300);
  }

  /**
   * Puts this tab's draft in the outbox and closes the editor. Answers
   * false, with the problem shown and the editor left open, when the draft
   * breaks a limit or the phone's storage cannot keep it.
   * @param {boolean} [leaveHistory]
   */
  async saveDraft(leaveHistory = true) {
    clearTimeout(this.draftTimer);
    const texts = this.editorTexts();
    const editing = this.editing;
    const draft = this.ownDraft();
    if (!texts || !draft || editing === null) return false;
    const shown = this.editorRegion.querySelector(".editor .error");
    const problem = draftProblem({ ...draft, ...texts });
    if (problem) {
      if (shown) shown.textContent = problem;
      if (!leaveHistory) this.pushView("editor");
      return false;
    }
    const operation = randomHex();
    const ok = await this.update((s) => ({
      ...s,
      // The id and revision of this editor's note as they are now: a sync cycle may have moved them.
      outbox: [...s.outbox, outboxEntry({ ...(this.ownDraft(s) ?? draft), ...texts }, s.notes, operation)],
      drafts: s.drafts.filter((other) => other.draft_id !== editing),
    }));
    if (!ok) {
      if (shown) shown.textContent = NOT_SAVED_FULL;
      if (!leaveHistory) this.pushView("editor");
      this.render();
      return false;
    }
    this.editing = null;
    this.editorBase = null;
    this.editorRegion.replaceChildren();
    if (leaveHistory) this.popView("editor");
    this.render();
    void this.sync();
    return true;
  }

  /**
   * Shows this tab's editor, or nothing when it has none. An editor already
   * shown stays as typed unless `fresh`.
   * @param {boolean} [fresh]
   */
  renderEditor(fresh = false) {
    const draft = this.editing === null ? null : this.ownDraft();
    if (!draft || this.state.revoked) {
      this.editorRegion.replaceChildren();
      return;
    }
    if (!fresh && this.editorRegion.querySelector(".editor")) return;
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

  /** The question before notes that never reached the laptop are deleted. */
  restartQuestion() {
    return h(
      "div",
      { className: "confirmation", role: "alertdialog" },
      h(
        "p",
        { className: "error" },
        this.state.outbox.length === 1
          ? "Ricominciando, 1 nota non inviata sarà cancellata da questo telefono e non arriverà mai al laptop."
          : `Ricominciando, ${this.state.outbox.length} note non inviate saranno cancellate da questo telefono e non arriveranno mai al laptop.`,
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
        fingerprintLine(this.fingerprint),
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
            ? "Restano solo le note mai arrivate al laptop, qui sotto: copiale. «Associa di nuovo» le cancella da questo telefono; associando il telefono con un nuovo codice QR del laptop restano qui, da copiare."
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
      this.store.storageFull,
    ]);
    if (statusKey !== this.shown.status) {
      this.shown.status = statusKey;
      this.statusRegion.replaceChildren(...this.statusChildren());
    }
    // The frame of the content: everything but the notes of the list. While
    // it stays, only the notes that changed are drawn again, so a selection
    // in another note survives a laptop change.
    const shown = this.paired() && !state.revoked ? shownNotes(state.notes, state.outbox) : [];
    const review = state.outbox.filter((entry) => entry.conflict || entry.refused || !this.paired() || state.revoked);
    const frameKey = JSON.stringify([
      state.revoked,
      state.approved,
      this.paired(),
      state.spaces,
      review,
      review.map((entry) => state.notes.find((note) => note.id !== undefined && note.id === entry.note.id) ?? null),
      this.confirming,
      shown.map((item) => [item.key, item.note.space_id]),
    ]);
    const itemKey = (/** @type {ShownNote} */ item) =>
      JSON.stringify([item, this.reading === item.key, this.openElsewhere === item.key]);
    if (frameKey !== this.shown.content) {
      this.shown.content = frameKey;
      this.contentRegion.replaceChildren(...this.contentChildren(shown));
      this.shown.items = new Map(shown.map((item) => [item.key, itemKey(item)]));
      return;
    }
    for (const item of shown) {
      const key = itemKey(item);
      if (this.shown.items.get(item.key) === key) continue;
      this.shown.items.set(item.key, key);
      this.contentRegion.querySelector(`li.note[data-key="${CSS.escape(item.key)}"]`)?.replaceWith(this.noteItem(item));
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
    if (this.store.storageFull) status.push(h("p", { className: "notice storage-full" }, STORAGE_FULL));
    else if (state.cache_partial && this.paired()) status.push(h("p", { className: "notice cache-partial" }, CACHE_PARTIAL));
    if (pairing) status.push(pairing);
    if (pairing && !state.revoked) {
      const certificate = certificateSection(this.trusted, this.fingerprint);
      if (certificate) status.push(certificate);
    }
    return status;
  }

  /** @param {ShownNote[]} shown  the notes of the list */
  contentChildren(shown) {
    const state = this.state;
    if (state.revoked) return state.outbox.length ? [this.unsentSection()] : [];
    const section = this.outboxSection();
    const outbox = section ? [section] : [];
    if (!this.paired()) return outbox;
    const notes = h("section", { className: "notes" }, h("h2", {}, "Note"));
    if (state.spaces.length) {
      notes.append(
        h(
          "button",
          {
            className: "new-note",
            onclick: () => void this.newNote(),
          },
          "Nuova nota",
        ),
      );
    }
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
      open && this.openElsewhere === item.key ? h("p", { className: "error open-elsewhere" }, OPEN_ELSEWHERE) : null,
      open
        ? h(
            "div",
            { className: "actions" },
            h("button", { className: "edit", disabled: note.cut === true, onclick: () => void this.openEditor(draft) }, "Modifica"),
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
          ? h(
              "div",
              {},
              h("div", { className: "note-title" }, note.title || "Nota"),
              note.archived ? h("p", { className: "note-meta archived" }, "Archiviata sul laptop.") : null,
              h("div", { className: "version-body" }, note.body),
            )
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
        ...copyButton([entry.note.title, entry.note.body].filter(Boolean).join("\n\n")),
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
        ...copyButton([entry.note.title, entry.note.body].filter(Boolean).join("\n\n")),
        this.discardButton(entry),
      ),
    );
  }

  /**
   * The outbox entries that need the user: conflicts and refusals. The notes
   * waiting to be sent show in the list of notes, or here while it is not
   * shown (no working pairing).
   */
  outboxSection() {
    const listed = this.paired();
    const entries = this.state.outbox.filter((entry) => !listed || entry.conflict || entry.refused);
    if (!entries.length) return null;
    return h(
      "section",
      { className: "outbox" },
      h("h2", {}, listed ? "Da rivedere" : "Da inviare al laptop"),
      h(
        "ul",
        {},
        ...entries.map((entry) =>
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
            ...copyButton(text, "Copia", "copy-text"),
          );
        }),
      ),
    );
  }
}
