// The ready files of a room: listed, downloaded chunk by chunk with progress
// and checked against the recorded digest, then saved where the user says;
// uploads go through `RoomFileTransfer`.

import { useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { requestWorkspace } from "../base/request";
import { downloadRoomFile } from "../transfer/room_transfer";
import { saveFile, type SaveFailure } from "../base/save_file";
import { TransferProgress } from "../ui/TransferProgress";
import { RoomFileTransfer } from "./RoomFileTransfer";
import { formatBytes, type RoomFile } from "./room_model";

/** What the page says once a download has ended. */
export const SAVE_TEXTS = {
  saved: (name: string) => `Saved ${name}.`,
  cancelled: "Not saved: the save was cancelled.",
  failed: {
    name_too_long: "The file could not be saved: the name is too long for this folder.",
    no_space: "The file could not be saved: the disk is full.",
    no_permission: "The file could not be saved: the chosen folder cannot be written to.",
    folder_missing: "The file could not be saved: the chosen folder no longer exists.",
    transfer_failed: "The file could not be saved: its contents did not arrive complete.",
    write_failed: "The file could not be saved: the disk refused the write.",
  } satisfies Record<SaveFailure, string>,
};

function FileRow({ roomId, file }: { roomId: string; file: RoomFile }) {
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState<{ text: string; done: boolean } | null>(null);
  const download = async () => {
    setError("");
    setNotice(null);
    setProgress(0);
    try {
      const bytes = await downloadRoomFile(roomId, file, (path, data) => requestWorkspace(path, data), setProgress);
      const blob = new Blob([bytes as BlobPart], { type: file.mime || "application/octet-stream" });
      const saved = await saveFile(file.name, blob);
      if (saved.outcome === "failed") setError(SAVE_TEXTS.failed[saved.reason ?? "write_failed"]);
      else setNotice({ text: saved.outcome === "saved" ? SAVE_TEXTS.saved(saved.name) : SAVE_TEXTS.cancelled, done: saved.outcome === "saved" });
    } catch (reason) {
      setError(plainErrorMessage(reason, "en"));
    } finally {
      setProgress(null);
    }
  };
  return (
    <li data-file={file.id}>
      <span class="file-name">{file.name}</span>
      <span class="file-size">{formatBytes(file.size)}</span>
      <button type="button" name="download" disabled={progress !== null} onClick={download}>
        Download
      </button>
      {progress !== null && <TransferProgress share={progress} label="Downloading…" />}
      {notice && (
        <p class={notice.done ? "notice" : "notice neutral"} role="status">
          {notice.text}
        </p>
      )}
      {error && <p class="error">{error}</p>}
    </li>
  );
}

export function RoomFiles({ roomId, files, onStored }: { roomId: string; files: RoomFile[]; onStored: () => void }) {
  return (
    <section class="room-files" aria-label="Files">
      <h3>Files</h3>
      {files.length === 0 ? <p class="empty">No files yet</p> : (
        <ul class="file-list">
          {files.map((file) => (
            <FileRow key={file.id} roomId={roomId} file={file} />
          ))}
        </ul>
      )}
      <RoomFileTransfer roomId={roomId} onStored={onStored} />
    </section>
  );
}
