// Room file transfer: uploads go through the IndexedDB queue and are sent in
// 256 KiB chunks, one at a time, resuming after the chunks the room already
// holds; downloads are joined and checked against the recorded size and hash.

import { WorkspaceError } from "../base/errors";
import {
  base64ToBytes,
  bytesToBase64,
  checkRoomFileSize,
  chunkCount,
  chunkRange,
  pendingPositions,
  sha256Hex,
} from "./chunks";
import type { QueuedUpload, UploadQueue } from "./queue";

export type RoomRequest = (path: string, data?: unknown) => Promise<unknown>;

export const DOWNLOAD_MISMATCH = "The downloaded bytes did not match the original. Try downloading again.";

export interface UploadContext {
  request: RoomRequest;
  queue: UploadQueue;
  /** Share of chunks done, from 0 to 1 (at most every `PROGRESS_INTERVAL_MS`, and at the start and end). */
  onProgress?: (share: number) => void;
  /** Milliseconds of a monotonic clock (tests pass their own). */
  now?: () => number;
}

/** Progress is drawn at most ten times a second. */
export const PROGRESS_INTERVAL_MS = 100;

/** Runs `work` after `ms` milliseconds; the answer cancels it. */
export type Schedule = (work: () => void, ms: number) => () => void;

const timerSchedule: Schedule = (work, ms) => {
  const timer = setTimeout(work, ms);
  return () => clearTimeout(timer);
};

/** A progress report that can be stopped: `stop` drops a report still waiting. */
export interface ThrottledProgress {
  (share: number): void;
  stop(): void;
}

/**
 * `report` passed on at most once per `PROGRESS_INTERVAL_MS`; the first share
 * and the share 1 always pass, so the start and the end are always shown. A
 * share held back is passed on once its interval has gone by (unless a later
 * one came first), so a transfer that stalls shows how far it got.
 */
export function throttledProgress(
  report: (share: number) => void,
  now: () => number = () => performance.now(),
  schedule: Schedule = timerSchedule,
): ThrottledProgress {
  let last = -Infinity;
  let held: number | null = null;
  let cancel: (() => void) | null = null;
  const stop = () => {
    cancel?.();
    cancel = null;
    held = null;
  };
  const pass = (share: number) => {
    stop();
    last = now();
    report(share);
  };
  const throttled = (share: number) => {
    const waited = now() - last;
    if (share >= 1 || waited >= PROGRESS_INTERVAL_MS) {
      pass(share);
      return;
    }
    held = share;
    cancel ??= schedule(() => {
      cancel = null;
      if (held !== null) pass(held);
    }, PROGRESS_INTERVAL_MS - waited);
  };
  return Object.assign(throttled, { stop });
}

/** Checks, queues and sends one file; resolves with the stored file the room answers. */
export async function uploadRoomFile(roomId: string, file: Blob, name: string, context: UploadContext): Promise<unknown> {
  checkRoomFileSize(file.size);
  // The file is read once: the hash and every chunk come from these bytes.
  const bytes = new Uint8Array(await file.arrayBuffer());
  const sha256 = await sha256Hex(bytes);
  const entry: QueuedUpload = { id: crypto.randomUUID(), room: roomId, name, file, sha256 };
  // Writing the whole file into the queue takes a while: the chunks go out
  // meanwhile, and the upload finishes only once the file is queued.
  const queued = context.queue.put(entry, bytes.buffer);
  queued.catch(() => {}); // awaited before the finish request
  return sendQueuedUpload(entry, context, bytes, queued);
}

/**
 * Sends a queued upload (new or left over from an earlier load) and removes
 * it from the queue. With `bytes` (the file's content, already read) the
 * chunks are views of it; without, each chunk is read from the queued file.
 * `queued` is the queue's write of the entry where it is still under way:
 * the finish request waits for it, and its failure fails the upload.
 */
export async function sendQueuedUpload(
  entry: QueuedUpload,
  context: UploadContext,
  bytes?: Uint8Array,
  queued: Promise<void> = Promise.resolve(),
): Promise<unknown> {
  const onProgress = context.onProgress && throttledProgress(context.onProgress, context.now);
  try {
    return await sendChunks(entry, context, onProgress, bytes, queued);
  } finally {
    onProgress?.stop();
  }
}

async function sendChunks(
  entry: QueuedUpload,
  context: UploadContext,
  onProgress: ThrottledProgress | undefined,
  bytes: Uint8Array | undefined,
  queued: Promise<void>,
): Promise<unknown> {
  const { request, queue } = context;
  const size = entry.file.size;
  checkRoomFileSize(size);
  const started = (await request("room/file/start", {
    room_id: entry.room,
    file_id: entry.id,
    name: entry.name,
    size,
    sha256: entry.sha256,
  })) as { received?: unknown } | null;

  const pending = pendingPositions(size, started?.received);
  const total = chunkCount(size);
  let done = total - pending.length;
  onProgress?.(total === 0 ? 1 : done / total);
  // Each chunk's text is made while the chunk before it is on its way.
  const encoded = (position: number): Promise<string> => {
    const { start, end } = chunkRange(position, size);
    if (bytes) return Promise.resolve(bytesToBase64(bytes.subarray(start, end)));
    const read = entry.file.slice(start, end).arrayBuffer().then((chunk) => bytesToBase64(new Uint8Array(chunk)));
    read.catch(() => {}); // a failed send ends the loop before this is awaited
    return read;
  };
  let next = pending.length > 0 ? encoded(pending[0]) : undefined;
  for (let index = 0; index < pending.length; index += 1) {
    const position = pending[index];
    const sent = request("room/file/put", {
      room_id: entry.room,
      file_id: entry.id,
      position,
      bytes: await next,
    });
    next = index + 1 < pending.length ? encoded(pending[index + 1]) : undefined;
    await sent;
    done += 1;
    onProgress?.(done / total);
  }

  await queued;
  const finished = (await request("room/file/finish", { room_id: entry.room, file_id: entry.id })) as {
    file?: unknown;
  } | null;
  try {
    await queue.remove(entry.id);
  } catch {
    // The room holds the file; a stale queue entry only offers a needless resume.
  }
  return finished?.file;
}

export interface StoredFileRef {
  id: string;
  size: number;
  sha256: string;
}

/** Fetches every chunk in order and checks the joined bytes; `report` gets the share of chunks done (throttled). */
export async function downloadRoomFile(
  roomId: string,
  file: StoredFileRef,
  request: RoomRequest,
  report?: (share: number) => void,
): Promise<Uint8Array> {
  const onProgress = report && throttledProgress(report);
  try {
    return await fetchChunks(roomId, file, request, onProgress);
  } finally {
    onProgress?.stop();
  }
}

async function fetchChunks(
  roomId: string,
  file: StoredFileRef,
  request: RoomRequest,
  onProgress: ThrottledProgress | undefined,
): Promise<Uint8Array> {
  const count = chunkCount(file.size);
  const joined = new Uint8Array(file.size);
  let length = 0;
  for (let position = 0; position < count; position += 1) {
    const answer = (await request("room/file/get", { room_id: roomId, file_id: file.id, position })) as {
      bytes?: unknown;
    } | null;
    let bytes: Uint8Array;
    try {
      if (typeof answer?.bytes !== "string") throw new Error("no bytes");
      bytes = base64ToBytes(answer.bytes);
    } catch {
      throw new WorkspaceError(DOWNLOAD_MISMATCH);
    }
    if (length + bytes.length > file.size) throw new WorkspaceError(DOWNLOAD_MISMATCH);
    joined.set(bytes, length);
    length += bytes.length;
    onProgress?.((position + 1) / count);
  }
  // A digest may have been declared in upper case; ours is lower case.
  if (length !== file.size || (await sha256Hex(joined)) !== file.sha256.toLowerCase()) {
    throw new WorkspaceError(DOWNLOAD_MISMATCH);
  }
  return joined;
}
