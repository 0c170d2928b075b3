// The room of one space: the workspace's rooms with their latest message, the
// space's own room (created here when it has none) with its messages, files,
// laptop compute and Python views, and for the Tavrimeno sync room its
// connection conversations, the POHODA room window and the phone dialog.

import { displayName } from "../ui/human";
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { usePoll, useSingleAction } from "../base/hooks";
import { pageQuery } from "../base/query";
import { useFirstAnswer } from "../base/first_answers";
import { requestWorkspace } from "../base/request";
import { ConnectionList } from "./ConversationView";
import { PythonSurface } from "./PythonSurface";
import { RoomFiles } from "./RoomFiles";
import "./room_screen.css";
import { ROOM_SPACE as SYNC_SPACE } from "../sync/tavrimeno_room_model";
import { MessageComposer, MessageList } from "./RoomMessages";
import {
  ROOM_NAME_INVALID,
  ROOM_STATE_INTERVAL_MS,
  cleanRoomName,
  messageText,
  readOverview,
  type RoomOverview,
  type RoomState,
} from "./room_model";

export interface RoomScreenProps {
  /** The space whose room is shown. */
  space: string;
  /** Which connections the sync room lists ("all" or ids joined by ","). */
  connections?: string;
  /**
   * The phone connection dialog of the sync room: with it the room offers a
   * "Phone connection" button that draws the dialog; `close` hides it again.
   */
  phoneDialog?: (close: () => void) => ComponentChildren;
}

export function RoomScreen({ space, connections = "all", phoneDialog }: RoomScreenProps) {
  const polled = usePoll(
    async () => readOverview(await requestWorkspace(`room/state?space=${encodeURIComponent(space)}`)),
    ROOM_STATE_INTERVAL_MS,
    { key: space },
  );
  const overview: RoomOverview | undefined = polled.value;
  useFirstAnswer(overview !== undefined || polled.error !== undefined);
  const refresh = () => void polled.refresh();
  const current = overview?.current ?? null;

  return (
    <section class="room-screen" data-space={space} data-ready={overview ? "1" : "0"}>
      {polled.error !== undefined && <p class="error">{plainErrorMessage(polled.error, "en")}</p>}
      {overview && <RoomList overview={overview} space={space} />}
      {overview && !current && <CreateRoom space={space} onCreated={refresh} />}
      {current && (
        <CurrentRoom state={current} connections={connections} phoneDialog={phoneDialog} refresh={refresh} />
      )}
    </section>
  );
}

/** Moves the reader to the room shown below the list: into view, with the focus on its message box. */
function openRoom(list: HTMLElement, roomId: string) {
  const room = list.closest(".room-screen")?.querySelector<HTMLElement>(`article.room[data-room="${CSS.escape(roomId)}"]`);
  if (!room) return;
  room.scrollIntoView({ block: "start" });
  (room.querySelector<HTMLElement>('textarea[name="body"]') ?? room).focus();
}

/** The rooms of this space only; each entry leads to its room. */
function RoomList({ overview, space }: { overview: RoomOverview; space: string }) {
  const currentId = overview.current?.room.id;
  const rooms = overview.rooms.filter((room) => room.space_id === space);
  if (rooms.length === 0) return null;
  return (
    <nav class="room-list" aria-label="Rooms">
      <ul>
        {rooms.map((room) => (
          <li key={room.id} aria-current={room.id === currentId ? "true" : undefined}>
            <a
              class="room-link"
              href={`#room-${room.id}`}
              data-room={room.id}
              onClick={(event) => {
                event.preventDefault();
                openRoom(event.currentTarget, room.id);
              }}
            >
              <span class="room-name">{displayName(room.name)}</span>
              <span class="room-latest">{room.latest ? messageText(room.latest) : "No messages yet"}</span>
            </a>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function CreateRoom({ space, onCreated }: { space: string; onCreated: () => void }) {
  const [name, setName] = useState("");
  const [error, setError] = useState("");
  const { busy, act } = useSingleAction({
    onStart: () => setError(""),
    onFailure: (reason) => setError(plainErrorMessage(reason, "en")),
  });
  const sync = space === SYNC_SPACE;

  const create = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    const clean = sync ? "" : cleanRoomName(name);
    if (clean === null) {
      setError(ROOM_NAME_INVALID);
      return;
    }
    await act(async () => {
      if (sync) await requestWorkspace("tavrimeno/setup", {});
      else await requestWorkspace("room/create", { space_id: space, name: clean });
      onCreated();
    });
  };

  return (
    <form class="create-room" onSubmit={create}>
      <h2>{sync ? "Set up the Tavrimeno sync Room" : "This space has no room yet"}</h2>
      {!sync && (
        <label class="field">
          <span>Room name</span>
          <input type="text" name="room-name" value={name} onInput={(event) => setName(event.currentTarget.value)} />
        </label>
      )}
      <button type="submit" name="create-room" disabled={busy}>
        {sync ? "Set up the room" : "Create the room"}
      </button>
      {error && <p class="error" role="alert">{error}</p>}
    </form>
  );
}

interface CurrentRoomProps {
  state: RoomState;
  connections: string;
  phoneDialog?: (close: () => void) => ComponentChildren;
  refresh: () => void;
}

function CurrentRoom({ state, connections, phoneDialog, refresh }: CurrentRoomProps) {
  const { room } = state;
  const sync = room.space_id === SYNC_SPACE;
  const [error, setError] = useState("");
  const [phoneOpen, setPhoneOpen] = useState(false);

  const request = (path: string, data: unknown) =>
    requestWorkspace(path, data).then(
      () => {
        setError("");
        refresh();
      },
      (reason) => setError(plainErrorMessage(reason, "en")),
    );

  return (
    <article class="room" id={`room-${room.id}`} data-room={room.id} tabIndex={-1}>
      <header class="room-header">
        <h2>{displayName(room.name)}</h2>
        {!sync && (
          <label class="switch">
            <input
              type="checkbox"
              name="compute"
              checked={state.compute.enabled}
              onChange={(event) => request("room/provider", { room_id: room.id, enabled: event.currentTarget.checked })}
            />
            Let this computer compute for the room
          </label>
        )}
        {sync && (
          <div class="actions">
            <button type="button" name="open-pohoda" onClick={() => request("pohoda/window/open", {})}>
              Open the Pohoda Room
            </button>
            {phoneDialog && (
              <button type="button" name="phone" aria-expanded={phoneOpen} onClick={() => setPhoneOpen(!phoneOpen)}>
                Phone connection
              </button>
            )}
          </div>
        )}
      </header>
      {error && <p class="error" role="alert">{error}</p>}
      {sync && phoneOpen && phoneDialog && (
        <div class="phone-dialog">{phoneDialog(() => setPhoneOpen(false))}</div>
      )}
      <section class="room-messages" aria-label="Messages">
        <MessageList messages={state.messages} />
        <MessageComposer
          target={room.id}
          maxCharacters={state.compute.max_characters}
          send={(body, operationId) => requestWorkspace("room/send", { room_id: room.id, body, operation_id: operationId })}
          onSent={refresh}
        />
      </section>
      <RoomFiles roomId={room.id} files={state.files} onStored={refresh} />
      {sync ? (
        <ConnectionList filter={connections} preselected={pageQuery().get("conversation")} />
      ) : (
        <PythonSurface
          roomId={room.id}
          files={state.files}
          views={state.views}
          computeEnabled={state.compute.enabled}
          onPublished={refresh}
        />
      )}
    </article>
  );
}
