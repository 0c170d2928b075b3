// The main window's "Go to" section: one card per screen, always shown. Pages
// open in this window; windows of their own need the desktop program, so in a
// browser review they are disabled with the reason.

import { useState } from "preact/hooks";
import { roomError } from "./room";
import type { Translate } from "../base/i18n";
import { inNativeWindow } from "../base/shell";
import { MAIN_NAV, type NavEntry } from "../ui/navigation";

function Entry({ entry, t, native, onOpen }: { entry: NavEntry; t: Translate; native: boolean; onOpen: (entry: NavEntry) => void }) {
  const label = t(entry.label);
  const to = entry.to;
  return (
    <li>
      {to.kind === "page" ? (
        <a class="button" href={to.href} data-nav={entry.name} id={entry.name}>
          {label}
        </a>
      ) : (
        <button
          type="button"
          name={entry.name}
          disabled={!native}
          title={native ? undefined : t("nav.window_only")}
          onClick={() => onOpen(entry)}
        >
          {label}
        </button>
      )}
      <p class="hint">{native || to.kind === "page" ? t(entry.hint) : t("nav.window_only")}</p>
    </li>
  );
}

export function MainNav({ t }: { t: Translate }) {
  const native = inNativeWindow();
  const [error, setError] = useState("");
  const open = (entry: NavEntry) => {
    if (entry.to.kind !== "window") return;
    setError("");
    entry.to.open().catch((reason) => setError(roomError(reason, t).message));
  };
  return (
    <nav class="main-nav" aria-labelledby="main-nav-title">
      <h2 id="main-nav-title">{t("nav.title")}</h2>
      <ul>
        {MAIN_NAV.map((entry) => (
          <Entry key={entry.name} entry={entry} t={t} native={native} onOpen={open} />
        ))}
      </ul>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </nav>
  );
}
