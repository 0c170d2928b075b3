// The room of the POHODA store package: its connector pages, the room's
// settings (language, appearance, name) and the program's version.

import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  CONNECTORS,
  entryByConnector,
  otherSyncConnector,
  readPageState,
  type ConnectorEntry,
  type ConnectorId,
  type PackageId,
} from "../connectors/model";
import { readReceipts, recordReceipt, type Receipt } from "../connectors/receipts";
import {
  LanguageKeeper,
  ROOM_ACTIONS,
  chooseAndShare,
  copyToClipboard,
  makePageRequest,
  roomError,
  runAction,
  type DialogMode,
} from "../connectors/room";
import type { ShownError } from "../errors";
import { useSettings, usePoll } from "../hooks";
import { formatDate, type Language, type TextKey, type Translate } from "../i18n";
import { ConnectorDialog } from "./ConnectorDialog";
import { ConnectorIntake } from "./ConnectorIntake";
import { ROOM_NAME_MAX, type Mode, type Settings } from "../settings";
import { inNativeWindow, shellVersion } from "../shell";

export const CONNECTOR_STATE_INTERVAL_MS = 1500;

const TITLES: Readonly<Record<PackageId, TextKey>> = {
  "pohoda-varnex": "connector.pohoda",
  "tavrimeno-folder-sync": "connector.folder_sync",
  "daze-ra-dudu": "connector.daze_ra",
};

interface PageProps {
  entry: ConnectorEntry;
  t: Translate;
  language: Language;
  shareWith: readonly ConnectorId[];
  onDialog: (connector: ConnectorId, mode: DialogMode) => void;
  onReceipt: (what: string, where: string) => void;
}

function ConnectorPage({ entry, t, language, shareWith, onDialog, onReceipt }: PageProps) {
  const [working, setWorking] = useState(false);
  const [actionError, setActionError] = useState<ShownError | null>(null);
  const keeper = useRef(new LanguageKeeper());
  const request = useMemo(
    () => makePageRequest(entry.connectorId, { openDialog: onDialog, copy: copyToClipboard }, t),
    [entry.connectorId, onDialog, t],
  );
  const polled = usePoll(
    () => request(`${entry.packageId}/state`).then((answer) => readPageState(answer, entry.section)),
    CONNECTOR_STATE_INTERVAL_MS,
    { key: entry.packageId },
  );
  const state = polled.value;

  useEffect(() => {
    if (entry.section !== "sapi" || !state) return;
    keeper.current.keep(entry, state, language).catch(() => {});
  }, [entry, state, language]);

  const perform = (work: () => Promise<unknown>) => {
    setWorking(true);
    setActionError(null);
    work()
      .catch((reason) => setActionError(roomError(reason, t)))
      .finally(() => {
        setWorking(false);
        void polled.refresh();
      });
  };

  const readError = polled.error ? roomError(polled.error, t) : null;
  const title = t(TITLES[entry.packageId]);
  const busy = working || state?.busy === true;
  return (
    <section class="connector-page" data-package={entry.packageId} data-busy={busy ? "1" : "0"}>
      <h2>{title}</h2>
      {readError && (
        <p class="error" data-code={readError.code}>
          {readError.message}
        </p>
      )}
      {!readError && state === undefined && <p>{t("connector.loading")}</p>}
      {state && (
        <div>
          <p class="status">
            {state.updating
              ? t("connector.updating")
              : !state.installed
                ? t("connector.not_installed")
                : state.review
                  ? t("connector.review")
                  : state.running
                    ? t("connector.running")
                    : t("connector.stopped")}
          </p>
          {busy && <p class="busy">{t("connector.busy")}</p>}
          {state.message && <p>{state.message}</p>}
          {state.folder && <p>{t("connector.folder", { folder: state.folder })}</p>}
          {!state.installed ? (
            <button type="button" name="install" onClick={() => onDialog(entry.connectorId, "install")}>
              {t("connector.install")}
            </button>
          ) : (
            <div class="actions">
              <button type="button" name="manage" onClick={() => onDialog(entry.connectorId, "manage")}>
                {t("connector.manage")}
              </button>
              <button type="button" name="remove" onClick={() => onDialog(entry.connectorId, "remove")}>
                {t("connector.remove")}
              </button>
              {entry.section !== "pohoda" && (
                <button type="button" name="choose-folder" disabled={busy} onClick={() => perform(() => chooseAndShare(entry, "folder", shareWith, t))}>
                  {t("connector.choose_folder")}
                </button>
              )}
              {entry.section === "pohoda" && (
                <button type="button" name="choose-program" disabled={busy} onClick={() => perform(() => chooseAndShare(entry, "program", [], t))}>
                  {t("connector.choose_program")}
                </button>
              )}
              {state.actions
                .filter((action): action is (typeof ROOM_ACTIONS)[number] => (ROOM_ACTIONS as readonly string[]).includes(action))
                .map((action) => (
                  <button
                    key={action}
                    type="button"
                    name={action}
                    disabled={busy}
                    onClick={() =>
                      perform(async () => {
                        await runAction(entry, action, {}, t);
                        if (action === "mark-sent") onReceipt(title, state.folder ?? title);
                      })
                    }
                  >
                    {t(`action.${action}`)}
                  </button>
                ))}
            </div>
          )}
          {state.installed && (
            <div class="clients">
              <p>{state.clients.length > 0 ? t("connector.clients", { count: state.clients.length }) : t("connector.no_clients")}</p>
              <ul>
                {state.clients.map((client) => (
                  <li key={client.id}>{client.name}</li>
                ))}
              </ul>
            </div>
          )}
          {state.installed && entry.section === "sync" && (
            <ConnectorIntake t={t} onDone={(name) => onReceipt(name, title)} />
          )}
        </div>
      )}
      {actionError && (
        <p class="error" data-code={actionError.code}>
          {actionError.message}
        </p>
      )}
    </section>
  );
}

function Receipts({ receipts, t, language }: { receipts: readonly Receipt[]; t: Translate; language: Language }) {
  return (
    <section class="receipts">
      <h2>{t("receipts.title")}</h2>
      {receipts.length === 0 ? (
        <p>{t("receipts.empty")}</p>
      ) : (
        <p>{t("receipts.count", { count: receipts.length })}</p>
      )}
      <ul>
        {receipts.map((receipt) => {
          const at = new Date(receipt.at);
          const date = Number.isNaN(at.getTime()) ? receipt.at : formatDate(language, at);
          return (
            <li key={receipt.id}>
              <strong>{receipt.id}</strong> {t("receipts.line", { what: receipt.what, where: receipt.where, through: receipt.through, date })}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function SettingsForm({ settings, t, update }: { settings: Settings; t: Translate; update: (changes: Partial<Settings>) => Promise<void> }) {
  const [name, setName] = useState(settings.room_name);
  const [error, setError] = useState("");
  useEffect(() => setName(settings.room_name), [settings.room_name]);
  const send = (changes: Partial<Settings>) =>
    update(changes).then(
      () => setError(""),
      (reason) => setError(roomError(reason, t).message),
    );
  return (
    <form
      class="room-settings"
      onSubmit={(event) => {
        event.preventDefault();
        void send({ room_name: name.trim() });
      }}
    >
      <label>
        {t("settings.language")}
        <select name="language" value={settings.language} onChange={(e) => void send({ language: e.currentTarget.value as Settings["language"] })}>
          <option value="en">English</option>
          <option value="sk">Slovenčina</option>
        </select>
      </label>
      <label>
        {t("settings.mode")}
        <select name="mode" value={settings.mode} onChange={(e) => void send({ mode: e.currentTarget.value as Mode })}>
          <option value="night">{t("settings.mode.night")}</option>
          <option value="day">{t("settings.mode.day")}</option>
          <option value="auto">{t("settings.mode.auto")}</option>
        </select>
      </label>
      <label>
        {t("settings.room_name")}
        <input name="room_name" maxLength={ROOM_NAME_MAX} value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <button type="submit">{t("settings.save")}</button>
      {error && <p class="error">{error}</p>}
    </form>
  );
}

export function ConnectorRoom() {
  const { settings, ready, t, update } = useSettings();
  const [version, setVersion] = useState<string | null>(null);
  const [dialog, setDialog] = useState<{ connector: ConnectorId; mode: DialogMode } | null>(null);
  const [receipts, setReceipts] = useState<Receipt[]>(readReceipts);
  const [shared, setShared] = useState<ConnectorId[]>([]);
  useEffect(() => {
    shellVersion().then(setVersion, () => setVersion(null));
  }, []);
  const openDialog = useCallback((connector: ConnectorId, mode: DialogMode) => setDialog({ connector, mode }), []);
  const onReceipt = useCallback(
    (what: string, where: string) =>
      setReceipts(recordReceipt({ at: new Date().toISOString(), what, where, through: t("room.title") })),
    [t],
  );
  const nameOf = (id: ConnectorId) => {
    const entry = entryByConnector(id);
    return entry ? t(TITLES[entry.packageId]) : id;
  };
  const folderConnectors = CONNECTORS.filter((entry) => entry.section !== "pohoda");

  return (
    <main class="connector-room" data-ready={ready ? "1" : "0"} lang={settings.language}>
      <header>
        <h1>{settings.room_name || t("room.title")}</h1>
        {version && <span class="version">{t("room.version", { version })}</span>}
        {!inNativeWindow() && <p class="notice">{t("room.review_mode")}</p>}
      </header>
      <SettingsForm settings={settings} t={t} update={update} />
      <fieldset class="folder-sharing">
        {folderConnectors.map((entry) => (
          <label key={entry.connectorId}>
            <input
              type="checkbox"
              name={`share-${entry.connectorId}`}
              checked={shared.includes(entry.connectorId)}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                setShared((list) => (on ? [...list, entry.connectorId] : list.filter((id) => id !== entry.connectorId)));
              }}
            />
            {t("connector.share_folder", { name: nameOf(entry.connectorId) })}
          </label>
        ))}
      </fieldset>
      {CONNECTORS.map((entry) => (
        <ConnectorPage
          key={entry.packageId}
          entry={entry}
          t={t}
          language={settings.language}
          shareWith={shared.filter((id) => id !== entry.connectorId)}
          onDialog={openDialog}
          onReceipt={onReceipt}
        />
      ))}
      <Receipts receipts={receipts} t={t} language={settings.language} />
      {dialog && (
        <ConnectorDialog
          connector={dialog.connector}
          mode={dialog.mode}
          name={nameOf(dialog.connector)}
          otherName={nameOf(otherSyncConnector(dialog.connector)?.connectorId ?? dialog.connector)}
          t={t}
          onClose={() => setDialog(null)}
        />
      )}
    </main>
  );
}
