// Handing an invoice XML or a mapping JSON to the folder-sync connector:
// checked, identified, sent in Base64 slices through "intake" acts, committed
// with its SHA-256, then followed in the connector's state until the
// connector reports the result. Any failure cancels the transfer.

import { WorkspaceError, connectorRoomError } from "../base/errors";
import type { Translate } from "../base/i18n";
import { BUSY_READ_INTERVAL_MS } from "../base/poll";
import { requestWorkspace } from "../base/request";
import { bytesToBase64, sha256Hex } from "../transfer/chunks";
import { readPageState, type ImportRecord } from "./model";

export const INTAKE_PACKAGE = "tavrimeno-folder-sync";
export const INTAKE_CHUNK_BYTES = 32 * 1024;
export const INTAKE_XML_MAX = 20 * 1024 * 1024;
export const INTAKE_JSON_MAX = 500_000;
export const INTAKE_WAIT_MS = 150_000;

export type IntakeKind = "invoice" | "mapping";

export interface IntakeFile {
  name: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** The kind of a file the connector takes, or the refusal's text. */
export function checkIntakeFile(name: string, size: number, t: Translate): IntakeKind {
  const lower = name.toLowerCase();
  const valid = (max: number) => Number.isSafeInteger(size) && size >= 1 && size <= max;
  if (lower.endsWith(".json")) {
    if (!valid(INTAKE_JSON_MAX)) throw new WorkspaceError(t("intake.json_size"), "invalid_file");
    return "mapping";
  }
  if (!lower.endsWith(".xml") || !valid(INTAKE_XML_MAX)) throw new WorkspaceError(t("intake.xml_size"), "invalid_file");
  return "invoice";
}

/** 16 random bytes as 32 lowercase hexadecimal digits. */
export function transferId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

function act(data: Record<string, unknown>): Promise<unknown> {
  return requestWorkspace(`${INTAKE_PACKAGE}/act`, { action: "intake", data });
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForResult(id: string, t: Translate): Promise<ImportRecord> {
  const started = Date.now();
  for (;;) {
    await pause(BUSY_READ_INTERVAL_MS);
    const state = readPageState(await requestWorkspace(`${INTAKE_PACKAGE}/state`), "sync");
    if (state.updating || !state.running) throw new WorkspaceError(t("intake.restarted"), "connector_restarted");
    if (state.lastImport?.id === id && !state.busy) return state.lastImport;
    if (Date.now() - started >= INTAKE_WAIT_MS) throw new WorkspaceError(t("intake.slow"), "intake_slow");
  }
}

/**
 * Sends `file` to the connector and resolves with its import record;
 * `onProgress` receives the share of chunks sent (0 to 1). Rejects with the
 * first failure as the room shows it (rule 2), after a cancel whose own
 * failure is ignored.
 */
export async function sendIntake(file: IntakeFile, t: Translate, onProgress: (share: number) => void = () => {}): Promise<ImportRecord> {
  const kind = checkIntakeFile(file.name, file.size, t);
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length !== file.size) throw new WorkspaceError(t("intake.changed"), "invalid_file");
  const id = transferId();
  const sha256 = await sha256Hex(bytes);
  const chunks = Math.ceil(bytes.length / INTAKE_CHUNK_BYTES);
  try {
    await act({ op: "begin", id, name: file.name, size: file.size, kind });
    for (let index = 0; index < chunks; index += 1) {
      const slice = bytes.subarray(index * INTAKE_CHUNK_BYTES, (index + 1) * INTAKE_CHUNK_BYTES);
      await act({ op: "chunk", id, index, chunk: bytesToBase64(slice) });
      onProgress((index + 1) / chunks);
    }
    await act({ op: "commit", id, sha256 });
    return await waitForResult(id, t);
  } catch (reason) {
    await act({ op: "cancel", id }).catch(() => {});
    const shown = connectorRoomError(reason, t("error.generic"));
    throw new WorkspaceError(shown.message, shown.code);
  }
}
