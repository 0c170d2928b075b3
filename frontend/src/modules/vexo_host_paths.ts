// The request paths that the Vexo module host answers itself; every other
// path, and a host path whose condition does not hold, goes to the store's
// bridge.

import { WorkspaceError } from "../base/errors";
import { translate } from "../base/i18n";
import { isRoomId } from "../base/query";

export const COPY_TEXT_MAX_ROOM = 4096;
export const COPY_TEXT_MAX_REPORT = 65536;

export interface VexoHostContext {
  providerId: string;
  inRoom: boolean;
  capabilities: readonly string[];
  layerIds: readonly string[];
  offersRoomCreation: boolean;
  copyText: (text: string) => Promise<void>;
  openCreateRoom: (layers: string[]) => void;
  openConnectorDialog: (connector: string, mode: "install" | "manage") => void;
  readRoom: (roomId: string) => Promise<unknown>;
  openRoomWindow: (roomId: string) => Promise<void>;
}

/** The connector a Vexo's capabilities name, or null. */
export function connectorOfCapabilities(inRoom: boolean, capabilities: readonly string[]): string | null {
  if (inRoom) return capabilities.includes("tavrimeno.connections") ? "pohoda" : null;
  if (capabilities.includes("pohoda.collect")) return "pohoda";
  if (capabilities.includes("folder.sync")) return "tavrimeno-folder-sync";
  if (capabilities.includes("sapi.sync")) return "daze-ra-dudu";
  return null;
}

function field(data: unknown, name: string): unknown {
  return data && typeof data === "object" && !Array.isArray(data) ? (data as Record<string, unknown>)[name] : undefined;
}

async function copy(context: VexoHostContext, text: string): Promise<{ copied: true }> {
  try {
    await context.copyText(text);
  } catch {
    throw new WorkspaceError(translate("en", "error.copy_failed"), "copy_failed");
  }
  return { copied: true };
}

/**
 * Answers `path` when the host takes it; null means "forward it to the bridge".
 */
export function answerVexoHostPath(path: string, data: unknown, context: VexoHostContext): Promise<unknown> | null {
  const { inRoom, capabilities } = context;
  switch (path) {
    case "host/create-room": {
      if (inRoom || !context.offersRoomCreation) return null;
      const layers = field(data, "layers");
      const valid =
        Array.isArray(layers) &&
        layers.length > 0 &&
        layers.every((layer) => typeof layer === "string" && context.layerIds.includes(layer)) &&
        new Set(layers).size === layers.length;
      if (!valid) return Promise.reject(new WorkspaceError("Choose connections from this Vexo."));
      context.openCreateRoom([...(layers as string[])]);
      return Promise.resolve({ review: true });
    }
    case "host/copy": {
      const text = field(data, "text");
      if (inRoom && capabilities.includes("tavrimeno.connections")) {
        if (typeof text !== "string" || text.length > COPY_TEXT_MAX_ROOM) {
          return Promise.reject(new WorkspaceError("Choose a pairing link."));
        }
        return copy(context, text);
      }
      if (!inRoom && capabilities.includes("pohoda.collect")) {
        if (typeof text !== "string") {
          return Promise.reject(new WorkspaceError("This action is outside this Vexo's permissions.", "module_capability"));
        }
        if (text.length > COPY_TEXT_MAX_REPORT) {
          return Promise.reject(new WorkspaceError("The report is too long to copy.", "report_too_long"));
        }
        return copy(context, text);
      }
      return null;
    }
    case "host/connector-install":
    case "host/connector-manage": {
      const connector = connectorOfCapabilities(inRoom, capabilities);
      if (connector === null) return null;
      context.openConnectorDialog(connector, path === "host/connector-install" ? "install" : "manage");
      return Promise.resolve({ opened: true });
    }
    case "host/open-room": {
      if (!inRoom || !capabilities.includes("tavrimeno.connections")) return null;
      const roomId = field(data, "room_id");
      if (!isRoomId(roomId)) return Promise.reject(new WorkspaceError("Choose a saved room."));
      return (async () => {
        const room = await context.readRoom(roomId);
        if (field(room, "provider") !== context.providerId) throw new WorkspaceError("Choose a room of this Vexo.");
        await context.openRoomWindow(roomId);
        return { opened: true };
      })();
    }
  }
  return null;
}
