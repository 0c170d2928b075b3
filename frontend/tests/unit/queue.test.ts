import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import { QUEUE_DATABASE, openUploadQueue } from "../../src/transfer/queue";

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
    expect((await factory.databases()).map((db) => [db.name, db.version])).toEqual([[QUEUE_DATABASE, 1]]);
  });

  it("keeps the bytes when the engine refuses to store a Blob", async () => {
    const factory = new IDBFactory();
    const queue = await openUploadQueue(factory);
    // As WebKitGTK does on the application's own scheme: a Blob value fails the write.
    const store = Object.getPrototypeOf((await new Promise<IDBDatabase>((resolve) => {
      const request = factory.open(QUEUE_DATABASE, 1);
      request.onsuccess = () => resolve(request.result);
    })).transaction("uploads", "readonly").objectStore("uploads")) as { put: (value: unknown) => unknown };
    const put = store.put;
    store.put = function (this: unknown, value: unknown) {
      if ((value as { file?: unknown }).file instanceof Blob) throw new DOMException("no blobs", "DataCloneError");
      return put.call(this, value);
    };
    try {
      await queue.put({ id: "u1", room: "r1", name: "a.pdf", file: new Blob(["abc"]), sha256: "f".repeat(64) });
    } finally {
      store.put = put;
    }
    const [listed] = await queue.list("r1");
    expect(listed!.file).toBeInstanceOf(Blob);
    expect(new TextDecoder().decode(await listed!.file.arrayBuffer())).toBe("abc");
  });

  it("reports a missing IndexedDB as unavailable", async () => {
    await expect(openUploadQueue(null)).rejects.toThrow("File queue is unavailable. Keep the original and try again.");
  });
});
