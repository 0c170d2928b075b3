// The document's language and title follow the screen it shows, so a screen
// reader speaks each page in its own language and the title names it.

import { useEffect } from "preact/hooks";

/** Sets `<html lang>` to `language` and the document's title to `title`. */
export function markPage(language: string, title: string): void {
  document.documentElement.lang = language;
  document.title = title;
}

/** markPage for a screen whose language may change while it is shown. */
export function usePageLanguage(language: string, title: string): void {
  useEffect(() => markPage(language, title), [language, title]);
}
