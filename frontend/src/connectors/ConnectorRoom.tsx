// The room of the POHODA store package: its connector pages, the room's
// settings (language, appearance, name), the shared folder, the local
// receipts and the program's version.

import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  CONNECTORS,
  entryByConnector,
  otherSyncConnector,
  readPageState,
  readProblemsAnswer,
  type ClientProblem,
  type ConnectorClient,
  type ConnectorEntry,
  type ConnectorId,
  type PackageId,
  type PageState,
} from "./model";
import { readReceipts, recordReceipt, type Receipt } from "./receipts";
import {
  LanguageKeeper,
  actAndWait,
  chooseAndShare,
  copyToClipboard,
  makePageRequest,
  roomError,
  type DialogMode,
  type RoomAction,
} from "./room";
import { isNotIncluded, type ShownError } from "../base/errors";
import { useSettings, usePoll } from "../base/hooks";
import { formatDate, formatTime, type Language, type TextKey, type Translate } from "../base/i18n";
import { ConnectorDialog } from "./ConnectorDialog";
import { ConnectorIntake } from "./ConnectorIntake";
import { MainNav } from "./MainNav";
import { ROOM_NAME_MAX, type Mode, type Settings } from "../base/settings";
import { inNativeWindow, shellVersion } from "../base/shell";
import { usePageLanguage } from "../base/page_language";
import "./connector_room.css";

export const CONNECTOR_STATE_INTERVAL_MS = 1500;

type TextsByConnector = Readonly<Record<PackageId, TextKey>>;

export const TITLES: TextsByConnector = {
  "pohoda-varnex": "connector.pohoda",
  "tavrimeno-folder-sync": "connector.folder_sync",
  "daze-ra-dudu": "connector.daze_ra",
};
const ABOUT: TextsByConnector = {
  "pohoda-varnex": "page.about.pohoda",
  "tavrimeno-folder-sync": "page.about.folder_sync",
  "daze-ra-dudu": "page.about.daze_ra",
};
const BUSY: TextsByConnector = {
  "pohoda-varnex": "page.busy.pohoda",
  "tavrimeno-folder-sync": "page.busy.folder_sync",
  "daze-ra-dudu": "page.busy.daze_ra",
};
const FOLDER_HINTS: TextsByConnector = {
  "pohoda-varnex": "folder.hint.pohoda",
  "tavrimeno-folder-sync": "folder.hint.folder_sync",
  "daze-ra-dudu": "folder.hint.daze_ra",
};

/** Status words a connector may report in its own section; any other word is not shown. */
const STATUS_WORDS = [
  "ready", "working", "paused", "stopped", "waiting", "needs_folder", "needs_login", "needs_key", "needs_clients",
  "offline", "attention", "error",
] as const;
const CLIENT_STATUS_WORDS = ["ok", "sending", "receiving", "waiting", "failed", "paused", "off", "pending"] as const;

function known<T extends string>(words: readonly T[], word: string | undefined): word is T {
  return word !== undefined && (words as readonly string[]).includes(word);
}

/** Connector-wide actions the page offers as buttons when the connector lists them; they carry no data. */
const PAGE_ACTIONS = ["start", "pause", "refresh", "receive", "retry-all", "folder-default", "open-folder", "disconnect"] as const;
/** Actions with a longer explanation, shown as the button's title. */
const ACTION_HINTS: Readonly<Partial<Record<string, TextKey>>> = {
  accepted: "action.accepted.hint",
  pause: "action.pause.hint",
  start: "action.start.hint",
  refresh: "action.refresh.hint",
  receive: "action.receive.hint",
  "folder-default": "action.folder-default.hint",
};

function hint(action: string, t: Translate): string | undefined {
  const key = ACTION_HINTS[action];
  return key ? t(key) : undefined;
}

/** Actions on one client, when the connector lists them: their data names the client. */
const CLIENT_ACTIONS = ["problems", "retry-all", "accepted", "open-folder", "disconnect"] as const;

/** "5 Jan 2027 at 9:05" / "5. 1. 2027 o 9:05" for Unix seconds. */
export function formatWhen(language: Language, t: Translate, seconds: number): string {
  const date = new Date(seconds * 1000);
  return t("time.at", { date: formatDate(language, date), time: formatTime(date) });
}

function ErrorLine({ error }: { error: ShownError | null }) {
  if (!error) return null;
  return (
    <p class="error" role="alert" data-code={error.code}>
      {error.message}
    </p>
  );
}

interface PageProps {
  entry: ConnectorEntry;
  t: Translate;
  language: Language;
  shareWith: readonly ConnectorId[];
  onDialog: (connector: ConnectorId, mode: DialogMode) => void;
  onReceipt: (what: string, where: string) => void;
  onBusy: (id: PackageId, busy: boolean) => void;
}

function statusText(state: PageState, t: Translate): string {
  if (state.updating) return t("connector.updating");
  if (!state.installed) return t("connector.not_installed");
  if (state.review) return t("connector.review");
  return state.running ? t("connector.running") : t("connector.stopped");
}

/**
 * One action of a page at a time: `working` while it runs, then its notice
 * or its failure, and the state is read again (`refresh`) once it settles.
 */
function usePagePerform(t: Translate, refresh: () => Promise<void>) {
  const [working, setWorking] = useState(false);
  const [actionError, setActionError] = useState<ShownError | null>(null);
  const [notice, setNotice] = useState("");
  const perform = (work: () => Promise<string | void>) => {
    setWorking(true);
    setActionError(null);
    setNotice("");
    work()
      .then((done) => setNotice(done ?? ""))
      .catch((reason) => setActionError(roomError(reason, t)))
      .finally(() => {
        setWorking(false);
        void refresh();
      });
  };
  return { working, actionError, notice, perform };
}

/** The connector's state, what it is busy with, its notice, and why a stopped one stopped. */
function StateLines({ state, busy, packageId, t }: { state: PageState; busy: boolean; packageId: PackageId; t: Translate }) {
  return (
    <>
      <p class="status">{statusText(state, t)}</p>
      {busy && <p class="busy">{t(BUSY[packageId])}</p>}
      {state.notice && (
        <p class="notice" data-code={state.notice.code}>
          {state.notice.message}
        </p>
      )}
      {state.installed && !state.running && !state.updating && !state.review && (
        <p class="hint">{state.lastError ? t("page.last_error", { message: state.lastError }) : t("page.stopped_hint")}</p>
      )}
    </>
  );
}

function ConnectorPage({ entry, t, language, shareWith, onDialog, onReceipt, onBusy }: PageProps) {
  const [problems, setProblems] = useState<{ client: ConnectorClient; list: ClientProblem[] } | null>(null);
  const keeper = useRef(new LanguageKeeper());
  const request = useMemo(
    () => makePageRequest(entry.connectorId, { openDialog: onDialog, copy: copyToClipboard }, t),
    [entry.connectorId, onDialog, t],
  );
  const stateArea = useRef<HTMLDivElement>(null);
  // Read once when the page opens, then every interval while the part of the
  // page that shows the state is in sight: the room's pages sit below its
  // settings, out of sight at first.
  const polled = usePoll(
    () => request(`${entry.packageId}/state`).then((answer) => readPageState(answer, entry.section)),
    CONNECTOR_STATE_INTERVAL_MS,
    { key: entry.packageId, onScreen: stateArea },
  );
  const state = polled.value;
  const { working, actionError, notice, perform } = usePagePerform(t, polled.refresh);
  const busy = working || state?.busy === true;

  useEffect(() => onBusy(entry.packageId, busy), [entry.packageId, busy, onBusy]);

  useEffect(() => {
    if (entry.section !== "sapi" || !state) return;
    keeper.current.keep(entry, state, language).catch(() => {});
  }, [entry, state, language]);

  const act = (action: RoomAction, data: Record<string, unknown> = {}, after?: () => void) =>
    perform(async () => {
      await actAndWait(entry, action, data, t);
      after?.();
      return t("action.done");
    });
  const offers = (action: string) => state?.actions.includes(action) === true;

  const title = t(TITLES[entry.packageId]);
  const notIncluded = polled.error !== undefined && isNotIncluded(polled.error);
  const readError = polled.error && !notIncluded ? roomError(polled.error, t) : null;

  const choose = (kind: "folder" | "program") =>
    perform(async () => {
      const others = kind === "folder" ? shareWith : [];
      const outcome = await chooseAndShare(entry, kind, others, t);
      if (!outcome.chosen) return t("room.nothing_chosen");
      if (outcome.folder === undefined) return t("action.done");
      const chosen = t("room.folder_chosen", { folder: outcome.folder });
      return others.length > 0 ? `${chosen} ${t("room.sharing.placed", { count: others.length })}` : chosen;
    });

  const showProblems = (client: ConnectorClient) =>
    perform(async () => {
      const { answer, state: after } = await actAndWait(entry, "problems", { client: client.id }, t);
      const listed = readProblemsAnswer(answer);
      const fromState = after.clients.find((c) => c.id === client.id)?.problems ?? client.problems;
      setProblems({ client, list: listed.length > 0 ? listed : fromState });
    });

  const copyReport = (current: PageState) =>
    perform(async () => {
      const text = t("page.report", {
        name: title,
        status: statusText(current, t),
        version: current.version ?? t("page.none"),
        folder: current.folder ?? t("page.none"),
        clients: current.clients.length,
      });
      await request("host/copy", { text });
      return t("page.copied");
    });

  return (
    <section class="connector-page" data-package={entry.packageId} data-busy={busy ? "1" : "0"} aria-busy={busy}>
      <header>
        <h2>{title}</h2>
        {state?.version && <span class="version">{t("page.version", { version: state.version })}</span>}
      </header>
      <p class="about">{t(ABOUT[entry.packageId])}</p>
      <div class="page-state" ref={stateArea}>
        <ErrorLine error={readError} />
        {notIncluded && <NotOffered t={t} onCheck={() => void polled.refresh()} />}
        {!readError && !notIncluded && state === undefined && <p>{t("connector.loading")}</p>}
        {state && (
          <div class="page-body">
            <StateLines state={state} busy={busy} packageId={entry.packageId} t={t} />
            {!state.installed ? (
              <NotInstalled
                state={state}
                t={t}
                onInstall={() => onDialog(entry.connectorId, "install")}
                onCheck={() => void polled.refresh()}
              />
            ) : state.review ? (
              <div class="review">
                <p>{t("page.review_hint")}</p>
                <button type="button" name="install" onClick={() => onDialog(entry.connectorId, "install")}>
                  {t("page.review_action")}
                </button>
              </div>
            ) : (
              <InstalledPage
                entry={entry}
                state={state}
                t={t}
                language={language}
                busy={busy}
                offers={offers}
                act={act}
                choose={choose}
                showProblems={showProblems}
                copyReport={() => copyReport(state)}
                onDialog={onDialog}
                onReceipt={(what) => onReceipt(what, state.folder ?? title)}
              />
            )}
            {problems && (
              <ProblemList
                name={problems.client.name}
                problems={problems.list}
                t={t}
                busy={busy}
                offers={offers}
                onClose={() => setProblems(null)}
                onFile={(action, file) => act(action, { client: problems.client.id, file })}
              />
            )}
            {state.installed && !state.review && entry.section === "sync" && (
              <ConnectorIntake t={t} onDone={(name) => onReceipt(name, title)} />
            )}
          </div>
        )}
      </div>
      <ErrorLine error={actionError} />
      {notice && !actionError && (
        <p class="done" role="status">
          {notice}
        </p>
      )}
    </section>
  );
}

/** A connector this computer does not offer (not listed, or not in this build): said plainly, with a check again. */
function NotOffered({ t, onCheck }: { t: Translate; onCheck: () => void }) {
  return (
    <div class="empty not-offered">
      <p>{t("page.not_available")}</p>
      <p>{t("page.not_available.next")}</p>
      <button type="button" name="check-again" onClick={onCheck}>
        {t("page.check_again")}
      </button>
    </div>
  );
}

function NotInstalled(props: { state: PageState; t: Translate; onInstall: () => void; onCheck: () => void }) {
  const { state, t, onInstall, onCheck } = props;
  if (!state.available) return <NotOffered t={t} onCheck={onCheck} />;
  if (!state.supported) return <p class="hint">{t("page.not_supported")}</p>;
  return (
    <div class="install">
      <p>{t("page.install_hint")}</p>
      <button type="button" name="install" onClick={onInstall}>
        {t("connector.install")}
      </button>
    </div>
  );
}

interface InstalledProps {
  entry: ConnectorEntry;
  state: PageState;
  t: Translate;
  language: Language;
  busy: boolean;
  offers: (action: string) => boolean;
  act: (action: RoomAction, data?: Record<string, unknown>, after?: () => void) => void;
  choose: (kind: "folder" | "program") => void;
  showProblems: (client: ConnectorClient) => void;
  copyReport: () => void;
  onDialog: (connector: ConnectorId, mode: DialogMode) => void;
  onReceipt: (what: string) => void;
}

function InstalledPage(props: InstalledProps) {
  const { entry, state, t, language, busy, offers, act, choose, copyReport, onDialog } = props;
  return (
    <div class="installed">
      {known(STATUS_WORDS, state.status) && (
        <p class="section-status" data-status={state.status}>
          {t(`status.${state.status}`)}
        </p>
      )}
      {state.running && !state.reported && <p class="hint">{t("page.no_section")}</p>}
      {state.message && <p class="message">{state.message}</p>}
      {state.paused && <p class="hint">{t("page.paused")}</p>}
      <p class="last-run">{state.lastRun !== undefined ? t("page.last_run", { when: formatWhen(language, t, state.lastRun) }) : t("page.never_run")}</p>

      <div class="actions" role="group" aria-label={t("page.actions")}>
        {PAGE_ACTIONS.filter(offers).map((action) => (
          <button key={action} type="button" name={action} title={hint(action, t)} disabled={busy} onClick={() => act(action)}>
            {t(`action.${action}`)}
          </button>
        ))}
        <button type="button" name="manage" onClick={() => onDialog(entry.connectorId, "manage")}>
          {t("connector.manage")}
        </button>
        <button type="button" name="remove" onClick={() => onDialog(entry.connectorId, "remove")}>
          {t("connector.remove")}
        </button>
        <button type="button" name="copy-report" disabled={busy} onClick={copyReport}>
          {t("page.copy_report")}
        </button>
      </div>

      <div class="folder">
        <h3>{t("folder.title")}</h3>
        <p class="folder-path">
          {state.folder === undefined
            ? t("folder.none")
            : state.folderDefault
              ? t("folder.default", { folder: state.folder })
              : t("folder.chosen", { folder: state.folder })}
        </p>
        <p class="hint">{t(FOLDER_HINTS[entry.packageId])}</p>
        <button type="button" name="choose-folder" disabled={busy} onClick={() => choose("folder")}>
          {t("connector.choose_folder")}
        </button>
        {entry.section === "pohoda" && (
          <div class="program">
            <p class="hint">{t("folder.program_hint")}</p>
            <button type="button" name="choose-program" disabled={busy} onClick={() => choose("program")}>
              {t("connector.choose_program")}
            </button>
          </div>
        )}
      </div>

      <Account {...props} />
      {entry.section === "pohoda" && state.markSent !== undefined && (
        <label class="mark-sent">
          <input
            type="checkbox"
            name="mark-sent"
            checked={state.markSent}
            disabled={busy || !offers("mark-sent")}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              act("mark-sent", { on }, on ? () => props.onReceipt(t("receipts.what.marked")) : undefined);
            }}
          />
          {t("mark_sent.label")}
          <span class="hint">{t("mark_sent.hint")}</span>
        </label>
      )}
      <Clients {...props} />
    </div>
  );
}

function Account({ entry, state, t, busy, offers, act }: InstalledProps) {
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [missing, setMissing] = useState(false);
  if (entry.section === "sapi") {
    const count = state.clients.length;
    return (
      <div class="account">
        <h3>{t("account.title")}</h3>
        <p>{count > 0 ? t("account.sapi.clients", { count }) : t("account.sapi.none")}</p>
      </div>
    );
  }
  if (entry.section === "sync") {
    const account = state.account;
    return (
      <div class="account">
        <h3>{t("account.title")}</h3>
        <p>
          {account?.saved
            ? account.name
              ? t("account.key.saved", { name: account.name })
              : t("account.key.saved_unnamed")
            : t("account.key.missing")}
        </p>
      </div>
    );
  }
  const account = state.account;
  const signedIn = account?.saved === true;
  return (
    <div class="account">
      <h3>{t("account.title")}</h3>
      <p>{signedIn ? (account?.name ? t("account.pohoda.saved", { name: account.name }) : t("account.pohoda.saved_unnamed")) : t("account.pohoda.missing")}</p>
      {offers("login") && (
        <form
          class="login"
          onSubmit={(event) => {
            event.preventDefault();
            const name = username.trim();
            setMissing(name === "");
            if (name === "") return;
            act("login", { username: name, password });
            setPassword("");
          }}
        >
          <label>
            {t("account.username")}
            <input name="username" autoComplete="username" value={username} onInput={(e) => setUsername(e.currentTarget.value)} />
          </label>
          <label>
            {t("account.password")}
            <input name="password" type="password" autoComplete="current-password" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
          </label>
          <p class="hint">{t("account.password_hint")}</p>
          {missing && <p class="error">{t("account.username_missing")}</p>}
          <button type="submit" disabled={busy}>
            {t("account.sign_in")}
          </button>
        </form>
      )}
    </div>
  );
}

function clientCounts(client: ConnectorClient, t: Translate): string {
  const parts: string[] = [];
  if (client.sent !== undefined) parts.push(t("clients.sent", { count: client.sent }));
  if (client.waiting !== undefined) parts.push(t("clients.waiting", { count: client.waiting }));
  if (client.failed !== undefined) parts.push(t("clients.failed", { count: client.failed }));
  return parts.join(", ");
}

function Clients({ entry, state, t, language, busy, offers, act, showProblems }: InstalledProps) {
  const selected = state.clients.filter((client) => client.selected).length;
  const perClient = CLIENT_ACTIONS.filter((action) => offers(action) && (entry.section === "sapi" || action === "problems" || action === "retry-all"));
  return (
    <div class="clients">
      <h3>{t("clients.title")}</h3>
      {state.clients.length === 0 ? (
        <p>{t("connector.no_clients")}</p>
      ) : (
        <p>
          {t("connector.clients", { count: state.clients.length })} · {t("clients.selected", { count: selected })}
        </p>
      )}
      {state.clients.length > 0 && (
        <table>
          <thead>
            <tr>
              <th scope="col">{t("clients.column.name")}</th>
              <th scope="col">{t("clients.column.status")}</th>
              <th scope="col">{t("clients.column.documents")}</th>
              <th scope="col">{t("clients.column.last")}</th>
              <th scope="col">
                <span class="visually-hidden">{t("page.actions")}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {state.clients.map((client) => (
              <tr key={client.id} data-client={client.id}>
                <td>
                  <label>
                    <input
                      type="checkbox"
                      name="select"
                      aria-label={t("clients.include", { name: client.name })}
                      checked={client.selected}
                      disabled={busy || !offers("select")}
                      onChange={(e) => act("select", { clients: [client.id], on: e.currentTarget.checked })}
                    />
                    {client.name}
                  </label>
                </td>
                <td>{known(CLIENT_STATUS_WORDS, client.status) ? t(`client.status.${client.status}`) : ""}</td>
                <td>
                  {clientCounts(client, t)}
                  {client.problems.length > 0 && <span class="problems"> · {t("clients.problems", { count: client.problems.length })}</span>}
                </td>
                <td>{client.last !== undefined ? formatWhen(language, t, client.last) : t("clients.never")}</td>
                <td class="row-actions">
                  {perClient.map((action) => (
                    <button
                      key={action}
                      type="button"
                      name={action}
                      title={hint(action, t)}
                      disabled={busy}
                      onClick={() => {
                        if (action === "problems") showProblems(client);
                        else if (action === "open-folder") act(action, { client: client.id, inbox: true });
                        else act(action, { client: client.id });
                      }}
                    >
                      {action === "open-folder" ? t("action.open-inbox") : t(`action.${action}`)}
                    </button>
                  ))}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function ProblemList(props: {
  name: string;
  problems: readonly ClientProblem[];
  t: Translate;
  busy: boolean;
  offers: (action: string) => boolean;
  onClose: () => void;
  onFile: (action: "retry" | "show-file", file: string) => void;
}) {
  const { name, problems, t, busy, offers, onClose, onFile } = props;
  return (
    <div class="problem-list">
      <h3>{t("problems.title", { name })}</h3>
      {problems.length === 0 ? (
        <p>{t("problems.none")}</p>
      ) : (
        <ul>
          {problems.map((problem) => (
            <li key={problem.file} data-file={problem.file}>
              <strong>{problem.file}</strong> {problem.message ?? t("problems.unknown")}
              {(["retry", "show-file"] as const).filter(offers).map((action) => (
                <button key={action} type="button" name={action} disabled={busy} onClick={() => onFile(action, problem.file)}>
                  {t(`action.${action}`)}
                </button>
              ))}
            </li>
          ))}
        </ul>
      )}
      <button type="button" name="hide-problems" onClick={onClose}>
        {t("problems.hide")}
      </button>
    </div>
  );
}

function Receipts({ receipts, t, language }: { receipts: readonly Receipt[]; t: Translate; language: Language }) {
  return (
    <section class="receipts">
      <h2>{t("receipts.title")}</h2>
      <p class="hint">{t("receipts.hint")}</p>
      {receipts.length === 0 ? <p>{t("receipts.empty")}</p> : <p>{t("receipts.count", { count: receipts.length })}</p>}
      {receipts.length > 0 && (
        <table>
          <thead>
            <tr>
              <th scope="col">{t("receipts.column.id")}</th>
              <th scope="col">{t("receipts.column.date")}</th>
              <th scope="col">{t("receipts.column.what")}</th>
              <th scope="col">{t("receipts.column.where")}</th>
              <th scope="col">{t("receipts.column.through")}</th>
            </tr>
          </thead>
          <tbody>
            {receipts.map((receipt) => {
              const at = new Date(receipt.at);
              const date = Number.isNaN(at.getTime()) ? receipt.at : formatDate(language, at);
              return (
                <tr key={receipt.id}>
                  <td>{receipt.id}</td>
                  <td>{date}</td>
                  <td>{receipt.what}</td>
                  <td>{receipt.where}</td>
                  <td>{receipt.through}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

function SettingsForm({ settings, t, update }: { settings: Settings; t: Translate; update: (changes: Partial<Settings>) => Promise<void> }) {
  const [name, setName] = useState(settings.room_name);
  const [error, setError] = useState("");
  const [state, setState] = useState<"idle" | "saving" | "saved">("idle");
  useEffect(() => setName(settings.room_name), [settings.room_name]);
  const send = (changes: Partial<Settings>) => {
    setState("saving");
    return update(changes).then(
      () => {
        setError("");
        setState("saved");
      },
      (reason) => {
        setError(roomError(reason, t).message);
        setState("idle");
      },
    );
  };
  return (
    <form
      class="room-settings"
      aria-label={t("room.settings")}
      onSubmit={(event) => {
        event.preventDefault();
        void send({ room_name: name.trim() });
      }}
    >
      <label>
        {t("settings.language")}
        <select name="language" value={settings.language} onChange={(e) => void send({ language: e.currentTarget.value as Settings["language"] })}>
          <option value="en">{t("settings.language.en")}</option>
          <option value="sk">{t("settings.language.sk")}</option>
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
        <input
          name="room_name"
          maxLength={ROOM_NAME_MAX}
          placeholder={t("settings.room_name.placeholder")}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <span class="hint">{t("settings.room_name.hint", { max: ROOM_NAME_MAX })}</span>
      </label>
      <button type="submit">{t("settings.save")}</button>
      {state !== "idle" && !error && <span role="status">{state === "saving" ? t("settings.saving") : t("settings.saved")}</span>}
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
  const [busyPages, setBusyPages] = useState<readonly PackageId[]>([]);
  useEffect(() => {
    shellVersion().then(setVersion, () => setVersion(null));
  }, []);
  const openDialog = useCallback((connector: ConnectorId, mode: DialogMode) => setDialog({ connector, mode }), []);
  const onReceipt = useCallback(
    (what: string, where: string) =>
      setReceipts(recordReceipt({ at: new Date().toISOString(), what, where, through: t("room.title") })),
    [t],
  );
  const onBusy = useCallback(
    (id: PackageId, busy: boolean) =>
      setBusyPages((list) => (busy === list.includes(id) ? list : busy ? [...list, id] : list.filter((other) => other !== id))),
    [],
  );
  usePageLanguage(settings.language, `Tesmora · ${t("room.title")}`);
  const nameOf = (id: ConnectorId) => {
    const entry = entryByConnector(id);
    return entry ? t(TITLES[entry.packageId]) : id;
  };

  return (
    <main class="connector-room" data-ready={ready ? "1" : "0"} lang={settings.language}>
      <header class="room-header">
        <h1>{settings.room_name || t("room.title")}</h1>
        {version && <span class="version">{t("room.version", { version })}</span>}
        <p class="subtitle">{t("room.subtitle")}</p>
        <p class="activity" role="status">
          {busyPages.length > 0 ? t("room.connectors_busy", { count: busyPages.length }) : t("room.all_idle")}
        </p>
        {!inNativeWindow() && <p class="notice">{t("room.review_mode")}</p>}
      </header>
      <MainNav t={t} />
      <SettingsForm settings={settings} t={t} update={update} />
      <fieldset class="folder-sharing">
        <legend>{t("room.sharing.title")}</legend>
        <p class="hint">{t("room.sharing.hint")}</p>
        {CONNECTORS.map((entry) => (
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
      <h2 class="visually-hidden">{t("room.connectors")}</h2>
      {CONNECTORS.map((entry) => (
        <ConnectorPage
          key={entry.packageId}
          entry={entry}
          t={t}
          language={settings.language}
          shareWith={shared.filter((id) => id !== entry.connectorId)}
          onDialog={openDialog}
          onReceipt={onReceipt}
          onBusy={onBusy}
        />
      ))}
      <Receipts receipts={receipts} t={t} language={settings.language} />
      {dialog && (
        <ConnectorDialog
          connector={dialog.connector}
          mode={dialog.mode}
          otherName={nameOf(otherSyncConnector(dialog.connector)?.connectorId ?? dialog.connector)}
          t={t}
          onClose={() => setDialog(null)}
        />
      )}
    </main>
  );
}
