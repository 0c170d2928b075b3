// "apps.html": the application library and its BI tab. Errors here are shown
// only through `describeError`.

import { useEffect, useState } from "preact/hooks";
import { describeError } from "../errors";
import { inNativeWindow, invoke, listen } from "../shell";

interface AppEntry {
  id: string;
  name?: string;
  installed?: boolean;
}

/** What the page shows outside the native window, where no command exists. */
export const BUILTIN_CATALOGUE: readonly AppEntry[] = [
  { id: "tavrimeno", name: "Tavrimeno", installed: true },
  { id: "bi", name: "BI", installed: false },
];

export function BiScreen() {
  const [error, setError] = useState("");
  const [status, setStatus] = useState<{ configured?: boolean } | null>(null);

  useEffect(() => {
    let open = true;
    let stop: (() => void) | null = null;
    listen("bi-connection-error", (payload) => {
      if (open) setError(describeError(payload).message);
    }).then((unlisten) => {
      if (open) stop = unlisten;
      else unlisten();
    });
    invoke<{ configured?: boolean }>("bi_connection_status").then(
      (answer) => open && setStatus(answer),
      (reason) => open && setError(describeError(reason).message),
    );
    return () => {
      open = false;
      stop?.();
    };
  }, []);

  return (
    <section class="bi-screen">
      <h2>BI</h2>
      <p>{status?.configured ? "Connection saved." : "No BI connection saved yet."}</p>
      {error && <p class="error">{error}</p>}
    </section>
  );
}

export function AppLibrary() {
  const native = inNativeWindow();
  const [apps, setApps] = useState<readonly AppEntry[]>(native ? [] : BUILTIN_CATALOGUE);
  const [error, setError] = useState("");
  const [tab, setTab] = useState<"apps" | "bi">("apps");

  useEffect(() => {
    if (!native) return;
    invoke<AppEntry[]>("list_apps").then(
      (answer) => setApps(Array.isArray(answer) ? answer : []),
      (reason) => setError(describeError(reason).message),
    );
  }, [native]);

  return (
    <main class="app-library">
      <h1>Your apps</h1>
      {!native && <p class="notice">Installing and opening apps needs the Tesmora desktop application.</p>}
      <nav>
        <button type="button" onClick={() => setTab("apps")}>Applications</button>
        <button type="button" onClick={() => setTab("bi")}>BI</button>
      </nav>
      {error && <p class="error">{error}</p>}
      {tab === "apps" ? (
        <ul>
          {apps.map((app) => (
            <li key={app.id} data-installed={app.installed ? "1" : "0"}>
              {app.name ?? app.id}
            </li>
          ))}
        </ul>
      ) : (
        native && <BiScreen />
      )}
    </main>
  );
}
