import { describe, expect, it } from "vitest";
import {
  DESCRIBED_ERRORS,
  DESCRIBED_FALLBACK,
  LOCAL_REQUEST_FAILED,
  LOCAL_REQUEST_FAILED_EN,
  connectorRoomError,
  describeError,
  plainErrorMessage,
  toWorkspaceError,
} from "../../src/base/errors";
import { translate, type Language } from "../../src/base/i18n";

// The pages that describe errors by code (the application library, the sync
// screen, the room sign-in form) are English pages.
describe("describeError", () => {
  it.each(Object.keys(DESCRIBED_ERRORS))("%s shows a sentence of the page's own, never the native message", (code) => {
    const shown = describeError({ code, message: "native detail" });
    expect(shown.code).toBe(code);
    expect(shown.message).toBe(DESCRIBED_ERRORS[code]);
    expect(shown.message).toMatch(/^[A-Z][^\n]*[^ ]\.$/);
    expect(shown.message).not.toBe(DESCRIBED_FALLBACK);
    // A sentence for people: no code, placeholder or markup in it.
    expect(shown.message).not.toMatch(/[_{}<>]/);
  });

  it.each([
    ["unauthorized", "Your credentials or session are invalid. Sign in again."],
    ["sync_busy", "Another Tavrimeno sync operation is active. Wait for it to finish."],
    ["bi_timeout", "The BI service did not respond in time. Try again."],
    ["app_store_error", "Tesmora could not save the app change. Try again."],
  ])("%s reads as the user must see it", (code, sentence) => {
    expect(describeError({ code, message: "x" }).message).toBe(sentence);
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
  it.each(fallbacks)("%s gives the generic sentence", (_name, reason) => {
    expect(describeError(reason)).toEqual({ code: "unknown", message: "The connection could not be completed. Try again." });
  });
});

describe("the generic sentence in each page language", () => {
  // A language added to the room's table must be listed here to compile.
  const ROOM_LANGUAGES: Record<Language, true> = { en: true, sk: true };
  it.each(Object.keys(ROOM_LANGUAGES) as Language[])("the connector room in %s shows its own generic sentence for a failure without one", (language) => {
    const generic = translate(language, "error.generic");
    expect(generic.trim()).not.toBe("");
    expect(connectorRoomError({}, generic)).toEqual({ code: "unknown", message: generic });
  });

  it("the room's languages have sentences of their own", () => {
    expect(translate("sk", "error.generic")).not.toBe(translate("en", "error.generic"));
  });

  it("a failure without a message reads in the page's language on the other screens", () => {
    expect(plainErrorMessage({}, "it")).toBe(LOCAL_REQUEST_FAILED);
    expect(plainErrorMessage({}, "en")).toBe(LOCAL_REQUEST_FAILED_EN);
    expect(LOCAL_REQUEST_FAILED).not.toBe(LOCAL_REQUEST_FAILED_EN);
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
