// The connector room's texts beyond the shared ones of i18n.ts: the connector
// pages, their clients and problems, the connector dialog, the intake and the
// receipts, each in English and Slovak.

import type { Entry } from "./text_entry";

export const ROOM_TEXTS = {
  // The room around the pages.
  "room.subtitle": {
    en: "The connectors on this computer move your documents between your programs, your folders and the services you use.",
    sk: "Konektory v tomto počítači presúvajú vaše doklady medzi programami, priečinkami a službami, ktoré používate.",
  },
  "room.settings": { en: "Room settings", sk: "Nastavenia miestnosti" },
  "room.connectors": { en: "Connectors", sk: "Konektory" },
  "room.all_idle": { en: "All connectors are idle.", sk: "Všetky konektory sú nečinné." },
  "room.sharing.title": { en: "Shared folder", sk: "Spoločný priečinok" },
  "room.sharing.hint": {
    en: "A folder chosen for one connector is also used by the connectors ticked here.",
    sk: "Priečinok vybraný pre jeden konektor použijú aj konektory, ktoré tu označíte.",
  },
  "room.sharing.placed": {
    en: { one: "The folder is now used by {count} more connector.", other: "The folder is now used by {count} more connectors." },
    sk: {
      one: "Priečinok teraz používa ešte {count} konektor.",
      few: "Priečinok teraz používajú ešte {count} konektory.",
      other: "Priečinok teraz používa ešte {count} konektorov.",
    },
  },
  "room.folder_chosen": { en: "Folder chosen: {folder}", sk: "Vybraný priečinok: {folder}" },
  "room.nothing_chosen": { en: "Nothing was chosen.", sk: "Nič nebolo vybrané." },
  "settings.language.en": { en: "English" },
  "settings.language.sk": { en: "Slovenčina" },
  "settings.room_name.hint": { en: "Up to {max} characters.", sk: "Najviac {max} znakov." },
  "settings.room_name.placeholder": { en: "Your room", sk: "Vaša miestnosť" },
  "settings.saved": { en: "Saved.", sk: "Uložené." },
  "settings.saving": { en: "Saving…", sk: "Ukladá sa…" },

  // One connector page.
  "page.about.pohoda": {
    en: "Collects the documents you received in Pohoda and saves them in a folder of your choice.",
    sk: "Zbiera doklady prijaté v programe Pohoda a ukladá ich do priečinka, ktorý si vyberiete.",
  },
  "page.about.folder_sync": {
    en: "Sends the documents you put in a folder to Tavrimeno and brings back what your accountant prepared.",
    sk: "Odosiela doklady, ktoré vložíte do priečinka, do Tavrimeno a prináša späť, čo pripravila vaša účtovníčka.",
  },
  "page.about.daze_ra": {
    en: "Sends documents from a folder to DAZE-RA Dudu and receives its answers for each client.",
    sk: "Odosiela doklady z priečinka do DAZE-RA Dudu a pre každého klienta prijíma jeho odpovede.",
  },
  "page.busy.pohoda": { en: "Asking Pohoda…", sk: "Pýta sa programu Pohoda…" },
  "page.busy.folder_sync": { en: "Uploading…", sk: "Nahráva…" },
  "page.busy.daze_ra": { en: "Sending…", sk: "Odosiela…" },
  "page.version": { en: "Version {version}", sk: "Verzia {version}" },
  "page.not_available": {
    en: "This connector is not offered on this computer.",
    sk: "Tento konektor sa v tomto počítači neponúka.",
  },
  "page.not_supported": {
    en: "This computer cannot run this connector.",
    sk: "Tento počítač nedokáže spustiť tento konektor.",
  },
  "page.install_hint": {
    en: "Install the connector to start. You will see what it may do before anything is installed.",
    sk: "Na začiatok nainštalujte konektor. Pred inštaláciou uvidíte, čo bude môcť robiť.",
  },
  "page.review_hint": {
    en: "This connector now asks for other permissions. Open the installation to review them.",
    sk: "Tento konektor teraz žiada iné povolenia. Otvorte inštaláciu a skontrolujte ich.",
  },
  "page.review_action": { en: "Review and install", sk: "Skontrolovať a nainštalovať" },
  "page.stopped_hint": {
    en: "The connector is not running. Tesmora starts it again by itself; you can also try now.",
    sk: "Konektor nebeží. Tesmora ho spustí znova sama; môžete to skúsiť aj teraz.",
  },
  "page.last_error": { en: "Last problem: {message}", sk: "Posledný problém: {message}" },
  "page.no_section": {
    en: "The connector has not said what it is doing yet.",
    sk: "Konektor zatiaľ neoznámil, čo robí.",
  },
  "page.last_run": { en: "Last run {when}", sk: "Naposledy spustený {when}" },
  "page.never_run": { en: "Not run yet", sk: "Zatiaľ nespustený" },
  "page.paused": {
    en: "Paused. Nothing is sent until you start the connector again.",
    sk: "Pozastavený. Kým konektor znova nespustíte, nič sa neodošle.",
  },
  "page.actions": { en: "Connector actions", sk: "Akcie konektora" },
  "page.copy_report": { en: "Copy report", sk: "Kopírovať správu" },
  "page.copied": { en: "Report copied.", sk: "Správa skopírovaná." },
  "page.report": {
    en: "{name}: {status}. Version {version}. Folder: {folder}. Clients: {clients}.",
    sk: "{name}: {status}. Verzia {version}. Priečinok: {folder}. Klienti: {clients}.",
  },
  "page.none": { en: "none", sk: "žiadny" },

  // Status words a connector reports in its own section.
  "status.ready": { en: "Ready", sk: "Pripravený" },
  "status.working": { en: "Working", sk: "Pracuje" },
  "status.paused": { en: "Paused", sk: "Pozastavený" },
  "status.stopped": { en: "Stopped", sk: "Zastavený" },
  "status.waiting": { en: "Waiting for the next run", sk: "Čaká na ďalšie spustenie" },
  "status.needs_folder": { en: "Choose a folder to start", sk: "Na spustenie vyberte priečinok" },
  "status.needs_login": { en: "Sign in to continue", sk: "Pokračujte prihlásením" },
  "status.needs_key": { en: "Connect an account to continue", sk: "Pokračujte pripojením účtu" },
  "status.needs_clients": { en: "Select the clients to work for", sk: "Vyberte klientov, pre ktorých má pracovať" },
  "status.offline": { en: "No connection to the service", sk: "Bez spojenia so službou" },
  "status.attention": { en: "Needs your attention", sk: "Vyžaduje vašu pozornosť" },
  "status.error": { en: "Stopped by a problem", sk: "Zastavený pre problém" },

  // The folder a connector works in.
  "folder.title": { en: "Folder", sk: "Priečinok" },
  "folder.none": { en: "No folder chosen yet.", sk: "Zatiaľ nie je vybraný priečinok." },
  "folder.default": { en: "Default folder: {folder}", sk: "Predvolený priečinok: {folder}" },
  "folder.chosen": { en: "Chosen folder: {folder}", sk: "Vybraný priečinok: {folder}" },
  "folder.hint.pohoda": {
    en: "Collected documents are saved here, one folder per client.",
    sk: "Zozbierané doklady sa ukladajú sem, každý klient má vlastný priečinok.",
  },
  "folder.hint.folder_sync": {
    en: "Put documents here to send them; what comes back lands beside them.",
    sk: "Doklady vložte sem a odošlú sa; čo príde späť, uloží sa vedľa nich.",
  },
  "folder.hint.daze_ra": {
    en: "Each client gets an outbox and an inbox in this folder.",
    sk: "Každý klient má v tomto priečinku priečinok na odoslanie a na prijatie.",
  },
  "folder.program": { en: "Pohoda program", sk: "Program Pohoda" },
  "folder.program_hint": {
    en: "Choose Pohoda.exe when the connector cannot find Pohoda by itself.",
    sk: "Vyberte Pohoda.exe, ak konektor nenájde program Pohoda sám.",
  },

  // Accounts: the POHODA user and the Tavrimeno key.
  "account.title": { en: "Account", sk: "Účet" },
  "account.pohoda.saved": { en: "Signed in to Pohoda. User: {name}", sk: "Prihlásený do programu Pohoda. Používateľ: {name}" },
  "account.pohoda.saved_unnamed": { en: "Signed in to Pohoda.", sk: "Prihlásený do programu Pohoda." },
  "account.pohoda.missing": {
    en: "Sign in with a Pohoda user who may read received documents.",
    sk: "Prihláste sa používateľom programu Pohoda, ktorý môže čítať prijaté doklady.",
  },
  "account.username": { en: "Pohoda user name", sk: "Meno používateľa programu Pohoda" },
  "account.password": { en: "Password", sk: "Heslo" },
  "account.password_hint": {
    en: "The password goes to the connector on this computer only.",
    sk: "Heslo ide iba konektoru v tomto počítači.",
  },
  "account.sign_in": { en: "Sign in", sk: "Prihlásiť sa" },
  "account.username_missing": { en: "Enter the Pohoda user name.", sk: "Zadajte meno používateľa programu Pohoda." },
  "account.key.saved": { en: "Tavrimeno key saved. Account: {name}", sk: "Kľúč Tavrimeno je uložený. Účet: {name}" },
  "account.key.saved_unnamed": { en: "A Tavrimeno key is saved.", sk: "Kľúč Tavrimeno je uložený." },
  "account.key.missing": {
    en: "No Tavrimeno key is saved. Connect your account from Tavrimeno.",
    sk: "Nie je uložený žiadny kľúč Tavrimeno. Pripojte účet z Tavrimeno.",
  },
  "account.sapi.clients": {
    en: { one: "{count} account connected.", other: "{count} accounts connected." },
    sk: { one: "{count} pripojený účet.", few: "{count} pripojené účty.", other: "{count} pripojených účtov." },
  },
  "account.sapi.none": { en: "No DAZE-RA Dudu account is connected.", sk: "Nie je pripojený žiadny účet DAZE-RA Dudu." },
  "mark_sent.label": {
    en: "Mark collected documents as sent in Pohoda",
    sk: "Zozbierané doklady označiť v programe Pohoda ako odoslané",
  },
  "mark_sent.hint": {
    en: "Each marked document gets a receipt in this room.",
    sk: "Každý označený doklad dostane v tejto miestnosti potvrdenie.",
  },

  // Clients of a connector.
  "clients.title": { en: "Clients", sk: "Klienti" },
  "clients.selected": {
    en: { one: "{count} selected", other: "{count} selected" },
    sk: { one: "{count} vybraný", few: "{count} vybraní", other: "{count} vybraných" },
  },
  "clients.include": { en: "Include {name}", sk: "Zahrnúť {name}" },
  "clients.column.name": { en: "Client", sk: "Klient" },
  "clients.column.status": { en: "Status", sk: "Stav" },
  "clients.column.documents": { en: "Documents", sk: "Doklady" },
  "clients.column.last": { en: "Last document", sk: "Posledný doklad" },
  "clients.sent": {
    en: { one: "{count} sent", other: "{count} sent" },
    sk: { one: "{count} odoslaný", few: "{count} odoslané", other: "{count} odoslaných" },
  },
  "clients.waiting": {
    en: { one: "{count} waiting", other: "{count} waiting" },
    sk: { one: "{count} čaká", few: "{count} čakajú", other: "{count} čaká" },
  },
  "clients.failed": {
    en: { one: "{count} failed", other: "{count} failed" },
    sk: { one: "{count} zlyhal", few: "{count} zlyhali", other: "{count} zlyhalo" },
  },
  "clients.never": { en: "Nothing yet", sk: "Zatiaľ nič" },
  "clients.problems": {
    en: { one: "{count} problem", other: "{count} problems" },
    sk: { one: "{count} problém", few: "{count} problémy", other: "{count} problémov" },
  },
  "client.status.ok": { en: "Up to date", sk: "Aktuálny" },
  "client.status.sending": { en: "Sending", sk: "Odosiela sa" },
  "client.status.receiving": { en: "Receiving", sk: "Prijíma sa" },
  "client.status.waiting": { en: "Waiting", sk: "Čaká" },
  "client.status.failed": { en: "Problem", sk: "Problém" },
  "client.status.paused": { en: "Paused", sk: "Pozastavený" },
  "client.status.off": { en: "Not included", sk: "Nezahrnutý" },
  "client.status.pending": { en: "Waiting for acceptance", sk: "Čaká na prijatie" },

  // Problems of one client.
  "problems.title": { en: "Problems with {name}", sk: "Problémy klienta {name}" },
  "problems.none": { en: "No problems left.", sk: "Žiadne problémy nezostali." },
  "problems.unknown": { en: "The connector gave no reason.", sk: "Konektor neuviedol dôvod." },
  "problems.hide": { en: "Hide problems", sk: "Skryť problémy" },

  // Actions by name, beyond the room's list in i18n.ts.
  "action.accepted.hint": {
    en: "Confirm that DAZE-RA Dudu accepted this client's documents.",
    sk: "Potvrďte, že DAZE-RA Dudu prijal doklady tohto klienta.",
  },
  "action.open-inbox": { en: "Open inbox", sk: "Otvoriť prijaté" },
  "action.pause.hint": { en: "Stop sending until you start again.", sk: "Zastaviť odosielanie, kým ho znova nespustíte." },
  "action.start.hint": { en: "Start working now.", sk: "Začať pracovať hneď." },
  "action.refresh.hint": { en: "Look for new documents now.", sk: "Hneď pohľadať nové doklady." },
  "action.receive.hint": { en: "Fetch what is waiting for you.", sk: "Stiahnuť, čo na vás čaká." },
  "action.folder-default.hint": {
    en: "Use the folder the connector suggests.",
    sk: "Použiť priečinok, ktorý navrhuje konektor.",
  },
  "action.done": { en: "Done.", sk: "Hotovo." },

  // The connector dialog, beyond the texts in i18n.ts.
  "dialog.name.pohoda": { en: "Pohoda connector", sk: "Konektor Pohoda" },
  "dialog.name.folder_sync": { en: "Tavrimeno Sync connector", sk: "Synchronizácia priečinka Tavrimeno" },
  "dialog.name.daze_ra": { en: "DAZE-RA Dudu connector", sk: "Konektor DAZE-RA Dudu" },
  "dialog.publisher_unknown": { en: "Publisher not listed", sk: "Vydavateľ nie je uvedený" },
  "dialog.version_running": { en: "Version {version}, running", sk: "Verzia {version}, beží" },
  "dialog.version_stopped": { en: "Version {version}, not running", sk: "Verzia {version}, nebeží" },
  "dialog.no_version": { en: "No version is installed.", sk: "Nie je nainštalovaná žiadna verzia." },
  "dialog.staged": {
    en: "Version {version} is ready and will be used at the next update.",
    sk: "Verzia {version} je pripravená a použije sa pri ďalšej aktualizácii.",
  },
  "dialog.last_error": { en: "Last error: {message}", sk: "Posledná chyba: {message}" },
  "dialog.unstable": {
    en: "The connector stopped several times in a row. Tesmora keeps trying; you can also try again now.",
    sk: "Konektor sa niekoľkokrát za sebou zastavil. Tesmora to skúša ďalej; môžete to skúsiť aj teraz.",
  },
  "dialog.ostrel": {
    en: "The separately installed Pohoda Ostrel was found. Installing removes it; its saved files are kept.",
    sk: "Našiel sa samostatne nainštalovaný Pohoda Ostrel. Inštalácia ho odstráni; jeho uložené súbory zostanú.",
  },
  "dialog.review_needed": {
    en: "This connector now asks for other permissions. Review them and install it again.",
    sk: "Tento konektor teraz žiada iné povolenia. Skontrolujte ich a nainštalujte ho znova.",
  },
  "dialog.not_supported": {
    en: "This computer cannot run this connector.",
    sk: "Tento počítač nedokáže spustiť tento konektor.",
  },
  "dialog.install.intro": {
    en: "Tesmora downloads the connector from {publisher}, checks that it is genuine and starts it.",
    sk: "Tesmora stiahne konektor od vydavateľa {publisher}, overí jeho pravosť a spustí ho.",
  },
  "dialog.install.already": {
    en: "The connector is installed. Use Manage to update it.",
    sk: "Konektor je nainštalovaný. Na aktualizáciu použite Spravovať.",
  },
  "dialog.without_saved_setup.hint": {
    en: "A setup kept from an earlier install is forgotten: its key or accounts are not used again.",
    sk: "Nastavenie ponechané z predchádzajúcej inštalácie sa zabudne: jeho kľúč ani účty sa znova nepoužijú.",
  },
  "dialog.remove.intro": {
    en: "The connector is stopped and its program removed. Your saved setup stays unless you delete it.",
    sk: "Konektor sa zastaví a jeho program sa odstráni. Uložené nastavenie zostane, ak ho neodstránite.",
  },
  "dialog.delete_data.hint": {
    en: "Deleting the saved setup cannot be undone.",
    sk: "Odstránenie uloženého nastavenia sa nedá vrátiť.",
  },
  "dialog.not_installed": { en: "This connector is not installed.", sk: "Tento konektor nie je nainštalovaný." },
  "dialog.auto_update.hint": {
    en: "Tesmora looks for new versions every ten minutes and applies them when the connector is idle.",
    sk: "Tesmora hľadá nové verzie každých desať minút a použije ich, keď je konektor nečinný.",
  },
  "dialog.check.hint": {
    en: "Look for a new version now and apply it at once.",
    sk: "Hneď pohľadať novú verziu a hneď ju použiť.",
  },
  "dialog.retry.hint": {
    en: "Start the connector again now instead of waiting.",
    sk: "Spustiť konektor znova hneď a nečakať.",
  },
  "dialog.working.install": { en: "Installing…", sk: "Inštaluje sa…" },
  "dialog.working.remove": { en: "Removing…", sk: "Odstraňuje sa…" },
  "dialog.working.check": { en: "Checking for updates…", sk: "Hľadajú sa aktualizácie…" },
  "dialog.working.retry": { en: "Starting again…", sk: "Spúšťa sa znova…" },
  "dialog.working.preferences": { en: "Saving…", sk: "Ukladá sa…" },
  "dialog.done.install": { en: "Installed.", sk: "Nainštalované." },
  "dialog.done.check": { en: "Checked for updates.", sk: "Aktualizácie skontrolované." },
  "dialog.done.retry": { en: "The connector was started again.", sk: "Konektor bol znova spustený." },
  "dialog.done.preferences": { en: "Saved.", sk: "Uložené." },
  "dialog.other_state": {
    en: "{name} is not installed, so it holds no key.",
    sk: "{name} nie je nainštalovaný, takže nemá žiadny kľúč.",
  },

  // What a connector may do, by permission name.
  "permission.run-at-sign-in": {
    en: "Start by itself when you sign in to this computer",
    sk: "Spustiť sa sám, keď sa prihlásite do tohto počítača",
  },
  "permission.run-pohoda-xml": {
    en: "Ask Pohoda for your documents through its XML interface",
    sk: "Pýtať si vaše doklady od programu Pohoda cez jeho rozhranie XML",
  },
  "permission.save-to-folder": {
    en: "Save documents in the folder you choose",
    sk: "Ukladať doklady do priečinka, ktorý vyberiete",
  },
  "permission.move-in-folder": {
    en: "Read, move and rename files in the folder you choose",
    sk: "Čítať, presúvať a premenovávať súbory v priečinku, ktorý vyberiete",
  },
  "permission.send-to-tavrimeno": {
    en: "Send your documents to your Tavrimeno account",
    sk: "Odosielať vaše doklady do vášho účtu Tavrimeno",
  },
  "permission.send-to-provider": {
    en: "Send your documents to DAZE-RA Dudu",
    sk: "Odosielať vaše doklady do DAZE-RA Dudu",
  },
  "permission.other": { en: "Use the permission “{name}”", sk: "Používať povolenie „{name}“" },

  // The intake of an invoice XML or a mapping JSON.
  "intake.kind.invoice": { en: "Invoice XML", sk: "XML faktúry" },
  "intake.kind.mapping": { en: "Mapping JSON", sk: "JSON mapovania" },
  "intake.limits": {
    en: "Invoice XML up to 20 MiB, mapping JSON up to 500 kB.",
    sk: "XML faktúry do 20 MiB, JSON mapovania do 500 kB.",
  },
  "intake.progress": { en: "{percent} % sent", sk: "Odoslané {percent} %" },
  "intake.waiting": { en: "Waiting for the connector to read {name}…", sk: "Čaká sa, kým konektor načíta {name}…" },
  "intake.busy": {
    en: "Another file is being handed over. Wait until it finishes.",
    sk: "Odovzdáva sa iný súbor. Počkajte, kým sa to skončí.",
  },
  "intake.result.done": { en: "Read", sk: "Načítané" },
  "intake.result.partial": { en: "Partly read", sk: "Čiastočne načítané" },
  "intake.result.duplicate": { en: "Already received", sk: "Už prijaté" },
  "intake.result.failed": { en: "Not read", sk: "Nenačítané" },
  "intake.result.line": { en: "{status}: {name}", sk: "{status}: {name}" },

  // Receipts.
  "receipts.hint": {
    en: "Kept on this computer only: the newest 200.",
    sk: "Uchovávajú sa iba v tomto počítači: najnovších 200.",
  },
  "receipts.column.id": { en: "Number", sk: "Číslo" },
  "receipts.column.date": { en: "Date", sk: "Dátum" },
  "receipts.column.what": { en: "Document", sk: "Doklad" },
  "receipts.column.where": { en: "Sent to", sk: "Kam" },
  "receipts.column.through": { en: "Through", sk: "Cez" },
  "receipts.what.marked": {
    en: "Documents marked as sent",
    sk: "Doklady označené ako odoslané",
  },

  // Times.
  "time.at": { en: "{date} at {time}", sk: "{date} o {time}" },
} satisfies Record<string, Entry>;
