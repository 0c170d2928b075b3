// The requests of the connector dialog and how its failures are shown.

import type { TextKey, Translate } from "../base/i18n";
import { requestWorkspace } from "../base/request";
import { readConnectorStatus, type ConnectorId, type ConnectorStatus } from "./model";
import { roomError } from "./room";

export const DIALOG_POLL_MS = 4000;

export type DialogAction =
  | { kind: "install"; permissions: readonly string[]; withoutSavedSetup: boolean }
  | { kind: "remove"; deleteData: boolean }
  | { kind: "retry" }
  | { kind: "check" }
  | { kind: "preferences"; autoUpdate: boolean };

/** The path and data one dialog action sends. */
export function dialogRequest(connector: ConnectorId, action: DialogAction): { path: string; data: Record<string, unknown> } {
  const path = `connectors/${connector}/${action.kind}`;
  switch (action.kind) {
    case "install": {
      const data: Record<string, unknown> = { confirmed: true, permissions: [...action.permissions] };
      if (action.withoutSavedSetup) data.without_saved_setup = true;
      return { path, data };
    }
    case "remove":
      return { path, data: { confirmed: true, delete_data: action.deleteData } };
    case "retry":
      return { path, data: {} };
    case "check":
      return { path, data: { apply: true } };
    case "preferences":
      return { path, data: { auto_update: action.autoUpdate } };
  }
}

export function readDialogState(connector: ConnectorId): Promise<ConnectorStatus> {
  return requestWorkspace(`connectors/${connector}/state`).then(readConnectorStatus);
}

const ONE_SYNC_NOTICES: Readonly<Record<string, TextKey>> = {
  one_sync_connector_saved: "dialog.one_sync.saved",
  one_sync_connector_wait: "dialog.one_sync.wait",
  one_sync_connector_unknown: "dialog.one_sync.unknown",
};

/** A failed dialog action as shown: the one-sync notices have texts of their own. */
export function dialogError(reason: unknown, t: Translate): { code: string; message: string } {
  const shown = roomError(reason, t);
  const notice = Object.prototype.hasOwnProperty.call(ONE_SYNC_NOTICES, shown.code) ? ONE_SYNC_NOTICES[shown.code] : undefined;
  return notice ? { code: shown.code, message: t(notice) } : shown;
}

/**
 * Runs one action; answers the new status, or on failure the shown error
 * together with the state read again after it (undefined when that read
 * fails too).
 */
export async function runDialogAction(
  connector: ConnectorId,
  action: DialogAction,
  t: Translate,
): Promise<{ status?: ConnectorStatus; error?: { code: string; message: string } }> {
  const { path, data } = dialogRequest(connector, action);
  try {
    return { status: readConnectorStatus(await requestWorkspace(path, data)) };
  } catch (reason) {
    const error = dialogError(reason, t);
    const status = await readDialogState(connector).catch(() => undefined);
    return { status, error };
  }
}
