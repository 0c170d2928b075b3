// The Tavrimeno room window's logic, apart from its look: which connection
// blocks a filter shows, the payloads of sign-in and binding, the connection
// panel's state poll that pauses while the panel's own requests run, and the
// Money S3 operation ids that make a reviewed import and an export safe to retry.

import { Poller } from "../base/poll";
import { CONNECTION_FILTERS, type ConnectionFilter } from "../base/query";
import type { AccountReport, Transfer, Workflow } from "./sync_model";

export const PANEL_STATE_INTERVAL_MS = 5000;
export const ROOM_SPACE = "tavrimeno-sync";

export const SIGNED_OUT_LOCALLY =
  "Signed out locally. Server session revocation could not be confirmed; you can remove it in Tavrimeno account security.";

// ---------------------------------------------------------------------------
// Connection blocks

export type ConnectionBlock = "files" | "pohoda" | "money_s3";

/** The blocks in the order the panel shows them. */
export const BLOCK_ORDER: readonly ConnectionBlock[] = ["files", "money_s3", "pohoda"];

/** The blocks a `connection` value selects; anything that is not a known filter counts as "all". */
export function blocksFor(filter: string | null | undefined): ConnectionBlock[] {
  const known = (CONNECTION_FILTERS as readonly string[]).includes(filter ?? "") ? (filter as ConnectionFilter) : "all";
  if (known === "all") return [...BLOCK_ORDER];
  const chosen = new Set(known.split(","));
  return BLOCK_ORDER.filter((block) => chosen.has(block));
}

// ---------------------------------------------------------------------------
// Sign-in

export type Environment = "sandbox" | "production";

/** The environment every Tavrimeno sign-in form starts with. */
export const DEFAULT_ENVIRONMENT: Environment = "sandbox";

/** The environment choices, in the order every sign-in form offers them. */
export const ENVIRONMENT_CHOICES: ReadonlyArray<{ value: Environment; label: string }> = [
  { value: "sandbox", label: "Sandbox" },
  { value: "production", label: "Production" },
];

/** A chosen option's value as an environment; anything unknown gives the default. */
export function readEnvironment(value: string): Environment {
  return ENVIRONMENT_CHOICES.find((choice) => choice.value === value)?.value ?? DEFAULT_ENVIRONMENT;
}

export interface SignInForm {
  environment: Environment;
  email: string;
  password: string;
  remember: boolean;
}

/** "tavrimeno/sign-in" data: the e-mail trimmed, the password exactly as typed. */
export function signInPayload(form: SignInForm) {
  return { environment: form.environment, email: form.email.trim(), password: form.password, remember: form.remember };
}

/** A sign-in answer: the second factor is still needed, or the account is connected. */
export interface SignInOutcome {
  status?: string;
  phone_hint?: string | null;
  report?: AccountReport | null;
  remembered?: boolean;
  credential_warning?: string;
}

export function needsCode(outcome: SignInOutcome | null | undefined): boolean {
  return outcome?.status === "mfa_required";
}

/** What "tavrimeno/login/status" answers. */
export interface SavedLoginStatus {
  available?: boolean;
  saved?: boolean;
  username?: string;
  environment?: string;
  message?: string;
}

// ---------------------------------------------------------------------------
// Binding

export const FIRST_BINDING_YEAR = 2000;
export const LAST_BINDING_YEAR = 2200;

/** Years a room can be bound to, oldest first. */
export function bindingYears(): number[] {
  return Array.from({ length: LAST_BINDING_YEAR - FIRST_BINDING_YEAR + 1 }, (_, i) => FIRST_BINDING_YEAR + i);
}

/** The current local calendar year, kept inside the binding range. */
export function defaultBindingYear(now: Date): number {
  return Math.min(LAST_BINDING_YEAR, Math.max(FIRST_BINDING_YEAR, now.getFullYear()));
}

/**
 * "tavrimeno/bind" data with the year as a JSON integer. A chosen value is
 * read in decimal; null when it is no whole year of the range or no company
 * is chosen, so nothing is sent.
 */
export function bindPayload(companyId: string, year: number | string): { company_id: string; accounting_year: number } | null {
  const value = typeof year === "number" ? year : /^\d{4}$/.test(year.trim()) ? Number(year.trim()) : Number.NaN;
  if (!Number.isInteger(value) || value < FIRST_BINDING_YEAR || value > LAST_BINDING_YEAR) return null;
  if (companyId === "") return null;
  return { company_id: companyId, accounting_year: value };
}

// ---------------------------------------------------------------------------
// The room's state document ("tavrimeno/state")


export interface RoomEvent {
  id: string;
  body: string;
  connector: string;
  created_at: string;
  document: string;
  level: string;
  shared_with_phone: boolean;
}

export interface RoomConfig {
  company_id: string;
  accounting_year: number;
  phone_updates: string;
}

export interface PanelState {
  account_matches: boolean;
  config: RoomConfig;
  events: RoomEvent[];
  report: AccountReport | null;
  room_id: string;
  sync: { workflows: Workflow[]; transfers: Transfer[] };
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The state document read leniently: a missing or odd member reads as empty. */
export function readPanelState(answer: unknown): PanelState {
  const record = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const config = (record.config && typeof record.config === "object" ? record.config : {}) as Record<string, unknown>;
  const events = Array.isArray(record.events) ? record.events : [];
  const sync = (record.sync && typeof record.sync === "object" ? record.sync : {}) as Record<string, unknown>;
  const report = record.report && typeof record.report === "object" ? (record.report as AccountReport) : null;
  return {
    account_matches: record.account_matches === true,
    config: {
      company_id: text(config.company_id),
      accounting_year: typeof config.accounting_year === "number" ? config.accounting_year : 0,
      phone_updates: text(config.phone_updates),
    },
    events: events
      .filter((event): event is Record<string, unknown> => !!event && typeof event === "object" && typeof (event as { id?: unknown }).id === "string")
      .map((event) => ({
        id: event.id as string,
        body: text(event.body),
        connector: text(event.connector),
        created_at: text(event.created_at),
        document: text(event.document),
        level: text(event.level),
        shared_with_phone: event.shared_with_phone === true,
      })),
    report,
    room_id: text(record.room_id),
    sync: {
      workflows: Array.isArray(sync.workflows) ? (sync.workflows as Workflow[]) : [],
      transfers: Array.isArray(sync.transfers) ? (sync.transfers as Transfer[]) : [],
    },
  };
}

/** The room is bound to the signed-in account, a company and a year: its documents may be worked on. */
export function roomReady(state: PanelState | undefined): boolean {
  return !!state && state.account_matches && state.config.company_id !== "" && state.report !== null;
}

// ---------------------------------------------------------------------------
// The connection panel's state poll

export interface PanelSessionOptions<T> {
  read: () => Promise<T>;
  onState: (state: T) => void;
  onError: (reason: unknown) => void;
  intervalMs?: number;
}

/**
 * Reads the room's state on open and every 5 s. While one of the panel's own
 * requests runs no state read is started, and once it settles (either way)
 * the state is read again at once, so the panel shows what the action did.
 */
export class PanelSession<T> {
  private running = 0;
  private readonly poller: Poller<T>;

  constructor(options: PanelSessionOptions<T>) {
    this.poller = new Poller<T>({
      read: options.read,
      onValue: options.onState,
      onError: options.onError,
      intervalMs: options.intervalMs ?? PANEL_STATE_INTERVAL_MS,
      isPaused: () => this.running > 0,
    });
  }

  start(): void {
    this.poller.start();
  }

  stop(): void {
    this.poller.stop();
  }

  /** True while one of the panel's own requests runs. */
  busy(): boolean {
    return this.running > 0;
  }

  /** Reads the state now (the newest read's answer wins). */
  refresh(): Promise<void> {
    return this.poller.refresh();
  }

  /** Runs one of the panel's requests with the poll paused; settles as the request does. */
  async run<R>(request: () => Promise<R>): Promise<R> {
    this.running += 1;
    try {
      return await request();
    } finally {
      this.running -= 1;
      if (this.running === 0) void this.poller.refresh();
    }
  }
}

// ---------------------------------------------------------------------------
// Money S3

/** The original a preview and its import are about: a file of the laptop folder or of the room. */
export type MoneySource =
  | { source: "folder"; source_name: string; source_sha256: string }
  | { source: "room"; file_id: string };

export interface MoneyPreviewRow {
  external_document_id: unknown;
  importable?: unknown;
  document_number?: unknown;
  outcome?: unknown;
  errors?: unknown;
}

/** The rows of a preview answer (an answer without a rows list has none). */
export function previewRows(answer: unknown): MoneyPreviewRow[] {
  const rows = answer && typeof answer === "object" ? (answer as { rows?: unknown }).rows : undefined;
  return Array.isArray(rows) ? rows.filter((row): row is MoneyPreviewRow => !!row && typeof row === "object") : [];
}

/** A row the user may choose: the service marks it importable and it names its document by a text id. */
export function isImportable(row: MoneyPreviewRow): row is MoneyPreviewRow & { external_document_id: string } {
  return row.importable === true && typeof row.external_document_id === "string" && row.external_document_id !== "";
}

export type RandomId = () => string;

const randomUuid: RandomId = () => crypto.randomUUID();

interface PreviewUnderReview {
  source: MoneySource;
  rows: MoneyPreviewRow[];
  operationId: string;
}

/**
 * The reviewed import of one preview. Every answered preview gets a new
 * operation id; an import of that preview that fails is retried with the same
 * id, so the native ledger replays the recorded result or reports the
 * uncertain outcome instead of importing twice. A successful import ends the
 * review: another import needs a new preview and so a new id.
 */
export class MoneyImportOperation {
  private current: PreviewUnderReview | null = null;

  constructor(private readonly newId: RandomId = randomUuid) {}

  /** Keeps an answered preview of `source`; replaces any earlier one and its id. */
  previewAnswered(source: MoneySource, answer: unknown): void {
    this.current = { source, rows: previewRows(answer), operationId: this.newId() };
  }

  preview(): { source: MoneySource; rows: MoneyPreviewRow[] } | null {
    return this.current ? { source: this.current.source, rows: this.current.rows } : null;
  }

  /** The ids of the preview's importable rows, in row order. */
  importableIds(): string[] {
    return this.current ? this.current.rows.filter(isImportable).map((row) => row.external_document_id) : [];
  }

  /**
   * "tavrimeno/money/import" data for the chosen rows: only ids of importable
   * rows of this preview go out, each once, in row order. Null without a
   * preview or without any importable row chosen.
   */
  importRequest(chosen: Iterable<string>): (MoneySource & { external_document_ids: string[]; operation_id: string }) | null {
    if (!this.current) return null;
    const wanted = new Set(chosen);
    const ids = this.importableIds().filter((id) => wanted.has(id));
    if (ids.length === 0) return null;
    return { ...this.current.source, external_document_ids: [...new Set(ids)], operation_id: this.current.operationId };
  }

  /** The import answered: this preview is done. */
  importSucceeded(): void {
    this.current = null;
  }
}

export interface ExportForm {
  from_date: string;
  to_date: string;
  share_with_room: boolean;
}

/**
 * The export of a period into the laptop folder's to-money-s3. Its id is made
 * on the first submit and kept for retries until a form value changes or the
 * export succeeds, so a retried export reuses the prepared batch.
 */
export class MoneyExportOperation {
  private id: string | null = null;
  private formKey = "";

  constructor(private readonly newId: RandomId = randomUuid) {}

  request(form: ExportForm) {
    const key = JSON.stringify([form.from_date, form.to_date, form.share_with_room]);
    if (this.id === null || key !== this.formKey) {
      this.id = this.newId();
      this.formKey = key;
    }
    return {
      operation_id: this.id,
      from_date: form.from_date,
      to_date: form.to_date,
      use_exchange_folder: true,
      share_with_room: form.share_with_room,
    };
  }

  exportSucceeded(): void {
    this.id = null;
  }
}

function plural(count: number, one: string, other: string): string {
  return `${count} ${count === 1 ? one : other}`;
}

/** What an import about to run says. */
export function importProgressText(count: number): string {
  return `Importing ${plural(count, "document", "documents")} into Tavrimeno…`;
}

/** What an export about to run says. */
export function exportProgressText(form: ExportForm): string {
  return `Exporting up to 100 received documents from ${form.from_date} to ${form.to_date} into to-money-s3…`;
}

export interface DocumentResult {
  id: string;
  number: string;
  status: string;
  errors: string[];
}

function errorTexts(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value
    .map((entry) => (typeof entry === "string" ? entry : entry && typeof entry === "object" ? text((entry as { message?: unknown }).message) : ""))
    .filter((entry) => entry !== "");
}

/** The import answer per document, named by the preview's document number where it has one. */
export function importResults(answer: unknown, rows: readonly MoneyPreviewRow[]): DocumentResult[] {
  const documents = answer && typeof answer === "object" ? (answer as { documents?: unknown }).documents : undefined;
  if (!Array.isArray(documents)) return [];
  return documents
    .filter((document): document is Record<string, unknown> => !!document && typeof document === "object")
    .map((document) => {
      const id = text(document.external_document_id);
      const row = rows.find((candidate) => candidate.external_document_id === id);
      return {
        id,
        number: text(row?.document_number) || id,
        status: text(document.status) || "recorded",
        errors: errorTexts(document.errors),
      };
    });
}

/** The export answer per document: the service's record ids of the batch. */
export function exportResults(answer: unknown): string[] {
  const ids = answer && typeof answer === "object" ? (answer as { sync_record_ids?: unknown }).sync_record_ids : undefined;
  return Array.isArray(ids) ? ids.map((id) => (typeof id === "string" ? id : JSON.stringify(id))) : [];
}

/** A preview row's error texts. */
export function rowErrors(row: MoneyPreviewRow): string[] {
  return errorTexts(row.errors);
}
