// The queue of room uploads in IndexedDB, so that an interrupted upload
// survives a reload of the page.

import { WorkspaceError } from "../errors";

export const QUEUE_DATABASE = "tesmora.room.transfer.v1";
export const QUEUE_STORE = "uploads";
/** The bytes of entries stored as pieces, keyed [entry id, piece index]. */
export const PIECE_STORE = "pieces";
const QUEUE_VERSION = 2;
/** Bytes are stored in pieces of this size. */
export const QUEUE_PIECE_BYTES = 1024 * 1024;
export const QUEUE_UNAVAILABLE = "File queue is unavailable. Keep the original and try again.";
export const QUEUE_NOT_SAVED = "File queue could not be saved. Keep the original and try again.";

export interface QueuedUpload {
  id: string;
  room: string;
  name: string;
  file: Blob;
  sha256: string;
}

/**
 * An entry as stored: `file` is the Blob, or where the engine keeps no Blob
 * in IndexedDB (WebKitGTK refuses them for the application's own scheme) its
 * bytes, or the number of its pieces in `PIECE_STORE`; `list` turns the bytes
 * back into a Blob.
 */
type StoredUpload = Omit<QueuedUpload, "file"> & { file: Blob | ArrayBuffer | { pieces: number } };

export interface UploadQueue {
  /**
   * Stores `entry`, whole or not at all; `bytes` is the file's content where
   * the caller has read it already.
   */
  put(entry: QueuedUpload, bytes?: ArrayBuffer): Promise<void>;
  remove(id: string): Promise<void>;
  list(room: string): Promise<QueuedUpload[]>;
}

function settle<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function finished(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(QUEUE_DATABASE, QUEUE_VERSION);
    request.onupgradeneeded = () => {
      const names = request.result.objectStoreNames;
      if (!names.contains(QUEUE_STORE)) request.result.createObjectStore(QUEUE_STORE, { keyPath: "id" });
      if (!names.contains(PIECE_STORE)) request.result.createObjectStore(PIECE_STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error("blocked"));
  });
}

/** Opens the queue (null: no IndexedDB); fails with the queue's "unavailable" text. */
export async function openUploadQueue(factory: IDBFactory | null = globalThis.indexedDB ?? null): Promise<UploadQueue> {
  let db: IDBDatabase;
  try {
    if (!factory) throw new Error("no IndexedDB");
    db = await openDatabase(factory);
  } catch {
    throw new WorkspaceError(QUEUE_UNAVAILABLE);
  }
  const write = async (change: (uploads: IDBObjectStore, pieces: IDBObjectStore) => void) => {
    try {
      const transaction = db.transaction([QUEUE_STORE, PIECE_STORE], "readwrite");
      change(transaction.objectStore(QUEUE_STORE), transaction.objectStore(PIECE_STORE));
      await finished(transaction);
    } catch {
      throw new WorkspaceError(QUEUE_NOT_SAVED);
    }
  };
  const pieceKeys = (id: string, file: StoredUpload["file"]): Array<[string, number]> => {
    const count = file instanceof Blob || file instanceof ArrayBuffer ? 0 : file.pieces;
    return Array.from({ length: count }, (_, index) => [id, index]);
  };
  return {
    async put(entry, known) {
      try {
        await write((uploads) => void uploads.put(entry));
      } catch (refused) {
        let bytes: ArrayBuffer;
        try {
          bytes = known ?? (await entry.file.arrayBuffer());
        } catch {
          throw refused;
        }
        const count = Math.ceil(bytes.byteLength / QUEUE_PIECE_BYTES);
        const stored: StoredUpload = { ...entry, file: { pieces: count } };
        // One transaction: the entry is stored with all its pieces or not at
        // all. Each piece is cut and handed over once the one before it is
        // stored: copying a large file into the store in one value would hold
        // the page up for a long while (about 0.3 s for 32 MiB).
        await write((uploads, pieces) => {
          uploads.put(stored);
          const add = (index: number) => {
            if (index >= count) return;
            const piece = bytes.slice(index * QUEUE_PIECE_BYTES, (index + 1) * QUEUE_PIECE_BYTES);
            pieces.put(piece, [entry.id, index]).onsuccess = () => add(index + 1);
          };
          add(0);
        });
      }
    },
    remove: (id) =>
      write((uploads, pieces) => {
        uploads.get(id).onsuccess = (event) => {
          const stored = (event.target as IDBRequest<StoredUpload | undefined>).result;
          if (stored) for (const key of pieceKeys(id, stored.file)) pieces.delete(key);
          uploads.delete(id);
        };
      }),
    async list(room) {
      try {
        const transaction = db.transaction([QUEUE_STORE, PIECE_STORE], "readonly");
        const all = (await settle(transaction.objectStore(QUEUE_STORE).getAll())) as StoredUpload[];
        const entries = all.filter((entry) => entry.room === room);
        // Every read is asked for at once, while the transaction is active.
        const pieces = transaction.objectStore(PIECE_STORE);
        const contents = await Promise.all(
          entries.map(({ id, file }) =>
            file instanceof Blob || file instanceof ArrayBuffer
              ? [file]
              : Promise.all(pieceKeys(id, file).map((key) => settle(pieces.get(key) as IDBRequest<ArrayBuffer>))),
          ),
        );
        return entries.map((entry, index) => ({
          ...entry,
          file: entry.file instanceof Blob ? entry.file : new Blob(contents[index]!),
        }));
      } catch {
        throw new WorkspaceError(QUEUE_UNAVAILABLE);
      }
    },
  };
}
