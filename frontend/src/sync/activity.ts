// The account pages' actions one at a time, and the log of what they did.
// The application library page hands its guard to the import and export
// screen, so a sign-in and a transfer never run together.

import { describeError } from "../base/errors";

export const ACTIVITY_LIMIT = 50;

export interface ActivityEntry {
  /** Milliseconds since the epoch. */
  time: number;
  title: string;
  /** An outcome text of the page's own; never a typed value. */
  detail: string;
  success: boolean;
}

/** The page's own log of recent actions: newest first, at most 50, memory only. */
export class ActivityLog {
  private list: ActivityEntry[] = [];

  add(entry: ActivityEntry): void {
    this.list = [entry, ...this.list].slice(0, ACTIVITY_LIMIT);
  }

  entries(): readonly ActivityEntry[] {
    return this.list;
  }
}

export type ActionOutcome<T> = { ran: false } | { ran: true; ok: true; value: T } | { ran: true; ok: false; error: unknown };

/**
 * Runs the page's actions one at a time: while one runs, `run` starts no
 * other and answers `{ran: false}`. Every action that ran is logged with its
 * title and `describe`d outcome (the success detail, or the error's sentence).
 */
export class ActionGuard {
  private running: string | null = null;

  constructor(
    private readonly log: ActivityLog,
    private readonly onChange: () => void = () => {},
    private readonly now: () => number = Date.now,
  ) {}

  busy(): boolean {
    return this.running !== null;
  }

  /** The title of the running action, or null. */
  current(): string | null {
    return this.running;
  }

  async run<T>(title: string, action: () => Promise<T>, successDetail: (value: T) => string = () => "Done."): Promise<ActionOutcome<T>> {
    if (this.running !== null) return { ran: false };
    this.running = title;
    this.onChange();
    try {
      const value = await action();
      this.log.add({ time: this.now(), title, detail: successDetail(value), success: true });
      return { ran: true, ok: true, value };
    } catch (error) {
      this.log.add({ time: this.now(), title, detail: describeError(error).message, success: false });
      return { ran: true, ok: false, error };
    } finally {
      this.running = null;
      this.onChange();
    }
  }
}
