// One conversation between a host page and the sandboxed frame of an
// interface module: the channel, the message checks and limits, the start
// time-out and the answers to the frame's requests.
//
// The frame runs without "allow-same-origin", so its origin is opaque and no
// target origin other than "*" can reach it. Answers are therefore posted
// only to the frame's own window, only while this session's channel is
// current, and never after the frame's window loaded a second page.

import { toWorkspaceError } from "../base/errors";

export const MAX_IN_FLIGHT = 32;
export const MAX_REQUEST_ID = 64;
export const MAX_REQUEST_PATH = 4096;
export const START_TIMEOUT_MS = 20_000;

export interface FrameWindow {
  postMessage(message: unknown, targetOrigin: string): void;
}

export type FrameFailure = "failed" | "timeout" | "navigated";

export interface FrameSessionOptions {
  channel: string;
  /** The frame's window: messages from anything else are ignored, answers go only here. */
  frame: FrameWindow;
  /** Answers one request; a rejection becomes the response's `error`. */
  handle: (path: string, data: unknown) => Promise<unknown>;
  onReady: () => void;
  onFailure: (reason: FrameFailure) => void;
  onActivity: () => void;
  onInFlightChange?: (count: number) => void;
}

type Phase = "created" | "starting" | "running" | "ended";

export class FrameSession {
  private readonly options: FrameSessionOptions;
  private readonly inFlight = new Set<string>();
  private phase: Phase = "created";
  private timer: ReturnType<typeof setTimeout> | undefined;
  private loads = 0;

  constructor(options: FrameSessionOptions) {
    this.options = options;
  }

  get channel(): string {
    return this.options.channel;
  }

  get inFlightCount(): number {
    return this.inFlight.size;
  }

  get running(): boolean {
    return this.phase === "running";
  }

  /** Call when the frame is created: starts the time-out until "ready". */
  start(): void {
    if (this.phase !== "created") return;
    this.phase = "starting";
    this.timer = setTimeout(() => this.fail("timeout"), START_TIMEOUT_MS);
  }

  /** Call on every load event of the frame; any load after the first is a failure. */
  frameLoaded(): void {
    if (this.phase === "ended") return;
    this.loads += 1;
    if (this.loads > 1) this.fail("navigated");
  }

  /** Ends the session without reporting anything (host closed or restarted). */
  close(): void {
    this.phase = "ended";
    this.clearTimer();
  }

  /** Call with every message event the host window receives. */
  receive(source: unknown, message: unknown): void {
    if (this.phase === "ended" || this.phase === "created") return;
    if (source !== this.options.frame) return;
    if (!message || typeof message !== "object") return;
    const record = message as Record<string, unknown>;
    if (record.channel !== this.options.channel) return;
    switch (record.type) {
      case "ready":
        if (this.phase === "starting") {
          this.clearTimer();
          this.phase = "running";
          this.options.onReady();
        }
        return;
      case "failed":
        this.fail("failed");
        return;
      case "activity":
        this.options.onActivity();
        return;
      case "request":
        this.request(record);
        return;
    }
  }

  private request(record: Record<string, unknown>): void {
    const { id, path } = record;
    if (typeof id !== "string" || id.length > MAX_REQUEST_ID) return;
    if (typeof path !== "string" || path.length > MAX_REQUEST_PATH) return;
    if (this.inFlight.size >= MAX_IN_FLIGHT || this.inFlight.has(id)) return;
    const data = record.data === undefined ? null : record.data;

    this.inFlight.add(id);
    this.options.onInFlightChange?.(this.inFlight.size);
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(this.options.handle(path, data));
    } catch (reason) {
      answer = Promise.reject(reason);
    }
    answer
      .then(
        (value) => this.post({ channel: this.options.channel, type: "response", id, value }),
        (reason) => {
          const error = toWorkspaceError(reason);
          this.post({ channel: this.options.channel, type: "response", id, error: { message: error.message, code: error.code } });
        },
      )
      .finally(() => {
        this.inFlight.delete(id);
        this.options.onInFlightChange?.(this.inFlight.size);
      });
  }

  private post(message: Record<string, unknown>): void {
    if (this.phase === "ended") return;
    this.options.frame.postMessage(message, "*");
  }

  private fail(reason: FrameFailure): void {
    if (this.phase === "ended") return;
    this.close();
    this.options.onFailure(reason);
  }

  private clearTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
