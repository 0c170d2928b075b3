// Uploading files into a room (queued, chunked, resumable after a reload).

import { useEffect, useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { requestWorkspace } from "../base/request";
import { checkRoomFileSize } from "../transfer/chunks";
import { openUploadQueue } from "../transfer/queue";
import { sendQueuedUpload, uploadRoomFile } from "../transfer/room_transfer";
import { FilePicker } from "../ui/FilePicker";
import { TransferProgress } from "../ui/TransferProgress";

/** `onStored` runs after each file the room has stored (to read the room again). */
export function RoomFileTransfer({ roomId, onStored }: { roomId: string; onStored?: () => void }) {
  const [progress, setProgress] = useState<number | null>(null);
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);

  const run = async (work: (context: Parameters<typeof sendQueuedUpload>[1]) => Promise<unknown>) => {
    setBusy(true);
    setMessage("");
    try {
      const queue = await openUploadQueue();
      await work({ request: (path, data) => requestWorkspace(path, data), queue, onProgress: setProgress });
      setMessage("File stored in the room.");
      onStored?.();
    } catch (reason) {
      setMessage(plainErrorMessage(reason, "en"));
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };

  // Uploads left over from an earlier load of this page continue first.
  useEffect(() => {
    let open = true;
    openUploadQueue()
      .then((queue) => queue.list(roomId))
      .then(async (left) => {
        for (const entry of left) if (open) await run((context) => sendQueuedUpload(entry, context));
      })
      .catch(() => {});
    return () => {
      open = false;
    };
  }, [roomId]);

  const send = (file: File) => {
    try {
      checkRoomFileSize(file.size);
    } catch (reason) {
      setMessage(plainErrorMessage(reason, "en"));
      return;
    }
    void run((context) => uploadRoomFile(roomId, file, file.name, context));
  };

  return (
    <div
      class="room-file-transfer"
      onDragOver={(event) => {
        event.preventDefault();
        if (event.dataTransfer) event.dataTransfer.dropEffect = busy ? "none" : "copy";
      }}
      onDrop={(event) => {
        event.preventDefault();
        const file = event.dataTransfer?.files[0];
        if (file && !busy) send(file);
      }}
    >
      <FilePicker
        label="Choose a file"
        name="room-file"
        disabled={busy}
        onChange={(event) => {
          const file = event.currentTarget.files?.[0];
          if (file) send(file);
          event.currentTarget.value = "";
        }}
      />
      {progress !== null && <TransferProgress share={progress} label="Uploading…" />}
      {message && <p class="notice">{message}</p>}
    </div>
  );
}
