// Addresses of module pages shown in a host's frame.

export const MODULE_SCHEME_ORIGIN = "tesmora-module://localhost";

export const VEXO_FRAME_SANDBOX = "allow-scripts allow-forms allow-downloads";
export const POHODA_FRAME_SANDBOX = "allow-scripts";

function pageAddress(module: string, sha256: string, fragment: Array<[string, string]>, native: boolean, origin: string): string {
  const base = native ? MODULE_SCHEME_ORIGIN : `${origin}/ui-modules`;
  const hash = new URLSearchParams(fragment).toString();
  return `${base}/${encodeURIComponent(module)}/${encodeURIComponent(sha256)}/index.html#${hash}`;
}

export interface VexoFrameAddress {
  providerId: string;
  sha256: string;
  channel: string;
  /** The room id when shown inside a Vexo room window, else "". */
  roomId: string;
  native: boolean;
  origin: string;
}

export function vexoFrameAddress(address: VexoFrameAddress): string {
  return pageAddress(
    `app-${address.providerId}`,
    address.sha256,
    [
      ["bridge", address.channel],
      ["provider", address.providerId],
      ["native", address.native ? "1" : "0"],
      ["surface", address.roomId !== "" ? "room" : "vexo"],
      ["room", address.roomId],
    ],
    address.native,
    address.origin,
  );
}

export interface PohodaFrameAddress {
  sha256: string;
  channel: string;
  roomSurface: boolean;
  native: boolean;
  origin: string;
}

export function pohodaFrameAddress(address: PohodaFrameAddress): string {
  return pageAddress(
    "pohoda",
    address.sha256,
    [
      ["bridge", address.channel],
      ["native", address.native ? "1" : "0"],
      ["surface", address.roomSurface ? "room" : "start"],
    ],
    address.native,
    address.origin,
  );
}
