// What the connector pages of the room send: actions followed by the busy
// wait, choosers with folder sharing, the DAZE-RA Dudu language act and the
// room-made request function that answers the pages' "host/" paths.

import { WorkspaceError, connectorRoomError } from "../base/errors";
import type { Language, Translate } from "../base/i18n";
import { BUSY_READ_LIMIT, waitWhileBusy } from "../base/poll";
import { requestWorkspace, type RequestOptions } from "../base/request";
import { entryByConnector, readPageState, type ConnectorEntry, type ConnectorId, type PageState } from "./model";

export const CHOOSER_TIMEOUT_MS = 30 * 60 * 1000;
export const LANGUAGE_RESEND_MS = 30_000;

export const ROOM_ACTIONS = [
  "accepted", "disconnect", "folder-default", "login", "mark-sent", "open-folder", "pause", "problems",
  "receive", "refresh", "retry", "retry-all", "select", "show-file", "start",
] as const;
export type RoomAction = (typeof ROOM_ACTIONS)[number] | "language";

export async function readState(entry: ConnectorEntry): Promise<PageState> {
  return readPageState(await requestWorkspace(`${entry.packageId}/state`), entry.section);
}

/**
 * Reads the connector's state every 300 ms while its section reports itself
 * busy; gives up after 600 reads with "room_slow" so that a connector stuck
 * busy never holds the page.
 */
export function waitForConnector(entry: ConnectorEntry, t: Translate): Promise<PageState> {
  return waitWhileBusy(() => readState(entry), (state) => state.busy, {
    limit: BUSY_READ_LIMIT,
    onLimit: () => new WorkspaceError(t("error.room_slow"), "room_slow"),
  });
}

/** One action of a connector page, followed by the busy wait: answers the act's answer and the state after it. */
export async function actAndWait(
  entry: ConnectorEntry,
  action: RoomAction,
  data: unknown,
  t: Translate,
): Promise<{ answer: unknown; state: PageState }> {
  const answer = await requestWorkspace(`${entry.packageId}/act`, { action, data: data ?? {} });
  return { answer, state: await waitForConnector(entry, t) };
}

/** The chooser's reply: {chosen: true} once the choice was stored, {chosen: false} when cancelled. */
function wasChosen(answer: unknown): boolean {
  return !!answer && typeof answer === "object" && (answer as { chosen?: unknown }).chosen === true;
}

/**
 * Opens the connector's chooser (30 minutes allowed inside a framed module).
 * The host stores the choice with the connector itself and answers only
 * whether something was chosen, so after a choice the page waits for the
 * connector and reads the chosen folder from its section; it then places
 * that folder for every other selected connector, each followed by its own
 * busy wait. Resolves with the folder (undefined for a program, or when the
 * connector does not report one), or with undefined `chosen` when the user
 * cancelled.
 */
export async function chooseAndShare(
  entry: ConnectorEntry,
  kind: "folder" | "program",
  shareWith: readonly ConnectorId[],
  t: Translate,
): Promise<{ chosen: boolean; folder?: string }> {
  const options: RequestOptions = { timeout: CHOOSER_TIMEOUT_MS };
  if (!wasChosen(await requestWorkspace(`${entry.packageId}/choose`, { kind }, options))) return { chosen: false };
  const state = await waitForConnector(entry, t);
  if (kind !== "folder" || state.folder === undefined) return { chosen: true };
  const path = state.folder;
  for (const id of shareWith) {
    const other = entryByConnector(id);
    if (!other || other.connectorId === entry.connectorId) continue;
    await requestWorkspace(`connectors/${other.connectorId}/place`, { kind: "folder", path });
    await waitForConnector(other, t);
  }
  return { chosen: true, folder: path };
}

/**
 * Keeps the DAZE-RA Dudu connector's language equal to the room's: sends the
 * act only while the connector is installed, running and not awaiting review,
 * when its language differs, and not again for the same language within 30 s.
 */
export class LanguageKeeper {
  private last: { language: Language; at: number } | undefined;

  shouldSend(state: PageState, language: Language, now: number): boolean {
    if (!state.installed || !state.running || state.review) return false;
    if (state.language === language) return false;
    if (this.last && this.last.language === language && now - this.last.at < LANGUAGE_RESEND_MS) return false;
    return true;
  }

  /** Sends the act when `shouldSend` allows it; answers whether it was sent. */
  async keep(entry: ConnectorEntry, state: PageState, language: Language, now: number = Date.now()): Promise<boolean> {
    if (!this.shouldSend(state, language, now)) return false;
    this.last = { language, at: now };
    await requestWorkspace(`${entry.packageId}/act`, { action: "language", data: { language } });
    return true;
  }
}

export type DialogMode = "install" | "manage" | "remove";

export interface HostHandlers {
  openDialog: (connector: ConnectorId, mode: DialogMode) => void;
  copy: (text: string) => Promise<void>;
}

const DIALOG_PATHS: Readonly<Record<string, DialogMode>> = {
  "host/connector-install": "install",
  "host/connector-manage": "manage",
  "host/connector-remove": "remove",
};

/**
 * The request function a connector page is given: "host/" paths are answered
 * by the room (the connector dialog, the clipboard), any other "host/" path is
 * refused, everything else goes to the workspace.
 */
export function makePageRequest(connector: ConnectorId, handlers: HostHandlers, t: Translate) {
  return async (path: string, data?: unknown, options?: RequestOptions): Promise<unknown> => {
    if (!path.startsWith("host/")) return requestWorkspace(path, data, options);
    const mode = Object.prototype.hasOwnProperty.call(DIALOG_PATHS, path) ? DIALOG_PATHS[path] : undefined;
    if (mode) {
      handlers.openDialog(connector, mode);
      return { opened: true };
    }
    if (path === "host/copy") {
      const text = data && typeof data === "object" ? (data as { text?: unknown }).text : undefined;
      try {
        if (typeof text !== "string") throw new Error("no text");
        await handlers.copy(text);
      } catch {
        throw new WorkspaceError(t("error.copy_failed"), "copy_failed");
      }
      return { copied: true };
    }
    throw new WorkspaceError(t("error.generic"), "unknown");
  };
}

/** The clipboard of the page. */
export async function copyToClipboard(text: string): Promise<void> {
  const clipboard = (globalThis as { navigator?: Navigator }).navigator?.clipboard;
  if (!clipboard) throw new Error("no clipboard");
  await clipboard.writeText(text);
}

/** An error as the room shows it (rule 2), in the room's language. */
export function roomError(reason: unknown, t: Translate) {
  return connectorRoomError(reason, t("error.generic"));
}
