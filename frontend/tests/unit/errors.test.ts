import { describe, expect, it } from "vitest";
import { DESCRIBED_ERRORS, connectorRoomError, describeError, plainErrorMessage, toWorkspaceError } from "../../src/base/errors";

// The page's own texts, as the user must see them.
const EXPECTED: Record<string, string> = {
  unauthorized: "Your credentials or session are invalid. Sign in again.",
  not_signed_in: "Sign in to Tavrimeno to test your account connection.",
  sync_folder_overlap: "Choose separate upload and download folders that do not overlap another workflow.",
  sync_format_unavailable: "Configure this importer for the selected company in Tavrimeno first.",
  sync_client_access: "Select an active company available to this account.",
  sync_pending: "Finish or review this workflow’s pending transfers before changing it.",
  sync_file_changed: "The original changed after preview. Preview the folder again.",
  sync_scope: "Choose a workflow belonging to this Room’s company and year.",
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
};
const FALLBACK = "The connection could not be completed. Try again.";

describe("describeError", () => {
  it("knows exactly the 62 codes", () => {
    expect(Object.keys(EXPECTED)).toHaveLength(62);
    expect(Object.keys(DESCRIBED_ERRORS).sort()).toEqual(Object.keys(EXPECTED).sort());
  });

  it.each(Object.entries(EXPECTED))("%s shows its own text, never the native message", (code, text) => {
    expect(describeError({ code, message: "native detail" })).toEqual({ code, message: text });
  });

  const fallbacks: Array<[string, unknown]> = [
    ["an unknown code", { code: "too_large", message: "Request too large." }],
    ["a code in another case", { code: "BI_BUSY", message: "x" }],
    ["an inherited member name", { code: "toString", message: "x" }],
    ["an empty code", { code: "", message: "x" }],
    ["no code", { message: "x" }],
    ["a code that is not text", { code: 7, message: "x" }],
    ["a bare text", "bi_busy"],
    ["null", null],
    ["an Error", new Error("boom")],
  ];
  it.each(fallbacks)("%s gives the fallback", (_name, reason) => {
    expect(describeError(reason)).toEqual({ code: "unknown", message: FALLBACK });
  });
});

describe("connectorRoomError", () => {
  const fallback = "Tesmora could not do this. Try again in a moment.";
  const cases: Array<[string, unknown, { code: string; message: string }]> = [
    ["code and message kept", { code: "one_sync_connector", message: "Remove the key first." }, { code: "one_sync_connector", message: "Remove the key first." }],
    ["no code becomes unknown", { message: "Busy." }, { code: "unknown", message: "Busy." }],
    ["blank message uses the table", { code: "x", message: "  \n" }, { code: "x", message: fallback }],
    ["nothing usable", {}, { code: "unknown", message: fallback }],
    ["the request function's stand-in for no message", { message: "Operazione locale non riuscita." }, { code: "unknown", message: fallback }],
  ];
  it.each(cases)("%s", (_name, reason, shown) => {
    expect(connectorRoomError(reason, fallback)).toEqual(shown);
  });
});

describe("toWorkspaceError", () => {
  it("keeps message and code, and falls back when the message is missing", () => {
    const full = toWorkspaceError({ code: "storage_error", message: "Disk full." });
    expect([full.message, full.code]).toEqual(["Disk full.", "storage_error"]);
    const bare = toWorkspaceError({ code: "storage_error" });
    expect([bare.message, bare.code]).toEqual(["Operazione locale non riuscita.", "storage_error"]);
    expect(plainErrorMessage({ message: "As it came." })).toBe("As it came.");
  });
});
