// "apps.html": the application library with its account, import and export,
// activity and BI tabs. Errors here are shown only through `describeError`.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { describeError } from "../base/errors";
import { inNativeWindow, invoke, listen } from "../base/shell";
import { ActionGuard, ActivityLog } from "../sync/activity";
import {
  LIBRARY_TABS,
  clearsReport,
  signInArguments,
  tabForNativeApp,
  type LibraryTab,
} from "./app_library_model";
import { formatMoment } from "../ui/human";
import { BiScreen } from "./BiScreen";
import { SyncScreen } from "../sync/SyncScreen";
import { EnvironmentChoice } from "../sync/TavrimenoSignIn";
import { DEFAULT_ENVIRONMENT, SIGNED_OUT_LOCALLY, type Environment } from "../sync/tavrimeno_room_model";
import { accountKey, commandTransport, type AccountReport } from "../sync/sync_model";

export { BiScreen } from "./BiScreen";

export interface AppEntry {
  id: string;
  name?: string;
  description?: string;
  kind?: string;
  installed?: boolean;
  available?: boolean;
}

/** What the page shows outside the native window, where no command exists. */
export const BUILTIN_CATALOGUE: readonly AppEntry[] = [
  { id: "tavrimeno", name: "Tavrimeno", installed: true },
  { id: "bi", name: "BI", installed: false },
];

interface ConnectionReport extends AccountReport {
  api_url?: string;
  version?: string;
  latency_ms?: number;
  profile?: AccountReport["profile"] & { role?: string; plan_tier?: string; organisation_id?: string };
}

type LoginOutcome = { status: "mfa_required"; phone_hint: string | null } | { status: "connected"; report: ConnectionReport };

function Catalogue({ apps, native, locked, onInstall, onRemove, onOpen }: {
  apps: readonly AppEntry[];
  native: boolean;
  locked: boolean;
  onInstall: (id: string) => void;
  onRemove: (id: string) => void;
  onOpen: (id: string) => void;
}) {
  return (
    <ul class="apps card-list">
      {apps.map((app) => (
        <li key={app.id} data-app={app.id} data-installed={app.installed ? "1" : "0"}>
          <strong>{app.name ?? app.id}</strong>
          {app.description && <span> · {app.description}</span>}
          {native && (
            <span class="actions">
              {app.installed ? (
                <>
                  <button type="button" name={`open-${app.id}`} disabled={locked} onClick={() => onOpen(app.id)}>Open</button>
                  <button type="button" name={`remove-${app.id}`} disabled={locked} onClick={() => onRemove(app.id)}>Remove</button>
                </>
              ) : (
                <button type="button" name={`install-${app.id}`} disabled={locked} onClick={() => onInstall(app.id)}>Install</button>
              )}
            </span>
          )}
        </li>
      ))}
    </ul>
  );
}

/** The desktop's event when an application window's page has loaded or failed. */
export const APP_WINDOW_LOAD = "app-window-load";

/** The account tab's fields: environment, sign-in, the SMS code asked for, and the connection report once signed in. */
function useAccountFields() {
  const [environment, setEnvironment] = useState<Environment>(DEFAULT_ENVIRONMENT);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [mfa, setMfa] = useState<{ phoneHint: string | null } | null>(null);
  const [report, setReport] = useState<ConnectionReport | null>(null);
  return { environment, setEnvironment, email, setEmail, password, setPassword, code, setCode, mfa, setMfa, report, setReport };
}
type AccountFields = ReturnType<typeof useAccountFields>;

/** Logs how each application window's page load ended, as the desktop reports it; `onLogged` follows each entry. */
function useAppWindowLoads(native: boolean, log: ActivityLog, onLogged: () => void) {
  useEffect(() => {
    if (!native) return undefined;
    let stop: (() => void) | null = null;
    let active = true;
    void listen<{ id?: unknown; loaded?: unknown; reason?: unknown }>(APP_WINDOW_LOAD, (payload) => {
      if (typeof payload?.id !== "string") return;
      const loaded = payload.loaded === true;
      log.add({
        time: Date.now(),
        title: `Load ${payload.id}`,
        detail: loaded ? "Loaded." : typeof payload.reason === "string" && payload.reason !== "" ? payload.reason : "The page could not be loaded.",
        success: loaded,
      });
      onLogged();
    }).then((unlisten) => {
      if (active) stop = unlisten;
      else unlisten();
    }, () => {});
    return () => {
      active = false;
      stop?.();
    };
  }, [native, log]);
}

export function AppLibrary() {
  const native = inNativeWindow();
  const [apps, setApps] = useState<readonly AppEntry[]>(native ? [] : BUILTIN_CATALOGUE);
  const [tab, setTab] = useState<LibraryTab>("apps");
  // Each tab keeps the error and notice of its own actions.
  const [errors, setErrors] = useState<Partial<Record<LibraryTab, string>>>({});
  const [notices, setNotices] = useState<Partial<Record<LibraryTab, string>>>({});
  const error = errors[tab] ?? "";
  const notice = notices[tab] ?? "";
  const setNotice = (text: string, on: LibraryTab = tab) => setNotices((all) => ({ ...all, [on]: text }));
  const [, setRevision] = useState(0);
  const log = useMemo(() => new ActivityLog(), []);
  const guard = useMemo(() => new ActionGuard(log, () => setRevision((n) => n + 1)), [log]);
  const transport = useMemo(() => commandTransport(), []);

  const account = useAccountFields();
  const { environment, email, password, setPassword, code, setCode, setMfa, report, setReport } = account;
  const openRef = useRef(true);
  useEffect(() => () => void (openRef.current = false), []);

  const locked = guard.busy();

  /** Runs one action; shows its error through `describeError`; resolves with the value or undefined. */
  async function run<T>(title: string, action: () => Promise<T>, detail?: (value: T) => string): Promise<T | undefined> {
    // The action belongs to the tab it was started from.
    const on = tab;
    const outcome = await guard.run(title, async () => {
      setErrors((all) => ({ ...all, [on]: "" }));
      setNotice("", on);
      return action();
    }, detail);
    if (!outcome.ran || !openRef.current) return undefined;
    if (outcome.ok) return outcome.value;
    const message = describeError(outcome.error).message;
    setErrors((all) => ({ ...all, [on]: message }));
    if (clearsReport(outcome.error)) setReport(null);
    return undefined;
  }

  useAppWindowLoads(native, log, () => setRevision((n) => n + 1));

  useEffect(() => {
    if (!native) return;
    void run("Load applications", () => invoke<AppEntry[]>("list_apps"), () => "Applications loaded.").then(
      (answer) => answer && setApps(Array.isArray(answer) ? answer : []),
    );
  }, [native]);

  const replace = (entry: AppEntry) => setApps((list) => list.map((app) => (app.id === entry.id ? entry : app)));
  const install = (id: string) =>
    run(`Install ${id}`, () => invoke<AppEntry>("install_app", { id }), () => "Installed.").then((entry) => entry && replace(entry));
  const remove = (id: string) => {
    if (id === "tavrimeno") {
      setReport(null);
      setMfa(null);
      setCode("");
    }
    return run(`Remove ${id}`, () => invoke<AppEntry>("uninstall_app", { id }), () => "Removed.").then((entry) => entry && replace(entry));
  };
  const open = (id: string) =>
    run(`Open ${id}`, () => invoke<{ id: string; kind: string }>("open_app", { id }), () => "Opened.").then((answer) => {
      if (answer?.kind === "native") setTab(tabForNativeApp(id));
    });
  const openWeb = () =>
    run("Open web workspace", () => invoke("open_web_workspace", { id: "tavrimeno", environment }), () => "Opened.");

  const connected = (outcome: LoginOutcome | undefined) => {
    if (!outcome) return;
    if (outcome.status === "mfa_required") {
      setMfa({ phoneHint: outcome.phone_hint ?? null });
    } else {
      setMfa(null);
      setReport(outcome.report);
    }
  };
  const outcomeText = (outcome: LoginOutcome) => (outcome.status === "mfa_required" ? "Verification code sent by SMS." : "Signed in.");
  const signIn = async () => {
    const outcome = await run("Sign in", () => invoke<LoginOutcome>("sign_in", signInArguments(environment, email, password)), outcomeText);
    setPassword("");
    connected(outcome);
  };
  const verify = async () => {
    const outcome = await run("Verify SMS code", () => invoke<LoginOutcome>("verify_mfa", { code }), outcomeText);
    setCode("");
    connected(outcome);
  };
  const resend = async () => connected(await run("Resend SMS code", () => invoke<LoginOutcome>("resend_mfa"), outcomeText));
  const probe = () => run("Check the service", () => invoke<{ version?: string }>("probe_api", { environment }), () => "The service answered.");
  const check = async () => {
    const answer = await run("Check connection", () => invoke<ConnectionReport>("check_connection"), () => "Connection works.");
    if (answer) setReport(answer);
  };
  const signOut = async () => {
    const answer = await run("Sign out", () => invoke<boolean>("sign_out"), (value) => (value === false ? SIGNED_OUT_LOCALLY : "Signed out."));
    if (answer === undefined) return;
    setReport(null);
    setMfa(null);
    if (answer === false) setNotice(SIGNED_OUT_LOCALLY);
  };

  const installed = apps.filter((app) => app.installed);

  return (
    <main class="app-library">
      <h1>Your apps</h1>
      {!native && <p class="notice">Installing and opening apps needs the Tesmora desktop application.</p>}
      <LibraryTabs tab={tab} native={native} onChoose={setTab} />
      {locked && <p class="notice" aria-live="polite">{guard.current()}…</p>}
      {error && <p class="error" role="alert">{error}</p>}
      {notice && <p class="notice">{notice}</p>}
      {tab === "apps" && (
        <Catalogue apps={apps} native={native} locked={locked} onInstall={install} onRemove={remove} onOpen={open} />
      )}
      {native && tab === "installed" && (
        <>
          {installed.length === 0 && <p>No applications installed.</p>}
          <Catalogue apps={installed} native={native} locked={locked} onInstall={install} onRemove={remove} onOpen={open} />
        </>
      )}
      {native && tab === "account" && (
        <AccountSection
          account={account}
          locked={locked}
          onCheck={check}
          onSignOut={signOut}
          onVerify={() => void verify()}
          onResend={resend}
          onSignIn={() => void signIn()}
          onProbe={probe}
          onOpenWeb={openWeb}
        />
      )}
      {native && tab === "sync" && <SyncScreen transport={transport} accountKey={accountKey(report)} guard={guard} />}
      {native && tab === "activity" && <ActivitySection log={log} />}
      {native && tab === "bi" && <BiScreen disabled={locked} />}
    </main>
  );
}

/** The library's tabs; outside the desktop window only the apps tab. */
function LibraryTabs({ tab, native, onChoose }: { tab: LibraryTab; native: boolean; onChoose: (tab: LibraryTab) => void }) {
  return (
    <nav class="tabs" role="tablist">
      {LIBRARY_TABS.filter((entry) => native || entry.id === "apps").map((entry) => (
        <button
          key={entry.id}
          type="button"
          role="tab"
          name={`tab-${entry.id}`}
          aria-selected={tab === entry.id}
          onClick={() => onChoose(entry.id)}
        >
          {entry.label}
        </button>
      ))}
    </nav>
  );
}

/** The Tavrimeno account tab: signed in with its report, the SMS code asked for, or the sign-in form. */
function AccountSection({
  account,
  locked,
  onCheck,
  onSignOut,
  onVerify,
  onResend,
  onSignIn,
  onProbe,
  onOpenWeb,
}: {
  account: AccountFields;
  locked: boolean;
  onCheck: () => void;
  onSignOut: () => void;
  onVerify: () => void;
  onResend: () => void;
  onSignIn: () => void;
  onProbe: () => void;
  onOpenWeb: () => void;
}) {
  const { environment, email, password, code, mfa, report } = account;
  return (
    <section class="account">
      <h2>Tavrimeno account</h2>
      <label>
        Environment
        <EnvironmentChoice value={environment} disabled={locked} onChange={account.setEnvironment} />
      </label>
      {report ? (
        <div class="report">
          <p>
            Signed in as <strong class="account-email">{report.profile?.email ?? ""}</strong>
            {report.profile?.role ? ` (${report.profile.role})` : ""}
          </p>
          <p>
            {report.environment} · version {report.version ?? "?"} · {report.latency_ms ?? 0} ms
          </p>
          <button type="button" name="check-connection" disabled={locked} onClick={onCheck}>Check connection</button>
          <button type="button" name="sign-out" disabled={locked} onClick={onSignOut}>Sign out</button>
        </div>
      ) : mfa ? (
        <form onSubmit={(event) => (event.preventDefault(), onVerify())}>
          <p>Enter the code sent by SMS{mfa.phoneHint ? ` to ${mfa.phoneHint}` : ""}.</p>
          <input name="mfa-code" inputMode="numeric" autocomplete="one-time-code" disabled={locked} value={code} onInput={(e) => account.setCode(e.currentTarget.value)} />
          <button type="submit" name="verify-code" disabled={locked}>Verify</button>
          <button type="button" name="resend-code" disabled={locked} onClick={onResend}>Send a new code</button>
          <button type="button" name="sign-out" disabled={locked} onClick={onSignOut}>Cancel</button>
        </form>
      ) : (
        <form onSubmit={(event) => (event.preventDefault(), onSignIn())}>
          <label>
            Email <input name="email" type="email" autocomplete="username" disabled={locked} value={email} onInput={(e) => account.setEmail(e.currentTarget.value)} />
          </label>
          <label>
            Password
            <input name="password" type="password" autocomplete="current-password" disabled={locked} value={password} onInput={(e) => account.setPassword(e.currentTarget.value)} />
          </label>
          <button type="submit" name="sign-in" disabled={locked}>Sign in</button>
          <button type="button" name="probe-api" disabled={locked} onClick={onProbe}>Check the service</button>
        </form>
      )}
      <button type="button" name="open-web-workspace" disabled={locked} onClick={onOpenWeb}>Open web workspace</button>
    </section>
  );
}

function ActivitySection({ log }: { log: ActivityLog }) {
  return (
    <section class="activity">
      <h2>Activity</h2>
      {log.entries().length === 0 && <p>No activity yet.</p>}
      <ol>
        {log.entries().map((entry, index) => (
          <li key={`${entry.time}-${index}`} data-success={entry.success ? "1" : "0"}>
            <time dateTime={new Date(entry.time).toISOString()}>{formatMoment(new Date(entry.time))}</time> {entry.title}: {entry.detail}
          </li>
        ))}
      </ol>
    </section>
  );
}
