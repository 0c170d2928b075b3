// The application library page's logic, apart from its look: its tabs, the
// one-action-at-a-time guard with the activity log it feeds, and the rules
// that decide what an answer does to the page.

import { describeError } from "../base/errors";

export type LibraryTab = "apps" | "installed" | "account" | "sync" | "activity" | "bi";

export const LIBRARY_TABS: ReadonlyArray<{ id: LibraryTab; label: string }> = [
  { id: "apps", label: "Applications" },
  { id: "installed", label: "Installed" },
  { id: "account", label: "Account connection" },
  { id: "sync", label: "Import and export" },
  { id: "activity", label: "Activity" },
  { id: "bi", label: "BI" },
];

export const SIGNED_OUT_LOCALLY =
  "Signed out locally. Server session revocation could not be confirmed; you can remove it in Tavrimeno account security.";

export const ACTIVITY_LIMIT = 50;

/** Codes after which the shown connection report no longer holds. */
const REPORT_CLEARING_CODES = new Set(["unauthorized", "forbidden", "not_signed_in"]);

export function clearsReport(reason: unknown): boolean {
  return REPORT_CLEARING_CODES.has(describeError(reason).code);
}

/** The tab an application opened natively is shown in. */
export function tabForNativeApp(id: string): LibraryTab {
  return id === "bi" ? "bi" : "account";
}

/** `sign_in`'s arguments: the e-mail trimmed, the password exactly as typed. */
export function signInArguments(environment: string, email: string, password: string) {
  return { environment, email: email.trim(), password };
}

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
