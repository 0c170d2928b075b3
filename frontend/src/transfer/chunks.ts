// Cutting a room file into the chunks the room stores, and the byte helpers
// the transfer needs.

import { WorkspaceError } from "../base/errors";

export const MAX_ROOM_FILE_BYTES = 64 * 1024 * 1024;
export const ROOM_CHUNK_BYTES = 256 * 1024;
export const FILE_TOO_LARGE = "Choose a file up to 64 MiB.";

/** Refuses a file the room cannot take, before anything is queued or sent. */
export function checkRoomFileSize(size: number): void {
  if (!Number.isSafeInteger(size) || size < 0 || size > MAX_ROOM_FILE_BYTES) {
    throw new WorkspaceError(FILE_TOO_LARGE);
  }
}

export function chunkCount(size: number): number {
  return Math.ceil(size / ROOM_CHUNK_BYTES);
}

/** Byte range [start, end) of chunk `position`. */
export function chunkRange(position: number, size: number): { start: number; end: number } {
  const start = position * ROOM_CHUNK_BYTES;
  return { start, end: Math.min(start + ROOM_CHUNK_BYTES, size) };
}

/**
 * The positions still to send, ascending: every chunk of the file whose
 * position the room did not report as received. Reported values that are not
 * positions of this file are ignored.
 */
export function pendingPositions(size: number, received: unknown): number[] {
  const have = new Set<number>();
  if (Array.isArray(received)) {
    for (const value of received) if (Number.isInteger(value)) have.add(value as number);
  }
  const pending: number[] = [];
  const count = chunkCount(size);
  for (let position = 0; position < count; position += 1) if (!have.has(position)) pending.push(position);
  return pending;
}

export function bytesToBase64(bytes: Uint8Array): string {
  // The engine's own encoder where it has one: several times faster.
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === "function") return native.call(bytes);
  let binary = "";
  const step = 0x8000;
  for (let offset = 0; offset < bytes.length; offset += step) {
    binary += String.fromCharCode.apply(null, bytes.subarray(offset, offset + step) as unknown as number[]);
  }
  return btoa(binary);
}

/** Decodes Base64; throws on text that is not Base64. */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

/** SHA-256 as 64 lowercase hexadecimal digits. */
export async function sha256Hex(data: BufferSource): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", data));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}
