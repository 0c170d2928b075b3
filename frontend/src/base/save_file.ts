// Saving bytes as a file the user keeps, through a link with a download name.
// In the desktop window the shell asks where with its save dialog and tells
// the page how the download ended, so the page says "saved" only for a file
// that was written; in a browser the browser's own download takes the bytes.

import { inNativeWindow, listen } from "./shell";

export type SaveOutcome = "saved" | "cancelled" | "failed";
/** Why a save failed, as the shell tells it. */
export type SaveFailure = "name_too_long" | "no_space" | "no_permission" | "folder_missing" | "transfer_failed" | "write_failed";
const FAILURES: ReadonlySet<string> = new Set<SaveFailure>([
  "name_too_long",
  "no_space",
  "no_permission",
  "folder_missing",
  "transfer_failed",
  "write_failed",
]);
/** How a save ended; when saved, the name of the file written; when failed, why. */
export interface SaveResult {
  outcome: SaveOutcome;
  name: string;
  reason?: SaveFailure;
}

/** The longest file name, in UTF-8 bytes, the usual file systems take. */
export const LONGEST_FILE_NAME = 255;

// What a file name cannot hold on the systems a saved file may travel to:
// the folder separators, the characters Windows reserves and control characters.
const UNFIT = String.raw`/\\:*?"<>|\u0000-\u001f\u007f`;
const UNFIT_INSIDE = new RegExp(`[${UNFIT}]+`, "gu");
// At either end also spaces and dots: a leading dot hides the file.
const UNFIT_AT_ENDS = new RegExp(`^[${UNFIT}\\s.]+|[${UNFIT}\\s.]+$`, "gu");
const utf8 = new TextEncoder();

/**
 * A file name made from `title` (a note's, a document's) and `extension`
 * (".txt"): what a name cannot hold becomes "-" inside the title and goes
 * at its ends, as do spaces and dots there; the name is cut to
 * LONGEST_FILE_NAME bytes between two characters. `fallback` stands for a
 * title that leaves nothing.
 */
export function fileNameFromTitle(title: string, extension: string, fallback: string): string {
  const cleaned = title.replace(UNFIT_AT_ENDS, "").replace(UNFIT_INSIDE, "-");
  const stem = cleaned === "" ? fallback : cleaned;
  const room = LONGEST_FILE_NAME - utf8.encode(extension).length;
  let kept = "";
  let used = 0;
  for (const { segment } of new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(stem)) {
    const size = utf8.encode(segment).length;
    if (used + size > room) break;
    kept += segment;
    used += size;
  }
  return kept.replace(/[\s.]+$/u, "") + extension;
}

/** The shell's event when a download of this page has ended. */
export const DOWNLOAD_ENDED = "download-ended";

interface DownloadEnded {
  address?: unknown;
  outcome?: unknown;
  name?: unknown;
  reason?: unknown;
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
    const result: SaveResult = { outcome, name: typeof payload.name === "string" ? payload.name : name };
    if (outcome === "failed") {
      result.reason = typeof payload.reason === "string" && FAILURES.has(payload.reason) ? (payload.reason as SaveFailure) : "write_failed";
    }
    settle(result);
  });
  try {
    clickDownloadLink(address, name);
    return await ended;
  } finally {
    stop();
    URL.revokeObjectURL(address);
  }
}
