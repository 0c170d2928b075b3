// The window of one saved Vexo room (view "vexo-room"): the room's interface
// while its Vexo is installed, else a way back to the store.

import { plainErrorMessage } from "../base/errors";
import { usePoll } from "../base/hooks";
import { ModuleFrame } from "../modules/ModuleFrame";
import { pageQuery, vexoRoomParam } from "../base/query";
import { requestWorkspace } from "../base/request";
import { STORE_INTERVAL_MS, readRooms, readStoreView } from "./vexo_store_model";
import "./vexo_store.css";

export const ROOM_MISSING = "This room is not saved in your workspace. Create it again from its Vexo in the store.";
export const STORE_LINK = "Install its Vexo from the store to open this room";

export function VexoRoomWindow() {
  const roomId = vexoRoomParam(pageQuery());
  const room = usePoll(() => requestWorkspace("vexos/room", { room_id: roomId }).then((answer) => readRooms([answer])[0] ?? null), STORE_INTERVAL_MS);
  const store = usePoll(() => requestWorkspace("provider-store/state").then(readStoreView), STORE_INTERVAL_MS);
  const saved = room.value ?? undefined;
  const app = store.value?.apps.find((entry) => entry.definition.id === saved?.provider);
  const error = room.error ?? store.error;
  const ready = (room.value !== undefined || room.error !== undefined) && (store.value !== undefined || store.error !== undefined);
  return (
    <main class="vexo-room" data-ready={ready ? "1" : "0"}>
      <h1>{saved?.name || "Room"}</h1>
      {error !== undefined && (
        <p class="error" role="alert">
          {plainErrorMessage(error, "en")}
        </p>
      )}
      {saved && app?.installed && <ModuleFrame key={app.definition.id} definition={app.definition} roomId={roomId} />}
      {ready && !saved && error === undefined && (
        <div class="empty vexo-room-missing">
          <p>{ROOM_MISSING}</p>
          <a class="button" href="workspace.html?view=store">
            Open the Vexo store
          </a>
        </div>
      )}
      {saved && ready && !app?.installed && (
        <p class="vexo-store-link">
          <a href={`workspace.html?view=store`}>{STORE_LINK}</a>
        </p>
      )}
    </main>
  );
}
