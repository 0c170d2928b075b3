// The queue of room uploads in IndexedDB, so that an interrupted upload
// survives a reload of the page.

import { WorkspaceError } from "../base/errors";

export const QUEUE_DATABASE = "tesmora.room.transfer.v1";
export const QUEUE_STORE = "uploads";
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
 * An entry as stored: `file` is the Blob, or its bytes where the engine
 * keeps no Blob in IndexedDB (WebKitGTK refuses them for the application's
 * own scheme); `list` turns the bytes back into a Blob.
 */
type StoredUpload = Omit<QueuedUpload, "file"> & { file: Blob | ArrayBuffer };

export interface UploadQueue {
  /** Stores `entry`; `bytes` is the file's content where the caller has read it already. */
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
    const request = factory.open(QUEUE_DATABASE, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(QUEUE_STORE)) {
        request.result.createObjectStore(QUEUE_STORE, { keyPath: "id" });
      }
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
  const write = async (change: (store: IDBObjectStore) => void) => {
    try {
      const transaction = db.transaction(QUEUE_STORE, "readwrite");
      change(transaction.objectStore(QUEUE_STORE));
      await finished(transaction);
    } catch {
      throw new WorkspaceError(QUEUE_NOT_SAVED);
    }
  };
  return {
    async put(entry, known) {
      try {
        await write((store) => void store.put(entry));
      } catch (refused) {
        let bytes: ArrayBuffer;
        try {
          bytes = known ?? (await entry.file.arrayBuffer());
        } catch {
          throw refused;
        }
        const stored: StoredUpload = { ...entry, file: bytes };
        await write((store) => void store.put(stored));
      }
    },
    remove: (id) => write((store) => void store.delete(id)),
    async list(room) {
      try {
        const all = await settle(db.transaction(QUEUE_STORE, "readonly").objectStore(QUEUE_STORE).getAll());
        return (all as StoredUpload[])
          .filter((entry) => entry.room === room)
          .map((entry) => ({ ...entry, file: entry.file instanceof Blob ? entry.file : new Blob([entry.file]) }));
      } catch {
        throw new WorkspaceError(QUEUE_UNAVAILABLE);
      }
    },
  };
}
