// The assistant of one space (English texts): its provider, model and
// mascot, the chat with an optional reading attached as context, the
// provider dialog and the reader of the space's outside services.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { sendOnCtrlEnter } from "../ui/keys";
import { requestWorkspace } from "../base/request";
import { AiProviderDialog } from "./AiProviderDialog";
import { TEXTS } from "./texts";
import {
  ChatRequestIds,
  MASCOTS,
  PAGE_SIGN_IN_INTERVAL_MS,
  PROVIDER_NAMES,
  PendingPoll,
  assistantStatePath,
  chatBody,
  currentSettings,
  messageRefusal,
  settingsBody,
  signInPending,
  type AssistantSettings,
  type AssistantState,
  type AssistantHandle,
  type Provider,
  type Turn,
} from "./assistant";
import { listOf } from "./model";
import { ServiceReader } from "./ServiceReader";
import { Feedback, useAction } from "./ui";
import "./assistant.css";

/** The assistant state of `space`: read on open, after every change, and every 1.8 s while a sign-in is pending. */
function useAssistantState(space: string, pausePoll: () => boolean) {
  const [state, setState] = useState<AssistantState | undefined>(undefined);
  const [error, setError] = useState("");
  const latest = useRef(0);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    const number = ++latest.current;
    try {
      const next = await requestWorkspace<AssistantState>(assistantStatePath(space));
      if (live.current && number === latest.current) {
        setState(next);
        setError("");
      }
      return next;
    } catch (reason) {
      if (live.current && number === latest.current) setError(plainErrorMessage(reason, "en"));
      return undefined;
    }
  }, [space]);

  const poll = useRef<PendingPoll | null>(null);
  useEffect(() => {
    live.current = true;
    setState(undefined);
    setError("");
    poll.current = new PendingPoll(refresh, PAGE_SIGN_IN_INTERVAL_MS, pausePoll);
    void refresh();
    return () => {
      live.current = false;
      poll.current?.stop();
    };
  }, [refresh, pausePoll]);

  useEffect(() => poll.current?.update(signInPending(state)), [state]);

  return { state, error, refresh };
}

function TurnList({ turns, answering, pendingText }: { turns: Turn[]; answering: boolean; pendingText: string }) {
  if (turns.length === 0 && !answering) {
    return <p class="pw-empty as-invite">No messages yet. Ask the assistant about this space to start the conversation.</p>;
  }
  return (
    <ol class="as-turns" aria-live="polite">
      {turns.map((turn) => (
        <li key={turn.id} class="as-turn" data-turn={turn.id}>
          <p class="as-user">
            <strong>You</strong> {turn.user}
          </p>
          <p class="as-answer">
            <strong>Assistant</strong> {turn.assistant}
          </p>
        </li>
      ))}
      {answering && (
        <li class="as-turn as-pending">
          <p class="as-user">
            <strong>You</strong> {pendingText}
          </p>
          <p class="as-answering" role="status">
            The model is answering…
          </p>
        </li>
      )}
    </ol>
  );
}

export function AssistantSpace({ space }: { space: string }) {
  const [dialogOpen, setDialogOpen] = useState(false);
  const dialogRef = useRef(false);
  dialogRef.current = dialogOpen;
  // While the dialog is open it reads the state itself (every 1.5 s).
  const pausePoll = useCallback(() => dialogRef.current, []);
  const { state, error, refresh } = useAssistantState(space, pausePoll);

  const settingsAction = useAction();
  const chat = useAction();
  const [text, setText] = useState("");
  const [sending, setSending] = useState("");
  const [context, setContext] = useState<{ label: string; content: string } | null>(null);
  const ids = useRef(new ChatRequestIds()).current;

  useEffect(() => {
    setText("");
    setContext(null);
    setDialogOpen(false);
  }, [space]);

  const settings = currentSettings(state);
  const saveSettings = useCallback(
    async (change: Partial<AssistantSettings>) => {
      await requestWorkspace("assistant/settings", settingsBody(space, state, change));
      await refresh();
    },
    [space, state, refresh],
  );
  const handle: AssistantHandle = { state, refresh, saveSettings };

  const send = (event: Event) => {
    event.preventDefault();
    if (chat.busy) return;
    const refusal = messageRefusal(text);
    if (refusal) {
      chat.fail(refusal);
      return;
    }
    if (text.trim() === "") return;
    const sent = text;
    void chat.run(async () => {
      setSending(sent);
      try {
        const id = ids.idFor(sent);
        await requestWorkspace("assistant/chat", chatBody(space, settings, id, sent, context?.content ?? ""));
        ids.answered();
        setText((now) => (now === sent ? "" : now));
        await refresh();
      } finally {
        setSending("");
      }
    });
  };

  const providerName = PROVIDER_NAMES[settings.provider as Provider] ?? settings.provider;
  const warning = state?.credential_warning;
  return (
    <section class="pw-assistant as-space" lang="en" aria-label="Assistant">
      <header class="as-head">
        <h2>{TEXTS.pages.assistant}</h2>
        <p class="as-provider" data-provider={settings.provider}>
          {providerName}
          {settings.model !== "" ? ` · ${settings.model}` : " · no model chosen"}
        </p>
        <label class="as-mascot">
          Mascot{" "}
          <select
            name="mascot"
            value={settings.mascot}
            disabled={state === undefined || settingsAction.busy}
            onChange={(event) => {
              const mascot = (event.currentTarget as HTMLSelectElement).value;
              void settingsAction.run(() => saveSettings({ mascot }));
            }}
          >
            {MASCOTS.map((mascot) => (
              <option key={mascot} value={mascot}>
                {mascot}
              </option>
            ))}
          </select>
        </label>
        <button type="button" name="provider-settings" aria-expanded={dialogOpen ? "true" : "false"} onClick={() => setDialogOpen(!dialogOpen)}>
          Provider and model
        </button>
      </header>
      {error !== "" && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      {typeof warning === "string" && warning !== "" && <p class="error as-warning">{warning}</p>}
      {signInPending(state) && !dialogOpen && <p class="notice">Waiting for the ChatGPT sign-in in your browser.</p>}
      <Feedback action={settingsAction} />
      {dialogOpen && <AiProviderDialog space={space} assistant={handle} onClose={() => setDialogOpen(false)} />}

      <TurnList turns={listOf<Turn>(state?.turns)} answering={chat.busy && sending !== ""} pendingText={sending} />
      {context && (
        <p class="as-context">
          Context: {context.label}{" "}
          <button type="button" name="remove-context" onClick={() => setContext(null)}>
            Remove
          </button>
        </p>
      )}
      <form class="as-chat" onSubmit={send}>
        <label for="assistant-message">Message</label>
        <textarea
          id="assistant-message"
          name="message"
          placeholder="Write a message to the assistant"
          rows={3}
          value={text}
          onInput={(event) => setText((event.currentTarget as HTMLTextAreaElement).value)}
          onKeyDown={sendOnCtrlEnter}
        />
        <button type="submit" name="send" disabled={chat.busy || state === undefined || text.trim() === ""} aria-describedby="as-send-reason">
          {chat.busy ? "Answering…" : "Send"}
        </button>
        {!chat.busy && state !== undefined && text.trim() === "" && (
          <span class="hint" id="as-send-reason" data-reason="empty">Write a message to send. Ctrl+Enter sends it.</span>
        )}
      </form>
      <Feedback action={chat} />

      <ServiceReader
        space={space}
        connections={listOf(state?.connections)}
        refresh={refresh}
        onAttach={(label, content) => setContext({ label, content })}
      />
    </section>
  );
}
