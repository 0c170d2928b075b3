// The room window of the Tavrimeno account (view "tavrimeno").

import { plainErrorMessage } from "../errors";
import { usePoll } from "../hooks";
import { connectionParam, pageQuery, type ConnectionFilter } from "../query";
import { requestWorkspace } from "../request";
import { RoomFileTransfer } from "./RoomFileTransfer";

export const TAVRIMENO_ROOM_INTERVAL_MS = 3000;

interface RoomState {
  rooms?: Array<{ id?: string; name?: string }>;
}

export function TavrimenoRoomWindow({ connection }: { connection?: ConnectionFilter }) {
  const shown = connection ?? connectionParam(pageQuery());
  const state = usePoll(() => requestWorkspace<RoomState>("room/state?space=tavrimeno-sync"), TAVRIMENO_ROOM_INTERVAL_MS);
  const rooms = Array.isArray(state.value?.rooms) ? state.value!.rooms! : [];
  const first = rooms.find((room) => typeof room.id === "string");
  return (
    <main class="tavrimeno-room" data-connection={shown}>
      <h1>Tavrimeno</h1>
      {state.error !== undefined && <p class="error">{plainErrorMessage(state.error)}</p>}
      <ul>
        {rooms.map((room) => (
          <li key={room.id}>{room.name ?? room.id}</li>
        ))}
      </ul>
      {first?.id && <RoomFileTransfer roomId={first.id} />}
    </main>
  );
}
