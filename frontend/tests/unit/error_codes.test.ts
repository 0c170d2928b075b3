import { describe, expect, it } from "vitest";
import {
  DESCRIBED_FALLBACK,
  LOCAL_REQUEST_FAILED,
  LOCAL_REQUEST_FAILED_EN,
  WorkspaceError,
  describeError,
  plainErrorMessage,
} from "../../src/base/errors";

// Every code the native side answers on the paths of each screen that shows
// its own texts, gathered from the shell's and the core's error tables
// (tavrimeno/connect_error.hpp, tavrimeno sync errors, bi/errors.hpp,
// apps/app_library.hpp, the window commands).
const TAVRIMENO_CONNECT = [
  "timeout", "network", "invalid_response", "email_not_verified", "unauthorized", "forbidden",
  "account_locked", "rate_limited", "redirect_blocked", "server_error", "request_failed",
  "not_signed_in", "environment_mismatch", "invalid_input", "invalid_code",
];
const SAVED_LOGIN = ["login_not_saved", "invalid_environment", "invalid_credentials", "credential_store"];
const SYNC = [
  "sync_action", "sync_archive_invalid", "sync_busy", "sync_client_access", "sync_company_required",
  "sync_empty_export", "sync_file_changed", "sync_folder_access", "sync_folder_overlap",
  "sync_format_unavailable", "sync_invalid", "sync_output_conflict", "sync_path_invalid", "sync_paused",
  "sync_pending", "sync_reconcile", "sync_room_missing", "sync_scope", "sync_scope_immutable",
  "sync_selection_large", "sync_source_invalid", "sync_storage", "sync_too_large",
];
const BI = [
  "bi_not_configured", "bi_url_invalid", "bi_credentials_required", "bi_vault_locked", "bi_vault_invalid",
  "bi_store_error", "bi_busy", "bi_login_failed", "bi_forbidden", "bi_network", "bi_timeout",
  "bi_redirect_blocked", "bi_rate_limited",
];
const APPS = [
  "unknown_app", "extension_not_installed", "application_unavailable", "app_store_error", "app_state_invalid",
  "window_not_authorized", "app_window_error",
];

const SCREENS: Record<string, readonly string[]> = {
  "room sign-in form": [...TAVRIMENO_CONNECT, ...SAVED_LOGIN],
  "application library": [...TAVRIMENO_CONNECT, ...SAVED_LOGIN, ...APPS, ...BI],
  "sync screen": [...TAVRIMENO_CONNECT, ...SYNC],
  "BI screen": [...BI, ...APPS],
};

describe("every native code a screen can receive has its own sentence", () => {
  for (const [screen, codes] of Object.entries(SCREENS)) {
    it.each(codes)(`${screen}: %s`, (code) => {
      const shown = describeError(new WorkspaceError("native detail", code));
      expect(shown.code).toBe(code);
      expect(shown.message).not.toBe(DESCRIBED_FALLBACK);
      expect(shown.message).not.toBe("native detail");
      expect(shown.message).toMatch(/^[A-Z].*\.$/);
    });
  }

  it("the empty sign-in reads as the request to enter the e-mail and password", () => {
    expect(describeError({ code: "invalid_credentials", message: "" }).message).toBe(
      "Enter your Tavrimeno email and password.",
    );
  });

  it("an unknown code still falls back", () => {
    expect(describeError({ code: "made_up", message: "x" })).toEqual({ code: "unknown", message: DESCRIBED_FALLBACK });
  });
});

describe("the stand-in for a failure without a message follows the page's language", () => {
  const cases: [string, unknown, "it" | "en", string][] = [
    ["Italian page, no message", new WorkspaceError(LOCAL_REQUEST_FAILED, "storage_error"), "it", LOCAL_REQUEST_FAILED],
    ["English page, no message", new WorkspaceError(LOCAL_REQUEST_FAILED, "storage_error"), "en", LOCAL_REQUEST_FAILED_EN],
    ["English page, nothing at all", undefined, "en", LOCAL_REQUEST_FAILED_EN],
    ["English page, own message", { code: "x", message: "Room is full." }, "en", "Room is full."],
    ["Italian page, own message", { code: "x", message: "Stanza piena." }, "it", "Stanza piena."],
  ];
  it.each(cases)("%s", (_name, reason, language, expected) => {
    expect(plainErrorMessage(reason, language)).toBe(expected);
  });
});
