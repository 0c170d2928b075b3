// The personal workspace (Italian texts, a theme of its own): spaces and ten
// pages over one state read of the selected space.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { plainErrorMessage, toWorkspaceError } from "../base/errors";
import { AssistantSpace } from "./AssistantSpace";
import { DevicesPage } from "./DevicesPage";
import { LocalLab } from "./LocalLab";
import { ModelLibrary } from "./ModelLibrary";
import { NotesPage } from "./NotesPage";
import { MachinePage, ReceiptsPage, StoragePage, ToolsPage } from "./pages";
import { PAGES, StatePoll, listOf, openingOf, statePath, warningsOf, type PageName, type Space, type WorkspaceState } from "./model";
import { TEXTS } from "./texts";
import { usePageLanguage } from "../base/page_language";
import { Feedback, useAction, type PageProps } from "./ui";
import { keepIfSame } from "../base/poll";
import { pageQuery } from "../base/query";
import { requestWorkspace } from "../base/request";
import { cacheWorkspaceTheme, cachedWorkspaceTheme, showTheme, type Theme } from "../base/settings";
import { invoke } from "../base/shell";
import { displayName } from "../ui/human";
import { RoomScreen } from "../rooms/RoomScreen";
import "./personal.css";

const FALLBACK_SPACE = "personal";

/** The room page of the selected space (its texts are English). */
function RoomPage({ space, onAssistant }: { space: string; onAssistant: () => void }) {
  return (
    <section class="pw-room" lang="en" aria-label="Room">
      <section class="card pw-assistant-card" aria-labelledby="pw-assistant-card-title">
        <h2 id="pw-assistant-card-title">Assistant</h2>
        <p class="hint">Ask about this space with the assistant and the services it reads.</p>
        <button type="button" name="open-assistant" onClick={onAssistant}>
          Open the assistant
        </button>
      </section>
      <RoomScreen key={space} space={space} />
    </section>
  );
}

function SpacesPanel({ spaces, counts, selected, onSelect, onCreated }: {
  spaces: Space[];
  counts: Record<string, number>;
  selected: string;
  onSelect: (space: string) => void;
  onCreated: (space: Space) => Promise<void>;
}) {
  const action = useAction();
  const [name, setName] = useState("");
  const create = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      const space = await requestWorkspace<Space>("spaces", { name });
      setName("");
      await onCreated(space);
    });
  };
  const openWindow = () =>
    action.run(async () => {
      await invoke("workspace_open_window", { space: selected });
    });
  return (
    <aside class="pw-spaces" aria-label={TEXTS.spaces}>
      <h2>{TEXTS.spaces}</h2>
      <ul>
        {spaces.map((space) => (
          <li key={space.id}>
            <button
              type="button"
              name="space"
              value={space.id}
              aria-pressed={space.id === selected ? "true" : "false"}
              onClick={() => onSelect(space.id)}
            >
              {displayName(space.name)} <span class="pw-count">{counts[space.id] ?? 0}</span>
            </button>
          </li>
        ))}
      </ul>
      <form class="pw-row" onSubmit={create}>
        <label>
          {TEXTS.spaceName}
          <input
            name="space-name"
            placeholder={TEXTS.newSpace}
            maxLength={80}
            value={name}
            onInput={(event) => setName((event.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <button type="submit" name="create-space" disabled={action.busy}>
          {TEXTS.createSpace}
        </button>
      </form>
      <button type="button" name="open-window" disabled={action.busy} onClick={openWindow}>
        {TEXTS.openWindow}
      </button>
      <Feedback action={action} />
    </aside>
  );
}

export function PersonalWorkspace() {
  const opening = useRef(openingOf(pageQuery())).current;
  const [page, setPage] = useState<PageName>(opening.page);
  const [space, setSpace] = useState(opening.space);
  const [theme, setTheme] = useState<Theme>(cachedWorkspaceTheme);
  const [state, setState] = useState<WorkspaceState | undefined>(undefined);
  const [error, setError] = useState<unknown>(undefined);
  const editing = useRef(false);
  const pollRef = useRef<StatePoll | null>(null);
  useEffect(() => showTheme(theme), [theme]);

  useEffect(() => {
    setState(undefined);
    setError(undefined);
    const poll = new StatePoll({
      read: () => requestWorkspace<WorkspaceState>(statePath(space)),
      onValue: (next) => {
        setState((previous) => keepIfSame(previous, next));
        setError(undefined);
      },
      onError: (reason) => {
        // A space named by the query that does not exist: show "personal".
        if (toWorkspaceError(reason).code === "invalid_space" && space !== FALLBACK_SPACE) {
          setSpace(FALLBACK_SPACE);
          return;
        }
        setError(reason);
      },
      isPaused: () => editing.current,
    });
    pollRef.current = poll;
    poll.start();
    return () => poll.stop();
  }, [space]);

  const refresh = useCallback(() => pollRef.current?.refresh() ?? Promise.resolve(), []);
  const onEditing = useCallback((value: boolean) => {
    editing.current = value;
  }, []);

  const switchTheme = () => {
    const next: Theme = theme === "light" ? "dark" : "light";
    cacheWorkspaceTheme(next);
    setTheme(next);
  };

  usePageLanguage("it", `Tesmora · ${TEXTS.title}`);
  const props: PageProps = { space, state, refresh };
  return (
    <main class="personal-workspace" lang="it" data-page={page} data-space={space} data-ready={state ? "1" : "0"}>
      <header class="pw-header">
        <h1>{TEXTS.title}</h1>
        <button type="button" name="theme" onClick={switchTheme}>
          {theme === "light" ? TEXTS.darkTheme : TEXTS.lightTheme}
        </button>
      </header>
      <nav class="pw-nav" aria-label={TEXTS.title}>
        {PAGES.map((name) => (
          <button
            key={name}
            type="button"
            name="page"
            value={name}
            aria-current={name === page ? "page" : undefined}
            onClick={() => setPage(name)}
          >
            {TEXTS.pages[name]}
          </button>
        ))}
      </nav>
      <div class="pw-body-grid">
        <SpacesPanel
          spaces={listOf<Space>(state?.spaces)}
          counts={state?.counts ?? {}}
          selected={space}
          onSelect={(next) => {
            editing.current = false;
            setSpace(next);
          }}
          onCreated={async (created) => {
            if (created.id === space) await refresh();
            else setSpace(created.id);
          }}
        />
        <div class="pw-page">
          {error !== undefined && <p class="error">{plainErrorMessage(error, "en")}</p>}
          {state === undefined && error === undefined && <p>{TEXTS.loading}</p>}
          {warningsOf(state).length > 0 && (
            <div class="notice pw-warnings" role="status">
              {warningsOf(state).map((text, index) => (
                <p key={index}>{text}</p>
              ))}
            </div>
          )}
          {page === "room" && <RoomPage space={space} onAssistant={() => setPage("assistant")} />}
          {page === "assistant" && <AssistantSpace key={space} space={space} />}
          {page === "notes" && <NotesPage key={space} {...props} onEditing={onEditing} />}
          {page === "receipts" && <ReceiptsPage {...props} />}
          {page === "devices" && <DevicesPage {...props} />}
          {page === "models" && <ModelLibrary {...props} />}
          {page === "lab" && <LocalLab key={space} {...props} />}
          {page === "storage" && <StoragePage {...props} />}
          {page === "tools" && <ToolsPage {...props} />}
          {page === "machine" && <MachinePage {...props} />}
        </div>
      </div>
    </main>
  );
}
