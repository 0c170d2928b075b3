// Page logic of a space's assistant that does not depend on the screen: the
// records of the assistant state, the message size rule, the settings and
// chat bodies, the chat's request ids, the polls while a ChatGPT sign-in is
// pending, and the connection and read bodies of the outside services.

import { Poller, alwaysVisible } from "../base/poll";

/** The page reads the state this often while a ChatGPT sign-in is pending. */
export const PAGE_SIGN_IN_INTERVAL_MS = 1800;
/** The provider dialog reads the state this often while a sign-in is pending. */
export const DIALOG_SIGN_IN_INTERVAL_MS = 1500;

/** The largest message the page sends: 16,000 bytes of UTF-8. */
export const MESSAGE_LIMIT_BYTES = 16_000;
export const MESSAGE_TOO_LONG = "Shorten your message to under 16 KB before sending.";

export const PROVIDERS = ["chatgpt", "ollama", "huggingface"] as const;
export type Provider = (typeof PROVIDERS)[number];
export const PROVIDER_NAMES: Readonly<Record<Provider, string>> = { chatgpt: "ChatGPT", ollama: "Ollama", huggingface: "Hugging Face" };

export const MASCOTS = ["Default", "Einstein", "Cheetah", "Galileo"] as const;

// ---- Records of the native answers (only the members the pages read) ----

export interface AssistantSettings {
  provider: string;
  model: string;
  mascot: string;
}

export interface Turn {
  id: string;
  user: string;
  assistant: string;
  provider?: string;
  model?: string;
  created_at?: string;
}

export interface ChatGptAccount {
  id: string;
  email?: string;
  label?: string;
}

export interface ServiceConnection {
  id: string;
  name?: string;
  description?: string;
  url?: string;
  readable?: boolean;
  configured?: boolean;
  config?: Record<string, unknown>;
}

export interface AssistantState {
  settings?: Partial<AssistantSettings>;
  turns?: Turn[];
  credential_warning?: string | null;
  chatgpt?: {
    accounts?: ChatGptAccount[];
    connected?: boolean;
    selected?: string | null;
    pending?: boolean;
    error?: string | null;
  };
  huggingface?: { configured?: boolean };
  connections?: ServiceConnection[];
}

/** What the assistant page hands its provider dialog: the state it shows, a fresh read and a change of the settings. */
export interface AssistantHandle {
  state: AssistantState | undefined;
  /** Reads the state again now; resolves with the new state (undefined when the read failed). */
  refresh: () => Promise<AssistantState | undefined>;
  /** Saves the settings with `change` applied, then reads the state. */
  saveSettings: (change: Partial<AssistantSettings>) => Promise<void>;
}

export interface ModelEntry {
  id: string;
  name?: string;
}

/** A reading of an outside service as "assistant/read" answers it. */
export interface Reading {
  connection?: string;
  content?: string;
  read_at?: string;
  truncated?: boolean;
  data?: { resource?: string; pagination?: { has_more?: boolean; next_cursor?: unknown } };
}

export function assistantStatePath(space: string): string {
  return `assistant/state?${new URLSearchParams({ space })}`;
}

export function signInPending(state: AssistantState | undefined): boolean {
  return state?.chatgpt?.pending === true;
}

// ---- Messages ----

export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The refusal of a message before it is sent, or null when it may go. */
export function messageRefusal(text: string): string | null {
  return utf8Bytes(text) > MESSAGE_LIMIT_BYTES ? MESSAGE_TOO_LONG : null;
}

// ---- Settings ----

/** The state's settings, with the defaults of a space that saved none. */
export function currentSettings(state: AssistantState | undefined): AssistantSettings {
  const saved = state?.settings ?? {};
  return {
    provider: typeof saved.provider === "string" ? saved.provider : "ollama",
    model: typeof saved.model === "string" ? saved.model : "",
    mascot: typeof saved.mascot === "string" ? saved.mascot : "Default",
  };
}

/**
 * "assistant/settings" data: all three settings, taken from the state with
 * `change` applied, since the native side checks every one on each call. A
 * new provider starts without a model (the old provider's model would not
 * fit it) unless the change names one.
 */
export function settingsBody(space: string, state: AssistantState | undefined, change: Partial<AssistantSettings>) {
  const current = currentSettings(state);
  const providerChanged = change.provider !== undefined && change.provider !== current.provider;
  return {
    space_id: space,
    provider: change.provider ?? current.provider,
    model: change.model ?? (providerChanged ? "" : current.model),
    mascot: change.mascot ?? current.mascot,
  };
}

// ---- Chat ----

export type RandomId = () => string;
const randomUuid: RandomId = () => crypto.randomUUID();

/**
 * The request id of the chat. An id is made when a text is first sent and
 * kept while the same text is retried after a failure, so the native side
 * answers the retry from its record instead of asking the model twice; a
 * different text or an answered send gets a new id.
 */
export class ChatRequestIds {
  private pending: { text: string; id: string } | null = null;

  constructor(private readonly newId: RandomId = randomUuid) {}

  /** The id to send `text` with. */
  idFor(text: string): string {
    if (this.pending === null || this.pending.text !== text) this.pending = { text, id: this.newId() };
    return this.pending.id;
  }

  /** The send was answered: the next text gets a new id. */
  answered(): void {
    this.pending = null;
  }
}

export function chatBody(space: string, settings: AssistantSettings, requestId: string, text: string, context: string) {
  return { space_id: space, request_id: requestId, provider: settings.provider, model: settings.model, text, context };
}

// ---- Polls while a sign-in is pending ----

/**
 * Reads the state every `intervalMs` while a sign-in is pending and not
 * otherwise: `update(pending)` is told every answered state, starts the
 * timer when pending turns true and stops it when it turns false. Ticks are
 * skipped while a read runs or while `isPaused` answers true.
 */
export class PendingPoll {
  private poller: Poller<unknown> | null = null;

  constructor(
    private readonly read: () => Promise<unknown>,
    private readonly intervalMs: number,
    private readonly isPaused?: () => boolean,
  ) {}

  update(pending: boolean): void {
    if (pending && this.poller === null) {
      this.poller = new Poller<unknown>({
        read: this.read,
        onValue: () => {},
        onError: () => {},
        intervalMs: this.intervalMs,
        immediate: false,
        // The sign-in happens in the browser, often over this window: keep
        // reading while the page is hidden so it is current on return.
        visibility: alwaysVisible,
        isPaused: this.isPaused,
      });
      this.poller.start();
    } else if (!pending) {
      this.stop();
    }
  }

  get running(): boolean {
    return this.poller !== null;
  }

  stop(): void {
    this.poller?.stop();
    this.poller = null;
  }
}

// ---- Outside services ----

/** How a service is connected: a token only, or an address with a token or a sign-in. */
export type ConnectionStyle = "token" | "plane" | "address";

export function connectionStyle(connection: string): ConnectionStyle {
  if (connection === "plane") return "plane";
  if (connection === "umami" || connection === "superset") return "address";
  return "token";
}

export interface ConnectionForm {
  token: string;
  base_url: string;
  workspace: string;
  auth: "token" | "password";
  username: string;
  password: string;
}

export const EMPTY_CONNECTION_FORM: ConnectionForm = { token: "", base_url: "", workspace: "", auth: "token", username: "", password: "" };

/** "assistant/connection" data for the service's style: only the members it needs. */
export function connectionBody(space: string, connection: string, form: ConnectionForm) {
  const head = { space_id: space, connection };
  switch (connectionStyle(connection)) {
    case "token":
      return { ...head, token: form.token };
    case "plane":
      return { ...head, base_url: form.base_url.trim(), workspace: form.workspace.trim(), auth: "token", token: form.token };
    case "address":
      return form.auth === "password"
        ? { ...head, base_url: form.base_url.trim(), auth: "password", username: form.username, password: form.password }
        : { ...head, base_url: form.base_url.trim(), auth: "token", token: form.token };
  }
}

/** The readings a service offers, first the default. */
export const RESOURCES: Readonly<Record<string, readonly string[]>> = {
  fastmail: ["search_email", "read_email", "read_thread"],
  twenty: ["people", "companies", "opportunities"],
  plane: ["projects", "issues"],
  umami: ["websites", "stats", "pages", "referrers"],
  superset: ["dashboards", "charts", "chart_data"],
};

export const UMAMI_DAYS = [1, 7, 30] as const;

export interface ReadForm {
  /** The resource, or for the mail service the tool. */
  resource: string;
  project_id: string;
  website_id: string;
  chart_id: string;
  days: number;
  query: string;
  id: string;
}

export const EMPTY_READ_FORM: ReadForm = { resource: "", project_id: "", website_id: "", chart_id: "", days: 7, query: "", id: "" };

/**
 * "assistant/read" data: the members the chosen reading of the service
 * needs. A Plane page after the first sends the previous answer's
 * `next_cursor` as `cursor`. A chart id that is not a whole number is sent as
 * text, so the native side refuses it with its own message.
 */
export function readBody(space: string, connection: string, form: ReadForm, cursor?: string) {
  const head = { space_id: space, connection };
  const resource = form.resource || RESOURCES[connection]?.[0] || "";
  switch (connection) {
    case "fastmail":
      return resource === "search_email"
        ? { ...head, tool: resource, query: form.query }
        : { ...head, tool: resource, id: form.id.trim() };
    case "plane": {
      const body: Record<string, unknown> = { ...head, resource };
      if (resource === "issues") body.project_id = form.project_id.trim();
      if (cursor) body.cursor = cursor;
      return body;
    }
    case "umami":
      return resource === "websites"
        ? { ...head, resource }
        : { ...head, resource, website_id: form.website_id.trim(), days: form.days };
    case "superset": {
      if (resource !== "chart_data") return { ...head, resource };
      const text = form.chart_id.trim();
      return { ...head, resource, chart_id: /^[0-9]{1,15}$/.test(text) ? Number(text) : text };
    }
    default:
      return { ...head, resource };
  }
}

/** The cursor of a reading's next page, when there is one. */
export function nextCursor(reading: Reading | undefined): string | undefined {
  const page = reading?.data?.pagination;
  const cursor = page?.next_cursor;
  return page?.has_more === true && typeof cursor === "string" && cursor !== "" ? cursor : undefined;
}
