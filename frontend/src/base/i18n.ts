// The text table of the connector room family: every key has an English text
// and usually a Slovak one, optionally with plural forms, and placeholders
// written "{name}".

import { ROOM_TEXTS } from "./room_texts";
import type { Entry, Text } from "./text_entry";

export type { Entry } from "./text_entry";

export type Language = "en" | "sk";

const TEXTS = {
  "error.generic": {
    en: "Tesmora could not do this. Try again in a moment.",
    sk: "Tesmora to nedokázala urobiť. Skúste to znova o chvíľu.",
  },
  "error.room_slow": {
    en: "This is taking longer than expected. What was done so far is kept: look at the list in a moment.",
    sk: "Trvá to dlhšie, ako sa čakalo. Čo sa doteraz urobilo, zostáva: pozrite sa na zoznam o chvíľu.",
  },
  "error.copy_failed": {
    en: "Tesmora could not copy the report.",
    sk: "Tesmora nedokázala skopírovať správu.",
  },
  "room.title": { en: "Your room", sk: "Vaša miestnosť" },
  "room.version": { en: "Tesmora {version}", sk: "Tesmora {version}" },
  "room.review_mode": {
    en: "Review mode: requests go to the local review server.",
    sk: "Režim náhľadu: požiadavky idú na lokálny server na náhľad.",
  },
  "room.connectors_busy": {
    en: { one: "{count} connector is working", other: "{count} connectors are working" },
    sk: {
      one: "{count} konektor pracuje",
      few: "{count} konektory pracujú",
      other: "{count} konektorov pracuje",
    },
  },
  "settings.language": { en: "Language", sk: "Jazyk" },
  "settings.mode": { en: "Appearance", sk: "Vzhľad" },
  "settings.mode.night": { en: "Night", sk: "Noc" },
  "settings.mode.day": { en: "Day", sk: "Deň" },
  "settings.mode.auto": { en: "Follow the system", sk: "Podľa systému" },
  "settings.room_name": { en: "Room name", sk: "Názov miestnosti" },
  "settings.save": { en: "Save", sk: "Uložiť" },
  "connector.pohoda": { en: "Pohoda" },
  "connector.folder_sync": { en: "Tavrimeno Sync", sk: "Synchronizácia priečinka Tavrimeno" },
  "connector.daze_ra": { en: "DAZE-RA Dudu" },
  "connector.loading": { en: "Reading the connector…", sk: "Načítava sa konektor…" },
  "connector.installed": { en: "Installed", sk: "Nainštalovaný" },
  "connector.not_installed": { en: "Not installed", sk: "Nenainštalovaný" },
  "connector.close": { en: "Close", sk: "Zavrieť" },
  "connector.running": { en: "Running", sk: "Beží" },
  "connector.stopped": { en: "Not running", sk: "Nebeží" },
  "connector.review": { en: "Review what the connector will do before it starts.", sk: "Pred spustením skontrolujte, čo bude konektor robiť." },
  "connector.updating": { en: "Updating the connector…", sk: "Konektor sa aktualizuje…" },
  "connector.install": { en: "Install", sk: "Inštalovať" },
  "connector.manage": { en: "Manage", sk: "Spravovať" },
  "connector.remove": { en: "Remove", sk: "Odstrániť" },
  "connector.choose_folder": { en: "Choose folder", sk: "Vybrať priečinok" },
  "connector.choose_program": { en: "Choose Pohoda.exe", sk: "Vybrať Pohoda.exe" },
  "connector.share_folder": { en: "Use the chosen folder for {name} too", sk: "Vybraný priečinok použiť aj pre konektor {name}" },
  "connector.clients": {
    en: { one: "{count} client", other: "{count} clients" },
    sk: { one: "{count} klient", few: "{count} klienti", other: "{count} klientov" },
  },
  "connector.no_clients": { en: "No clients yet.", sk: "Zatiaľ žiadni klienti." },
  "action.accepted": { en: "Mark accepted", sk: "Označiť ako prijaté" },
  "action.disconnect": { en: "Disconnect", sk: "Odpojiť" },
  "action.folder-default": { en: "Use the default folder", sk: "Použiť predvolený priečinok" },
  "action.login": { en: "Sign in", sk: "Prihlásiť sa" },
  "action.mark-sent": { en: "Mark sent", sk: "Označiť ako odoslané" },
  "action.open-folder": { en: "Open folder", sk: "Otvoriť priečinok" },
  "action.pause": { en: "Pause", sk: "Pozastaviť" },
  "action.problems": { en: "Show problems", sk: "Zobraziť problémy" },
  "action.receive": { en: "Receive", sk: "Prijať" },
  "action.refresh": { en: "Refresh", sk: "Obnoviť" },
  "action.retry": { en: "Try again", sk: "Skúsiť znova" },
  "action.retry-all": { en: "Try all again", sk: "Skúsiť všetko znova" },
  "action.select": { en: "Select", sk: "Vybrať" },
  "action.show-file": { en: "Show file", sk: "Zobraziť súbor" },
  "action.start": { en: "Start", sk: "Spustiť" },
  "receipts.title": { en: "Receipts", sk: "Potvrdenia" },
  "receipts.empty": { en: "Nothing sent or saved yet.", sk: "Zatiaľ nič neodoslané ani neuložené." },
  "receipts.count": {
    en: { one: "{count} receipt", other: "{count} receipts" },
    sk: { one: "{count} potvrdenie", few: "{count} potvrdenia", other: "{count} potvrdení" },
  },
  "intake.title": { en: "Invoice XML or mapping JSON", sk: "XML faktúry alebo JSON mapovania" },
  "intake.choose": { en: "Choose a file", sk: "Vybrať súbor" },
  "intake.drop": { en: "Drop an invoice XML or mapping JSON here.", sk: "Sem pustite XML faktúry alebo JSON mapovania." },
  "intake.xml_size": { en: "Choose an XML file between 1 byte and 20 MiB.", sk: "Vyberte súbor XML veľkosti od 1 bajtu do 20 MiB." },
  "intake.json_size": { en: "Choose a mapping JSON file between 1 byte and 500 kB.", sk: "Vyberte súbor JSON mapovania veľkosti od 1 bajtu do 500 kB." },
  "intake.changed": { en: "The file changed while it was read. Choose it again.", sk: "Súbor sa počas čítania zmenil. Vyberte ho znova." },
  "intake.sending": { en: "Sending {name}…", sk: "Odosiela sa {name}…" },
  "intake.restarted": {
    en: "The connector restarted. Your original file stays on this computer.",
    sk: "Konektor sa reštartoval. Váš pôvodný súbor zostáva v tomto počítači.",
  },
  "intake.slow": {
    en: "The file is taking longer than expected. Check the XML inbox before trying it again.",
    sk: "Súbor trvá dlhšie, ako sa čakalo. Pred ďalším pokusom skontrolujte prijaté XML.",
  },
  "intake.done": { en: "{name} was handed to the connector.", sk: "{name} bol odovzdaný konektoru." },
  "intake.documents": {
    en: { one: "{count} document read", other: "{count} documents read" },
    sk: { one: "{count} doklad načítaný", few: "{count} doklady načítané", other: "{count} dokladov načítaných" },
  },
  "dialog.title.install": { en: "Install {name}", sk: "Inštalovať {name}" },
  "dialog.title.manage": { en: "Manage {name}", sk: "Spravovať {name}" },
  "dialog.title.remove": { en: "Remove {name}", sk: "Odstrániť {name}" },
  "dialog.publisher": { en: "Published by {publisher}", sk: "Vydavateľ: {publisher}" },
  "dialog.version": { en: "Version {version}", sk: "Verzia {version}" },
  "dialog.permissions": { en: "This connector will be allowed to:", sk: "Tento konektor bude môcť:" },
  "dialog.no_permissions": { en: "This connector asks for no permissions.", sk: "Tento konektor nežiada žiadne povolenia." },
  "dialog.unavailable": { en: "This connector is not available on this computer.", sk: "Tento konektor nie je v tomto počítači dostupný." },
  "dialog.without_saved_setup": { en: "Start without the saved setup", sk: "Začať bez uloženého nastavenia" },
  "dialog.confirm_install": { en: "Install", sk: "Inštalovať" },
  "dialog.delete_data": { en: "Also delete the saved setup", sk: "Odstrániť aj uložené nastavenie" },
  "dialog.confirm_remove": { en: "Remove", sk: "Odstrániť" },
  "dialog.retry": { en: "Try again", sk: "Skúsiť znova" },
  "dialog.check": { en: "Check for updates", sk: "Skontrolovať aktualizácie" },
  "dialog.auto_update": { en: "Update automatically", sk: "Aktualizovať automaticky" },
  "dialog.other_busy": { en: "{name} is still working. Wait until it finishes.", sk: "{name} ešte pracuje. Počkajte, kým skončí." },
  "dialog.one_sync.saved": {
    en: "Only one sync connector can hold your Tavrimeno key. Remove the other connector's saved account first.",
    sk: "Kľúč Tavrimeno môže mať len jeden synchronizačný konektor. Najprv odstráňte uložený účet druhého konektora.",
  },
  "dialog.one_sync.wait": {
    en: "The other sync connector is still working. Try again when it has finished.",
    sk: "Druhý synchronizačný konektor ešte pracuje. Skúste to znova, keď skončí.",
  },
  "dialog.one_sync.unknown": {
    en: "Tesmora could not check the other sync connector. Try again in a moment.",
    sk: "Tesmora nedokázala overiť druhý synchronizačný konektor. Skúste to znova o chvíľu.",
  },
  "nav.title": { en: "Go to", sk: "Prejsť na" },
  "nav.apps": { en: "Your apps", sk: "Vaše aplikácie" },
  "nav.apps.hint": {
    en: "Applications, the Tavrimeno account, import and export, BI.",
    sk: "Aplikácie, účet Tavrimeno, import a export, BI.",
  },
  "nav.tavrimeno": { en: "Tavrimeno Room", sk: "Miestnosť Tavrimeno" },
  "nav.tavrimeno.hint": {
    en: "Sign-in, company, file sync, Money S3 and Pohoda exchange, in a window of its own.",
    sk: "Prihlásenie, firma, synchronizácia súborov, výmena s Money S3 a Pohoda, v samostatnom okne.",
  },
  "nav.canvas": { en: "Tavrimeno connections", sk: "Pripojenia Tavrimeno" },
  "nav.canvas.hint": {
    en: "Choose the connections a Tavrimeno Room window shows.",
    sk: "Vyberte pripojenia, ktoré okno miestnosti Tavrimeno zobrazí.",
  },
  "nav.pohoda": { en: "Pohoda Room", sk: "Miestnosť Pohoda" },
  "nav.pohoda.hint": {
    en: "The Pohoda module in a window of its own.",
    sk: "Modul Pohoda v samostatnom okne.",
  },
  "nav.store": { en: "Vexo store", sk: "Obchod Vexo" },
  "nav.store.hint": { en: "Install Vexos and create their rooms.", sk: "Inštalujte Vexo a vytvárajte ich miestnosti." },
  "nav.home": { en: "Your space", sk: "Váš priestor" },
  "nav.home.hint": { en: "Your installed Vexos and their rooms.", sk: "Vaše nainštalované Vexo a ich miestnosti." },
  "nav.spaces": { en: "Personal workspace", sk: "Osobný pracovný priestor" },
  "nav.spaces.hint": {
    en: "Spaces, notes, devices and local models, in a window of its own.",
    sk: "Priestory, poznámky, zariadenia a lokálne modely, v samostatnom okne.",
  },
  "nav.assistant": { en: "Assistant", sk: "Asistent" },
  "nav.assistant.hint": {
    en: "The assistant of your personal space, in a window of its own.",
    sk: "Asistent vášho osobného priestoru, v samostatnom okne.",
  },
  "nav.window_only": {
    en: "Opens a window of the Tesmora desktop application, so it is not available in this browser review.",
    sk: "Otvára okno desktopovej aplikácie Tesmora, preto v tomto náhľade v prehliadači nie je k dispozícii.",
  },
  "page.not_available.next": {
    en: "Tesmora checks again on its own. Meanwhile, your documents can go through the Tavrimeno Room or the Pohoda Room under “Go to”.",
    sk: "Tesmora to sama overí znova. Dovtedy môžu vaše doklady ísť cez miestnosť Tavrimeno alebo Pohoda v časti „Prejsť na“.",
  },
  "page.check_again": { en: "Check again", sk: "Overiť znova" },
  ...ROOM_TEXTS,
} satisfies Record<string, Entry>;

export type TextKey = keyof typeof TEXTS;

/** Keys whose text is the same in both languages (product names, languages in their own words). */
export const ENGLISH_ONLY: readonly TextKey[] = [
  "connector.pohoda",
  "connector.daze_ra",
  "settings.language.en",
  "settings.language.sk",
];

/** The room family's table, for checks over every key. */
export const TEXT_TABLE: Readonly<Record<TextKey, Entry>> = TEXTS;
export type TextValues = Readonly<Record<string, string | number>>;

/** The plural form for a count: "few" exists only in Slovak, for 2 to 4. */
export function pluralForm(language: Language, count: number): "one" | "few" | "other" {
  if (count === 1) return "one";
  if (language === "sk" && Number.isInteger(count) && count >= 2 && count <= 4) return "few";
  return "other";
}

function pick(text: Text, language: Language, values: TextValues): string {
  if (typeof text === "string") return text;
  const count = values.count;
  if (typeof count !== "number") return text.other;
  return text[pluralForm(language, count)] ?? text.other;
}

function fill(template: string, values: TextValues): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/**
 * The text of `key` in `language`, with its placeholders filled from
 * `values` (the plural form is chosen by `values.count`). A key without a
 * Slovak text uses the English one; an unknown key shows the key itself.
 */
export function translate(language: Language, key: string, values: TextValues = {}, table: Record<string, Entry> = TEXTS): string {
  if (!Object.prototype.hasOwnProperty.call(table, key)) return key;
  const entry = table[key]!;
  const text = language === "sk" && entry.sk !== undefined ? entry.sk : entry.en;
  return fill(pick(text, language, values), values);
}

const ENGLISH_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** A date as the room shows it: "16. 12. 2026" in Slovak, "16 Dec 2026" in English (local time). */
export function formatDate(language: Language, date: Date): string {
  const day = date.getDate();
  const month = date.getMonth();
  const year = date.getFullYear();
  return language === "sk" ? `${day}. ${month + 1}. ${year}` : `${day} ${ENGLISH_MONTHS[month]} ${year}`;
}

/** A time of day as the room shows it, the same in both languages: "9:05", "17:30" (local time). */
export function formatTime(date: Date): string {
  return `${date.getHours()}:${String(date.getMinutes()).padStart(2, "0")}`;
}

export type Translate = (key: TextKey, values?: TextValues) => string;

export function translator(language: Language): Translate {
  return (key, values) => translate(language, key, values);
}
