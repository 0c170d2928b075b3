// Errors as the page sees them: every failed call becomes a `WorkspaceError`
// with a message and a code, and each screen shows it by one of three rules.

export class WorkspaceError extends Error {
  readonly code: string;
  constructor(message: string, code = "") {
    super(message);
    this.name = "WorkspaceError";
    this.code = code;
  }
}

/** The message used when a failed local request carried none. */
export const LOCAL_REQUEST_FAILED = "Operazione locale non riuscita.";

/** The same stand-in as English pages show it. */
export const LOCAL_REQUEST_FAILED_EN = "The local operation did not complete. Try again.";

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/**
 * Turns whatever a failed call rejected with (a {code, message} value from the
 * shell, an Error, a bare text) into a `WorkspaceError`. A missing or empty
 * message becomes `fallbackMessage`; a missing code stays empty.
 */
export function toWorkspaceError(reason: unknown, fallbackMessage = LOCAL_REQUEST_FAILED): WorkspaceError {
  if (reason instanceof WorkspaceError) return reason;
  let message: string | undefined;
  let code: string | undefined;
  if (typeof reason === "string") {
    message = reason;
  } else if (reason && typeof reason === "object") {
    const record = reason as { message?: unknown; code?: unknown };
    message = text(record.message);
    code = text(record.code);
  }
  return new WorkspaceError(message ? message : fallbackMessage, code ?? "");
}

/** Texts of the application library, the sync screen and the room sign-in form. */
export const DESCRIBED_ERRORS: Readonly<Record<string, string>> = Object.freeze({
  unauthorized: "Your credentials or session are invalid. Sign in again.",
  not_signed_in: "Sign in to Tavrimeno to test your account connection.",
  sync_folder_overlap: "Choose separate upload and download folders that do not overlap another workflow.",
  sync_format_unavailable: "Configure this importer for the selected company in Tavrimeno first.",
  sync_client_access: "Select an active company available to this account.",
  sync_pending: "Finish or review this workflow\u2019s pending transfers before changing it.",
  sync_file_changed: "The original changed after preview. Preview the folder again.",
  sync_scope: "Choose a workflow belonging to this Room\u2019s company and year.",
  sync_reconcile: "Check this uncertain operation in Tavrimeno before retrying. It has not been sent again.",
  sync_storage: "Check access to the selected folders and available disk space.",
  sync_invalid: "Check the client, folders, formats, dates and schedule.",
  forbidden: "Your Tavrimeno account does not permit this action.",
  email_not_verified: "Verify your Tavrimeno email address before signing in.",
  account_locked: "Your account is temporarily locked. Try again later.",
  rate_limited: "Too many attempts. Wait before trying again.",
  timeout: "Tavrimeno did not respond in time. Try again.",
  network: "Could not connect securely to Tavrimeno. Check your internet connection.",
  environment_mismatch: "The API did not confirm the selected environment. Connection stopped.",
  redirect_blocked: "The API redirected this request. Connection stopped for your security.",
  server_error: "Tavrimeno is temporarily unavailable. Try again later.",
  invalid_code: "Enter the verification code from your SMS.",
  invalid_input: "Enter your Tavrimeno email and password.",
  invalid_response: "Tavrimeno returned an unexpected response.",
  request_failed: "Tavrimeno could not complete this request. Check your details and try again.",
  extension_not_installed: "Install this app from the Tesmora library before opening it.",
  application_unavailable: "This app needs a verified workspace address before it can be opened.",
  unknown_app: "This app is not part of the internal Tesmora library.",
  app_store_error: "Tesmora could not save the app change. Try again.",
  app_state_invalid: "Tesmora could not read the installed apps. Your existing data has been preserved.",
  window_not_authorized: "This action is available only in the local Tesmora workspace.",
  app_window_error: "Tesmora could not open or close this app. Try again.",
  bi_not_configured: "Save your BI dashboard address and account details first.",
  bi_url_invalid: "Enter an HTTPS Superset dashboard address without an embedded username or password.",
  bi_credentials_required: "Enter a BI username and password. Changing the site or account requires the password again.",
  bi_vault_locked: "Unlock your operating system credential store and try again. Your BI connection requires encrypted local storage.",
  bi_vault_invalid: "The saved BI connection could not be decrypted. Its file was preserved; reconnect or forget it in BI settings.",
  bi_store_error: "Could not read or save the encrypted BI connection. Try again.",
  bi_busy: "Another Tesmora process is updating this BI connection. Try again.",
  bi_login_failed: "The BI account could not be verified. Check your username and password.",
  bi_forbidden: "Your BI account does not have access to this dashboard.",
  bi_network: "Could not connect securely to your BI service. Check the address and your internet connection.",
  bi_timeout: "The BI service did not respond in time. Try again.",
  bi_redirect_blocked: "The BI service redirected authentication to another site. Connection stopped.",
  bi_rate_limited: "Too many BI sign-in attempts. Wait before trying again.",
  invalid_credentials: "Enter your Tavrimeno email and password.",
  login_not_saved: "No login is saved on this computer. Sign in with your email and password.",
  invalid_environment: "Choose sandbox or production.",
  credential_store: "Unlock your operating system credential store and try again. Your password was not saved to a file.",
  sync_room_missing: "Create the Tavrimeno sync Room first.",
  sync_company_required: "Select this account's company and accounting year for the Room first.",
  sync_busy: "Another Tavrimeno sync operation is active. Wait for it to finish.",
  sync_folder_access: "Choose an existing folder with the required read or write access.",
  sync_paused: "Resume this client workflow before running it.",
  sync_scope_immutable: "Create a new workflow to change its client or accounting year.",
  sync_selection_large: "Narrow the document selection before running.",
  sync_source_invalid: "The source file is empty, incomplete, too large or a symbolic link. Replace it and preview again.",
  sync_too_large: "Export is too large. Select fewer documents.",
  sync_output_conflict: "A different file already exists at the export path. Review it before retrying.",
  sync_path_invalid: "The export path resolves outside the selected folder. Choose another folder.",
  sync_archive_invalid: "The export from Tavrimeno could not be unpacked safely. Export the document again.",
  sync_empty_export: "This document no longer matches the export filters. Preview the workflow again.",
  sync_action: "This sync action is not available. Reload the window and try again.",
});

export const DESCRIBED_FALLBACK = "The connection could not be completed. Try again.";

export interface ShownError {
  code: string;
  message: string;
}

function codeOf(reason: unknown): string {
  if (reason && typeof reason === "object") {
    const code = (reason as { code?: unknown }).code;
    if (typeof code === "string") return code;
  }
  return "";
}

/**
 * Rule 1 (application library, sync screen, room sign-in form): a text of the
 * page's own for the known codes, the fallback for everything else. The
 * native message is never shown.
 */
export function describeError(reason: unknown): ShownError {
  const code = codeOf(reason);
  if (Object.prototype.hasOwnProperty.call(DESCRIBED_ERRORS, code)) {
    return { code, message: DESCRIBED_ERRORS[code]! };
  }
  return { code: "unknown", message: DESCRIBED_FALLBACK };
}

/**
 * Rule 2 (the connector room and its connector pages): the error's own code
 * and message when present, else "unknown" and the given fallback text (the
 * caller passes it in the room's language). The request function's stand-in
 * for a failure that came without a message counts as no message, so the
 * room never shows it in place of its own text.
 */
export function connectorRoomError(reason: unknown, fallbackMessage: string): ShownError {
  const error = toWorkspaceError(reason, "");
  const message = error.message.trim() !== "" && error.message !== LOCAL_REQUEST_FAILED ? error.message : fallbackMessage;
  return { code: error.code !== "" ? error.code : "unknown", message };
}

/**
 * Codes of a state read that only say a step has not been taken yet (no room,
 * not signed in, app not installed, nothing saved): the screen shows its empty
 * state with the action that takes the step, not an error.
 */
const NOT_SET_UP_CODES: ReadonlySet<string> = new Set([
  "sync_room_missing",
  "not_signed_in",
  "extension_not_installed",
  "bi_not_configured",
]);

/** Whether a failed state read only says that nothing is set up yet. */
export function isNotSetUp(reason: unknown): boolean {
  return NOT_SET_UP_CODES.has(codeOf(reason));
}

/**
 * Whether a failed state read says that this build has no such connector: the
 * screen shows the connector as not offered here, not an error.
 */
export function isNotIncluded(reason: unknown): boolean {
  return codeOf(reason) === "connector_unavailable";
}

/**
 * Rule 3 (every other screen): the message as it came. A failure that came
 * without a message reads as the stand-in of the page's language: the Italian
 * one on Italian pages, the English one where `language` is "en".
 */
export function plainErrorMessage(reason: unknown, language: "it" | "en" = "it"): string {
  const message = toWorkspaceError(reason).message;
  return language === "en" && message === LOCAL_REQUEST_FAILED ? LOCAL_REQUEST_FAILED_EN : message;
}
