// The part both module hosts share: a frame per channel, its session, the
// message listener and the before-unload prompt.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Ref } from "preact";
import { FrameSession, type FrameFailure } from "./frame_session";

export interface FrameHostOptions {
  /** Digest of the version to show, or null for no frame. */
  sha256: string | null;
  /** Changing it restarts the frame with a new channel even on the same version. */
  generation: number;
  handle: (path: string, data: unknown) => Promise<unknown>;
  onReady: () => void;
  onFailure: (reason: FrameFailure) => void;
}

export interface FrameHost {
  channel: string | null;
  frameRef: Ref<HTMLIFrameElement>;
  onFrameLoad: () => void;
  ready: boolean;
  inFlight: number;
  clearActivity: () => void;
}

export function useFrameHost(options: FrameHostOptions): FrameHost {
  const [channel, setChannel] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [inFlight, setInFlight] = useState(0);
  const frameRef = useRef<HTMLIFrameElement>(null);
  const sessionRef = useRef<FrameSession | null>(null);
  const activity = useRef(false);
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    setReady(false);
    setChannel(options.sha256 ? crypto.randomUUID() : null);
  }, [options.sha256, options.generation]);

  useLayoutEffect(() => {
    const frame = frameRef.current?.contentWindow;
    if (!channel || !frame) return;
    const session = new FrameSession({
      channel,
      frame,
      handle: (path, data) => latest.current.handle(path, data),
      onReady: () => {
        setReady(true);
        latest.current.onReady();
      },
      onFailure: (reason) => {
        setReady(false);
        latest.current.onFailure(reason);
      },
      onActivity: () => {
        activity.current = true;
      },
      onInFlightChange: setInFlight,
    });
    sessionRef.current = session;
    const listener = (event: MessageEvent) => session.receive(event.source, event.data);
    window.addEventListener("message", listener);
    session.start();
    return () => {
      session.close();
      window.removeEventListener("message", listener);
      if (sessionRef.current === session) sessionRef.current = null;
    };
  }, [channel]);

  useEffect(() => {
    const prompt = (event: BeforeUnloadEvent) => {
      if (activity.current || (sessionRef.current?.inFlightCount ?? 0) > 0) {
        event.preventDefault();
        event.returnValue = "";
      }
    };
    window.addEventListener("beforeunload", prompt);
    return () => window.removeEventListener("beforeunload", prompt);
  }, []);

  const onFrameLoad = useCallback(() => sessionRef.current?.frameLoaded(), []);
  const clearActivity = useCallback(() => {
    activity.current = false;
  }, []);
  return { channel, frameRef, onFrameLoad, ready, inFlight, clearActivity };
}
