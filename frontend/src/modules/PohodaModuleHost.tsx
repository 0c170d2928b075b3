// Host of the POHODA interface module (view "pohoda"); the built-in POHODA
// interface stands in while no verified version is active.

import { useEffect, useState } from "preact/hooks";
import { WorkspaceError, plainErrorMessage } from "../base/errors";
import { usePoll } from "../base/hooks";
import { isPohodaRoomWindow, pageQuery } from "../base/query";
import { moduleHook, requestWorkspace } from "../base/request";
import { inNativeWindow } from "../base/shell";
import { usePageLanguage } from "../base/page_language";
import { POHODA_ROOM_HEADING, TavrimenoRoomWindow } from "../pohoda/TavrimenoRoomWindow";
import { POHODA_FRAME_SANDBOX, pohodaFrameAddress } from "./frame_address";
import { useFrameHost } from "./use_frame_host";

export interface PohodaModuleState {
  active?: { sha256: string; version?: string } | null;
  staged?: { version?: string } | null;
  previous?: unknown;
  configured?: boolean;
  feed_url?: string;
  public_key?: string;
  builtin_version?: string;
  last_error?: string | null;
}

export const POHODA_STATE_INTERVAL_MS = 600_000;
export const POHODA_ROOM_WINDOW = "workspace.html?view=pohoda&window=room";

let boot: Promise<PohodaModuleState> | null = null;

function bootOnce(): Promise<PohodaModuleState> {
  if (!boot) {
    boot = requestWorkspace<PohodaModuleState>("modules/pohoda/boot", {});
    boot.catch(() => {
      boot = null;
    });
  }
  return boot;
}

function isEmptyData(data: unknown): boolean {
  if (data === undefined || data === null) return true;
  return typeof data === "object" && !Array.isArray(data) && Object.keys(data as object).length === 0;
}

/** "pohoda/window/open" as the host answers it outside the native window. */
export function openPohodaRoomInBrowser(data: unknown, open: (url: string) => unknown): { opened: true } {
  if (!isEmptyData(data)) throw new WorkspaceError("Open the Pohoda Room from its connection block.");
  if (!open(POHODA_ROOM_WINDOW)) throw new WorkspaceError("Allow Tesmora to open its Room window, then try again.");
  return { opened: true };
}

/**
 * One tick of the view's poll: the module's state and, when a publisher is
 * set, a check for a newer release. A check that cannot run (another desktop
 * holds the module) leaves the state as read; the check records its own
 * failures in the state's last error.
 */
export async function readStateAndCheck(): Promise<PohodaModuleState> {
  const state = await requestWorkspace<PohodaModuleState>("modules/pohoda/state", {});
  if (!state.configured) return state;
  return requestWorkspace<PohodaModuleState>("modules/pohoda/check", {}).catch(() => state);
}

export interface PohodaHostContext {
  native: boolean;
  /** Opens a browser window; a falsy answer means the browser blocked it. */
  open: (url: string) => unknown;
  request: (path: string, data: unknown) => Promise<unknown>;
}

/**
 * One request of the POHODA module: outside the native window the host opens
 * the room window itself; everything else, and that path too in the native
 * window (whose stage opens it), goes through the module's bridge path.
 */
export async function answerPohodaModuleRequest(path: string, data: unknown, host: PohodaHostContext): Promise<unknown> {
  if (path === "pohoda/window/open" && !host.native) return openPohodaRoomInBrowser(data, host.open);
  return host.request("modules/pohoda/bridge", { path, data });
}

export function PohodaModuleHost() {
  const [state, setState] = useState<PohodaModuleState | null | undefined>(undefined);
  const [loaded, setLoaded] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const [errorLine, setErrorLine] = useState("");
  const [feedUrl, setFeedUrl] = useState("");
  const [publicKey, setPublicKey] = useState("");
  const native = inNativeWindow();
  const roomSurface = isPohodaRoomWindow(pageQuery()) || moduleHook()?.surface === "room";
  usePageLanguage("en", `Tesmora · ${POHODA_ROOM_HEADING}`);

  const takeState = (next: PohodaModuleState, load: boolean) => {
    setState(next);
    setFeedUrl(next.feed_url ?? "");
    setPublicKey(next.public_key ?? "");
    if (load) {
      setLoaded(next.active?.sha256 ?? null);
      setGeneration((value) => value + 1);
    }
  };

  // A boot that succeeded looks for a newer release when a publisher is set;
  // what the check stages, the next boot activates.
  const takeBooted = (next: PohodaModuleState) => {
    takeState(next, true);
    if (!next.configured) return;
    requestWorkspace<PohodaModuleState>("modules/pohoda/check", {}).then(
      (after) => setState(after),
      (reason) => setErrorLine(plainErrorMessage(reason, "en")),
    );
  };

  useEffect(() => {
    let open = true;
    bootOnce().then(
      (next) => open && takeBooted(next),
      (reason) => {
        if (!open) return;
        setState(null);
        setErrorLine(plainErrorMessage(reason, "en"));
      },
    );
    return () => {
      open = false;
    };
  }, []);

  const polled = usePoll(readStateAndCheck, POHODA_STATE_INTERVAL_MS, { immediate: false });
  useEffect(() => {
    if (polled.value) setState(polled.value);
  }, [polled.value]);

  const host = useFrameHost({
    sha256: loaded,
    generation,
    handle: (path, data) =>
      answerPohodaModuleRequest(path, data, {
        native,
        open: (url) => window.open(url, "tesmora-pohoda-room"),
        request: requestWorkspace,
      }),
    onReady: () => {
      if (!loaded) return;
      requestWorkspace<PohodaModuleState>("modules/pohoda/confirm", { sha256: loaded }).then(
        (next) => setState(next),
        () => {},
      );
    },
    onFailure: () => {
      const failed = loaded;
      requestWorkspace<PohodaModuleState>("modules/pohoda/fail", { sha256: failed }).then(
        (next) => takeState(next, true),
        () => setLoaded(null),
      );
    },
  });

  const change = (path: string) => {
    if (host.inFlight > 0) {
      setErrorLine("Wait for the current local operation to finish before reloading.");
      return;
    }
    requestWorkspace<PohodaModuleState>(path, {}).then(
      (next) => {
        host.clearActivity();
        setErrorLine("");
        if (path === "modules/pohoda/boot") takeBooted(next);
        else takeState(next, true);
      },
      (reason) => setErrorLine(plainErrorMessage(reason, "en")),
    );
  };

  const configure = (event: Event) => {
    event.preventDefault();
    requestWorkspace<PohodaModuleState>("modules/pohoda/configure", {
      feed_url: feedUrl.trim(),
      public_key: publicKey.trim(),
    }).then(
      (next) => takeState(next, false),
      (reason) => setErrorLine(plainErrorMessage(reason, "en")),
    );
  };

  if (state === undefined) return <p class="module-status">Opening Pohoda…</p>;
  return (
    <div class="module-host pohoda-host">
      {errorLine && <p class="error">{errorLine}</p>}
      {state?.last_error && <p class="error">{state.last_error}</p>}
      {loaded && host.channel ? (
        <iframe
          key={host.channel}
          ref={host.frameRef}
          class="module-frame"
          title="Pohoda"
          sandbox={POHODA_FRAME_SANDBOX}
          src={pohodaFrameAddress({ sha256: loaded, channel: host.channel, roomSurface, native, origin: location.origin })}
          onLoad={host.onFrameLoad}
          style={{ visibility: host.ready ? "visible" : "hidden" }}
        />
      ) : (
        !loaded && <TavrimenoRoomWindow connection="pohoda" pohodaRoom />
      )}
      <InterfaceUpdates
        state={state}
        feedUrl={feedUrl}
        setFeedUrl={setFeedUrl}
        publicKey={publicKey}
        setPublicKey={setPublicKey}
        onChange={change}
        onConfigure={configure}
      />
    </div>
  );
}

/** The interface's versions, the reload, roll-back and built-in choices, and the publisher of updates. */
function InterfaceUpdates({
  state,
  feedUrl,
  setFeedUrl,
  publicKey,
  setPublicKey,
  onChange,
  onConfigure,
}: {
  state: PohodaModuleState | null;
  feedUrl: string;
  setFeedUrl: (url: string) => void;
  publicKey: string;
  setPublicKey: (key: string) => void;
  /** Asks for the state at `path` ("modules/pohoda/boot", "…/rollback", "…/builtin") and loads it. */
  onChange: (path: string) => void;
  onConfigure: (event: Event) => void;
}) {
  return (
    <details class="updates">
      <summary>Interface updates</summary>
      <p>
        Active: {state?.active?.version ?? `built-in ${state?.builtin_version ?? ""}`}
        {state?.staged?.version ? ` · next: ${state.staged.version}` : ""}
      </p>
      <button type="button" onClick={() => onChange("modules/pohoda/boot")}>Reload</button>
      {state?.previous ? <button type="button" onClick={() => onChange("modules/pohoda/rollback")}>Roll back</button> : null}
      <button type="button" onClick={() => onChange("modules/pohoda/builtin")}>Use the built-in interface</button>
      <form onSubmit={onConfigure}>
        <label>
          Feed address
          <input name="feed-url" value={feedUrl} onInput={(e) => setFeedUrl(e.currentTarget.value)} />
        </label>
        <label>
          Publisher key
          <input name="public-key" value={publicKey} onInput={(e) => setPublicKey(e.currentTarget.value)} />
        </label>
        <button type="submit">Save publisher</button>
      </form>
    </details>
  );
}

