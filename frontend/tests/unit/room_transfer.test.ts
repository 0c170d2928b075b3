import { describe, expect, it, vi } from "vitest";
import { WorkspaceError } from "../../src/base/errors";
import {
  MAX_ROOM_FILE_BYTES,
  ROOM_CHUNK_BYTES,
  base64ToBytes,
  checkRoomFileSize,
  chunkCount,
  pendingPositions,
  sha256Hex,
} from "../../src/transfer/chunks";
import { QUEUE_NOT_SAVED, type QueuedUpload, type UploadQueue } from "../../src/transfer/queue";
import {
  PROGRESS_INTERVAL_MS,
  downloadRoomFile,
  sendQueuedUpload,
  throttledProgress,
  uploadRoomFile,
} from "../../src/transfer/room_transfer";

const ROOM = "cd".repeat(32);

function memoryQueue() {
  const entries = new Map<string, QueuedUpload>();
  const queue: UploadQueue = {
    put: vi.fn(async (entry: QueuedUpload) => void entries.set(entry.id, entry)),
    remove: vi.fn(async (id: string) => void entries.delete(id)),
    list: vi.fn(async (room: string) => [...entries.values()].filter((entry) => entry.room === room)),
  };
  return { queue, entries };
}

/** A room that stores chunks and remembers what it was sent. */
function fakeRoom(alreadyReceived: number[] = []) {
  const chunks = new Map<number, Uint8Array>();
  const calls: Array<[string, Record<string, unknown>]> = [];
  const request = vi.fn(async (path: string, data?: unknown) => {
    const body = data as Record<string, unknown>;
    calls.push([path, body]);
    if (path === "room/file/start") return { received: alreadyReceived };
    if (path === "room/file/put") {
      chunks.set(body.position as number, base64ToBytes(body.bytes as string));
      return { ok: true };
    }
    if (path === "room/file/finish") return { file: { id: body.file_id } };
    throw new Error(`unexpected ${path}`);
  });
  return { request, calls, chunks };
}

/** Byte-wise equality without the cost of a deep comparison of large arrays. */
function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.length), Buffer.from(b.buffer, b.byteOffset, b.length)) === 0;
}

function patterned(size: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(size);
  for (let index = 0; index < size; index += 1) bytes[index] = (index * 31 + (index >> 18)) & 0xff;
  return bytes;
}

describe("chunk planner", () => {
  it("accepts up to 64 MiB and refuses one byte more", () => {
    expect(() => checkRoomFileSize(MAX_ROOM_FILE_BYTES)).not.toThrow();
    expect(() => checkRoomFileSize(0)).not.toThrow();
    expect(() => checkRoomFileSize(MAX_ROOM_FILE_BYTES + 1)).toThrow("Choose a file up to 64 MiB.");
    expect(chunkCount(MAX_ROOM_FILE_BYTES)).toBe(256);
    expect(chunkCount(ROOM_CHUNK_BYTES + 1)).toBe(2);
    expect(chunkCount(0)).toBe(0);
  });

  it("plans the chunks not yet received, ascending", () => {
    const size = 40 * ROOM_CHUNK_BYTES;
    const tenDone = Array.from({ length: 10 }, (_, n) => n);
    expect(pendingPositions(size, tenDone)).toEqual(Array.from({ length: 30 }, (_, n) => n + 10));
    expect(pendingPositions(size, [39, 0, 2, 2])[0]).toBe(1);
    expect(pendingPositions(3 * ROOM_CHUNK_BYTES, [1, "0", 2.5, 7, -1])).toEqual([0, 2]);
    expect(pendingPositions(ROOM_CHUNK_BYTES, null)).toEqual([0]);
  });
});

describe("upload", () => {
  it("refuses a file over 64 MiB before queueing or sending anything", async () => {
    const { queue } = memoryQueue();
    const room = fakeRoom();
    const tooBig = { size: MAX_ROOM_FILE_BYTES + 1, arrayBuffer: vi.fn(), slice: vi.fn() } as unknown as Blob;
    await expect(uploadRoomFile(ROOM, tooBig, "big.bin", { request: room.request, queue })).rejects.toThrow(WorkspaceError);
    expect(room.request).not.toHaveBeenCalled();
    expect(queue.put).not.toHaveBeenCalled();
    expect(tooBig.arrayBuffer).not.toHaveBeenCalled();
  });

  it("takes a file of exactly 64 MiB: queued and started with its size", async () => {
    const { queue, entries } = memoryQueue();
    const stop = { code: "stopped", message: "Stopped by the test." };
    const request = vi.fn(async (_path: string, _data?: unknown) => Promise.reject(stop));
    // Only the size and the bytes for the hash are read before the start request.
    const file = { size: MAX_ROOM_FILE_BYTES, arrayBuffer: async () => new ArrayBuffer(MAX_ROOM_FILE_BYTES) } as unknown as Blob;
    await expect(uploadRoomFile(ROOM, file, "max.bin", { request, queue })).rejects.toEqual(stop);
    expect(request.mock.calls).toEqual([["room/file/start", expect.objectContaining({ name: "max.bin", size: MAX_ROOM_FILE_BYTES })]]);
    expect([...entries.values()].map((entry) => entry.file.size)).toEqual([MAX_ROOM_FILE_BYTES]);
  });

  it("queues, sends every chunk in order, finishes and empties the queue", async () => {
    const size = 2 * ROOM_CHUNK_BYTES + 5;
    const bytes = patterned(size);
    const { queue, entries } = memoryQueue();
    const room = fakeRoom();
    const progress: number[] = [];
    const stored = await uploadRoomFile(ROOM, new Blob([bytes]), "report.pdf", { request: room.request, queue, onProgress: (share) => progress.push(share) });

    const [startPath, start] = room.calls[0]!;
    expect(startPath).toBe("room/file/start");
    expect(start).toEqual({ room_id: ROOM, file_id: expect.any(String), name: "report.pdf", size, sha256: await sha256Hex(bytes) });
    expect(room.calls.map(([path, body]) => [path, body.position])).toEqual([
      ["room/file/start", undefined],
      ["room/file/put", 0],
      ["room/file/put", 1],
      ["room/file/put", 2],
      ["room/file/finish", undefined],
    ]);
    const joined = Buffer.concat([room.chunks.get(0)!, room.chunks.get(1)!, room.chunks.get(2)!]);
    expect(sameBytes(joined, bytes)).toBe(true);
    expect(room.chunks.get(2)!.length).toBe(5);
    expect(stored).toEqual({ id: start.file_id });
    expect(queue.put).toHaveBeenCalledTimes(1);
    expect(entries.size).toBe(0);
    expect(progress.at(-1)).toBe(1);
  });

  it("reads the file once and reports progress at most ten times a second", async () => {
    const size = 12 * ROOM_CHUNK_BYTES;
    const blob = new Blob([patterned(size)]);
    const reads = { whole: 0, slices: 0 };
    const whole = blob.arrayBuffer.bind(blob);
    blob.arrayBuffer = () => {
      reads.whole += 1;
      return whole();
    };
    blob.slice = () => {
      reads.slices += 1;
      throw new Error("a chunk read again from the file");
    };
    const { queue } = memoryQueue();
    const room = fakeRoom();
    let clock = 0;
    // Every request takes 40 ms of the test's clock.
    const request = async (path: string, data?: unknown) => {
      clock += 40;
      return room.request(path, data);
    };
    const progress: number[] = [];
    await uploadRoomFile(ROOM, blob, "big.bin", { request, queue, onProgress: (share) => progress.push(share), now: () => clock });
    expect(reads).toEqual({ whole: 1, slices: 0 });
    expect(queue.put).toHaveBeenCalledWith(expect.anything(), expect.any(ArrayBuffer));
    expect(room.chunks.size).toBe(12);
    // 12 chunks over 0.5 s of requests: the first share, then one per 100 ms, and the end.
    expect(progress[0]).toBe(0);
    expect(progress.at(-1)).toBe(1);
    expect(progress.length).toBeLessThanOrEqual(2 + (13 * 40) / PROGRESS_INTERVAL_MS);
    expect(progress.length).toBeGreaterThan(3);
  });

  it("resumes an upload interrupted after chunk 10 of 40 at the first missing position", async () => {
    const size = 40 * ROOM_CHUNK_BYTES;
    const { queue, entries } = memoryQueue();
    const entry: QueuedUpload = { id: "queued-1", room: ROOM, name: "big.bin", file: new Blob([patterned(size)]), sha256: "0".repeat(64) };
    entries.set(entry.id, entry);
    const room = fakeRoom(Array.from({ length: 10 }, (_, n) => n));
    const progress: number[] = [];
    await sendQueuedUpload(entry, { request: room.request, queue, onProgress: (share) => progress.push(share) });
    const positions = room.calls.filter(([path]) => path === "room/file/put").map(([, body]) => body.position);
    expect(positions).toEqual(Array.from({ length: 30 }, (_, n) => n + 10));
    expect(room.calls[0]![1]).toMatchObject({ file_id: "queued-1", size });
    expect(progress[0]).toBe(10 / 40);
    expect(entries.has("queued-1")).toBe(false);
  });

  it("sends the chunks while the file is being queued, and finishes only once it is queued", async () => {
    const room = fakeRoom();
    const { queue, entries } = memoryQueue();
    let release: () => void = () => {};
    const written = new Promise<void>((resolve) => (release = resolve));
    queue.put = vi.fn(async (entry: QueuedUpload) => {
      await written;
      entries.set(entry.id, entry);
    });
    const upload = uploadRoomFile(ROOM, new Blob([patterned(2 * ROOM_CHUNK_BYTES)]), "b.bin", { request: room.request, queue });
    await vi.waitFor(() => expect(room.calls.filter(([path]) => path === "room/file/put")).toHaveLength(2));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(room.calls.map(([path]) => path)).not.toContain("room/file/finish");
    release();
    await upload;
    expect(room.calls.at(-1)![0]).toBe("room/file/finish");
    expect(entries.size).toBe(0); // removed after it was written, not before
  });

  it("fails with the queue's text when the file cannot be queued, without finishing", async () => {
    const room = fakeRoom();
    const { queue } = memoryQueue();
    queue.put = vi.fn(async () => {
      throw new WorkspaceError(QUEUE_NOT_SAVED);
    });
    await expect(uploadRoomFile(ROOM, new Blob([patterned(10)]), "a.txt", { request: room.request, queue })).rejects.toThrow(
      QUEUE_NOT_SAVED,
    );
    expect(room.calls.map(([path]) => path)).not.toContain("room/file/finish");
  });

  it("reads the next chunk while the one before is on its way, one put at a time", async () => {
    const file = new Blob([patterned(3 * ROOM_CHUNK_BYTES)]);
    const events: string[] = [];
    const slice = file.slice.bind(file);
    file.slice = (start?: number, end?: number) => {
      events.push(`read ${start}`);
      return slice(start, end);
    };
    let inFlight = 0;
    const request = vi.fn(async (path: string, data?: unknown) => {
      if (path !== "room/file/put") return { received: [] };
      const position = (data as { position: number }).position;
      inFlight += 1;
      expect(inFlight).toBe(1);
      events.push(`put ${position}`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      events.push(`answered ${position}`);
      inFlight -= 1;
      return { ok: true };
    });
    const { queue } = memoryQueue();
    const entry: QueuedUpload = { id: "queued-2", room: ROOM, name: "c.bin", file, sha256: "0".repeat(64) };
    await sendQueuedUpload(entry, { request, queue });
    const C = ROOM_CHUNK_BYTES;
    expect(events).toEqual([
      "read 0", "put 0", `read ${C}`, "answered 0", "put 1", `read ${2 * C}`, "answered 1", "put 2", "answered 2",
    ]);
  });

  it("keeps the queue entry when a chunk fails", async () => {
    const { queue, entries } = memoryQueue();
    const request = vi.fn(async (path: string) => {
      if (path === "room/file/put") throw { code: "room_quota", message: "The room is full." };
      return { received: [] };
    });
    await expect(uploadRoomFile(ROOM, new Blob([patterned(10)]), "a.txt", { request, queue })).rejects.toEqual({
      code: "room_quota",
      message: "The room is full.",
    });
    expect(entries.size).toBe(1);
    expect(request).not.toHaveBeenCalledWith("room/file/finish", expect.anything());
  });
});

describe("throttledProgress", () => {
  it("passes the first share, then one per interval, and always the end", () => {
    let clock = 1000;
    const seen: number[] = [];
    const report = throttledProgress((share) => seen.push(share), () => clock);
    const steps: Array<[number, number]> = [
      [0, 0.1],
      [50, 0.2],
      [99, 0.3],
      [100, 0.4],
      [150, 0.5],
      [150, 1],
    ];
    for (const [time, share] of steps) {
      clock = 1000 + time;
      report(share);
    }
    expect(seen).toEqual([0.1, 0.4, 1]);
  });

  it("passes a held-back share once its interval has gone by, unless stopped first", () => {
    let clock = 1000;
    const waiting: Array<{ work: () => void; ms: number; cancelled: boolean }> = [];
    const schedule = (work: () => void, ms: number) => {
      const entry = { work, ms, cancelled: false };
      waiting.push(entry);
      return () => void (entry.cancelled = true);
    };
    const seen: number[] = [];
    const report = throttledProgress((share) => seen.push(share), () => clock, schedule);
    report(0);
    clock = 1030;
    report(1 / 3); // held back: the transfer then stalls on its next chunk
    clock = 1040;
    report(0.4); // replaces the held share, one timer only
    expect(seen).toEqual([0]);
    expect(waiting.map(({ ms }) => ms)).toEqual([70]);
    clock = 1100;
    waiting[0].work();
    expect(seen).toEqual([0, 0.4]);

    clock = 1150;
    report(0.5);
    report.stop();
    expect(waiting[1].cancelled).toBe(true);
    waiting[1].work(); // a timer that fires anyway passes nothing
    expect(seen).toEqual([0, 0.4]);
  });
});

describe("download", () => {
  const size = ROOM_CHUNK_BYTES + 3;
  const bytes = patterned(size);
  const answer = (chunks: Uint8Array[]) =>
    vi.fn(async (_path: string, data?: unknown) => {
      const position = (data as { position: number }).position;
      return { bytes: Buffer.from(chunks[position] ?? new Uint8Array()).toString("base64") };
    });

  it("joins the chunks and checks size and hash", async () => {
    const request = answer([bytes.subarray(0, ROOM_CHUNK_BYTES), bytes.subarray(ROOM_CHUNK_BYTES)]);
    const file = { id: "f", size, sha256: await sha256Hex(bytes) };
    expect(sameBytes(await downloadRoomFile(ROOM, file, request), bytes)).toBe(true);
    expect(request.mock.calls.map(([path, data]) => [path, data])).toEqual([
      ["room/file/get", { room_id: ROOM, file_id: "f", position: 0 }],
      ["room/file/get", { room_id: ROOM, file_id: "f", position: 1 }],
    ]);
  });

  it("accepts a digest recorded in upper case", async () => {
    const chunks = [bytes.subarray(0, ROOM_CHUNK_BYTES), bytes.subarray(ROOM_CHUNK_BYTES)];
    const file = { id: "f", size, sha256: (await sha256Hex(bytes)).toUpperCase() };
    expect(sameBytes(await downloadRoomFile(ROOM, file, answer(chunks)), bytes)).toBe(true);
  });

  it("refuses bytes that do not match", async () => {
    const altered = bytes.slice();
    altered[7]! ^= 1;
    const sha256 = await sha256Hex(bytes);
    const mismatch = "The downloaded bytes did not match the original. Try downloading again.";
    const cases: Array<[string, Uint8Array[]]> = [
      ["altered byte", [altered.subarray(0, ROOM_CHUNK_BYTES), altered.subarray(ROOM_CHUNK_BYTES)]],
      ["short", [bytes.subarray(0, ROOM_CHUNK_BYTES), bytes.subarray(ROOM_CHUNK_BYTES, size - 1)]],
      ["long", [bytes.subarray(0, ROOM_CHUNK_BYTES), Buffer.concat([bytes.subarray(ROOM_CHUNK_BYTES), new Uint8Array(1)])]],
    ];
    for (const [name, chunks] of cases) {
      await expect(downloadRoomFile(ROOM, { id: "f", size, sha256 }, answer(chunks)), name).rejects.toThrow(mismatch);
    }
  });
});
