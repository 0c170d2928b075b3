// The message list and the message composer shared by a room and by a
// connection's conversation. Every text is shown as text, never as markup.

import { useRef, useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { useSingleAction } from "../base/hooks";
import { formatMoment } from "../ui/human";
import { sendOnCtrlEnter } from "../ui/keys";
import { OperationIds, cleanMessage, codePoints, messageLimitText, messageText, type RoomMessage } from "./room_model";

export function MessageList({ messages }: { messages: RoomMessage[] }) {
  if (messages.length === 0) return <p class="empty">No messages yet</p>;
  return (
    <ol class="messages">
      {messages.map((message) => (
        <li key={message.id} data-kind={message.kind} data-sequence={message.sequence}>
          <span class="sender">{message.sender_name || message.sender_id}</span>
          <time dateTime={message.created_at}>{shortTime(message.created_at)}</time>
          <p class="body">{messageText(message)}</p>
        </li>
      ))}
    </ol>
  );
}

function shortTime(at: string): string {
  return formatMoment(at);
}

export interface ComposerProps {
  /** Where the messages go (a room id or a conversation path): an id is reused only for the same target. */
  target: string;
  maxCharacters: number;
  /** Sends the trimmed body with its operation id. */
  send: (body: string, operationId: string) => Promise<unknown>;
  /** Runs after a successful send. */
  onSent?: () => void;
  label?: string;
}

/**
 * A text box and its send button. A failed send keeps the text and its
 * operation id, so sending it again unchanged replays instead of posting a
 * second message; a success clears the text and the id.
 */
export function MessageComposer({ target, maxCharacters, send, onSent, label = "Message" }: ComposerProps) {
  const ids = useRef(new OperationIds()).current;
  const [body, setBody] = useState("");
  const [error, setError] = useState("");
  const { busy, act } = useSingleAction({
    onStart: () => setError(""),
    onFailure: (reason) => setError(plainErrorMessage(reason, "en")),
  });

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    const clean = cleanMessage(body, maxCharacters);
    if (clean === null) {
      setError(messageLimitText(maxCharacters));
      return;
    }
    await act(async () => {
      await send(clean, ids.idFor(target, clean));
      ids.settled();
      setBody("");
      onSent?.();
    });
  };

  const length = codePoints(body.trim());
  return (
    <form class="composer" onSubmit={submit} data-busy={busy ? "1" : "0"}>
      <label>
        <span class="label">{label}</span>
        <textarea
          name="body"
          rows={3}
          value={body}
          onInput={(event) => {
            const typed = event.currentTarget.value;
            setBody(typed);
            // The length error goes once the box holds a message it allows, or nothing.
            if (error === messageLimitText(maxCharacters) && (typed.trim() === "" || cleanMessage(typed, maxCharacters) !== null)) {
              setError("");
            }
          }}
          onKeyDown={sendOnCtrlEnter}
          aria-invalid={length > maxCharacters}
        />
      </label>
      <div class="composer-row">
        <span class={length > maxCharacters ? "count over" : "count"}>
          {length.toLocaleString("en-US")} / {maxCharacters.toLocaleString("en-US")}
        </span>
        <button type="submit" name="send" disabled={busy}>
          {busy ? "Sending…" : "Send"}
        </button>
      </div>
      {error && <p class="error" role="alert">{error}</p>}
    </form>
  );
}
