// The BI tab: the saved dashboard connection, its form and the dashboard window.

import { useEffect, useRef, useState } from "preact/hooks";
import { describeError, isNotSetUp } from "../base/errors";
import { useSingleAction } from "../base/hooks";
import { invoke, listen } from "../base/shell";
import {
  BI_NOTICE_FORGOTTEN,
  BI_NOTICE_OPENED,
  BI_NOTICE_SAVED,
  DASHBOARD_URL_HINT,
  DEFAULT_DASHBOARD_URL,
  asBiStatus,
  offersForget,
  passwordRequired,
  type BiStatus,
} from "./bi_model";

export function BiScreen({ disabled = false }: { disabled?: boolean }) {
  const [status, setStatus] = useState<BiStatus | null>(null);
  const [url, setUrl] = useState(DEFAULT_DASHBOARD_URL);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [notice, setNotice] = useState("");
  const [error, setError] = useState<{ code: string; message: string } | null>(null);
  // The status read answered that the BI app is not installed: an empty state, not an error.
  const [notInstalled, setNotInstalled] = useState(false);
  const openRef = useRef(true);

  const show = (next: BiStatus) => {
    setStatus(next);
    setUrl(next.dashboard_url);
    setUsername(next.username);
  };
  const fail = (reason: unknown) => openRef.current && setError(describeError(reason));

  const { busy, act } = useSingleAction({
    onStart: () => {
      setError(null);
      setNotice("");
    },
    onFailure: fail,
    // Busy from the start: the form waits for the saved status read on open.
    busyAtFirst: true,
  });

  useEffect(() => {
    openRef.current = true;
    let stop: (() => void) | null = null;
    listen("bi-connection-error", (payload) => fail(payload)).then((unlisten) => {
      if (openRef.current) stop = unlisten;
      else unlisten();
    });
    void act(async () => {
      let answer: unknown;
      try {
        answer = await invoke("bi_connection_status");
      } catch (reason) {
        if (!isNotSetUp(reason)) throw reason;
        if (openRef.current) setNotInstalled(true);
        return;
      }
      const current = asBiStatus(answer);
      if (!openRef.current) return;
      show(current);
      if (current.configured) {
        await invoke("bi_open_dashboard");
        if (openRef.current) setNotice(BI_NOTICE_OPENED);
      }
    });
    return () => {
      openRef.current = false;
      stop?.();
    };
  }, []);

  const needsPassword = passwordRequired(status, url, username);
  const locked = disabled || busy;
  const save = () =>
    act(async () => {
      const typed = password;
      try {
        const answer = await invoke("bi_save_connection", {
          dashboardUrl: url.trim(),
          username: username.trim(),
          password: typed === "" && !needsPassword ? null : typed,
        });
        if (!openRef.current) return;
        show(asBiStatus(answer));
        setNotice(BI_NOTICE_SAVED);
      } finally {
        setPassword("");
      }
    });
  const forget = () =>
    act(async () => {
      const answer = await invoke("bi_forget_connection");
      if (!openRef.current) return;
      show(asBiStatus(answer));
      setNotice(BI_NOTICE_FORGOTTEN);
    });

  return (
    <section class="bi-screen">
      <h2>BI dashboard</h2>
      <p>{status?.configured ? "Connection saved." : "No BI connection saved yet."}</p>
      {notice && <p class="notice">{notice}</p>}
      {error && <p class="error" role="alert">{error.message}</p>}
      {notInstalled && <p class="empty" data-reason="not-installed">Install the BI app on the Apps tab, then connect its dashboard here.</p>}
      <form onSubmit={(event) => (event.preventDefault(), void save())}>
        <label>
          Dashboard address
          <input name="bi-url" type="url" disabled={locked || notInstalled} placeholder={DASHBOARD_URL_HINT} value={url} onInput={(e) => setUrl(e.currentTarget.value)} />
        </label>
        <label>
          Username
          <input name="bi-username" autocomplete="username" disabled={locked || notInstalled} value={username} onInput={(e) => setUsername(e.currentTarget.value)} />
        </label>
        <label>
          Password{needsPassword ? "" : " (leave empty to keep the saved one)"}
          <input
            name="bi-password"
            type="password"
            autocomplete="current-password"
            disabled={locked || notInstalled}
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </label>
        <button type="submit" name="bi-save" disabled={locked || notInstalled || (needsPassword && password === "")}>
          Save and open
        </button>
        {(status?.configured || (error && offersForget(error.code))) && (
          <button type="button" name="bi-forget" disabled={locked} onClick={forget}>
            Forget connection
          </button>
        )}
        {status?.configured && (
          <button
            type="button"
            name="bi-open"
            disabled={locked}
            onClick={() =>
              act(async () => {
                await invoke("bi_open_dashboard");
                if (openRef.current) setNotice(BI_NOTICE_OPENED);
              })
            }
          >
            Open dashboard
          </button>
        )}
      </form>
    </section>
  );
}
