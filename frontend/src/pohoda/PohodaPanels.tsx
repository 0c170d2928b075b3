// The POHODA block of the Tavrimeno room's connection panel: the local
// exchange folder with its XML files, the results-folder watch, the local
// mServer check, the POHODA connector card and the phone connection dialog.
// Errors show the message as it came; native texts are only ever shown as
// text, never inserted as markup.

import { SectionIndex } from "../ui/SectionIndex";
import { useEffect, useState } from "preact/hooks";
import { isNotSetUp, plainErrorMessage } from "../base/errors";
import { usePoll } from "../base/hooks";
import { requestWorkspace } from "../base/request";
import { inNativeWindow } from "../base/shell";
import { usePanelAction, type PanelRun } from "./panel_action";
import { PhoneConnectionDialog } from "./PhoneConnectionDialog";
import { PohodaConnectorCard } from "./PohodaConnectorCard";
import {
  WATCH_INTERVAL_MS,
  addRequest,
  configureRequest,
  fileStatus,
  lastCheckText,
  preparable,
  readFile,
  readLocalState,
  readMserverState,
  readScan,
  readWatchState,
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
          <LocalFolders state={state} />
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
          <LocalFiles prepared={prepared} files={files} truncated={truncated} busy={action.busy} onPrepare={(chosen) => void prepare(chosen)} />
        </>
      )}
    </section>
  );
}

/** The configured folder, its three exchange folders and the batch summary. */
function LocalFolders({ state }: { state: LocalState }) {
  return (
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
    </>
  );
}

/** The last prepared file and the listed XML files. */
function LocalFiles({
  prepared,
  files,
  truncated,
  busy,
  onPrepare,
}: {
  prepared: string;
  files: PohodaFile[];
  truncated: boolean;
  busy: boolean;
  onPrepare: (file: PohodaFile) => void;
}) {
  return (
    <>
      {prepared && (
        <p class="pohoda-prepared" role="status">
          Prepared for your manual import in Pohoda: <code>{prepared}</code>. A prepared XML is not a confirmed accounting import.
        </p>
      )}
      {files.length > 0 ? (
        <ul class="pohoda-files">
          {files.map((file) => (
            <FileLine key={`${file.folder}/${file.name}`} file={file} busy={busy} onPrepare={onPrepare} />
          ))}
        </ul>
      ) : (
        <p class="empty">No XML listed yet. Add an invoice request or check the folder.</p>
      )}
      {truncated && <p class="notice">Only part of the folder was listed. Move handled files away, then check again.</p>}
    </>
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
