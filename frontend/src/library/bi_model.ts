// The BI connection form's rules.

/** A neutral placeholder for the built-in dashboard address; any address may be saved. */
/** No dashboard address is assumed: the field starts empty, with `DASHBOARD_URL_HINT` as its hint. */
export const DEFAULT_DASHBOARD_URL = "";
export const DASHBOARD_URL_HINT = "https://…/superset/dashboard/…";

export interface BiStatus {
  configured: boolean;
  dashboard_url: string;
  username: string;
}

export function asBiStatus(answer: unknown): BiStatus {
  const record = (answer && typeof answer === "object" ? answer : {}) as Partial<BiStatus>;
  return {
    configured: record.configured === true,
    dashboard_url: typeof record.dashboard_url === "string" && record.dashboard_url !== "" ? record.dashboard_url : DEFAULT_DASHBOARD_URL,
    username: typeof record.username === "string" ? record.username : "",
  };
}

/** The origin of an address, or null when the browser's parser refuses it. */
export function originOf(address: string): string | null {
  try {
    return new URL(address.trim()).origin;
  } catch {
    return null;
  }
}

/**
 * True when saving must carry a password: nothing is saved yet, the user
 * name changed, or the address's origin (scheme, host, port) changed. An
 * address that does not parse counts as changed.
 */
export function passwordRequired(saved: BiStatus | null, dashboardUrl: string, username: string): boolean {
  if (!saved || !saved.configured) return true;
  if (username.trim() !== saved.username.trim()) return true;
  const typed = originOf(dashboardUrl);
  const stored = originOf(saved.dashboard_url);
  return typed === null || stored === null || typed !== stored;
}

/** Codes after which forgetting the saved connection is offered. */
export function offersForget(code: string): boolean {
  return code === "bi_vault_invalid" || code === "bi_vault_locked";
}

export const BI_NOTICE_OPENED = "Your dashboard is open in its Tesmora window.";
export const BI_NOTICE_SAVED = "Connection encrypted and saved. Your dashboard is open.";
export const BI_NOTICE_FORGOTTEN = "The local BI connection was forgotten.";
