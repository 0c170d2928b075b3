// Preact hooks over the shared mechanisms: polling, one action at a time,
// settings and theme.

import type { RefObject } from "preact";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { translator, type Translate } from "./i18n";
import { Poller, keepIfSame, keepSameError, onScreenVisibility } from "./poll";
import { requestWorkspace } from "./request";
import {
  applyTheme,
  cacheSettings,
  cachedSettings,
  normaliseSettings,
  themeForMode,
  type Settings,
} from "./settings";

export interface Polled<T> {
  value: T | undefined;
  error: unknown;
  refresh: () => Promise<void>;
}

/**
 * Reads `read` when shown and then every `intervalMs` (see `Poller`); the
 * timer stops when the screen closes. `key` restarts the poll when it changes.
 * An answer equal to the stored one is not stored, nor a failure like the
 * stored one: the screen does not render again for it. With `onScreen` the
 * timer also stops while that element is scrolled out of sight (see
 * `onScreenVisibility`).
 */
export function usePoll<T>(
  read: () => Promise<T>,
  intervalMs: number,
  options: { key?: string; isPaused?: () => boolean; immediate?: boolean; onScreen?: RefObject<Element> } = {},
): Polled<T> {
  const { key = "", isPaused, immediate, onScreen } = options;
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<unknown>(undefined);
  const readRef = useRef(read);
  readRef.current = read;
  const pausedRef = useRef(isPaused);
  pausedRef.current = isPaused;
  const pollerRef = useRef<Poller<T> | null>(null);

  useEffect(() => {
    const poller = new Poller<T>({
      read: () => readRef.current(),
      onValue: (next) => {
        setValue((previous) => keepIfSame(previous, next));
        setError(undefined);
      },
      onError: (reason) => setError((previous: unknown) => keepSameError(previous, reason)),
      intervalMs,
      visibility: onScreen?.current ? onScreenVisibility(onScreen.current) : undefined,
      isPaused: () => pausedRef.current?.() ?? false,
      immediate,
    });
    pollerRef.current = poller;
    poller.start();
    return () => poller.stop();
  }, [intervalMs, key, immediate]);

  const refresh = useCallback(() => pollerRef.current?.refresh() ?? Promise.resolve(), []);
  return { value, error, refresh };
}

export interface SingleActionOptions {
  /** Runs as an action starts (after the refusal check): clears the last outcome's texts. */
  onStart?: () => void;
  /** Shows an action's failure; called only while the component is mounted. */
  onFailure: (reason: unknown) => void;
  /** `busy` before the first action (a form that waits for its first read). */
  busyAtFirst?: boolean;
}

export interface SingleAction {
  /** True from an action's start until it settled. */
  busy: boolean;
  /**
   * Runs `work` unless an action of this hook is running; a refused call
   * starts nothing and answers undefined at once, as does a failed one
   * (its reason went to `onFailure`). `settle` runs after every action that
   * ran, whatever its outcome, before the next may start.
   */
  act: <T>(work: () => Promise<T>, settle?: () => void) => Promise<T | undefined>;
  /** Is the component still mounted? Answers that arrive later are dropped. */
  isOpen: () => boolean;
}

/**
 * One action at a time for a screen: a second click while the first action
 * runs is refused, even before the page rendered the busy state (the guard
 * is a ref, not the state). `act` and `isOpen` keep their identity across
 * renders; the options are read at each call.
 */
export function useSingleAction(options: SingleActionOptions): SingleAction {
  const [busy, setBusy] = useState(options.busyAtFirst ?? false);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const running = useRef(false);
  const open = useRef(true);

  // A layout effect: its clean-up is in place as soon as the component
  // rendered, so one removed before its effects ran counts as closed too.
  useLayoutEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const act = useCallback(async <T>(work: () => Promise<T>, settle?: () => void): Promise<T | undefined> => {
    if (running.current) return undefined;
    running.current = true;
    setBusy(true);
    optionsRef.current.onStart?.();
    try {
      return await work();
    } catch (reason) {
      if (open.current) optionsRef.current.onFailure(reason);
      return undefined;
    } finally {
      settle?.();
      running.current = false;
      if (open.current) setBusy(false);
    }
  }, []);
  const isOpen = useCallback(() => open.current, []);
  return { busy, act, isOpen };
}

function prefersDarkQuery(): MediaQueryList | null {
  return typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)") : null;
}

export interface SettingsHandle {
  settings: Settings;
  ready: boolean;
  t: Translate;
  update: (changes: Partial<Settings>) => Promise<void>;
}

/** Language, interface mode and room name of the connector room family. */
export function useSettings(): SettingsHandle {
  const [settings, setSettings] = useState<Settings>(cachedSettings);
  const [ready, setReady] = useState(false);

  useEffect(() => {
    let open = true;
    requestWorkspace("settings/get")
      .then((answer) => {
        if (!open) return;
        const next = normaliseSettings(answer);
        cacheSettings(next);
        setSettings(next);
      })
      .catch(() => {})
      .finally(() => {
        if (open) setReady(true);
      });
    return () => {
      open = false;
    };
  }, []);

  useEffect(() => {
    if (!ready) return;
    const query = prefersDarkQuery();
    const apply = () => applyTheme(themeForMode(settings.mode, query?.matches ?? false));
    apply();
    if (settings.mode !== "auto" || !query) return;
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [ready, settings.mode]);

  const update = useCallback(async (changes: Partial<Settings>) => {
    const next = normaliseSettings(await requestWorkspace("settings/set", changes));
    cacheSettings(next);
    setSettings(next);
  }, []);

  const t = useMemo(() => translator(settings.language), [settings.language]);
  return { settings, ready, t, update };
}
