// The window of one saved Vexo room (view "vexo-room").

import { plainErrorMessage } from "../errors";
import { usePoll } from "../hooks";
import { ModuleFrame } from "../modules/ModuleFrame";
import { pageQuery, vexoRoomParam } from "../query";
import { requestWorkspace } from "../request";
import { STORE_INTERVAL_MS, storeApps, type StoreState } from "./VexoStore";

interface VexoRoom {
  id?: string;
  name?: string;
  provider?: string;
}

export function VexoRoomWindow() {
  const roomId = vexoRoomParam(pageQuery());
  const room = usePoll(() => requestWorkspace<VexoRoom>("vexos/room", { room_id: roomId }), STORE_INTERVAL_MS);
  const store = usePoll(() => requestWorkspace<StoreState>("provider-store/state"), STORE_INTERVAL_MS);
  const app = storeApps(store.value).find((entry) => entry.definition.id === room.value?.provider);
  const error = room.error ?? store.error;
  return (
    <main class="vexo-room">
      <h1>{room.value?.name || "Room"}</h1>
      {error !== undefined && <p class="error">{plainErrorMessage(error)}</p>}
      {app?.installed ? (
        <ModuleFrame definition={app.definition} roomId={roomId} />
      ) : (
        room.value && <a href="workspace.html?view=store">Open the Vexo store</a>
      )}
    </main>
  );
}
