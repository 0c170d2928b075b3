// The Vexo store and "Your space" home: installed Vexos, their rooms and a
// Vexo's own interface.

import { useEffect, useState } from "preact/hooks";
import { plainErrorMessage } from "../errors";
import { usePoll } from "../hooks";
import { ModuleFrame, type VexoDefinition } from "../modules/ModuleFrame";
import { pageQuery } from "../query";
import { requestWorkspace } from "../request";

export const STORE_INTERVAL_MS = 5000;

export interface StoreApp {
  definition?: VexoDefinition;
  installed?: boolean;
}
export interface StoreState {
  apps?: StoreApp[];
}

export function storeApps(state: StoreState | undefined): Array<{ definition: VexoDefinition; installed: boolean }> {
  const apps = Array.isArray(state?.apps) ? state!.apps! : [];
  return apps
    .filter((app) => app && typeof app.definition?.id === "string")
    .map((app) => ({ definition: app.definition!, installed: app.installed === true }));
}

function useStoreState() {
  const store = usePoll(() => requestWorkspace<StoreState>("provider-store/state"), STORE_INTERVAL_MS);
  const rooms = usePoll(() => requestWorkspace<unknown[]>("vexos/rooms"), STORE_INTERVAL_MS);
  useEffect(() => {
    const again = () => {
      void store.refresh();
      void rooms.refresh();
    };
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [store.refresh, rooms.refresh]);
  return { store, rooms };
}

function Store({ title, preselect }: { title: string; preselect: string | null }) {
  const { store, rooms } = useStoreState();
  const [chosen, setChosen] = useState<string | null>(preselect);
  const apps = storeApps(store.value);
  const open = apps.find((app) => app.installed && app.definition.id === chosen);
  const error = store.error ?? rooms.error;
  return (
    <main class="vexo-store">
      <h1>{title}</h1>
      {error !== undefined && <p class="error">{plainErrorMessage(error)}</p>}
      <ul>
        {apps.map(({ definition, installed }) => (
          <li key={definition.id}>
            <button type="button" disabled={!installed} onClick={() => setChosen(definition.id)}>
              {definition.name ?? definition.id}
            </button>
          </li>
        ))}
      </ul>
      <p>{Array.isArray(rooms.value) ? `${rooms.value.length} rooms` : ""}</p>
      {open && <ModuleFrame definition={open.definition} roomId="" />}
    </main>
  );
}

export function VexoStore() {
  return <Store title="Vexo store" preselect={null} />;
}

export function YourSpaceHome() {
  return <Store title="Your space" preselect={pageQuery().get("vexo")} />;
}
