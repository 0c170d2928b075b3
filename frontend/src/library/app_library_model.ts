// The application library page's logic, apart from its look: its tabs and
// the rules that decide what an answer does to the page. Its actions run
// through the guard and activity log of ../sync/activity.ts.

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
