// The progress of an upload or a download: a bar and its percentage, written
// through Intl in the page's language.

import { formatShare } from "./human";

/** `share` is the part done, from 0 to 1; `label` says what runs ("Uploading…"). */
export function TransferProgress({ share, label }: { share: number; label: string }) {
  const done = Math.min(1, Math.max(0, share));
  const percent = formatShare(done);
  return (
    <p class="progress" role="status" data-progress={Math.round(done * 100)}>
      <progress max={1} value={done} aria-valuetext={percent} /> {label} <span class="percent">{percent}</span>
    </p>
  );
}
