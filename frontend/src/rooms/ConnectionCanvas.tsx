// The Tavrimeno block with its parts; opens a connection window for the chosen parts.

import { useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { requestWorkspace } from "../base/request";
import { invoke } from "../base/shell";

export const CONNECTION_PARTS = ["files", "pohoda", "money_s3"] as const;
export type ConnectionPart = (typeof CONNECTION_PARTS)[number];

/** The connection filter of a selection: "all" for none or all three, else the parts in fixed order. */
export function blockConnectionFor(selected: ReadonlySet<ConnectionPart>): string {
  const chosen = CONNECTION_PARTS.filter((part) => selected.has(part));
  return chosen.length === 0 || chosen.length === CONNECTION_PARTS.length ? "all" : chosen.join(",");
}

const LABELS: Record<ConnectionPart, string> = { files: "File sync", pohoda: "Pohoda", money_s3: "Money S3" };

export function ConnectionCanvas() {
  const [selected, setSelected] = useState<Set<ConnectionPart>>(new Set());
  const [error, setError] = useState("");
  const toggle = (part: ConnectionPart) => {
    const next = new Set(selected);
    if (next.has(part)) next.delete(part);
    else next.add(part);
    setSelected(next);
  };
  const open = () => {
    const onlyPohoda = selected.size === 1 && selected.has("pohoda");
    const opening = onlyPohoda
      ? requestWorkspace("pohoda/window/open", {})
      : invoke("workspace_open_window", { space: null, blockConnection: blockConnectionFor(selected) });
    opening.then(() => setError(""), (reason) => setError(plainErrorMessage(reason, "en")));
  };
  return (
    <main class="connection-canvas">
      <h1>Tavrimeno connections</h1>
      {CONNECTION_PARTS.map((part) => (
        <label key={part}>
          <input type="checkbox" checked={selected.has(part)} onChange={() => toggle(part)} />
          {LABELS[part]}
        </label>
      ))}
      <button type="button" onClick={open}>Open</button>
      {error && <p class="error">{error}</p>}
    </main>
  );
}
