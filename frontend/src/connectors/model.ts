// The three built-in connectors of the room and the one tolerant reader of
// their "<package id>/state" answers: a member that is missing or of another
// type reads as absent, so a connector program's own section can grow or
// change without breaking the page.

export type PackageId = "pohoda-varnex" | "tavrimeno-folder-sync" | "daze-ra-dudu";
export type ConnectorId = "pohoda" | "tavrimeno-folder-sync" | "daze-ra-dudu";
export type SectionName = "pohoda" | "sync" | "sapi";

export interface ConnectorEntry {
  packageId: PackageId;
  connectorId: ConnectorId;
  section: SectionName;
  /** The two sync connectors: only one may hold a Tavrimeno key. */
  sync: boolean;
}

export const CONNECTORS: readonly ConnectorEntry[] = [
  { packageId: "pohoda-varnex", connectorId: "pohoda", section: "pohoda", sync: false },
  { packageId: "tavrimeno-folder-sync", connectorId: "tavrimeno-folder-sync", section: "sync", sync: true },
  { packageId: "daze-ra-dudu", connectorId: "daze-ra-dudu", section: "sapi", sync: true },
];

export function entryByConnector(id: string): ConnectorEntry | undefined {
  return CONNECTORS.find((entry) => entry.connectorId === id);
}

/** The other sync connector (the one that may already hold the key), if any. */
export function otherSyncConnector(id: ConnectorId): ConnectorEntry | undefined {
  const entry = entryByConnector(id);
  if (!entry?.sync) return undefined;
  return CONNECTORS.find((other) => other.sync && other.connectorId !== id);
}

/** A file the connector could not handle for one client. */
export interface ClientProblem {
  file: string;
  message: string | undefined;
}

export interface ConnectorClient {
  id: string;
  name: string;
  /** The client takes part in the connector's work. */
  selected: boolean;
  status: string | undefined;
  sent: number | undefined;
  waiting: number | undefined;
  failed: number | undefined;
  /** Unix seconds of the client's last document. */
  last: number | undefined;
  problems: ClientProblem[];
}

export interface ImportRecord {
  id: string;
  status: string | undefined;
  message: string | undefined;
  documents: number | undefined;
}

/** The account the connector holds: the folder sync's Tavrimeno key, the POHODA user. */
export interface ConnectorAccount {
  saved: boolean;
  name: string | undefined;
}

export interface PageState {
  /** Members of the connector's status ("connector"). */
  available: boolean;
  supported: boolean;
  installed: boolean;
  running: boolean;
  review: boolean;
  updating: boolean;
  version: string | undefined;
  notice: { code: string; message: string } | undefined;
  lastError: string | undefined;
  /** The connector answered with its own section. */
  reported: boolean;
  /** The connector's own section reports work in progress. */
  busy: boolean;
  status: string | undefined;
  message: string | undefined;
  folder: string | undefined;
  folderDefault: boolean;
  paused: boolean;
  /** Unix seconds of the connector's last run. */
  lastRun: number | undefined;
  account: ConnectorAccount | undefined;
  markSent: boolean | undefined;
  clients: ConnectorClient[];
  lastImport: ImportRecord | undefined;
  language: string | undefined;
  /** The actions the connector offers now, as it lists them. */
  actions: string[];
}

type Json = Record<string, unknown>;

function record(value: unknown): Json | undefined {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : undefined;
}
function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}
function flag(value: unknown): boolean {
  return value === true;
}
function optionalFlag(value: unknown): boolean | undefined {
  return typeof value === "boolean" ? value : undefined;
}
function count(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}
/** A count shown to the user: a whole number from 0. */
function tally(value: unknown): number | undefined {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : undefined;
}
/** Unix seconds after 1970. */
function seconds(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}
function nonEmpty(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
}

function readProblems(value: unknown): ClientProblem[] {
  if (!Array.isArray(value)) return [];
  const problems: ClientProblem[] = [];
  for (const item of value) {
    const entry = record(item);
    const file = nonEmpty(entry?.file);
    if (file !== undefined) problems.push({ file, message: nonEmpty(entry?.message) });
  }
  return problems;
}

function readClients(value: unknown): ConnectorClient[] {
  if (!Array.isArray(value)) return [];
  const clients: ConnectorClient[] = [];
  for (const item of value) {
    const entry = record(item);
    const id = text(entry?.id);
    if (id === undefined) continue;
    clients.push({
      id,
      name: nonEmpty(entry?.name) ?? id,
      selected: flag(entry?.selected),
      status: text(entry?.status),
      sent: tally(entry?.sent),
      waiting: tally(entry?.waiting),
      failed: tally(entry?.failed),
      last: seconds(entry?.last),
      problems: readProblems(entry?.problems),
    });
  }
  return clients;
}

function readAccount(value: unknown): ConnectorAccount | undefined {
  const entry = record(value);
  return entry ? { saved: flag(entry.saved), name: nonEmpty(entry.name) } : undefined;
}

function readNotice(value: unknown): { code: string; message: string } | undefined {
  const entry = record(value);
  const message = nonEmpty(entry?.message);
  return message === undefined ? undefined : { code: text(entry?.code) ?? "", message };
}

/** The problems an answer of the "problems" act lists ({problems: [...]}). */
export function readProblemsAnswer(answer: unknown): ClientProblem[] {
  return readProblems(record(answer)?.problems);
}

function readImport(value: unknown): ImportRecord | undefined {
  const entry = record(value);
  const id = text(entry?.id);
  if (!entry || id === undefined) return undefined;
  return { id, status: text(entry.status), message: text(entry.message), documents: count(entry.documents) };
}

/**
 * Reads a "<package id>/state" answer of the connector whose section is
 * `section`. The section is the connector program's own; the members read
 * here are: `busy`, `status` (a status word), `message`, `folder`,
 * `folder_default`, `paused`, `last_run` (Unix seconds), `account` {`saved`,
 * `name`} (the POHODA user or the Tavrimeno key), `mark_sent`, `clients`
 * [{`id`, `name`, `selected`, `status`, `sent`, `waiting`, `failed`, `last`,
 * `problems` [{`file`, `message`}]}], `imports`.`last` {`id`, `status`,
 * `message`, `documents`}, `language` and `actions` (names).
 */
export function readPageState(answer: unknown, section: SectionName): PageState {
  const root = record(answer);
  const connector = record(root?.connector);
  const own = record(root?.[section]);
  return {
    available: flag(connector?.available),
    supported: flag(connector?.supported),
    installed: flag(connector?.installed),
    running: flag(connector?.running),
    review: flag(connector?.review),
    updating: flag(connector?.updating),
    version: nonEmpty(connector?.version),
    notice: readNotice(connector?.notice),
    lastError: nonEmpty(connector?.last_error),
    reported: own !== undefined,
    busy: flag(own?.busy),
    status: text(own?.status),
    message: nonEmpty(own?.message),
    folder: nonEmpty(own?.folder),
    folderDefault: flag(own?.folder_default),
    paused: flag(own?.paused),
    lastRun: seconds(own?.last_run),
    account: readAccount(own?.account),
    markSent: optionalFlag(own?.mark_sent),
    clients: readClients(own?.clients),
    lastImport: readImport(record(own?.imports)?.last),
    language: text(own?.language),
    actions: Array.isArray(own?.actions) ? own.actions.filter((a): a is string => typeof a === "string") : [],
  };
}

/**
 * The connector's status report ("connectors/<connector id>/state" and the
 * answer of its actions), as far as the dialog reads it.
 */
export interface ConnectorStatus {
  available: boolean;
  supported: boolean;
  installed: boolean;
  running: boolean;
  review: boolean;
  name: string | undefined;
  publisher: string | undefined;
  version: string | undefined;
  staged: string | undefined;
  permissions: string[];
  autoUpdate: boolean;
  lastError: string | undefined;
  notice: { code: string; message: string } | undefined;
  unstable: boolean;
  ostrelFound: boolean;
}

export function readConnectorStatus(answer: unknown): ConnectorStatus {
  const root = record(answer) ?? {};
  const permissions = Array.isArray(root.permissions) ? root.permissions.filter((p): p is string => typeof p === "string") : [];
  return {
    available: flag(root.available),
    supported: flag(root.supported),
    installed: flag(root.installed),
    running: flag(root.running),
    review: flag(root.review),
    name: nonEmpty(root.name),
    publisher: nonEmpty(root.publisher),
    version: nonEmpty(root.version),
    staged: nonEmpty(root.staged),
    permissions,
    autoUpdate: flag(root.auto_update),
    lastError: nonEmpty(root.last_error),
    notice: readNotice(root.notice),
    unstable: flag(root.unstable),
    ostrelFound: flag(root.ostrel_found),
  };
}
