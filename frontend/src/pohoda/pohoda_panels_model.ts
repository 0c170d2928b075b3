// Page logic of the POHODA connection panels and the phone connection dialog:
// reading the native answers leniently, the add request of a picked XML file,
// the connector card's wait after an action, the phone policies and the
// approval that needs the user's confirmation of the verification codes.

import { WorkspaceError } from "../base/errors";
import { translator } from "../base/i18n";
import { BUSY_READ_LIMIT, waitWhileBusy } from "../base/poll";
import { bytesToBase64 } from "../transfer/chunks";
import { formatMoment } from "../ui/human";

type Json = Record<string, unknown>;

function record(value: unknown): Json {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {};
}
function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}
function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

// ---------------------------------------------------------------------------
// Local exchange folder

export const WATCH_INTERVAL_MS = 5000;
export const CONNECTOR_INTERVAL_MS = 1500;
export const PHONE_INTERVAL_MS = 3000;

/** The most a picked file may hold; larger originals go into the folder directly. */
export const MAX_ADDED_XML_BYTES = 1_048_576;
export const ADDED_XML_TOO_LARGE = "Add XML up to 1 MiB here; put larger originals into the folder directly (up to 5 MiB).";

export type PohodaFolder = "inbox" | "from-pohoda";

export interface AddRequest {
  name: string;
  folder: PohodaFolder;
  bytes: string;
}

/**
 * The data of "tavrimeno/pohoda/local/add" for a picked file, or the refusal
 * of a file over 1 MiB (nothing is sent for it).
 */
export function addRequest(name: string, folder: PohodaFolder, bytes: Uint8Array): { data: AddRequest } | { refused: string } {
  if (bytes.length > MAX_ADDED_XML_BYTES) return { refused: ADDED_XML_TOO_LARGE };
  return { data: { name, folder, bytes: bytesToBase64(bytes) } };
}

export interface LocalState {
  configured: boolean;
  root: string;
  inbox: string;
  outgoing: string;
  incoming: string;
  suggestedRoot: string;
  companyIco: string;
  accountingYear: number;
  contextLocked: boolean;
  summary: { attention: number; ok: number; total: number; waiting: number };
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function readLocalState(answer: unknown): LocalState {
  const state = record(answer);
  const summary = record(state.summary);
  return {
    configured: state.configured === true,
    root: text(state.root),
    inbox: text(state.inbox),
    outgoing: text(state.outgoing),
    incoming: text(state.incoming),
    suggestedRoot: text(state.suggested_root),
    companyIco: text(state.company_ico),
    accountingYear: count(state.accounting_year),
    contextLocked: state.context_locked === true,
    summary: { attention: count(summary.attention), ok: count(summary.ok), total: count(summary.total), waiting: count(summary.waiting) },
  };
}

export interface PreviewItem {
  id: string;
  document: string;
  date: string;
  status: string;
  message: string;
  issues: string[];
}

export interface FilePreview {
  kind: string;
  batchId: string;
  companyIco: string;
  issues: string[];
  items: PreviewItem[];
}

export interface PohodaFile {
  name: string;
  folder: string;
  ready: boolean;
  message: string;
  sha256: string;
  size: number | null;
  preview: FilePreview | null;
  reconciliation: string;
}

function readPreview(value: unknown): FilePreview | null {
  if (!value || typeof value !== "object") return null;
  const preview = record(value);
  return {
    kind: text(preview.kind),
    batchId: text(preview.batch_id),
    companyIco: text(preview.company_ico),
    issues: texts(preview.issues),
    items: (Array.isArray(preview.items) ? preview.items : []).map((entry) => {
      const item = record(entry);
      return {
        id: text(item.id),
        document: text(item.document),
        date: text(item.date),
        status: text(item.status),
        message: text(item.message),
        issues: texts(item.issues),
      };
    }),
  };
}

export function readFile(answer: unknown): PohodaFile {
  const item = record(answer);
  return {
    name: text(item.name),
    folder: text(item.folder),
    ready: item.ready === true,
    message: text(item.message),
    sha256: text(item.sha256),
    size: typeof item.size === "number" ? item.size : null,
    preview: readPreview(item.preview),
    reconciliation: text(item.reconciliation),
  };
}

/** Every issue of a previewed file: the file's own, then each item's prefixed with its document. */
export function fileIssues(file: PohodaFile): string[] {
  if (!file.preview) return [];
  const own = [...file.preview.issues];
  for (const item of file.preview.items) {
    for (const issue of item.issues) own.push(item.document ? `${item.document}: ${issue}` : issue);
  }
  return [...new Set(own)];
}

/** What a listed file's line says about it. */
export function fileStatus(file: PohodaFile): { kind: "ready" | "issues" | "unreadable"; words: string[] } {
  if (!file.ready) return { kind: "unreadable", words: [file.message || "This file could not be read."] };
  const issues = fileIssues(file);
  return issues.length > 0 ? { kind: "issues", words: issues } : { kind: "ready", words: ["ready"] };
}

/** An inbox original that can be prepared: a request read without issues. */
export function preparable(file: PohodaFile): boolean {
  return file.folder === "inbox" && file.ready && file.preview?.kind === "request" && fileIssues(file).length === 0 && file.sha256 !== "";
}

export function readScan(answer: unknown): { files: PohodaFile[]; truncated: boolean; state: LocalState | null } {
  const scan = record(answer);
  return {
    files: (Array.isArray(scan.files) ? scan.files : []).map(readFile).filter((file) => file.name !== ""),
    truncated: scan.truncated === true,
    state: scan.state && typeof scan.state === "object" ? readLocalState(scan.state) : null,
  };
}

/** Folder configure data: the default folder or a chosen one, with the context when the user entered an IČO. */
export function configureRequest(folder: { useDefault: true } | { root: string }, context?: { ico: string; year: number }): Json {
  const data: Json = "root" in folder ? { root: folder.root } : { use_default: true };
  if (context && context.ico.trim() !== "") {
    data.company_ico = context.ico.trim();
    data.accounting_year = context.year;
  }
  return data;
}

// ---------------------------------------------------------------------------
// Results watch

export interface WatchState {
  configured: boolean;
  watching: boolean;
  companyName: string;
  companyIco: string;
  accountingYear: number;
  root: string;
  lastChecked: number;
  lastError: string;
}

export function readWatchState(answer: unknown): WatchState {
  const state = record(answer);
  return {
    configured: state.configured === true,
    watching: state.watching === true,
    companyName: text(state.company_name),
    companyIco: text(state.company_ico),
    accountingYear: count(state.accounting_year),
    root: text(state.root),
    lastChecked: count(state.last_checked),
    lastError: text(state.last_error),
  };
}

/** The watch's last check in words, `now` in milliseconds. */
export function lastCheckText(watch: WatchState, now: number): string {
  if (!watch.configured) return "The results folder is not watched yet.";
  if (watch.lastChecked === 0) return watch.watching ? "Waiting for the first check of the results folder." : "The results folder has not been checked yet.";
  const seconds = Math.max(0, Math.floor(now / 1000) - watch.lastChecked);
  const ago = seconds < 60 ? `${seconds} s ago` : seconds < 3600 ? `${Math.floor(seconds / 60)} min ago` : new Date(watch.lastChecked * 1000).toISOString().replace("T", " ").slice(0, 16) + " UTC";
  return watch.lastError ? `Last checked ${ago}: ${watch.lastError}` : `Last checked ${ago}: the results folder was read in full.`;
}

// ---------------------------------------------------------------------------
// mServer

export interface MserverState {
  url: string;
  checkedAt: string;
  verified: boolean;
  company: string;
  accountingYear: string;
  status: string;
  available: boolean;
}

export function readMserverState(answer: unknown): MserverState {
  const state = record(answer);
  const result = state.result && typeof state.result === "object" ? record(state.result) : null;
  return {
    url: text(state.url),
    checkedAt: text(state.checked_at),
    verified: result?.company_verified === true,
    company: text(result?.company),
    accountingYear: text(result?.accounting_year),
    status: text(result?.status),
    available: result?.available === true,
  };
}

// ---------------------------------------------------------------------------
// Connector card

export const CONNECTOR_STOPPED = "The Pohoda connector stopped. Tesmora is starting it again.";

export const CONNECTOR_ACTIONS = [
  "save", "claim", "verify", "start", "run", "pause", "resolve", "receipts",
  "database-save", "database-use", "database-preview", "schema-databases", "schema-inspect",
] as const;
export type ConnectorAction = (typeof CONNECTOR_ACTIONS)[number];

/** The connector's room state in a state answer: null when the connector is not running. */
export function connectorOf(answer: unknown): Json | null {
  const state = record(answer);
  return state.connector && typeof state.connector === "object" && !Array.isArray(state.connector) ? (state.connector as Json) : null;
}

export type ActOutcome = { kind: "result"; result: unknown } | { kind: "other_room" };

/**
 * After an act: reads the state every 300 ms while the connector is busy
 * (at most 600 reads, then "room_slow"); then ends quietly when another room
 * holds the company, fails with the connector's `error`, or answers its
 * `result`. A state without a connector ends the wait with the stopped text.
 */
export async function waitForConnectorResult(read: () => Promise<unknown>): Promise<ActOutcome> {
  const state = await waitWhileBusy(read, (answer) => connectorOf(answer)?.busy === true, {
    limit: BUSY_READ_LIMIT,
    onLimit: () => new WorkspaceError(translator("en")("error.room_slow"), "room_slow"),
  });
  const connector = connectorOf(state);
  if (!connector) throw new WorkspaceError(CONNECTOR_STOPPED, "connector_stopped");
  if (connector.other_room && typeof connector.other_room === "object") return { kind: "other_room" };
  if (typeof connector.error === "string" && connector.error !== "") throw new WorkspaceError(connector.error, "connector_error");
  return { kind: "result", result: connector.result };
}

/** The read-only database connection as the card's form holds it. */
export interface DatabaseForm {
  kind: "sql" | "mdb";
  server: string;
  database: string;
  auth: "windows" | "sql";
  username: string;
  password: string;
  path: string;
  approvedCopy: boolean;
}

/** Data of "database-save" and "schema-databases": every member of the connection. */
export function databaseData(form: DatabaseForm): Json {
  return {
    kind: form.kind,
    server: form.kind === "sql" ? form.server : "",
    database: form.kind === "sql" ? form.database : "",
    auth: form.auth,
    username: form.kind === "sql" && form.auth === "sql" ? form.username : "",
    password: form.kind === "sql" && form.auth === "sql" ? form.password : "",
    path: form.kind === "mdb" ? form.path : "",
    approved_copy: form.approvedCopy,
  };
}

/** Data of "database-use": the id of a saved connection, as listed. */
export function databaseUseData(id: unknown): Json {
  return { id };
}

/** Data of "schema-inspect": the saved connection is the one inspected. */
export function schemaInspectData(): Json {
  return { saved: true };
}

/** Data of "database-preview": a few rows of one table of the saved connection. */
export function databasePreviewData(schema: string, table: string, confirmed: boolean): Json {
  return { saved: true, confirmed, schema, table };
}

export interface SchemaTable {
  id: string;
  schema: string;
  name: string;
  columns: Array<{ name: string; type: string; nullable: boolean }>;
}
export interface TablePreview {
  columns: string[];
  rows: string[][];
  truncated: boolean;
}
/** What the database actions answered; a part the answer lacks is null. */
export interface DatabaseResult {
  databases: string[] | null;
  tables: SchemaTable[] | null;
  preview: TablePreview | null;
}

function cellText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}
function idText(value: unknown): string {
  return typeof value === "number" ? String(value) : text(value);
}

/** Reads the `result` of the database actions leniently. */
export function readDatabaseResult(result: unknown): DatabaseResult {
  const answer = record(result);
  const databases = Array.isArray(answer.databases) ? texts(answer.databases) : null;
  let tables: SchemaTable[] | null = null;
  if (answer.schema && typeof answer.schema === "object") {
    const schema = record(answer.schema);
    const columns = Array.isArray(schema.columns) ? schema.columns.map(record) : [];
    tables = (Array.isArray(schema.tables) ? schema.tables.map(record) : []).map((table) => {
      const id = idText(table.id);
      return {
        id,
        schema: text(table.schema),
        name: text(table.name),
        columns: columns
          .filter((column) => idText(column.table_id) === id)
          .map((column) => ({ name: text(column.name), type: text(column.type), nullable: column.nullable === true })),
      };
    });
  }
  let preview: TablePreview | null = null;
  if (answer.preview && typeof answer.preview === "object") {
    const shown = record(answer.preview);
    const columns = texts(shown.columns);
    const rows = (Array.isArray(shown.rows) ? shown.rows : []).map((row) =>
      Array.isArray(row) ? row.map(cellText) : columns.map((column) => cellText(record(row)[column])),
    );
    preview = { columns, rows, truncated: shown.truncated === true };
  }
  return { databases, tables, preview };
}

/** A later answer replaces only the parts it holds. */
export function mergeDatabaseResult(shown: DatabaseResult | null, next: DatabaseResult): DatabaseResult {
  return {
    databases: next.databases ?? shown?.databases ?? null,
    tables: next.tables ?? shown?.tables ?? null,
    preview: next.preview ?? shown?.preview ?? null,
  };
}

// ---------------------------------------------------------------------------
// Phone connection

export type PhonePolicy = "all" | "errors" | "off";

export const PHONE_POLICY_OPTIONS: ReadonlyArray<{ value: PhonePolicy; label: string }> = [
  { value: "all", label: "All updates" },
  { value: "errors", label: "Errors only" },
  { value: "off", label: "Choose individual updates" },
];

export interface PairedPhone {
  id: string;
  name: string;
  /** When the phone was last seen, in the page's language; "" when never. */
  lastSeen: string;
  inRoom: boolean;
}

export interface PendingPhone {
  id: string;
  name: string;
  verification: string;
  expiresAt: string;
}

export interface MobileState {
  connected: boolean;
  running: boolean;
  credentialWarning: string;
  relayConfigured: boolean;
  relayMessage: string;
  relayUrl: string;
  policy: string;
  devices: PairedPhone[];
  pending: PendingPhone[];
}

function shownValue(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

export function readMobileState(answer: unknown): MobileState {
  const state = record(answer);
  return {
    connected: state.connected === true,
    running: state.running === true,
    credentialWarning: text(state.credential_warning),
    relayConfigured: state.relay_configured === true,
    relayMessage: text(state.relay_message),
    relayUrl: text(state.relay_url),
    policy: text(state.policy),
    devices: (Array.isArray(state.devices) ? state.devices : [])
      .map(record)
      .filter((device) => typeof device.id === "string")
      .map((device) => ({ id: device.id as string, name: text(device.name), lastSeen: formatMoment(device.last_seen), inRoom: device.in_room === true })),
    pending: (Array.isArray(state.pending) ? state.pending : [])
      .map(record)
      .filter((request) => typeof request.id === "string")
      .map((request) => ({
        id: request.id as string,
        name: text(request.name),
        verification: shownValue(request.verification),
        expiresAt: formatMoment(request.expires_at),
      })),
  };
}

export interface Invitation {
  /** The moment the invitation expires, in the page's language. */
  expiresAt: string;
  qrSvg: string;
  url: string;
}

export function readInvitation(answer: unknown): Invitation {
  const invite = record(answer);
  return { expiresAt: formatMoment(invite.expires_at), qrSvg: text(invite.qr_svg), url: text(invite.url) };
}

/**
 * The QR code as an image address. The SVG is only ever shown through an
 * `img`, where the browser runs none of its scripts or handlers.
 */
export function qrImageSource(svg: string): string {
  return `data:image/svg+xml;base64,${bytesToBase64(new TextEncoder().encode(svg))}`;
}

export type MobileSend = (path: string, data?: unknown) => Promise<unknown>;

export const CONFIRM_CODES_FIRST = "Compare the code on the phone with the one shown here and confirm that they match.";

/**
 * The pending-phone answers of the dialog: "approve" is sent only for a
 * request whose codes the user confirmed as matching.
 */
export class PhoneApprovals {
  private readonly confirmed = new Set<string>();

  constructor(private readonly send: MobileSend) {}

  confirmCodes(requestId: string): void {
    this.confirmed.add(requestId);
  }

  isConfirmed(requestId: string): boolean {
    return this.confirmed.has(requestId);
  }

  async approve(requestId: string, policy: PhonePolicy): Promise<unknown> {
    if (!this.confirmed.has(requestId)) throw new WorkspaceError(CONFIRM_CODES_FIRST, "codes_not_confirmed");
    const answer = await this.send("pohoda/mobile/approve", { request_id: requestId, policy });
    this.confirmed.delete(requestId);
    return answer;
  }

  async reject(requestId: string): Promise<unknown> {
    this.confirmed.delete(requestId);
    return this.send("pohoda/mobile/reject", { request_id: requestId });
  }
}
