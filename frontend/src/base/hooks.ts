// Preact hooks over the shared mechanisms: polling, settings and theme.

import type { RefObject } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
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
