// The POHODA connector card of the connection panel: the connector's state,
// the Pohoda access form, the sync actions, the read-only database source
// with its tables and sample rows, and the reviews and events the connector
// reports. Native texts are only ever shown as text.

import { useEffect, useRef, useState } from "preact/hooks";
import { isNotSetUp, plainErrorMessage, toWorkspaceError } from "../base/errors";
import { usePoll } from "../base/hooks";
import { requestWorkspace } from "../base/request";
import { readConnectorStatus } from "../connectors/model";
import { usePanelAction, type PanelAction, type PanelRun } from "./panel_action";
import {
  CONNECTOR_INTERVAL_MS,
  connectorOf,
  databaseData,
  databasePreviewData,
  databaseUseData,
  mergeDatabaseResult,
  readDatabaseResult,
  schemaInspectData,
  waitForConnectorResult,
  type ConnectorAction,
  type DatabaseResult,
  type TablePreview,
} from "./pohoda_panels_model";

type Entry = Record<string, unknown>;

/** One act of the connector; `onResult` gets its result once the connector reports it. */
type Send = (name: ConnectorAction, data?: Entry, onResult?: (result: unknown) => void) => Promise<void | undefined>;

function entries(value: unknown): Entry[] {
  return Array.isArray(value) ? value.filter((item): item is Entry => !!item && typeof item === "object") : [];
}
function str(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

/**
 * The room's connector state. Outside a room (the main window) it is not
 * offered: the card then shows the connector's own installed and running state.
 */
async function readConnectorCard(): Promise<unknown> {
  try {
    return await requestWorkspace("tavrimeno/pohoda/connector/state");
  } catch (reason) {
    if (toWorkspaceError(reason).code !== "sync_action") throw reason;
    const status = readConnectorStatus(await requestWorkspace("connectors/pohoda/state"));
    return { installed: status.installed, running: status.running, outside_room: true };
  }
}

/** The access form's fields; its secrets are cleared by `clearSecrets` once a save settles. */
function useAccessFields(profile: Entry) {
  const [executable, setExecutable] = useState("");
  const [database, setDatabase] = useState("");
  const [username, setUsername] = useState("");
  // Secrets of the access form live only here and are cleared when the save settles.
  const [password, setPassword] = useState("");
  const [agentToken, setAgentToken] = useState("");

  useEffect(() => {
    if (executable === "" && typeof profile.executable === "string") setExecutable(profile.executable);
    if (database === "" && typeof profile.database === "string") setDatabase(profile.database);
  }, [profile.executable, profile.database]);

  const clearSecrets = () => {
    setPassword("");
    setAgentToken("");
  };
  return { executable, setExecutable, database, setDatabase, username, setUsername, password, setPassword, agentToken, setAgentToken, clearSecrets };
}
type AccessFields = ReturnType<typeof useAccessFields>;

/** The read-only database source's fields and the last database answer shown. */
function useDatabaseFields() {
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

  const showDatabase = (result: unknown) => setDbResult((shown) => mergeDatabaseResult(shown, readDatabaseResult(result)));
  const requestData = () =>
    databaseData({
      kind: dbKind, server: dbServer, database: dbName, auth: dbAuth, username: dbUser, password: dbPassword, path: copyPath, approvedCopy,
    });
  return {
    copyPath, setCopyPath, approvedCopy, setApprovedCopy, dbKind, setDbKind, dbServer, setDbServer, dbName, setDbName, dbAuth, setDbAuth,
    dbUser, setDbUser, dbPassword, setDbPassword, previewConfirmed, setPreviewConfirmed, dbResult, showDatabase, requestData,
  };
}
type DatabaseFields = ReturnType<typeof useDatabaseFields>;

export function PohodaConnectorCard({ run }: { run?: PanelRun }) {
  const action = usePanelAction(run);
  // Read once when the card opens, then every interval while the card is in
  // sight: in the room window it sits below the sign-in and the sync room.
  const card = useRef<HTMLElement>(null);
  const polled = usePoll(readConnectorCard, CONNECTOR_INTERVAL_MS, { onScreen: card });
  const connector = connectorOf(polled.value);
  const report = (polled.value && typeof polled.value === "object" ? polled.value : {}) as Entry;
  const profile = (connector?.profile && typeof connector.profile === "object" ? connector.profile : {}) as Entry;
  const access = useAccessFields(profile);
  const db = useDatabaseFields();
  const [inbound, setInbound] = useState(false);

  const send: Send = (name, data = {}, onResult) =>
    action.act(async () => {
      await requestWorkspace("tavrimeno/pohoda/connector/act", { action: name, data });
      const outcome = await waitForConnectorResult(readConnectorCard);
      void polled.refresh();
      if (outcome.kind === "result" && action.isOpen()) onResult?.(outcome.result);
    });

  const save = async () => {
    try {
      await send(
        "save",
        {
          executable: access.executable, database: access.database, username: access.username, password: access.password, agent_token: access.agentToken,
          interval: typeof profile.interval === "number" ? profile.interval : 60,
        },
        (result) => result !== undefined && result !== null && action.setNotice("Pohoda access was saved."),
      );
    } finally {
      if (action.isOpen()) access.clearSecrets();
    }
  };
  const sendDatabase = async (name: "database-save" | "schema-databases") => {
    const data = db.requestData();
    try {
      await send(name, data, db.showDatabase);
    } finally {
      if (action.isOpen()) db.setDbPassword("");
    }
  };
  const choose = (kind: "program" | "mdb") =>
    action.act(async () => {
      const chosen = await requestWorkspace<unknown>("tavrimeno/pohoda/connector/choose-file", { kind });
      if (typeof chosen !== "string" || chosen === "" || !action.isOpen()) return;
      if (kind === "program") access.setExecutable(chosen);
      else db.setCopyPath(chosen);
    });

  const installations = Array.isArray(connector?.installations) ? connector!.installations.filter((path): path is string => typeof path === "string") : [];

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
      {polled.value !== undefined && !connector && <ConnectorAbsent report={report} />}
      {connector && (
        <>
          <ConnectorSummary connector={connector} action={action} send={send} />
          <AccessForm access={access} installations={installations} busy={action.busy} onSave={() => void save()} onChoose={() => void choose("program")} />
          <SyncActions connector={connector} action={action} send={send} inbound={inbound} setInbound={setInbound} />
          <div class="connector-database">
            <DatabaseSource db={db} busy={action.busy} onChoose={() => void choose("mdb")} onSend={(name) => void sendDatabase(name)} />
            {typeof connector.database_error === "string" && connector.database_error !== "" && <p class="error">{connector.database_error}</p>}
            <DatabaseTables connector={connector} db={db} busy={action.busy} send={send} />
          </div>
          <ReviewsAndEvents connector={connector} busy={action.busy} send={send} />
        </>
      )}
    </section>
  );
}

/** Why there is no connector to work with: not installed, running outside a room, or stopped. */
function ConnectorAbsent({ report }: { report: Entry }) {
  return (
    <p class="notice" data-connector-state={report.installed === false ? "not-installed" : report.running === true ? "running" : "stopped"}>
      {report.installed === false
        ? "The Pohoda connector is not installed."
        : report.outside_room === true && report.running === true
          ? "The Pohoda connector is running. Open the Pohoda Room to work with its sync."
          : "The Pohoda connector is not running."}
    </p>
  );
}

/** The connector's sync state, its last error and counts, and the company setups no room has claimed. */
function ConnectorSummary({ connector, action, send }: { connector: Entry; action: PanelAction; send: Send }) {
  const unassigned = entries(connector.unassigned);
  const counts = (connector.counts && typeof connector.counts === "object" ? connector.counts : null) as Entry | null;
  return (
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
    </>
  );
}

function AccessForm({
  access,
  installations,
  busy,
  onSave,
  onChoose,
}: {
  access: AccessFields;
  installations: string[];
  busy: boolean;
  onSave: () => void;
  onChoose: () => void;
}) {
  return (
    <form class="connector-access" onSubmit={(event) => (event.preventDefault(), onSave())}>
      <label>
        Pohoda.exe <input name="connector-executable" value={access.executable} list="pohoda-installations" disabled={busy} onInput={(e) => access.setExecutable(e.currentTarget.value)} />
      </label>
      <datalist id="pohoda-installations">
        {installations.map((path) => (
          <option key={path} value={path} />
        ))}
      </datalist>
      <button type="button" name="connector-choose-program" disabled={busy} onClick={onChoose}>Choose…</button>
      <label>
        Database <input name="connector-database" value={access.database} disabled={busy} onInput={(e) => access.setDatabase(e.currentTarget.value)} />
      </label>
      <label>
        Pohoda user <input name="connector-username" value={access.username} autocomplete="off" disabled={busy} onInput={(e) => access.setUsername(e.currentTarget.value)} />
      </label>
      <label>
        Password <input name="connector-password" type="password" value={access.password} autocomplete="off" disabled={busy} onInput={(e) => access.setPassword(e.currentTarget.value)} />
      </label>
      <label>
        Agent key <input name="connector-agent-token" type="password" value={access.agentToken} autocomplete="off" disabled={busy} onInput={(e) => access.setAgentToken(e.currentTarget.value)} />
      </label>
      <button type="submit" name="connector-save" disabled={busy}>Save Pohoda access</button>
    </form>
  );
}

function SyncActions({
  connector,
  action,
  send,
  inbound,
  setInbound,
}: {
  connector: Entry;
  action: PanelAction;
  send: Send;
  inbound: boolean;
  setInbound: (inbound: boolean) => void;
}) {
  return (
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
  );
}

/** The read-only source: a database copy or an SQL Server with its sign-in, and the inspect button. */
function DatabaseSource({
  db,
  busy,
  onChoose,
  onSend,
}: {
  db: DatabaseFields;
  busy: boolean;
  onChoose: () => void;
  onSend: (name: "database-save" | "schema-databases") => void;
}) {
  return (
    <>
      <label>
        Read-only source{" "}
        <select name="connector-db-kind" value={db.dbKind} disabled={busy} onChange={(e) => db.setDbKind(e.currentTarget.value === "sql" ? "sql" : "mdb")}>
          <option value="mdb">Database copy (.mdb)</option>
          <option value="sql">SQL Server</option>
        </select>
      </label>
      {db.dbKind === "mdb" ? (
        <>
          <label>
            Database copy <input name="connector-copy" value={db.copyPath} readOnly />
          </label>
          <button type="button" name="connector-choose-mdb" disabled={busy} onClick={onChoose}>Choose…</button>
        </>
      ) : (
        <SqlServerFields db={db} busy={busy} onListDatabases={() => onSend("schema-databases")} />
      )}
      <label>
        <input type="checkbox" name="connector-approved-copy" checked={db.approvedCopy} disabled={busy} onChange={(e) => db.setApprovedCopy(e.currentTarget.checked)} /> This is an approved copy
      </label>
      <button
        type="button"
        name="connector-database-save"
        disabled={busy || (db.dbKind === "mdb" ? db.copyPath === "" : db.dbServer.trim() === "")}
        onClick={() => onSend("database-save")}
      >
        Inspect read-only
      </button>
    </>
  );
}

function SqlServerFields({ db, busy, onListDatabases }: { db: DatabaseFields; busy: boolean; onListDatabases: () => void }) {
  return (
    <>
      <label>
        Server <input name="connector-db-server" value={db.dbServer} disabled={busy} onInput={(e) => db.setDbServer(e.currentTarget.value)} />
      </label>
      <label>
        Database <input name="connector-db-name" value={db.dbName} list="connector-db-names" disabled={busy} onInput={(e) => db.setDbName(e.currentTarget.value)} />
      </label>
      <datalist id="connector-db-names">
        {(db.dbResult?.databases ?? []).map((name) => (
          <option key={name} value={name} />
        ))}
      </datalist>
      <label>
        Sign-in{" "}
        <select name="connector-db-auth" value={db.dbAuth} disabled={busy} onChange={(e) => db.setDbAuth(e.currentTarget.value === "sql" ? "sql" : "windows")}>
          <option value="windows">Windows account</option>
          <option value="sql">SQL Server login</option>
        </select>
      </label>
      {db.dbAuth === "sql" && (
        <>
          <label>
            Login <input name="connector-db-username" value={db.dbUser} autocomplete="off" disabled={busy} onInput={(e) => db.setDbUser(e.currentTarget.value)} />
          </label>
          <label>
            Password <input name="connector-db-password" type="password" value={db.dbPassword} autocomplete="off" disabled={busy} onInput={(e) => db.setDbPassword(e.currentTarget.value)} />
          </label>
        </>
      )}
      <button type="button" name="connector-schema-databases" disabled={busy || db.dbServer.trim() === ""} onClick={onListDatabases}>
        List databases
      </button>
    </>
  );
}

/** The saved connections, the tables of the one in use and a table's sample rows. */
function DatabaseTables({ connector, db, busy, send }: { connector: Entry; db: DatabaseFields; busy: boolean; send: Send }) {
  const connections = entries(connector.database_connections);
  const { dbResult, showDatabase, previewConfirmed } = db;
  return (
    <>
      {connections.length > 0 && (
        <ul class="connector-db-connections">
          {connections.map((saved) => (
            <li key={str(saved.id)}>
              {str(saved.name)}{str(saved.server) !== "" ? ` · ${str(saved.server)}` : ""}{" "}
              <button type="button" name="connector-database-use" disabled={busy} onClick={() => void send("database-use", databaseUseData(saved.id), showDatabase)}>Use</button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" name="connector-schema-inspect" disabled={busy} onClick={() => void send("schema-inspect", schemaInspectData(), showDatabase)}>Show tables</button>
      {dbResult?.tables && (
        <>
          <label>
            <input type="checkbox" name="connector-preview-confirmed" checked={previewConfirmed} disabled={busy} onChange={(e) => db.setPreviewConfirmed(e.currentTarget.checked)} /> Read sample rows from the database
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
                    disabled={busy}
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
      {dbResult?.preview && <PreviewTable preview={dbResult.preview} />}
    </>
  );
}

function PreviewTable({ preview }: { preview: TablePreview }) {
  return (
    <div class="connector-preview">
      <table>
        <thead>
          <tr>
            {preview.columns.map((column) => (
              <th key={column}>{column}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {preview.rows.map((row, index) => (
            <tr key={index}>
              {row.map((cell, at) => (
                <td key={at}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      {preview.truncated && <p class="notice">Only the first rows are shown.</p>}
    </div>
  );
}

/** The connector's reviews, each to retry or skip, and its latest 20 events. */
function ReviewsAndEvents({ connector, busy, send }: { connector: Entry; busy: boolean; send: Send }) {
  const reviews = entries(connector.reviews);
  const events = entries(connector.events);
  return (
    <>
      {reviews.length > 0 && (
        <ul class="connector-reviews">
          {reviews.map((review) => (
            <li key={str(review.id)} data-review-state={str(review.state)}>
              {str(review.message)}{" "}
              <button type="button" name="connector-retry" disabled={busy} onClick={() => void send("resolve", { id: review.id, action: "retry" })}>Retry</button>
              <button type="button" name="connector-skip" disabled={busy} onClick={() => void send("resolve", { id: review.id, action: "skip" })}>Skip</button>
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
  );
}
