// The page's building blocks that hold no state of their own: elements, the
// texts of the cards, the notes as the list shows them, the certificate card
// and the copy button.

import { UNREACHABLE } from "./laptop.js";
import { CONNECTED, OFFLINE } from "./sync.js";

/**
 * @typedef {import("./storage.js").Note} Note
 * @typedef {import("./storage.js").OutboxEntry} OutboxEntry
 */

/**
 * @param {string} tag
 * @param {Record<string, any>} [props]
 * @param {(Node | string | null | false)[]} children
 * @returns {HTMLElement}
 */
export function h(tag, props = {}, ...children) {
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
export const PAIRING_FAILURES = /** @type {Record<string, string>} */ ({
  "Richiesta rifiutata o scaduta.":
    "Il laptop ha rifiutato la richiesta, oppure nessuno l'ha approvata entro 5 minuti.",
  "Invito scaduto o già usato. Genera un nuovo QR sul laptop.":
    "Ogni codice QR vale 5 minuti e per un solo telefono: questo è scaduto o è già stato usato.",
  "Richiesta non trovata. Associa di nuovo il dispositivo.":
    "Il laptop non ha più questa richiesta, per esempio perché la connessione Wi-Fi è stata riavviata.",
  [UNREACHABLE]: "Controlla che il telefono sia connesso alla stessa rete Wi-Fi del laptop.",
});
export const START_AGAIN =
  "Tocca «Ricomincia», poi sul laptop apri Dispositivi, scegli «Abbina un telefono» e inquadra il nuovo codice QR con il telefono.";
export const STILL_PAIRED = "Il telefono resta associato come prima: le note e le modifiche in attesa sono al sicuro.";
export const CACHE_PARTIAL =
  "La memoria del telefono è piena: delle note sono salvati qui solo i titoli e le prime righe. Il testo completo resta sul laptop.";
export const STORAGE_FULL = "La memoria del telefono è piena: le ultime modifiche non sono state salvate su questo telefono.";
export const CUT_NOTE = "Testo completo sul laptop: si apre quando il laptop è raggiungibile.";
export const CONNECTION_TEXT = { connected: CONNECTED, unreachable: UNREACHABLE, offline: OFFLINE };

/** @param {number} count */
export function unsentCount(count) {
  return count === 1 ? "1 nota non inviata" : `${count} note non inviate`;
}

/** @param {string | undefined} when  an RFC 3339 time */
export function noteDate(when) {
  const date = when ? new Date(when) : null;
  if (!date || Number.isNaN(date.getTime())) return "";
  return date.toLocaleString("it-IT", { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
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

/** @param {string | null} fingerprint */
export function fingerprintLine(fingerprint) {
  return fingerprint ? h("p", { className: "fingerprint" }, "Impronta del certificato del laptop: ", h("code", {}, fingerprint)) : null;
}

/**
 * Whether the browser trusts the laptop's certificate (null until known), and
 * what to do when it does not.
 * @param {boolean | null} trusted
 * @param {string | null} fingerprint  the certificate's, once read
 */
export function certificateSection(trusted, fingerprint) {
  if (trusted === null) return null;
  if (trusted) {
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
    fingerprintLine(fingerprint),
    fingerprint ? h("p", {}, "Dopo l'installazione confronta l'impronta con quella che il laptop mostra sotto il codice QR.") : null,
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

/**
 * A button that copies `text`, with the line that says how it went.
 * @param {string} text
 */
export function copyButton(text, label = "Copia il testo", className = "secondary copy-text") {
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
