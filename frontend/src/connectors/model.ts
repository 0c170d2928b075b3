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

export function entryByPackage(id: string): ConnectorEntry | undefined {
  return CONNECTORS.find((entry) => entry.packageId === id);
}

export function entryByConnector(id: string): ConnectorEntry | undefined {
  return CONNECTORS.find((entry) => entry.connectorId === id);
}

/** The other sync connector (the one that may already hold the key), if any. */
export function otherSyncConnector(id: ConnectorId): ConnectorEntry | undefined {
  const entry = entryByConnector(id);
  if (!entry?.sync) return undefined;
  return CONNECTORS.find((other) => other.sync && other.connectorId !== id);
}

export interface ConnectorClient {
  id: string;
  name: string;
}

export interface ImportRecord {
  id: string;
  status: string | undefined;
  message: string | undefined;
  documents: number | undefined;
}

export interface PageState {
  installed: boolean;
  running: boolean;
  review: boolean;
  updating: boolean;
  /** The connector's own section reports work in progress. */
  busy: boolean;
  status: string | undefined;
  message: string | undefined;
  folder: string | undefined;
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
function count(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function readClients(value: unknown): ConnectorClient[] {
  if (!Array.isArray(value)) return [];
  const clients: ConnectorClient[] = [];
  for (const item of value) {
    const entry = record(item);
    const id = text(entry?.id);
    if (id === undefined) continue;
    clients.push({ id, name: text(entry?.name) ?? id });
  }
  return clients;
}

function readImport(value: unknown): ImportRecord | undefined {
  const entry = record(value);
  const id = text(entry?.id);
  if (!entry || id === undefined) return undefined;
  return { id, status: text(entry.status), message: text(entry.message), documents: count(entry.documents) };
}

/** Reads a "<package id>/state" answer of the connector whose section is `section`. */
export function readPageState(answer: unknown, section: SectionName): PageState {
  const root = record(answer);
  const connector = record(root?.connector);
  const own = record(root?.[section]);
  return {
    installed: flag(connector?.installed),
    running: flag(connector?.running),
    review: flag(connector?.review),
    updating: flag(connector?.updating),
    busy: flag(own?.busy),
    status: text(own?.status),
    message: text(own?.message),
    folder: text(own?.folder),
    clients: readClients(own?.clients),
    lastImport: readImport(record(own?.imports)?.last),
    language: text(own?.language),
    actions: Array.isArray(own?.actions) ? own.actions.filter((a): a is string => typeof a === "string") : [],
  };
}

/** The connector's status record ("connectors/<connector id>/state" and its actions). */
export interface ConnectorStatus {
  available: boolean;
  supported: boolean;
  installed: boolean;
  running: boolean;
  busy: boolean;
  updating: boolean;
  review: boolean;
  name: string | undefined;
  publisher: string | undefined;
  version: string | undefined;
  permissions: string[];
  autoUpdate: boolean;
  savedSetup: boolean;
  lastError: string | undefined;
}

export function readConnectorStatus(answer: unknown): ConnectorStatus {
  const root = record(answer) ?? {};
  const permissions = Array.isArray(root.permissions) ? root.permissions.filter((p): p is string => typeof p === "string") : [];
  return {
    available: flag(root.available),
    supported: flag(root.supported),
    installed: flag(root.installed),
    running: flag(root.running),
    busy: flag(root.busy),
    updating: flag(root.updating),
    review: flag(root.review),
    name: text(root.name),
    publisher: text(root.publisher),
    version: text(root.version),
    permissions,
    autoUpdate: flag(root.auto_update),
    savedSetup: flag(root.saved_setup),
    lastError: text(root.last_error) || undefined,
  };
}
