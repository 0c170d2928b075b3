// The personal workspace (Italian texts, a theme of its own).

import { useEffect, useState } from "preact/hooks";
import { plainErrorMessage } from "../errors";
import { usePoll } from "../hooks";
import { pageQuery, roomParam } from "../query";
import { requestWorkspace } from "../request";
import { cacheWorkspaceTheme, cachedWorkspaceTheme, showTheme, type Theme } from "../settings";
import { RoomScreen } from "./RoomScreen";

export const WORKSPACE_INTERVAL_MS = 5000;
export const WORKSPACE_JOB_INTERVAL_MS = 1800;

interface WorkspaceState {
  jobs?: Array<{ status?: string }>;
}

function jobRunning(state: WorkspaceState | undefined): boolean {
  return Array.isArray(state?.jobs) && state!.jobs!.some((job) => job.status === "queued" || job.status === "running");
}

export function PersonalWorkspace() {
  const query = pageQuery();
  const space = query.get("space") || roomParam(query);
  // A `space` query or the view "spaces" opens on the assistant page; otherwise the room page.
  const roomPage = !query.has("space") && query.get("view") !== "spaces";
  const [theme, setTheme] = useState<Theme>(cachedWorkspaceTheme);
  const [fast, setFast] = useState(false);
  useEffect(() => showTheme(theme), [theme]);

  const state = usePoll(
    () => requestWorkspace<WorkspaceState>(`state?space=${encodeURIComponent(space)}`),
    fast ? WORKSPACE_JOB_INTERVAL_MS : WORKSPACE_INTERVAL_MS,
  );
  useEffect(() => setFast(jobRunning(state.value)), [state.value]);

  const switchTheme = () => {
    const next: Theme = theme === "light" ? "dark" : "light";
    cacheWorkspaceTheme(next);
    setTheme(next);
  };
  return (
    <main class="personal-workspace" lang="it">
      <h1>Il tuo spazio</h1>
      <button type="button" onClick={switchTheme}>
        {theme === "light" ? "Tema scuro" : "Tema chiaro"}
      </button>
      {state.error !== undefined && <p class="error">{plainErrorMessage(state.error)}</p>}
      {state.value === undefined && state.error === undefined && <p>Caricamento…</p>}
      {roomPage && (
        <div lang="en">
          <RoomScreen space={space} />
        </div>
      )}
    </main>
  );
}
