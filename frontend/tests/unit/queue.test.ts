import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import { PIECE_STORE, QUEUE_DATABASE, QUEUE_PIECE_BYTES, QUEUE_STORE, openUploadQueue } from "../../src/transfer/queue";

function openRaw(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(QUEUE_DATABASE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/** Makes object stores refuse Blob values, as WebKitGTK does on the application's own scheme. */
function refuseBlobs(db: IDBDatabase): () => void {
  const store = Object.getPrototypeOf(db.transaction(QUEUE_STORE, "readonly").objectStore(QUEUE_STORE)) as {
    put: (...args: unknown[]) => unknown;
  };
  const put = store.put;
  store.put = function (this: unknown, ...args: unknown[]) {
    if ((args[0] as { file?: unknown }).file instanceof Blob) throw new DOMException("no blobs", "DataCloneError");
    return put.apply(this, args);
  };
  return () => {
    store.put = put;
  };
}

describe("upload queue", () => {
  it("keeps entries per room across openings until removed", async () => {
    const factory = new IDBFactory();
    const first = await openUploadQueue(factory);
    await first.put({ id: "u1", room: "r1", name: "a.pdf", file: new Blob(["abc"]), sha256: "f".repeat(64) });
    await first.put({ id: "u2", room: "r2", name: "b.pdf", file: new Blob(["de"]), sha256: "e".repeat(64) });

    const again = await openUploadQueue(factory);
    const listed = await again.list("r1");
    expect(listed.map(({ id, room, name, sha256 }) => ({ id, room, name, sha256 }))).toEqual([
      { id: "u1", room: "r1", name: "a.pdf", sha256: "f".repeat(64) },
    ]);
    expect(new TextDecoder().decode(await listed[0]!.file.arrayBuffer())).toBe("abc");
    await again.remove("u1");
    expect(await again.list("r1")).toEqual([]);
    expect((await again.list("r2")).map((entry) => entry.id)).toEqual(["u2"]);
    expect((await factory.databases()).map((db) => [db.name, db.version])).toEqual([[QUEUE_DATABASE, 2]]);
  });

  it("keeps the bytes when the engine refuses to store a Blob", async () => {
    const factory = new IDBFactory();
    const queue = await openUploadQueue(factory);
    const restore = refuseBlobs(await openRaw(factory));
    try {
      await queue.put({ id: "u1", room: "r1", name: "a.pdf", file: new Blob(["abc"]), sha256: "f".repeat(64) });
    } finally {
      restore();
    }
    const [listed] = await queue.list("r1");
    expect(listed!.file).toBeInstanceOf(Blob);
    expect(new TextDecoder().decode(await listed!.file.arrayBuffer())).toBe("abc");
  });

  it("keeps refused bytes in pieces, stored whole or not at all, and removes them with the entry", async () => {
    const factory = new IDBFactory();
    const queue = await openUploadQueue(factory);
    const db = await openRaw(factory);
    const restore = refuseBlobs(db);
    const bytes = new Uint8Array(2 * QUEUE_PIECE_BYTES + 5).map((_, index) => (index * 7 + (index >> 20)) & 0xff);
    const entry = (id: string) => ({ id, room: "r1", name: `${id}.bin`, file: new Blob([bytes]), sha256: "f".repeat(64) });
    const pieceKeys = () =>
      new Promise<IDBValidKey[]>((resolve) => {
        const request = db.transaction(PIECE_STORE, "readonly").objectStore(PIECE_STORE).getAllKeys();
        request.onsuccess = () => resolve(request.result);
      });
    try {
      await queue.put(entry("u1"), bytes.slice().buffer);
      // A piece that cannot be written leaves nothing of its entry behind.
      const pieces = Object.getPrototypeOf(db.transaction(PIECE_STORE, "readonly").objectStore(PIECE_STORE)) as {
        put: (...args: unknown[]) => unknown;
      };
      const put = pieces.put;
      pieces.put = function (this: unknown, ...args: unknown[]) {
        if ((args[1] as unknown[] | undefined)?.[1] === 2) throw new DOMException("disk full", "QuotaExceededError");
        return put.apply(this, args);
      };
      await expect(queue.put(entry("u2"))).rejects.toThrow("File queue could not be saved. Keep the original and try again.");
    } finally {
      restore();
    }
    const listed = await (await openUploadQueue(factory)).list("r1");
    expect(listed.map((item) => item.id)).toEqual(["u1"]);
    expect(Buffer.compare(Buffer.from(await listed[0]!.file.arrayBuffer()), Buffer.from(bytes))).toBe(0);
    expect(await pieceKeys()).toEqual([["u1", 0], ["u1", 1], ["u1", 2]]);
    await queue.remove("u1");
    expect(await queue.list("r1")).toEqual([]);
    expect(await pieceKeys()).toEqual([]);
  });

  it("still lists and removes an entry an earlier version stored with its bytes in one value", async () => {
    const factory = new IDBFactory();
    const old = await new Promise<IDBDatabase>((resolve) => {
      const request = factory.open(QUEUE_DATABASE, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(QUEUE_STORE, { keyPath: "id" });
      request.onsuccess = () => resolve(request.result);
    });
    await new Promise((resolve) => {
      const transaction = old.transaction(QUEUE_STORE, "readwrite");
      transaction.objectStore(QUEUE_STORE).put({ id: "u1", room: "r1", name: "a.pdf", file: new TextEncoder().encode("abc").buffer, sha256: "f".repeat(64) });
      transaction.oncomplete = resolve;
    });
    old.close();

    const queue = await openUploadQueue(factory);
    const [listed] = await queue.list("r1");
    expect(new TextDecoder().decode(await listed!.file.arrayBuffer())).toBe("abc");
    await queue.remove("u1");
    expect(await queue.list("r1")).toEqual([]);
  });

  it("reports a missing IndexedDB as unavailable", async () => {
    await expect(openUploadQueue(null)).rejects.toThrow("File queue is unavailable. Keep the original and try again.");
  });
});
