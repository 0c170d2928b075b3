// Host of an installed Vexo's own interface module.

import { useEffect, useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { requestWorkspace } from "../base/request";
import { inNativeWindow, invoke } from "../base/shell";
import { VEXO_FRAME_SANDBOX, vexoFrameAddress } from "./frame_address";
import { useFrameHost } from "./use_frame_host";
import { answerVexoHostPath } from "./vexo_host_paths";

export interface VexoDefinition {
  id: string;
  name?: string;
  capabilities?: string[];
  layers?: Array<{ id: string }>;
}

interface ActiveVersion {
  sha256: string;
  version?: string;
}
interface InterfaceState {
  active?: ActiveVersion | null;
}

export const NO_VERIFIED_VERSION = "No verified version is ready. Check this Vexo for updates in the store, then open it again.";
export const OPENING_VEXO = "Opening your Vexo…";
export const VERSION_FAILED = "This version could not open. Tesmora restored the previous verified version when available.";

const boots = new Map<string, Promise<InterfaceState>>();

/** The boot answer of a provider's interface, asked for once per page. */
function bootProvider(provider: string): Promise<InterfaceState> {
  let boot = boots.get(provider);
  if (!boot) {
    boot = requestWorkspace<InterfaceState>("provider-store/boot", { provider });
    boots.set(provider, boot);
    boot.catch(() => boots.delete(provider));
  }
  return boot;
}

export interface ModuleFrameProps {
  definition: VexoDefinition;
  /** The room id inside a Vexo room window, else "". */
  roomId: string;
  onCreateRoom?: (layers: string[]) => void;
  onConnectorDialog?: (connector: string, mode: "install" | "manage") => void;
}

export function ModuleFrame({ definition, roomId, onCreateRoom, onConnectorDialog }: ModuleFrameProps) {
  const provider = definition.id;
  const [active, setActive] = useState<ActiveVersion | null | undefined>(undefined);
  const [generation, setGeneration] = useState(0);
  const [notice, setNotice] = useState("");

  useEffect(() => {
    let open = true;
    bootProvider(provider).then(
      (state) => open && setActive(state?.active ?? null),
      (reason) => {
        if (!open) return;
        setActive(null);
        setNotice(plainErrorMessage(reason, "en"));
      },
    );
    return () => {
      open = false;
    };
  }, [provider]);

  const sha256 = active?.sha256 ?? null;
  const host = useFrameHost({
    sha256,
    generation,
    handle: (path, data) =>
      answerVexoHostPath(path, data, {
        providerId: provider,
        inRoom: roomId !== "",
        capabilities: definition.capabilities ?? [],
        layerIds: (definition.layers ?? []).map((layer) => layer.id),
        offersRoomCreation: onCreateRoom !== undefined,
        copyText: (text) => navigator.clipboard.writeText(text),
        openCreateRoom: (layers) => onCreateRoom?.(layers),
        openConnectorDialog: (connector, mode) => onConnectorDialog?.(connector, mode),
        readRoom: (id) => requestWorkspace("vexos/room", { room_id: id }),
        openRoomWindow: async (id) => {
          await invoke("workspace_open_window", { space: null, blockConnection: null, vexoRoom: id });
        },
      }) ??
      requestWorkspace("provider-store/bridge", {
        provider,
        surface: roomId !== "" ? "room" : "vexo",
        room_id: roomId,
        path,
        data,
      }),
    onReady: () => {
      setNotice("");
      if (sha256) requestWorkspace("provider-store/confirm", { provider, sha256 }).catch(() => {});
    },
    onFailure: () => {
      const failed = sha256;
      setNotice(VERSION_FAILED);
      requestWorkspace<InterfaceState>("provider-store/fail", { provider, sha256: failed }).then(
        (state) => {
          setActive(state?.active ?? null);
          setGeneration((value) => value + 1);
        },
        (reason) => {
          setActive(null);
          setNotice(plainErrorMessage(reason, "en"));
        },
      );
    },
  });

  if (active === undefined) return <p class="module-status">{OPENING_VEXO}</p>;
  return (
    <div class="module-host">
      {notice && <p class="notice">{notice}</p>}
      {!sha256 && <p class="notice">{NO_VERIFIED_VERSION}</p>}
      {sha256 && !host.ready && <p class="module-status">{`Opening ${definition.name ?? provider}…`}</p>}
      {sha256 && host.channel && (
        <iframe
          key={host.channel}
          ref={host.frameRef}
          class="module-frame"
          title={definition.name ?? provider}
          sandbox={VEXO_FRAME_SANDBOX}
          src={vexoFrameAddress({
            providerId: provider,
            sha256,
            channel: host.channel,
            roomId,
            native: inNativeWindow(),
            origin: location.origin,
          })}
          onLoad={host.onFrameLoad}
          style={{ visibility: host.ready ? "visible" : "hidden" }}
        />
      )}
    </div>
  );
}
