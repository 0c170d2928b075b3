// The POHODA block of the Tavrimeno room's connection panel: the local
// exchange folder with its XML files, the results-folder watch, the local
// mServer check, the POHODA connector card and the phone connection dialog.
// Errors show the message as it came; native texts are only ever shown as
// text, never inserted as markup.

import { SectionIndex } from "../ui/SectionIndex";
import { useEffect, useRef, useState } from "preact/hooks";
import { isNotSetUp, plainErrorMessage, toWorkspaceError } from "../base/errors";
import { readConnectorStatus } from "../connectors/model";
import { usePoll } from "../base/hooks";
import { requestWorkspace } from "../base/request";
import { inNativeWindow } from "../base/shell";
import { usePanelAction, type PanelRun } from "./panel_action";
import { PhoneConnectionDialog } from "./PhoneConnectionDialog";
import {
  CONNECTOR_INTERVAL_MS,
  WATCH_INTERVAL_MS,
  addRequest,
  configureRequest,
  connectorOf,
  fileStatus,
  lastCheckText,
  preparable,
  readFile,
  readLocalState,
  readMserverState,
  readScan,
  readWatchState,
  databaseData,
  databasePreviewData,
  databaseUseData,
  mergeDatabaseResult,
  readDatabaseResult,
  schemaInspectData,
  waitForConnectorResult,
  type ConnectorAction,
  type DatabaseResult,
  type LocalState,
  type MserverState,
  type PohodaFile,
  type PohodaFolder,
} from "./pohoda_panels_model";
import { FilePicker } from "../ui/FilePicker";

function sizeText(bytes: number | null): string {
  if (bytes === null) return "";
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} kB`;
}

/** The room folder chooser of the stage: the chosen folder, or "" when cancelled. */
async function chooseFolder(): Promise<string> {
  const chosen = await requestWorkspace<unknown>("tavrimeno/pohoda/choose-folder");
  return typeof chosen === "string" ? chosen : "";
}

// ---------------------------------------------------------------------------

function FileLine({ file, busy, onPrepare }: { file: PohodaFile; busy: boolean; onPrepare: (file: PohodaFile) => void }) {
  const status = fileStatus(file);
  return (
    <li data-file={file.name} data-folder={file.folder} data-status={status.kind}>
      <strong>{file.name}</strong> <span class="file-folder">({file.folder}{file.size !== null ? `, ${sizeText(file.size)}` : ""})</span>
      {status.kind === "ready" ? (
        <span class="file-ready"> · ready</span>
      ) : (
        <ul class="file-issues">
          {status.words.map((words) => (
            <li key={words}>{words}</li>
          ))}
        </ul>
      )}
      {file.preview && (
        <div class="file-preview">
          {file.preview.kind === "request" ? "Invoice request" : "Pohoda response"}
          {file.preview.batchId && ` ${file.preview.batchId}`}
          {file.preview.companyIco && ` · IČO ${file.preview.companyIco}`}
          {file.preview.items.length > 0 && (
            <ul class="preview-items">
              {file.preview.items.map((item, index) => (
                <li key={`${item.id}:${index}`}>
                  {[item.document || item.id, item.date, item.message].filter((part) => part !== "").join(" · ")}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {file.reconciliation && <p class="file-reconciliation">{file.reconciliation}</p>}
      {preparable(file) && (
        <button type="button" name="pohoda-prepare" disabled={busy} onClick={() => onPrepare(file)}>Prepare for Pohoda</button>
      )}
    </li>
  );
}

export function PohodaLocalPanel({
  run,
  accountingYear = 0,
  native = inNativeWindow(),
}: {
  run?: PanelRun;
  accountingYear?: number;
  native?: boolean;
}) {
  const action = usePanelAction(run);
  const [state, setState] = useState<LocalState | null>(null);
  const [files, setFiles] = useState<PohodaFile[]>([]);
  const [truncated, setTruncated] = useState(false);
  const [prepared, setPrepared] = useState("");
  const [folder, setFolder] = useState<PohodaFolder>("inbox");
  const [ico, setIco] = useState("");
  const [year, setYear] = useState(String(accountingYear || new Date().getFullYear()));

  useEffect(() => {
    void action.act(async () => {
      const next = readLocalState(await requestWorkspace("tavrimeno/pohoda/local/state"));
      if (action.isOpen()) showState(next);
    });
  }, []);

  function showState(next: LocalState) {
    setState(next);
    if (next.companyIco) setIco(next.companyIco);
    if (next.accountingYear) setYear(String(next.accountingYear));
  }

  const configure = (data: Record<string, unknown>) =>
    action.act(async () => {
      const next = readLocalState(await requestWorkspace("tavrimeno/pohoda/local/configure", data));
      if (action.isOpen()) showState(next);
    });
  const chooseRoot = () =>
    action.act(async () => {
      const root = await chooseFolder();
      if (root === "" || !action.isOpen()) return;
      showState(readLocalState(await requestWorkspace("tavrimeno/pohoda/local/configure", configureRequest({ root }))));
    });
  // The company and year are confirmed only together: an empty IČO or year waits, with its reason shown.
  const contextMissing = ico.trim() === "" ? "Enter the company's IČO to confirm it." : year.trim() === "" ? "Enter the accounting year to confirm it." : "";
  const saveContext = () => {
    if (!state || contextMissing !== "") return;
    void configure(configureRequest({ root: state.root }, { ico, year: Number(year) }));
  };
  const scan = () =>
    action.act(async () => {
      const answer = readScan(await requestWorkspace("tavrimeno/pohoda/local/scan", {}));
      if (!action.isOpen()) return;
      setFiles(answer.files);
      setTruncated(answer.truncated);
      if (answer.state) showState(answer.state);
    });
  const add = async (input: HTMLInputElement) => {
    const picked = input.files?.[0];
    input.value = "";
    if (!picked) return;
    await action.act(async () => {
      const request = addRequest(picked.name, folder, new Uint8Array(await picked.arrayBuffer()));
      if ("refused" in request) throw new Error(request.refused);
      const item = readFile(await requestWorkspace("tavrimeno/pohoda/local/add", request.data));
      if (!action.isOpen()) return;
      setFiles((list) => [item, ...list.filter((file) => !(file.name === item.name && file.folder === item.folder))]);
      action.setNotice(`${item.name} was added to ${item.folder}.`);
    });
  };
  const prepare = (file: PohodaFile) =>
    action.act(async () => {
      const answer = (await requestWorkspace<Record<string, unknown>>("tavrimeno/pohoda/local/prepare", { name: file.name, sha256: file.sha256 })) ?? {};
      if (!action.isOpen()) return;
      setPrepared(typeof answer.prepared_path === "string" ? answer.prepared_path : "");
      if (answer.state && typeof answer.state === "object") showState(readLocalState(answer.state));
    });

  return (
    <section class="pohoda-local-panel" data-panel="pohoda-local">
      <h4>Local exchange folder</h4>
      {action.error && <p class="error" role="alert">{action.error}</p>}
      {action.notice && <p class="notice" role="status">{action.notice}</p>}
      {state && !state.configured && (
        <div class="pohoda-setup-step">
          <p>Pohoda exchanges XML with this room through one folder on this computer. The suggested folder is {state.suggestedRoot}.</p>
          <button type="button" name="pohoda-use-default" disabled={action.busy} onClick={() => void configure(configureRequest({ useDefault: true }))}>
            Use the default folder
          </button>
          {native && (
            <button type="button" name="pohoda-choose-folder" disabled={action.busy} onClick={() => void chooseRoot()}>Choose another folder…</button>
          )}
        </div>
      )}
      {state?.configured && (
        <>
          <dl class="pohoda-folders">
            <dt>Folder</dt>
            <dd data-folder="root">{state.root}</dd>
            <dt>Originals to review</dt>
            <dd data-folder="inbox">{state.inbox}</dd>
            <dt>Prepared for Pohoda</dt>
            <dd data-folder="to-pohoda">{state.outgoing}</dd>
            <dt>Returned by Pohoda</dt>
            <dd data-folder="from-pohoda">{state.incoming}</dd>
          </dl>
          <p class="pohoda-summary">
            {state.summary.total === 0
              ? "No batch prepared yet."
              : `${state.summary.total} invoices prepared: ${state.summary.ok} confirmed by Pohoda, ${state.summary.attention} need attention, ${state.summary.waiting} waiting for Pohoda.`}
          </p>
          <form class="pohoda-context" onSubmit={(event) => (event.preventDefault(), saveContext())}>
            <label>
              Company IČO <input name="pohoda-ico" value={ico} inputMode="numeric" maxLength={8} disabled={action.busy || state.contextLocked} onInput={(e) => setIco(e.currentTarget.value)} />
            </label>
            <label>
              Accounting year <input name="pohoda-year" value={year} inputMode="numeric" maxLength={4} disabled={action.busy || state.contextLocked} onInput={(e) => setYear(e.currentTarget.value)} />
            </label>
            {state.contextLocked ? (
              <span class="notice"> The company and year stay fixed while batches or the watch use this folder.</span>
            ) : (
              <>
                <button type="submit" name="pohoda-save-context" disabled={action.busy || contextMissing !== ""}>Confirm company and year</button>
                {contextMissing && <span class="hint" data-reason="context">{contextMissing}</span>}
              </>
            )}
            {native && !state.contextLocked && (
              <button type="button" name="pohoda-choose-folder" disabled={action.busy} onClick={() => void chooseRoot()}>Choose another folder…</button>
            )}
          </form>
          <div class="pohoda-add">
            <label>
              Add to{" "}
              <select name="pohoda-add-folder" value={folder} disabled={action.busy} onChange={(e) => setFolder(e.currentTarget.value as PohodaFolder)}>
                <option value="inbox">inbox (an invoice request)</option>
                <option value="from-pohoda">from-pohoda (a Pohoda response)</option>
              </select>
            </label>
            <FilePicker label="Choose an XML file" name="pohoda-add-file" accept=".xml" disabled={action.busy} onChange={(e) => void add(e.currentTarget)} />
            <button type="button" name="pohoda-scan" disabled={action.busy} onClick={() => void scan()}>Check the folder</button>
          </div>
          {prepared && (
            <p class="pohoda-prepared" role="status">
              Prepared for your manual import in Pohoda: <code>{prepared}</code>. A prepared XML is not a confirmed accounting import.
            </p>
          )}
          {files.length > 0 ? (
            <ul class="pohoda-files">
              {files.map((file) => (
                <FileLine key={`${file.folder}/${file.name}`} file={file} busy={action.busy} onPrepare={(chosen) => void prepare(chosen)} />
              ))}
            </ul>
          ) : (
            <p class="empty">No XML listed yet. Add an invoice request or check the folder.</p>
          )}
          {truncated && <p class="notice">Only part of the folder was listed. Move handled files away, then check again.</p>}
        </>
      )}
    </section>
  );
}

// ---------------------------------------------------------------------------

export function PohodaWatchSetup({
  run,
  companyId,
  native = inNativeWindow(),
  now = () => Date.now(),
}: {
  run?: PanelRun;
  companyId: string;
  native?: boolean;
  now?: () => number;
}) {
  const action = usePanelAction(run);
  const watch = usePoll(async () => readWatchState(await requestWorkspace("tavrimeno/pohoda/watch/state")), WATCH_INTERVAL_MS);
  const [local, setLocal] = useState<LocalState | null>(null);
  const [company, setCompany] = useState<{ ico: string; name: string } | null>(null);
  const [shown, setShown] = useState<ReturnType<typeof readWatchState> | null>(null);

  useEffect(() => {
    if (watch.value) setShown(watch.value);
  }, [watch.value]);
  useEffect(() => {
    requestWorkspace("tavrimeno/pohoda/local/state").then(
      (answer) => action.isOpen() && setLocal(readLocalState(answer)),
      (reason) => action.isOpen() && !isNotSetUp(reason) && action.setError(plainErrorMessage(reason, "en")),
    );
  }, []);
  useEffect(() => {
    setCompany(null);
    if (companyId === "") return;
    requestWorkspace<Record<string, unknown>>("tavrimeno/company", { company_id: companyId }).then(
      (answer) =>
        action.isOpen() &&
        setCompany({ ico: typeof answer?.ico === "string" ? answer.ico : "", name: typeof answer?.name === "string" ? answer.name : "" }),
      (reason) => action.isOpen() && !isNotSetUp(reason) && action.setError(plainErrorMessage(reason, "en")),
    );
  }, [companyId]);

  const start = (root?: string) =>
    action.act(async () => {
      const data: Record<string, unknown> = { company_ico: company?.ico ?? "" };
      // A folder already configured (or just chosen) is kept; otherwise the default folder is set up.
      const folder = root ?? (local?.configured ? local.root : "");
      if (folder !== "") Object.assign(data, { use_default: false, root: folder });
      else data.use_default = true;
      const next = readWatchState(await requestWorkspace("tavrimeno/pohoda/watch/start", data));
      if (!action.isOpen()) return;
      setShown(next);
      setLocal(readLocalState(await requestWorkspace("tavrimeno/pohoda/local/state")));
    });
  const chooseAndStart = () =>
    action.act(async () => {
      const root = await chooseFolder();
      return root;
    }).then((root) => (root ? start(root) : undefined));
  const pause = () =>
    action.act(async () => {
      const next = readWatchState(await requestWorkspace("tavrimeno/pohoda/watch/pause"));
      if (action.isOpen()) setShown(next);
    });

  const state = shown;
  return (
    <section class="pohoda-watch-setup" data-panel="pohoda-watch" data-watching={state?.watching ? "1" : "0"}>
      <h4>Results watch</h4>
      {action.error && <p class="error" role="alert">{action.error}</p>}
      {watch.error !== undefined && !isNotSetUp(watch.error) && <p class="error">{plainErrorMessage(watch.error, "en")}</p>}
      {companyId === "" ? (
        <p class="notice">Bind this room to a company and year to watch the results Pohoda returns.</p>
      ) : (
        company && (
          <p>
            Company {company.name || companyId}
            {company.ico ? ` · IČO ${company.ico}` : " has no IČO in Tavrimeno yet."}
          </p>
        )
      )}
      {state && (
        <>
          <p class="watch-status">
            {state.watching
              ? `Watching ${state.root || "the exchange folder"} for ${state.companyName || "the room’s company"}${state.accountingYear ? ` · ${state.accountingYear}` : ""}.`
              : state.configured
                ? "The watch is paused."
                : "Nothing is watched yet."}
          </p>
          <p class="watch-last-check" data-last-checked={String(state.lastChecked)}>{lastCheckText(state, now())}</p>
        </>
      )}
      <div class="watch-actions">
        {state?.watching ? (
          <button type="button" name="pohoda-watch-pause" disabled={action.busy} onClick={() => void pause()}>Pause the watch</button>
        ) : (
          <button type="button" name="pohoda-watch-start" disabled={action.busy || companyId === "" || !company} onClick={() => void start()}>
            {local?.configured ? "Watch this folder" : "Watch the default folder"}
          </button>
        )}
        {native && !state?.configured && (
          <button type="button" name="pohoda-watch-choose" disabled={action.busy || companyId === "" || !company} onClick={() => void chooseAndStart()}>
            Choose a folder to watch…
          </button>
        )}
      </div>
    </section>
  );
}

// ---------------------------------------------------------------------------

export function PohodaApiConnection({ run }: { run?: PanelRun }) {
  const action = usePanelAction(run);
  const [state, setState] = useState<MserverState | null>(null);
  const [url, setUrl] = useState("");
  const [username, setUsername] = useState("");
  // The password lives only here and is cleared as soon as the check settles.
  const [password, setPassword] = useState("");

  const show = (next: MserverState) => {
    setState(next);
    if (next.url) setUrl(next.url);
  };
  useEffect(() => {
    void action.act(async () => {
      const next = readMserverState(await requestWorkspace("tavrimeno/pohoda/mserver/state"));
      if (action.isOpen()) show(next);
    });
  }, []);

  const discover = () =>
    action.act(async () => {
      const next = readMserverState(await requestWorkspace("tavrimeno/pohoda/mserver/discover", {}));
      if (action.isOpen()) show(next);
    });
  const check = async () => {
    try {
      await action.act(async () => {
        const next = readMserverState(await requestWorkspace("tavrimeno/pohoda/mserver/check", { url, username, password }));
        if (action.isOpen()) show(next);
      });
    } finally {
      if (action.isOpen()) setPassword("");
    }
  };

  return (
    <section class="pohoda-api-connection" data-panel="pohoda-mserver">
      <h4>Pohoda mServer</h4>
      {action.error && <p class="error" role="alert">{action.error}</p>}
      {state?.checkedAt ? (
        <p class="mserver-summary" data-verified={state.verified ? "1" : "0"}>
          {state.status === "working" ? "mServer is working" : "mServer is idle"}
          {state.verified ? ` · ${state.company} · ${state.accountingYear}` : " · company not verified (enter the Pohoda login to verify it)"} · checked {state.checkedAt}
        </p>
      ) : (
        // A failed check is reported by its error alone, not also as "not checked".
        state && !action.error && <p class="mserver-summary">Not checked yet.</p>
      )}
      <form class="mserver-form" onSubmit={(event) => (event.preventDefault(), void check())}>
        <label>
          Address <input name="mserver-url" value={url} disabled={action.busy} onInput={(e) => setUrl(e.currentTarget.value)} />
        </label>
        <label>
          Pohoda user <input name="mserver-username" value={username} autocomplete="off" disabled={action.busy} onInput={(e) => setUsername(e.currentTarget.value)} />
        </label>
        <label>
          Password <input name="mserver-password" type="password" value={password} autocomplete="off" disabled={action.busy} onInput={(e) => setPassword(e.currentTarget.value)} />
        </label>
        <button type="submit" name="mserver-check" disabled={action.busy}>Check</button>
        <button type="button" name="mserver-discover" disabled={action.busy} onClick={() => void discover()}>Find on this computer</button>
      </form>
    </section>
  );
}

// ---------------------------------------------------------------------------

type Entry = Record<string, unknown>;

function entries(value: unknown): Entry[] {
  return Array.isArray(value) ? value.filter((item): item is Entry => !!item && typeof item === "object") : [];
}
function str(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

export function PohodaConnectorCard({ run }: { run?: PanelRun }) {
  const action = usePanelAction(run);
  // Outside a room (the main window) the room's connector state is not offered:
  // the card then shows the connector's own installed and running state.
  const read = async () => {
    try {
      return await requestWorkspace("tavrimeno/pohoda/connector/state");
    } catch (reason) {
      if (toWorkspaceError(reason).code !== "sync_action") throw reason;
      const status = readConnectorStatus(await requestWorkspace("connectors/pohoda/state"));
      return { installed: status.installed, running: status.running, outside_room: true };
    }
  };
  // Read once when the card opens, then every interval while the card is in
  // sight: in the room window it sits below the sign-in and the sync room.
  const card = useRef<HTMLElement>(null);
  const polled = usePoll(read, CONNECTOR_INTERVAL_MS, { onScreen: card });
  const [executable, setExecutable] = useState("");
  const [database, setDatabase] = useState("");
  const [username, setUsername] = useState("");
  // Secrets of the access form live only here and are cleared when the save settles.
  const [password, setPassword] = useState("");
  const [agentToken, setAgentToken] = useState("");
  const [copyPath, setCopyPath] = useState("");
  const [approvedCopy, setApprovedCopy] = useState(false);
  const [dbKind, setDbKind] = useState<"mdb" | "sql">("mdb");
  const [dbServer, setDbServer] = useState("");
  const [dbName, setDbName] = useState("");
  const [dbAuth, setDbAuth] = useState<"windows" | "sql">("windows");
  const [dbUser, setDbUser] = useState("");
  // The SQL login's password, like the access secrets, is cleared once its request settles.
  const [dbPassword, setDbPassword] = useState("");
  const [previewConfirmed, setPreviewConfirmed] = useState(false);
  const [dbResult, setDbResult] = useState<DatabaseResult | null>(null);
  const [inbound, setInbound] = useState(false);

  const connector = connectorOf(polled.value);
  const report = (polled.value && typeof polled.value === "object" ? polled.value : {}) as Entry;
  const profile = (connector?.profile && typeof connector.profile === "object" ? connector.profile : {}) as Entry;

  useEffect(() => {
    if (executable === "" && typeof profile.executable === "string") setExecutable(profile.executable);
    if (database === "" && typeof profile.database === "string") setDatabase(profile.database);
  }, [profile.executable, profile.database]);

  /** One act, then the wait for its result. */
  const send = (name: ConnectorAction, data: Entry = {}, onResult?: (result: unknown) => void) =>
    action.act(async () => {
      await requestWorkspace("tavrimeno/pohoda/connector/act", { action: name, data });
      const outcome = await waitForConnectorResult(read);
      void polled.refresh();
      if (outcome.kind === "result" && action.isOpen()) onResult?.(outcome.result);
    });

  const save = async () => {
    try {
      await send(
        "save",
        { executable, database, username, password, agent_token: agentToken, interval: typeof profile.interval === "number" ? profile.interval : 60 },
        (result) => result !== undefined && result !== null && action.setNotice("Pohoda access was saved."),
      );
    } finally {
      if (action.isOpen()) {
        setPassword("");
        setAgentToken("");
      }
    }
  };
  const showDatabase = (result: unknown) => setDbResult((shown) => mergeDatabaseResult(shown, readDatabaseResult(result)));
  const sendDatabase = async (name: "database-save" | "schema-databases") => {
    const data = databaseData({
      kind: dbKind, server: dbServer, database: dbName, auth: dbAuth, username: dbUser, password: dbPassword, path: copyPath, approvedCopy,
    });
    try {
      await send(name, data, showDatabase);
    } finally {
      if (action.isOpen()) setDbPassword("");
    }
  };
  const choose = (kind: "program" | "mdb") =>
    action.act(async () => {
      const chosen = await requestWorkspace<unknown>("tavrimeno/pohoda/connector/choose-file", { kind });
      if (typeof chosen !== "string" || chosen === "" || !action.isOpen()) return;
      if (kind === "program") setExecutable(chosen);
      else setCopyPath(chosen);
    });

  const reviews = entries(connector?.reviews);
  const events = entries(connector?.events);
  const unassigned = entries(connector?.unassigned);
  const installations = Array.isArray(connector?.installations) ? connector!.installations.filter((path): path is string => typeof path === "string") : [];
  const connections = entries(connector?.database_connections);
  const counts = (connector?.counts && typeof connector.counts === "object" ? connector.counts : null) as Entry | null;

  return (
    <section ref={card} class="pohoda-connector-card" data-panel="pohoda-connector" data-running={connector ? "1" : "0"}>
      <h4>Pohoda connector</h4>
      {action.error && <p class="error" role="alert">{action.error}</p>}
      {action.notice && <p class="notice" role="status">{action.notice}</p>}
      {polled.error !== undefined && !isNotSetUp(polled.error) && <p class="error" data-source="connector-state">{plainErrorMessage(polled.error, "en")}</p>}
      {polled.value === undefined && polled.error === undefined && (
        <p class="loading" role="status">
          Reading the connector…
        </p>
      )}
      {polled.value !== undefined && !connector && (
        <p class="notice" data-connector-state={report.installed === false ? "not-installed" : report.running === true ? "running" : "stopped"}>
          {report.installed === false
            ? "The Pohoda connector is not installed."
            : report.outside_room === true && report.running === true
              ? "The Pohoda connector is running. Open the Pohoda Room to work with its sync."
              : "The Pohoda connector is not running."}
        </p>
      )}
      {connector && (
        <>
          <p class="connector-status">
            {connector.enabled === true ? "Sync is running" : "Sync is paused"}
            {connector.verified === true ? " · company verified" : " · not verified yet"}
            {connector.updating === true ? " · updating" : ""}
            {connector.busy === true ? " · working…" : ""}
          </p>
          {typeof connector.error === "string" && connector.error !== "" && <p class="error" data-source="connector">{connector.error}</p>}
          {counts && (
            <p class="connector-counts">
              Read {str(counts.read)} · accepted {str(counts.accepted)} · duplicates {str(counts.duplicates)} · skipped {str(counts.skipped)}
            </p>
          )}
          {unassigned.length > 0 && (
            <ul class="connector-unassigned">
              {unassigned.map((setup) => (
                <li key={str(setup.id)}>
                  {str(setup.company_name)} · IČO {str(setup.company_ico)} · {str(setup.accounting_year)}{" "}
                  <button type="button" name="connector-claim" disabled={action.busy} onClick={() => void send("claim", { id: setup.id })}>Use for this room</button>
                </li>
              ))}
            </ul>
          )}
          <form class="connector-access" onSubmit={(event) => (event.preventDefault(), void save())}>
            <label>
              Pohoda.exe <input name="connector-executable" value={executable} list="pohoda-installations" disabled={action.busy} onInput={(e) => setExecutable(e.currentTarget.value)} />
            </label>
            <datalist id="pohoda-installations">
              {installations.map((path) => (
                <option key={path} value={path} />
              ))}
            </datalist>
            <button type="button" name="connector-choose-program" disabled={action.busy} onClick={() => void choose("program")}>Choose…</button>
            <label>
              Database <input name="connector-database" value={database} disabled={action.busy} onInput={(e) => setDatabase(e.currentTarget.value)} />
            </label>
            <label>
              Pohoda user <input name="connector-username" value={username} autocomplete="off" disabled={action.busy} onInput={(e) => setUsername(e.currentTarget.value)} />
            </label>
            <label>
              Password <input name="connector-password" type="password" value={password} autocomplete="off" disabled={action.busy} onInput={(e) => setPassword(e.currentTarget.value)} />
            </label>
            <label>
              Agent key <input name="connector-agent-token" type="password" value={agentToken} autocomplete="off" disabled={action.busy} onInput={(e) => setAgentToken(e.currentTarget.value)} />
            </label>
            <button type="submit" name="connector-save" disabled={action.busy}>Save Pohoda access</button>
          </form>
          <div class="connector-actions">
            <button
              type="button"
              name="connector-verify"
              disabled={action.busy}
              onClick={() =>
                void send("verify", {}, (result) => {
                  const verified = (result && typeof result === "object" ? result : {}) as Entry;
                  action.setNotice(`Pohoda ${str(verified.program_version)} answered for IČO ${str(verified.company_ico)}.`);
                })
              }
            >
              Verify company
            </button>
            <label>
              <input type="checkbox" name="connector-inbound" checked={inbound} disabled={action.busy} onChange={(e) => setInbound(e.currentTarget.checked)} /> Also import from Tavrimeno into Pohoda
            </label>
            {connector.enabled === true ? (
              <button type="button" name="connector-pause" disabled={action.busy} onClick={() => void send("pause")}>Pause sync</button>
            ) : (
              <button type="button" name="connector-start" disabled={action.busy} onClick={() => void send("start", { confirmed: true, inbound_enabled: inbound })}>Start sync</button>
            )}
            <button type="button" name="connector-run" disabled={action.busy} onClick={() => void send("run")}>Sync now</button>
            <button type="button" name="connector-receipts" disabled={action.busy} onClick={() => void send("receipts", {}, () => action.setNotice("Receipts were requested from Pohoda."))}>
              Fetch receipts
            </button>
          </div>
          <div class="connector-database">
            <label>
              Read-only source{" "}
              <select name="connector-db-kind" value={dbKind} disabled={action.busy} onChange={(e) => setDbKind(e.currentTarget.value === "sql" ? "sql" : "mdb")}>
                <option value="mdb">Database copy (.mdb)</option>
                <option value="sql">SQL Server</option>
              </select>
            </label>
            {dbKind === "mdb" ? (
              <>
                <label>
                  Database copy <input name="connector-copy" value={copyPath} readOnly />
                </label>
                <button type="button" name="connector-choose-mdb" disabled={action.busy} onClick={() => void choose("mdb")}>Choose…</button>
              </>
            ) : (
              <>
                <label>
                  Server <input name="connector-db-server" value={dbServer} disabled={action.busy} onInput={(e) => setDbServer(e.currentTarget.value)} />
                </label>
                <label>
                  Database <input name="connector-db-name" value={dbName} list="connector-db-names" disabled={action.busy} onInput={(e) => setDbName(e.currentTarget.value)} />
                </label>
                <datalist id="connector-db-names">
                  {(dbResult?.databases ?? []).map((name) => (
                    <option key={name} value={name} />
                  ))}
                </datalist>
                <label>
                  Sign-in{" "}
                  <select name="connector-db-auth" value={dbAuth} disabled={action.busy} onChange={(e) => setDbAuth(e.currentTarget.value === "sql" ? "sql" : "windows")}>
                    <option value="windows">Windows account</option>
                    <option value="sql">SQL Server login</option>
                  </select>
                </label>
                {dbAuth === "sql" && (
                  <>
                    <label>
                      Login <input name="connector-db-username" value={dbUser} autocomplete="off" disabled={action.busy} onInput={(e) => setDbUser(e.currentTarget.value)} />
                    </label>
                    <label>
                      Password <input name="connector-db-password" type="password" value={dbPassword} autocomplete="off" disabled={action.busy} onInput={(e) => setDbPassword(e.currentTarget.value)} />
                    </label>
                  </>
                )}
                <button type="button" name="connector-schema-databases" disabled={action.busy || dbServer.trim() === ""} onClick={() => void sendDatabase("schema-databases")}>
                  List databases
                </button>
              </>
            )}
            <label>
              <input type="checkbox" name="connector-approved-copy" checked={approvedCopy} disabled={action.busy} onChange={(e) => setApprovedCopy(e.currentTarget.checked)} /> This is an approved copy
            </label>
            <button
              type="button"
              name="connector-database-save"
              disabled={action.busy || (dbKind === "mdb" ? copyPath === "" : dbServer.trim() === "")}
              onClick={() => void sendDatabase("database-save")}
            >
              Inspect read-only
            </button>
            {typeof connector.database_error === "string" && connector.database_error !== "" && <p class="error">{connector.database_error}</p>}
            {connections.length > 0 && (
              <ul class="connector-db-connections">
                {connections.map((saved) => (
                  <li key={str(saved.id)}>
                    {str(saved.name)}{str(saved.server) !== "" ? ` · ${str(saved.server)}` : ""}{" "}
                    <button type="button" name="connector-database-use" disabled={action.busy} onClick={() => void send("database-use", databaseUseData(saved.id), showDatabase)}>Use</button>
                  </li>
                ))}
              </ul>
            )}
            <button type="button" name="connector-schema-inspect" disabled={action.busy} onClick={() => void send("schema-inspect", schemaInspectData(), showDatabase)}>Show tables</button>
            {dbResult?.tables && (
              <>
                <label>
                  <input type="checkbox" name="connector-preview-confirmed" checked={previewConfirmed} disabled={action.busy} onChange={(e) => setPreviewConfirmed(e.currentTarget.checked)} /> Read sample rows from the database
                </label>
                {dbResult.tables.length === 0 ? (
                  <p class="notice">The database has no tables.</p>
                ) : (
                  <ul class="connector-schema">
                    {dbResult.tables.map((table) => (
                      <li key={table.id} data-table={table.name}>
                        <strong>{table.schema !== "" ? `${table.schema}.${table.name}` : table.name}</strong>
                        {table.columns.length > 0 && (
                          <span class="table-columns"> ({table.columns.map((column) => `${column.name} ${column.type}${column.nullable ? "?" : ""}`).join(", ")})</span>
                        )}{" "}
                        <button
                          type="button"
                          name="connector-database-preview"
                          disabled={action.busy}
                          onClick={() => void send("database-preview", databasePreviewData(table.schema, table.name, previewConfirmed), showDatabase)}
                        >
                          Preview
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </>
            )}
            {dbResult?.preview && (
              <div class="connector-preview">
                <table>
                  <thead>
                    <tr>
                      {dbResult.preview.columns.map((column) => (
                        <th key={column}>{column}</th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {dbResult.preview.rows.map((row, index) => (
                      <tr key={index}>
                        {row.map((cell, at) => (
                          <td key={at}>{cell}</td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
                {dbResult.preview.truncated && <p class="notice">Only the first rows are shown.</p>}
              </div>
            )}
          </div>
          {reviews.length > 0 && (
            <ul class="connector-reviews">
              {reviews.map((review) => (
                <li key={str(review.id)} data-review-state={str(review.state)}>
                  {str(review.message)}{" "}
                  <button type="button" name="connector-retry" disabled={action.busy} onClick={() => void send("resolve", { id: review.id, action: "retry" })}>Retry</button>
                  <button type="button" name="connector-skip" disabled={action.busy} onClick={() => void send("resolve", { id: review.id, action: "skip" })}>Skip</button>
                </li>
              ))}
            </ul>
          )}
          {events.length > 0 && (
            <ul class="connector-events">
              {events.slice(0, 20).map((event) => (
                <li key={str(event.id)} data-level={str(event.level)}>
                  {str(event.time)} · {str(event.message)}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

// ---------------------------------------------------------------------------

/** The POHODA block of the connection panel. */
export function PohodaPanels({
  run,
  roomReady,
  companyId,
  accountingYear,
}: {
  run: PanelRun;
  /** The sync room exists: its panels can be shown. */
  roomReady: boolean;
  companyId: string;
  accountingYear: number;
}) {
  const [phoneOpen, setPhoneOpen] = useState(false);
  return (
    <section class="pohoda-block" data-block="pohoda">
      <h3>Pohoda</h3>
      <SectionIndex
        label="Pohoda parts"
        entries={[
          ...(roomReady
            ? [
                { target: '[data-panel="pohoda-local"]', label: "Local exchange folder" },
                { target: '[data-panel="pohoda-watch"]', label: "Results watch" },
                { target: '[data-panel="pohoda-mserver"]', label: "mServer" },
              ]
            : []),
          { target: '[data-panel="pohoda-connector"]', label: "Connector" },
          { target: ".pohoda-phone", label: "Phone" },
        ]}
      />
      {roomReady ? (
        <>
          <PohodaLocalPanel run={run} accountingYear={accountingYear} />
          <PohodaWatchSetup run={run} companyId={companyId} />
          <PohodaApiConnection run={run} />
        </>
      ) : (
        <p class="notice">Create the sync Room to set up Pohoda here.</p>
      )}
      {/* The connector belongs to the window's workspace, not to the sync room: its card shows either way. */}
      <PohodaConnectorCard run={run} />
      <div class="pohoda-phone">
        {phoneOpen ? (
          <PhoneConnectionDialog onClose={() => setPhoneOpen(false)} />
        ) : (
          <button type="button" name="open-phone-dialog" onClick={() => setPhoneOpen(true)}>Connect a phone</button>
        )}
      </div>
    </section>
  );
}
