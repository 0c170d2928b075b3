// The folder-sync screen's logic, apart from its look: the new-workflow
// template, the account key, the two transports (the program's commands on
// "apps.html", the room's request paths inside a Tavrimeno room) and the
// session that keeps one account's lists and drops answers meant for another.

import { Poller, sameJson } from "../base/poll";
import { requestWorkspace } from "../base/request";
import { inNativeWindow, invoke } from "../base/shell";

export const SYNC_STATE_INTERVAL_MS = 15_000;

export interface Workflow {
  id: string;
  name: string;
  company_id: string;
  company_name: string;
  accounting_year: number;
  import_enabled: boolean;
  export_enabled: boolean;
  import_folder: string;
  export_folder: string;
  importer: string;
  export_formats: string[];
  arrival_status: string;
  direction: string;
  status: string;
  query: string;
  from_date: string;
  to_date: string;
  automatic_import: boolean;
  automatic_export: boolean;
  interval_minutes: number;
  paused: boolean;
  last_run_at: number;
  revision: number;
  structured_layout?: boolean;
  last_error?: string | null;
}

export interface Transfer {
  id: string;
  workflow_id: string;
  direction: string;
  name: string;
  format: string;
  status: string;
  detail: string;
  updated_at: number;
}

export interface SyncState {
  workflows: Workflow[];
  transfers: Transfer[];
}

export interface PreviewFile {
  name: string;
  size: number;
  hash: string;
  already_queued?: boolean;
}

export interface Preview {
  files: PreviewFile[];
  documents: Array<Record<string, unknown>>;
  total_documents?: number;
}

export interface RunSelection {
  workflow_id: string;
  files: Array<{ name: string; hash: string }>;
  document_ids: string[];
}

export interface Company {
  id: string;
  name: string;
}

/** The fields of `ConnectionReport` that name the signed-in account. */
export interface AccountReport {
  environment?: string;
  profile?: { workspace_id?: string; user_id?: string; email?: string };
}

/** Environment, workspace id and user id joined with ":"; null without an account. */
export function accountKey(report: AccountReport | null | undefined): string | null {
  if (!report || !report.profile) return null;
  return [report.environment ?? "", report.profile.workspace_id ?? "", report.profile.user_id ?? ""].join(":");
}

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

/** yyyy-mm-dd of a calendar date in the local time zone. */
export function isoDate(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, "0")}-${twoDigits(month)}-${twoDigits(day)}`;
}

/** A new workflow for the current year of `now` (local calendar). */
export function newWorkflow(now: Date): Workflow {
  const year = now.getFullYear();
  return {
    id: "",
    name: "",
    company_id: "",
    company_name: "",
    accounting_year: year,
    import_enabled: true,
    export_enabled: false,
    import_folder: "",
    export_folder: "",
    importer: "money-s3-xml",
    export_formats: ["xml"],
    arrival_status: "draft",
    direction: "received",
    status: "",
    query: "",
    from_date: isoDate(year, 1, 1),
    to_date: isoDate(year, 12, 31),
    automatic_import: false,
    automatic_export: false,
    interval_minutes: 5,
    paused: false,
    last_run_at: 0,
    revision: 0,
  };
}

/** The list of a service answer: a bare list, or its `data`, `companies` or `items` member. */
function companyList(answer: unknown): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (answer && typeof answer === "object") {
    const record = answer as { data?: unknown; companies?: unknown; items?: unknown };
    if (Array.isArray(record.data)) return record.data;
    if (Array.isArray(record.companies)) return record.companies;
    if (Array.isArray(record.items)) return record.items;
  }
  return [];
}

/** The active companies of a companies answer ({data: [...]} or a bare list). */
export function activeCompanies(answer: unknown): Company[] {
  const out: Company[] = [];
  for (const entry of companyList(answer)) {
    if (!entry || typeof entry !== "object") continue;
    const record = entry as { id?: unknown; name?: unknown; is_active?: unknown };
    if (record.is_active !== true || typeof record.id !== "string") continue;
    out.push({ id: record.id, name: typeof record.name === "string" ? record.name : record.id });
  }
  return out;
}

/** Format names of a formats answer (the service's {items: [{id, name, readiness}]}, or a list of texts or records naming one). */
export function formatNames(answer: unknown): string[] {
  const list = companyList(answer);
  const names: string[] = [];
  for (const entry of list) {
    if (typeof entry === "string") names.push(entry);
    else if (entry && typeof entry === "object") {
      const record = entry as { id?: unknown; format?: unknown; code?: unknown; name?: unknown };
      const name = [record.id, record.format, record.code, record.name].find((v) => typeof v === "string");
      if (typeof name === "string") names.push(name);
    }
  }
  return names;
}

function asSyncState(answer: unknown): SyncState {
  const record = (answer && typeof answer === "object" ? answer : {}) as Partial<SyncState>;
  return {
    workflows: Array.isArray(record.workflows) ? record.workflows : [],
    transfers: Array.isArray(record.transfers) ? record.transfers : [],
  };
}

export interface SyncTransport {
  state(): Promise<SyncState>;
  companies(): Promise<Company[]>;
  formats(companyId: string): Promise<string[]>;
  /** The chosen folder, or null when the choice was cancelled or is impossible. */
  chooseFolder(): Promise<string | null>;
  save(workflow: Workflow): Promise<SyncState>;
  preview(workflowId: string): Promise<Preview>;
  run(selection: RunSelection): Promise<SyncState>;
  pause(workflowId: string, paused: boolean): Promise<SyncState>;
  retry(transferId: string): Promise<SyncState>;
  /** Records the user's answer for an import whose outcome is unknown; absent where the transport cannot. */
  resolve?(transferId: string, outcome: UnknownOutcome): Promise<SyncState>;
}

/** The user's answer, after checking Tavrimeno, for an import whose outcome is unknown. */
export type UnknownOutcome = "not_sent" | "imported";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The program's sync commands (the application library page). */
export function commandTransport(call: Invoke = invoke): SyncTransport {
  return {
    state: async () => asSyncState(await call("tavrimeno_sync_state")),
    companies: async () => activeCompanies(await call("tavrimeno_sync_companies")),
    formats: async (companyId) => formatNames(await call("tavrimeno_sync_formats", { companyId })),
    chooseFolder: async () => {
      const folder = await call("tavrimeno_select_folder");
      return typeof folder === "string" ? folder : null;
    },
    save: async (workflow) => asSyncState(await call("tavrimeno_sync_save", { workflow })),
    preview: async (workflowId) => (await call("tavrimeno_sync_preview", { workflowId })) as Preview,
    run: async (selection) => asSyncState(await call("tavrimeno_sync_run", { selection })),
    pause: async (workflowId, paused) => asSyncState(await call("tavrimeno_sync_pause", { workflowId, paused })),
    retry: async (transferId) => asSyncState(await call("tavrimeno_sync_retry", { transferId })),
  };
}

/** The company and accounting year a Tavrimeno room is bound to. */
export interface RoomScope {
  companyId: string;
  accountingYear: number;
}

type Request = (path: string, data?: unknown) => Promise<unknown>;

/**
 * The room's request paths: every workflow is bound to the room's company and
 * year. Outside the native window there is no folder dialog, so choosing a
 * folder sends nothing and chooses none.
 */
export function roomTransport(
  scope: RoomScope,
  request: Request = requestWorkspace,
  native: () => boolean = inNativeWindow,
): SyncTransport {
  return {
    state: async () => asSyncState(await request("tavrimeno/files/state")),
    companies: async () => activeCompanies(await request("tavrimeno/companies")).filter((c) => c.id === scope.companyId),
    formats: async () => formatNames(await request("tavrimeno/files/formats")),
    chooseFolder: async () => {
      if (!native()) return null;
      const answer = await request("tavrimeno/folder", {});
      if (typeof answer === "string") return answer;
      const path = answer && typeof answer === "object" ? (answer as { path?: unknown }).path : undefined;
      return typeof path === "string" && path !== "" ? path : null;
    },
    save: async (workflow) =>
      asSyncState(
        await request("tavrimeno/files/save", {
          workflow: {
            ...workflow,
            company_id: scope.companyId,
            accounting_year: scope.accountingYear,
            structured_layout: true,
          },
        }),
      ),
    preview: async (workflowId) => (await request("tavrimeno/files/preview", { workflow_id: workflowId })) as Preview,
    run: async (selection) => asSyncState(await request("tavrimeno/files/run", { selection })),
    pause: async (workflowId, paused) =>
      asSyncState(await request("tavrimeno/files/pause", { workflow_id: workflowId, paused })),
    retry: async (transferId) => asSyncState(await request("tavrimeno/files/retry", { transfer_id: transferId })),
    resolve: async (transferId, outcome) =>
      asSyncState(await request("tavrimeno/files/resolve", { transfer_id: transferId, outcome })),
  };
}

export interface SyncView {
  key: string | null;
  workflows: Workflow[];
  transfers: Transfer[];
  companies: Company[];
  error: unknown;
}

const EMPTY_VIEW: SyncView = { key: null, workflows: [], transfers: [], companies: [], error: undefined };

/**
 * The lists of one signed-in account. A key change clears them at once and
 * reads state and companies again; an answer started under an earlier key is
 * dropped, so one account's workflows never show under another.
 */
export class SyncSession {
  private view: SyncView = EMPTY_VIEW;
  private generation = 0;
  private poller: Poller<SyncState> | null = null;

  constructor(
    private readonly transport: SyncTransport,
    private readonly onChange: (view: SyncView) => void,
    private readonly intervalMs = SYNC_STATE_INTERVAL_MS,
  ) {}

  current(): SyncView {
    return this.view;
  }

  /** Sets the signed-in account (null: none). Does nothing when the key is unchanged. */
  setAccount(key: string | null): void {
    if (key === this.view.key && (this.poller !== null || key === null)) return;
    this.poller?.stop();
    this.poller = null;
    this.generation += 1;
    this.publish({ ...EMPTY_VIEW, key });
    if (key === null) return;
    const generation = this.generation;
    this.transport.companies().then(
      (companies) => this.apply(generation, { companies }),
      (error) => this.apply(generation, { error }),
    );
    this.poller = new Poller<SyncState>({
      read: () => this.transport.state(),
      onValue: (state) => this.apply(generation, { ...state, error: undefined }),
      onError: (error) => this.apply(generation, { error }),
      intervalMs: this.intervalMs,
    });
    this.poller.start();
  }

  /**
   * Runs one change through the transport; its resulting state replaces the
   * lists unless the account changed meanwhile. Rejects with the transport's
   * failure.
   */
  async change(action: (transport: SyncTransport) => Promise<SyncState>): Promise<boolean> {
    const generation = this.generation;
    const state = await action(this.transport);
    return this.apply(generation, { ...state, error: undefined });
  }

  /** Runs a read for the current account; resolves with undefined when the account changed meanwhile. */
  async read<T>(action: (transport: SyncTransport) => Promise<T>): Promise<T | undefined> {
    const generation = this.generation;
    const value = await action(this.transport);
    return generation === this.generation ? value : undefined;
  }

  stop(): void {
    this.generation += 1;
    this.poller?.stop();
    this.poller = null;
  }

  /** Publishes the view with `changes` applied, unless that view equals the current one. */
  private apply(generation: number, changes: Partial<SyncView>): boolean {
    if (generation !== this.generation) return false;
    const next = { ...this.view, ...changes };
    if (!sameJson(next, this.view)) this.publish(next);
    return true;
  }

  private publish(view: SyncView): void {
    this.view = view;
    this.onChange(view);
  }
}

/** Transfer statuses in words. */
export const TRANSFER_STATUS_WORDS: Readonly<Record<string, string>> = Object.freeze({
  queued: "Waiting to be sent",
  transferring: "Transferring",
  waiting_for_server: "Waiting for Tavrimeno",
  retry: "Will retry",
  outcome_unknown: "Outcome unknown: check in Tavrimeno",
  needs_attention: "Needs attention",
  imported: "Imported",
  saved_locally: "Saved locally",
});

export function transferStatusText(status: string): string {
  return TRANSFER_STATUS_WORDS[status] ?? "Unknown status";
}

/** A transfer the user settles by hand: an import that may or may not have arrived. */
export function canResolve(transfer: Transfer): boolean {
  return transfer.direction === "import" && transfer.status === "outcome_unknown";
}

/** A transfer the retry control applies to. */
export function canRetry(transfer: Transfer): boolean {
  return transfer.direction !== "workflow" && (transfer.status === "retry" || transfer.status === "needs_attention");
}
