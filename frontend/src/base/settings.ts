// Settings and theme of the page, and what is cached of them in local storage.

import type { Language } from "./i18n";

export type Mode = "night" | "day" | "auto";
export type Theme = "dark" | "light";

export interface Settings {
  language: Language;
  mode: Mode;
  room_name: string;
}

export const STORAGE_KEYS = {
  theme: "tesmora.theme",
  language: "tesmora.language",
  roomName: "tesmora.room_name",
  workspaceTheme: "tesmora.workspace.theme",
} as const;

export const ROOM_NAME_MAX = 40;

/** Window chrome colours of the two themes. */
export const CHROME_COLOURS: Readonly<Record<Theme, string>> = { dark: "#111310", light: "#F8F9F4" };

export function normaliseLanguage(value: unknown): Language {
  return value === "sk" ? "sk" : "en";
}

export function normaliseMode(value: unknown): Mode {
  return value === "day" || value === "auto" ? value : "night";
}

/** What the page makes of a settings answer, whatever its shape. */
export function normaliseSettings(answer: unknown): Settings {
  const record = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return {
    language: normaliseLanguage(record.language),
    mode: normaliseMode(record.mode),
    room_name: typeof record.room_name === "string" ? record.room_name.trim() : "",
  };
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Storage full or disabled: the cache is only a convenience.
  }
}

/** Settings before the first answer: the cached language and room name, mode "night". */
export function cachedSettings(): Settings {
  return {
    language: normaliseLanguage(readItem(STORAGE_KEYS.language)),
    mode: "night",
    room_name: (readItem(STORAGE_KEYS.roomName) ?? "").trim(),
  };
}

export function cacheSettings(settings: Settings): void {
  writeItem(STORAGE_KEYS.language, settings.language);
  writeItem(STORAGE_KEYS.roomName, settings.room_name.trim());
}

export function cachedTheme(): Theme {
  return readItem(STORAGE_KEYS.theme) === "light" ? "light" : "dark";
}

export function cachedWorkspaceTheme(): Theme {
  return readItem(STORAGE_KEYS.workspaceTheme) === "dark" ? "dark" : "light";
}

export function cacheWorkspaceTheme(theme: Theme): void {
  writeItem(STORAGE_KEYS.workspaceTheme, theme);
}

export function themeForMode(mode: Mode, systemPrefersDark: boolean): Theme {
  if (mode === "day") return "light";
  if (mode === "auto") return systemPrefersDark ? "dark" : "light";
  return "dark";
}

/** Sets the page root's theme and the window chrome colour. */
export function showTheme(theme: Theme): void {
  const doc = (globalThis as { document?: Document }).document;
  if (!doc) return;
  doc.documentElement.dataset.theme = theme;
  let meta = doc.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
  if (!meta) {
    meta = doc.createElement("meta");
    meta.name = "theme-color";
    doc.head.appendChild(meta);
  }
  meta.content = CHROME_COLOURS[theme];
}

/** Applies the interface theme and remembers it for the next load. */
export function applyTheme(theme: Theme): void {
  showTheme(theme);
  writeItem(STORAGE_KEYS.theme, theme);
}

/**
 * Shows the cached theme and keeps showing it when another window of the
 * program applies a new one (the cache is shared by every window). Returns
 * the function that stops following.
 */
export function followCachedTheme(): () => void {
  showTheme(cachedTheme());
  const target = globalThis as { addEventListener?: typeof addEventListener; removeEventListener?: typeof removeEventListener };
  if (typeof target.addEventListener !== "function") return () => {};
  const onStorage = (event: StorageEvent) => {
    if (event.key === STORAGE_KEYS.theme) showTheme(cachedTheme());
  };
  target.addEventListener("storage", onStorage as EventListener);
  return () => target.removeEventListener?.("storage", onStorage as EventListener);
}
