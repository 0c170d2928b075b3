// Saving bytes as a file the user keeps, through a link with a download name.
// In the desktop window the shell asks where with its save dialog and tells
// the page how the download ended, so the page says "saved" only for a file
// that was written; in a browser the browser's own download takes the bytes.

import { inNativeWindow, listen } from "./shell";

export type SaveOutcome = "saved" | "cancelled" | "failed";
/** How a save ended and, when saved, the name of the file written. */
export interface SaveResult {
  outcome: SaveOutcome;
  name: string;
}

/** The shell's event when a download of this page has ended. */
export const DOWNLOAD_ENDED = "download-ended";

interface DownloadEnded {
  address?: unknown;
  outcome?: unknown;
  name?: unknown;
}

function clickDownloadLink(address: string, name: string): void {
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

/**
 * Offers `blob` as the file `name`. Resolves with how it ended: in the desktop
 * window once the shell reports it (the user may take a while in the dialog),
 * with the name the user chose; in a browser "saved" once the browser has the
 * download.
 */
export async function saveFile(name: string, blob: Blob): Promise<SaveResult> {
  const address = URL.createObjectURL(blob);
  if (!inNativeWindow()) {
    clickDownloadLink(address, name);
    // The browser's download has taken its copy long before.
    setTimeout(() => URL.revokeObjectURL(address), 60_000);
    return { outcome: "saved", name };
  }
  let settle: (result: SaveResult) => void = () => {};
  const ended = new Promise<SaveResult>((resolve) => {
    settle = resolve;
  });
  const stop = await listen<DownloadEnded>(DOWNLOAD_ENDED, (payload) => {
    if (payload?.address !== address) return;
    const outcome = payload.outcome === "saved" || payload.outcome === "cancelled" ? payload.outcome : "failed";
    settle({ outcome, name: typeof payload.name === "string" ? payload.name : name });
  });
  try {
    clickDownloadLink(address, name);
    return await ended;
  } finally {
    stop();
    URL.revokeObjectURL(address);
  }
}
