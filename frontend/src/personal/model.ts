// Page logic of the personal workspace that does not depend on the screen:
// the state poll's rhythm, the request paths and bodies the pages send, the
// import and port checks, word counts and the CSV header of a regression.

import Papa from "papaparse";
import { documentVisibility, type Visibility } from "../base/poll";
import { roomParam } from "../base/query";
import { TEXTS } from "./texts";

export const WORKSPACE_INTERVAL_MS = 5000;
export const WORKSPACE_JOB_INTERVAL_MS = 1800;
export const DEVICES_INTERVAL_MS = 2500;

export const DEFAULT_EMBEDDING_MODEL = "embeddinggemma:300m";
export const DEFAULT_DEVICE_PORT = 1444;
/** Where a new relay channel is created unless the user names another relay. */
/** No relay is assumed: the field starts empty, with `RELAY_URL_HINT` as its hint. */
export const DEFAULT_RELAY_URL = "";
export const RELAY_URL_HINT = "https://…";

/** Largest text file a note is imported from: 100 KB of 1,000 bytes. */
export const IMPORT_LIMIT_BYTES = 100_000;

export const PAGES = ["room", "assistant", "notes", "receipts", "devices", "models", "lab", "storage", "tools", "machine"] as const;
export type PageName = (typeof PAGES)[number];

// ---- Records of the native answers (only the members the pages read) ----

export interface Space {
  id: string;
  name: string;
}

export interface Note {
  id: string;
  space_id: string;
  title: string;
  body: string;
  label: string;
  revision: number;
  archived: number;
  updated_at?: string;
}

export interface Job {
  id?: string;
  kind?: string;
  status?: string;
  progress?: string;
  error?: string;
  result?: { text?: string; model?: string; notes?: number };
  created_at?: string;
}

export interface ModelRecord {
  id: string;
  name: string;
  kind: string;
  created_at?: string;
  payload?: { features?: unknown; target?: unknown; metrics?: Record<string, unknown>; categories?: unknown };
}

export interface Receipt {
  id: string;
  note_id: string;
  note_title?: string;
  destination: string;
  scope: string;
  words: number;
  created_at: string;
}

export interface CatalogueEntry {
  id: string;
  name?: string;
  kind?: string;
  size_gb?: number;
  ram_gb?: number;
  description?: string;
}

export interface IndexStats {
  model: string;
  chunks: number;
  notes: number;
}

export interface WorkspaceState {
  spaces?: Space[];
  notes?: Note[];
  counts?: Record<string, number>;
  receipts?: Receipt[];
  models?: ModelRecord[];
  hardware?: Record<string, unknown>;
  catalog?: CatalogueEntry[];
  indexes?: IndexStats[];
  jobs?: Job[];
  /** Sentences about something the workspace could not do as usual. */
  warnings?: string[];
}

/** Arrays of a state answer, empty when the member is missing or malformed. */
export function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

// ---- Opening ----

/**
 * The page shown first: the assistant page with a `space` query or the view
 * "spaces", else the room page. The space is the `space` value, else the
 * `room` value, else "personal"; a space that does not exist falls back to
 * "personal" once the state says so.
 */
export function openingOf(query: URLSearchParams): { page: PageName; space: string } {
  if (query.has("space") || query.get("view") === "spaces") {
    return { page: "assistant", space: query.get("space") || roomParam(query) };
  }
  return { page: "room", space: roomParam(query) };
}

// ---- The state poll ----

export function jobActive(job: Job): boolean {
  return job.status === "queued" || job.status === "running";
}

/** A model download still under way, which the user may stop. */
export function cancellable(job: Job): boolean {
  return job.kind === "download" && typeof job.id === "string" && jobActive(job);
}

/** The warnings of a state answer: its non-empty texts. */
export function warningsOf(state: WorkspaceState | undefined): string[] {
  return listOf<unknown>(state?.warnings).filter((text): text is string => typeof text === "string" && text.trim() !== "");
}

/** 1.8 s while a local-model job is queued or running, else 5 s. */
export function stateInterval(state: WorkspaceState | undefined): number {
  return listOf<Job>(state?.jobs).some(jobActive) ? WORKSPACE_JOB_INTERVAL_MS : WORKSPACE_INTERVAL_MS;
}

export interface StatePollOptions {
  read: () => Promise<WorkspaceState>;
  onValue: (state: WorkspaceState) => void;
  onError: (reason: unknown) => void;
  /** True while a note is edited or saved: the tick reads nothing. */
  isPaused: () => boolean;
  /** No timer while hidden, one read on showing (default: the document's). */
  visibility?: Visibility;
}

/**
 * Reads the workspace state at once and then once per interval, the interval
 * chosen from the latest answer (`stateInterval`). A tick while the user
 * edits or saves a note or while a read runs is skipped. While the page is
 * hidden no timer runs; it reads once when the page shows again. Reads are
 * numbered; only the newest one's answer is used, and nothing is used after
 * `stop()`.
 */
export class StatePoll {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private intervalMs = WORKSPACE_INTERVAL_MS;
  private started = 0;
  private inFlight = 0;
  private stopped = false;
  private unsubscribe: (() => void) | undefined;

  constructor(private readonly options: StatePollOptions) {}

  private get visibility(): Visibility {
    return this.options.visibility ?? documentVisibility;
  }

  start(): void {
    if (this.stopped || this.unsubscribe) return;
    this.unsubscribe = this.visibility.subscribe(() => this.visibilityChanged());
    if (!this.visibility.hidden()) void this.refresh();
  }

  stop(): void {
    this.stopped = true;
    this.unsubscribe?.();
    this.unsubscribe = undefined;
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private visibilityChanged(): void {
    if (this.stopped) return;
    if (this.visibility.hidden()) this.clearTimer();
    else if (this.timer === undefined && this.inFlight === 0) void this.refresh();
  }

  /** Reads now (on open and after an action); the newest answer wins. */
  async refresh(): Promise<void> {
    if (this.stopped) return;
    const number = ++this.started;
    this.inFlight += 1;
    try {
      const state = await this.options.read();
      if (this.stopped || number !== this.started) return;
      this.intervalMs = stateInterval(state);
      this.options.onValue(state);
    } catch (reason) {
      if (!this.stopped && number === this.started) this.options.onError(reason);
    } finally {
      this.inFlight -= 1;
      if (number === this.started) this.schedule();
    }
  }

  private schedule(): void {
    this.clearTimer();
    if (this.stopped || this.visibility.hidden()) return;
    this.timer = setTimeout(() => this.tick(), this.intervalMs);
  }

  private tick(): void {
    this.timer = undefined;
    if (this.inFlight > 0 || this.options.isPaused()) {
      this.schedule();
      return;
    }
    void this.refresh();
  }
}

// ---- Paths and bodies ----

export function statePath(space: string): string {
  return `state?${new URLSearchParams({ space })}`;
}

/** Notes of a space, archived ones included. */
export function archivedNotesPath(space: string): string {
  return `notes?${new URLSearchParams({ space, archived: "1" })}`;
}

/** Word search, the query form-encoded. */
export function searchNotesPath(space: string, text: string): string {
  return `notes?${new URLSearchParams({ space, q: text })}`;
}

export function semanticBody(space: string, model: string, query: string) {
  return { space_id: space, model, query };
}

/**
 * A save sends every member of the note: the native save takes each column
 * from the request, so a missing member would move the note to "personal" or
 * clear its archived mark.
 */
export function noteSaveBody(note: Note) {
  return {
    id: note.id,
    space_id: note.space_id,
    title: note.title,
    body: note.body,
    label: note.label,
    revision: note.revision,
    archived: note.archived,
  };
}

/** A note that has not been saved yet: no id, so the native side creates one. */
export function newNoteBody(space: string, draft: { title: string; body: string; label: string; archived?: number }) {
  return { space_id: space, title: draft.title, body: draft.body, label: draft.label, archived: draft.archived ?? 0 };
}

export function indexBody(space: string, model = "") {
  return { space_id: space, model: model.trim() || DEFAULT_EMBEDDING_MODEL };
}

export function pullBody(space: string, model: string, budgetGb: number) {
  return { space_id: space, model, budget_gb: budgetGb };
}

export function cancelJobBody(space: string, jobId: string) {
  return { space_id: space, id: jobId };
}

export type GenerateTask = "summary" | "entities" | "classify";

export function generateBody(space: string, model: string, task: GenerateTask, text: string) {
  return { space_id: space, model, task, text };
}

// ---- Import ----

const IMPORTABLE = /\.(txt|md)$/i;

/** Why a file cannot become a note (the Italian message), or null when it can. */
export function importRefusal(file: { name: string; size: number }): string | null {
  if (!IMPORTABLE.test(file.name) || file.size > IMPORT_LIMIT_BYTES) return TEXTS.importRefused;
  return null;
}

/** The note made of an imported file: titled after the file name without its extension. */
export function importedNoteBody(space: string, fileName: string, body: string) {
  return { space_id: space, title: fileName.replace(IMPORTABLE, ""), body, label: "" };
}

// ---- Receipts ----

/** The number of white-space-separated tokens of `text`. */
export function wordCount(text: string): number {
  return text.split(/\s+/u).filter((token) => token.length > 0).length;
}

export type Destination = "clipboard" | "file";
export type Scope = "selection" | "all";

export function receiptBody(noteId: string, destination: Destination, scope: Scope, text: string) {
  return { note_id: noteId, destination, scope, words: wordCount(text) };
}

// ---- Engine port ----

/** The port typed by the user, or null when it is not a whole number from 1024 to 65535. */
export function enginePort(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d{1,5}$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= 1024 && port <= 65535 ? port : null;
}

/** The device interface's port: 1444 when left empty, else a whole number from 1 to 65535 (null otherwise). */
export function devicePort(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return DEFAULT_DEVICE_PORT;
  if (!/^\d{1,5}$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= 1 && port <= 65535 ? port : null;
}

// ---- Regression ----

/** Records after the header that the separator rule reads (as the native reader does). */
const SEPARATOR_SAMPLE_RECORDS = 20;

/** A number with one decimal comma in place of the point ("45,5", ",5", "1,5e3"). */
const DECIMAL_COMMA_NUMBER = /^[+-]?(\d+,\d*|,\d+)([eE][+-]?\d+)?$/;

/** How the start of a text reads under one separator: does it fit, and do its records carry decimal commas. */
function separatorFit(text: string, delimiter: "," | ";"): { fits: boolean; decimalCommas: boolean } {
  const refused = { fits: false, decimalCommas: false };
  const parsed = Papa.parse<string[]>(text, { delimiter, preview: SEPARATOR_SAMPLE_RECORDS + 1, skipEmptyLines: true });
  if (parsed.errors.length > 0) return refused;
  const [header, ...records] = parsed.data;
  if (header === undefined || header.length < 2) return refused;
  if (records.some((record) => record.length !== header.length)) return refused;
  const decimalCommas = records.some((record) => record.some((field) => DECIMAL_COMMA_NUMBER.test(field)));
  return { fits: true, decimalCommas };
}

/** ";" when the header line holds more semicolons than commas outside double quotes, else ",". */
function headerSeparator(text: string): "," | ";" {
  let commas = 0;
  let semicolons = 0;
  let quoted = false;
  for (const c of text) {
    if (c === '"') quoted = !quoted; // a doubled quote inside a field toggles twice
    else if (!quoted) {
      if (c === "\r" || c === "\n") break;
      if (c === ",") commas += 1;
      else if (c === ";") semicolons += 1;
    }
  }
  return semicolons > commas ? ";" : ",";
}

/**
 * The separator of a CSV text (blank lines before its header skipped), by
 * the native regression's rule: a separator fits when it splits the header
 * into two or more fields and the first records into as many. The one that
 * fits alone wins; when both fit and the records read with ";" carry decimal
 * commas, ";" (a header such as "plocha, m2;cena, Kč" splits at its commas
 * too); otherwise the header's count of separators decides.
 */
export function csvSeparator(text: string): "," | ";" {
  const start = text.search(/[^\r\n]/);
  const header = start < 0 ? "" : text.slice(start);
  const commas = separatorFit(header, ",");
  const semicolons = separatorFit(header, ";");
  if (commas.fits !== semicolons.fits) return commas.fits ? "," : ";";
  if (commas.fits && semicolons.decimalCommas) return ";";
  return headerSeparator(header);
}

/**
 * The column names of a CSV text: its first record (a leading byte order mark
 * and blank lines before it skipped), in the dialect the native regression
 * reads — the separator of `csvSeparator`; a field in double quotes may hold separators and line
 * ends, a doubled quote stands for one. Names are trimmed; empty ones are
 * left out.
 */
export function csvColumns(text: string): string[] {
  const unmarked = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const start = unmarked.search(/[^\r\n]/);
  if (start < 0) return [];
  const header = unmarked.slice(start);
  const parsed = Papa.parse<string[]>(header, { delimiter: csvSeparator(header), preview: 1 });
  const names = parsed.data[0] ?? [];
  return names.map((name) => name.trim()).filter((name) => name.length > 0);
}

/** Prediction inputs: a finite number where the text is one, else the text (the native side names the fault). */
export function predictionValues(features: string[], texts: Record<string, string>): Record<string, number | string> {
  const values: Record<string, number | string> = {};
  for (const name of features) {
    const text = (texts[name] ?? "").trim();
    const number = Number(text);
    values[name] = text !== "" && Number.isFinite(number) ? number : text;
  }
  return values;
}

export function featuresOf(model: ModelRecord): string[] {
  const features = model.payload?.features;
  return Array.isArray(features) ? features.filter((name): name is string => typeof name === "string") : [];
}

// ---- Pairing images ----

/** A QR code's SVG as an image address, so it is drawn as a picture and never inserted as markup. */
export function svgImageSource(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}
