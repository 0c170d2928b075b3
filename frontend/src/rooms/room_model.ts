// Page logic of the room screen, its connection conversations and its Python
// surface: the shapes the room paths answer, the checks made before a request
// is sent (with the texts the native side would answer), and the identities
// that make a retried request replay instead of posting twice.

export const ROOM_STATE_INTERVAL_MS = 2500;
export const CONNECTION_LIST_INTERVAL_MS = 5000;
export const CONVERSATION_INTERVAL_MS = 2500;

export interface RoomMessage {
  id: string;
  sequence: number;
  sender_id: string;
  sender_name: string;
  kind: string;
  body: string;
  created_at: string;
}

export interface RoomFile {
  id: string;
  name: string;
  size: number;
  sha256: string;
  mime?: string;
  sender_name?: string;
  created_at?: string;
}

export interface RoomViewSummary {
  id: string;
  title: string;
  file_id: string | null;
  created_at: string;
}

export interface RoomSummary {
  id: string;
  name: string;
  space_id: string;
  latest: RoomMessage | null;
}

export interface RoomState {
  room: RoomSummary;
  messages: RoomMessage[];
  files: RoomFile[];
  views: RoomViewSummary[];
  compute: { enabled: boolean; max_characters: number };
}

export interface RoomOverview {
  rooms: RoomSummary[];
  current: RoomState | null;
}

// --- Reading answers -------------------------------------------------------
// Answers are read defensively: a member of another type reads as absent, so
// a malformed answer shows less instead of breaking the screen.

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function readMessage(value: unknown): RoomMessage | null {
  const m = record(value);
  if (typeof m.id !== "string") return null;
  return {
    id: m.id,
    sequence: typeof m.sequence === "number" ? m.sequence : 0,
    sender_id: text(m.sender_id),
    sender_name: text(m.sender_name),
    kind: text(m.kind),
    body: text(m.body),
    created_at: text(m.created_at),
  };
}

/** Messages oldest first, whatever order they came in. */
export function readMessages(value: unknown): RoomMessage[] {
  return list(value)
    .map(readMessage)
    .filter((m): m is RoomMessage => m !== null)
    .sort((a, b) => a.sequence - b.sequence);
}

// Bidirectional formatting characters, which can make a name read otherwise
// than it is stored ("a\u202Egnp.exe" shows as "aexe.png").
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/** `name` with each bidirectional formatting character written out ("[U+202E]"), so it shows as stored. */
export function visibleFileName(name: string): string {
  return name.replace(BIDI_CONTROLS, (c) => `[U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}]`);
}

export function readFile(value: unknown): RoomFile | null {
  const f = record(value);
  if (typeof f.id !== "string" || typeof f.sha256 !== "string" || !Number.isSafeInteger(f.size)) return null;
  return {
    id: f.id,
    name: visibleFileName(text(f.name)),
    size: f.size as number,
    sha256: f.sha256,
    mime: text(f.mime),
    sender_name: text(f.sender_name),
    created_at: text(f.created_at),
  };
}

function readRoom(value: unknown): RoomSummary | null {
  const r = record(value);
  if (typeof r.id !== "string") return null;
  return { id: r.id, name: text(r.name), space_id: text(r.space_id), latest: readMessage(r.latest) };
}

export function readRoomState(value: unknown): RoomState | null {
  const s = record(value);
  const room = readRoom(s.room);
  if (!room) return null;
  const compute = record(s.compute);
  const max = compute.max_characters;
  return {
    room,
    messages: readMessages(s.messages),
    files: list(s.files)
      .map(readFile)
      .filter((f): f is RoomFile => f !== null),
    views: list(s.views).flatMap((v) => {
      const view = record(v);
      if (typeof view.id !== "string") return [];
      return [{ id: view.id, title: text(view.title), file_id: typeof view.file_id === "string" ? view.file_id : null, created_at: text(view.created_at) }];
    }),
    compute: {
      enabled: compute.enabled === true,
      max_characters: Number.isSafeInteger(max) && (max as number) > 0 ? (max as number) : 4000,
    },
  };
}

export function readOverview(value: unknown): RoomOverview {
  const o = record(value);
  return {
    rooms: list(o.rooms)
      .map(readRoom)
      .filter((r): r is RoomSummary => r !== null),
    current: readRoomState(o.current),
  };
}

// --- Texts and limits ------------------------------------------------------

/** Length in Unicode code points, as the native side counts characters. */
export function codePoints(value: string): number {
  let count = 0;
  for (const _ of value) count += 1;
  return count;
}

export function utf8Bytes(value: string): number {
  return new TextEncoder().encode(value).length;
}

export const ROOM_NAME_MAX = 80;
export const ROOM_NAME_INVALID = "Name your Room using up to 80 characters.";

/** The name to send, or null when it is empty after trimming or longer than 80 code points. */
export function cleanRoomName(name: string): string | null {
  const trimmed = name.trim();
  const length = codePoints(trimmed);
  return length >= 1 && length <= ROOM_NAME_MAX ? trimmed : null;
}

/** The native refusal of a message body outside 1 to `max` characters. */
export function messageLimitText(max: number): string {
  return `Write a message of 1\u2013${max.toLocaleString("en-US")} characters.`;
}

/** The body to send (trimmed), or null when it is empty or over `max` code points. */
export function cleanMessage(body: string, max: number): string | null {
  const trimmed = body.trim();
  const length = codePoints(trimmed);
  return length >= 1 && length <= max ? trimmed : null;
}

/** A conversation's text limit: the mention the native side puts in front must still fit. */
export const CONVERSATION_MAX_CHARACTERS = 3980;

// --- Retry identities ------------------------------------------------------

/**
 * Operation ids of one sender. The id for a text is made when that text is
 * first sent and reused while the same text (to the same target) is sent
 * again, so a retry after a failure replays on the native side instead of
 * posting twice. `settled()` after a success drops it: the same text sent
 * again later is a new message with a new id.
 */
export class OperationIds {
  private pending: { key: string; id: string } | null = null;
  constructor(private readonly makeId: () => string = () => crypto.randomUUID()) {}

  idFor(target: string, content: string): string {
    const key = JSON.stringify([target, content]);
    if (this.pending?.key !== key) this.pending = { key, id: this.makeId() };
    return this.pending.id;
  }

  settled(): void {
    this.pending = null;
  }
}

// --- Connection conversations ----------------------------------------------

/** The read path of a conversation; the id is always one path segment. */
export function conversationPath(id: string): string {
  return `tavrimeno/conversation/${encodeURIComponent(id)}`;
}

export function conversationSendPath(id: string): string {
  return `${conversationPath(id)}/send`;
}

export interface ConnectionItem {
  id: string;
  label: string;
  configured: boolean;
  status: string;
  latest: RoomMessage | null;
}

export function readConnections(value: unknown): ConnectionItem[] {
  return list(record(value).connections).flatMap((item) => {
    const c = record(item);
    if (typeof c.id !== "string") return [];
    return [{ id: c.id, label: text(c.label) || c.id, configured: c.configured === true, status: text(c.status), latest: readMessage(c.latest) }];
  });
}

/** The connections a window shows: its filter ("all" or ids joined by ","). */
export function shownConnections(items: ConnectionItem[], filter: string): ConnectionItem[] {
  if (filter === "all") return items;
  const wanted = new Set(filter.split(","));
  return items.filter((item) => wanted.has(item.id));
}

// --- Python views ------------------------------------------------------------

export const VIEW_CODE_MAX_BYTES = 24_000;
export const VIEW_PARAMS_MAX_BYTES = 8_000;
export const VIEW_PROMPT_MAX_BYTES = 4_000;
export const VIEW_RUN_INVALID = "Choose Python code up to 24 KB and a parameter object up to 8 KB.";
export const VIEW_PUBLISH_INVALID = "Invalid view identity, code or parameters.";
export const VIEW_PROMPT_INVALID = "Describe a view using up to 4,000 bytes.";

export type ViewParams = Record<string, unknown>;

function viewLimitsHold(code: string, params: unknown): boolean {
  const codeBytes = utf8Bytes(code);
  const paramsText = JSON.stringify(params ?? null);
  return codeBytes >= 1 && codeBytes <= VIEW_CODE_MAX_BYTES && utf8Bytes(paramsText) <= VIEW_PARAMS_MAX_BYTES;
}

/** The refusal text of a run the native side would refuse, or null. */
export function viewRunProblem(code: string, params: unknown): string | null {
  const isObject = params !== null && typeof params === "object" && !Array.isArray(params);
  return isObject && viewLimitsHold(code, params) ? null : VIEW_RUN_INVALID;
}

export function viewPublishProblem(code: string, params: unknown): string | null {
  return viewLimitsHold(code, params) ? null : VIEW_PUBLISH_INVALID;
}

/** The description to send (trimmed), or null when it is empty or over 4,000 bytes. */
export function cleanPrompt(prompt: string): string | null {
  const trimmed = prompt.trim();
  const bytes = utf8Bytes(trimmed);
  return bytes >= 1 && bytes <= VIEW_PROMPT_MAX_BYTES ? trimmed : null;
}

export interface ViewControl {
  key: string;
  label: string;
  type: "text" | "range" | "select";
  value?: string | number;
  min?: number;
  max?: number;
  step?: number;
  options?: string[];
}

export interface ViewOutput {
  title: string;
  html: string;
  controls: ViewControl[];
}

/** The controls the page can draw: text, range and select with the members they need. */
export function readControls(value: unknown): ViewControl[] {
  return list(value).flatMap((item) => {
    const c = record(item);
    if (typeof c.key !== "string" || c.key === "") return [];
    const control: ViewControl = { key: c.key, label: text(c.label) || c.key, type: "text" };
    if (typeof c.value === "string" || typeof c.value === "number") control.value = c.value;
    if (c.type === "range" && typeof c.min === "number" && typeof c.max === "number" && typeof c.step === "number") {
      Object.assign(control, { type: "range", min: c.min, max: c.max, step: c.step });
    } else if (c.type === "select") {
      control.type = "select";
      control.options = list(c.options).filter((o): o is string => typeof o === "string");
    }
    return [control];
  });
}

export function readOutput(value: unknown): ViewOutput | null {
  const o = record(value);
  if (typeof o.html !== "string") return null;
  return { title: text(o.title) || "Working surface", html: o.html, controls: readControls(o.controls) };
}

/**
 * The parameters of the next run: those given, plus every control key they
 * lack with the control's value (an empty text when it has none).
 */
export function paramsWithControls(params: ViewParams, controls: ViewControl[]): ViewParams {
  const next: ViewParams = { ...params };
  for (const control of controls) {
    if (!Object.prototype.hasOwnProperty.call(next, control.key)) next[control.key] = control.value ?? "";
  }
  return next;
}

/** The value a control's input gives: ranges are numbers, the others texts. */
export function controlValue(control: ViewControl, input: string): string | number {
  if (control.type !== "range") return input;
  const number = Number(input);
  return Number.isFinite(number) ? number : input;
}

/** The sandbox of a view's frame: its scripts run, but in an opaque origin of their own. */
export const VIEW_FRAME_SANDBOX = "allow-scripts";

/** The model names the local model server lists ("ollama" status). */
export function readModelNames(value: unknown): string[] {
  const names = list(record(value).models).flatMap((m) => {
    const model = record(m);
    const name = text(model.name) || text(model.model);
    return name ? [name] : [];
  });
  return [...new Set(names)];
}

// --- Messages as text --------------------------------------------------------

/** What a message shows: its text, or for a shared file or view the name it carries. */
export function messageText(message: RoomMessage): string {
  if (message.kind === "attachment" || message.kind === "view") {
    try {
      const body = record(JSON.parse(message.body));
      const inner = message.kind === "attachment" ? record(body.file ?? body) : body;
      const name = visibleFileName(text(inner.name) || text(inner.title));
      if (name) return message.kind === "attachment" ? `Shared the file ${name}` : `Published the view ${name}`;
    } catch {
      // Shown as it is below.
    }
  }
  if (message.kind === "compute_result") {
    try {
      const analysis = record(JSON.parse(message.body));
      if (typeof analysis.words === "number") return `Analysed ${analysis.words} words.`;
    } catch {
      // Shown as it is below.
    }
  }
  return message.body;
}

export function formatBytes(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KiB`;
  return `${(size / (1024 * 1024)).toFixed(1)} MiB`;
}
