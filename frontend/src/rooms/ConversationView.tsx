// The connections of the Tavrimeno sync room, each with a conversation of its
// own over the room's messages.

import { useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { usePoll } from "../base/hooks";
import { requestWorkspace } from "../base/request";
import { invoke } from "../base/shell";
import { blockConnectionFor, CONNECTION_PARTS, type ConnectionPart } from "./ConnectionCanvas";
import { MessageComposer, MessageList } from "./RoomMessages";
import {
  CONNECTION_LIST_INTERVAL_MS,
  CONVERSATION_INTERVAL_MS,
  CONVERSATION_MAX_CHARACTERS,
  conversationPath,
  conversationSendPath,
  messageText,
  readConnections,
  readMessages,
  shownConnections,
} from "./room_model";

// The tab of a connection and the panel of its conversation name each other.
function tabId(connection: string): string {
  return `connection-tab-${connection}`;
}
function panelId(connection: string): string {
  return `connection-panel-${connection}`;
}

function isPart(id: string): id is ConnectionPart {
  return (CONNECTION_PARTS as readonly string[]).includes(id);
}

export interface ConnectionListProps {
  /** The connection filter of the window ("all" or ids joined by ","). */
  filter: string;
  /** The conversation shown first (the page's `conversation` query). */
  preselected: string | null;
}

export function ConnectionList({ filter, preselected }: ConnectionListProps) {
  const listed = usePoll(() => requestWorkspace("tavrimeno/conversations"), CONNECTION_LIST_INTERVAL_MS);
  const items = shownConnections(readConnections(listed.value), filter);
  const [chosen, setChosen] = useState<string | null>(preselected);
  const [openError, setOpenError] = useState("");
  const selected = items.find((item) => item.id === chosen) ?? items[0];

  const openWindow = (id: string) => {
    if (!isPart(id)) return;
    invoke("workspace_open_window", { space: null, blockConnection: blockConnectionFor(new Set([id])) }).then(
      () => setOpenError(""),
      (reason) => setOpenError(plainErrorMessage(reason, "en")),
    );
  };

  return (
    <section class="connections" aria-label="Connections">
      <h3>Connections</h3>
      {listed.error !== undefined && <p class="error">{plainErrorMessage(listed.error, "en")}</p>}
      {listed.value !== undefined && items.length === 0 && <p class="empty">No connections in this window.</p>}
      <div class="connection-list" role="tablist" aria-label="Connections">
        {items.map((item) => (
          <button
            key={item.id}
            type="button"
            role="tab"
            id={tabId(item.id)}
            aria-controls={selected?.id === item.id ? panelId(item.id) : undefined}
            name="conversation"
            value={item.id}
            data-connection={item.id}
            data-configured={item.configured ? "1" : "0"}
            aria-selected={selected?.id === item.id}
            onClick={() => setChosen(item.id)}
          >
            <span class="connection-label">{item.label}</span>
            <span class="connection-status">{item.status}</span>
            {item.latest && <span class="connection-latest">{messageText(item.latest)}</span>}
          </button>
        ))}
      </div>
      {selected && isPart(selected.id) && (
        <button type="button" name="open-connection" class="link" onClick={() => openWindow(selected.id)}>
          Open {selected.label} in its own window
        </button>
      )}
      {openError && <p class="error">{openError}</p>}
      {selected && (
        <div role="tabpanel" id={panelId(selected.id)} aria-labelledby={tabId(selected.id)}>
          <ConversationView key={selected.id} connection={selected.id} />
        </div>
      )}
    </section>
  );
}

interface Conversation {
  label: string;
  status: string;
  configured: boolean;
}

/** One connection's conversation: read every 2.5 s, and a composer whose sends carry an operation id. */
export function ConversationView({ connection }: { connection: string }) {
  const read = usePoll(() => requestWorkspace(conversationPath(connection)), CONVERSATION_INTERVAL_MS, { key: connection });
  const answer = (read.value ?? {}) as Record<string, unknown>;
  const messages = readMessages(answer.messages);
  const info: Conversation | null =
    read.value === undefined
      ? null
      : {
          label: typeof answer.label === "string" ? answer.label : connection,
          status: typeof answer.status === "string" ? answer.status : "",
          configured: answer.configured === true,
        };

  return (
    <section class="conversation" data-connection={connection} aria-label={info?.label ?? connection}>
      <header>
        <h4>{info?.label ?? connection}</h4>
        {info?.status && <p class="status">{info.status}</p>}
      </header>
      {read.error !== undefined && <p class="error">{plainErrorMessage(read.error, "en")}</p>}
      {read.value !== undefined && <MessageList messages={messages} />}
      <MessageComposer
        target={conversationSendPath(connection)}
        maxCharacters={CONVERSATION_MAX_CHARACTERS}
        label={`Message to ${info?.label ?? connection}`}
        send={(body, operationId) => requestWorkspace(conversationSendPath(connection), { body, operation_id: operationId })}
        onSent={() => void read.refresh()}
      />
    </section>
  );
}
