// The ready files of a room: listed, downloaded chunk by chunk with progress
// and checked against the recorded digest, then saved through a Blob link;
// uploads go through `RoomFileTransfer`.

import { useState } from "preact/hooks";
import { plainErrorMessage } from "../errors";
import { requestWorkspace } from "../request";
import { downloadRoomFile } from "../transfer/room_transfer";
import { TransferProgress } from "../ui/TransferProgress";
import { RoomFileTransfer } from "./RoomFileTransfer";
import { formatBytes, type RoomFile } from "./room_model";

/** Hands the bytes to the browser as a download named `name`. */
export function saveBytes(name: string, bytes: Uint8Array, mime: string | undefined): void {
  const blob = new Blob([bytes as BlobPart], { type: mime || "application/octet-stream" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click is handled.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function FileRow({ roomId, file }: { roomId: string; file: RoomFile }) {
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState("");
  const download = async () => {
    setError("");
    setProgress(0);
    try {
      const bytes = await downloadRoomFile(roomId, file, (path, data) => requestWorkspace(path, data), setProgress);
      saveBytes(file.name, bytes, file.mime);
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
