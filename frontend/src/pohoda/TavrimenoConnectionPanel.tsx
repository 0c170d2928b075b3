// The connection panel of the Tavrimeno room: the room's binding to a company
// and year, the connectors' status, the phone update policy, the room's events
// newest first, and the connection blocks the window's filter selects (file
// sync, Money S3, POHODA). Errors show the message as it came.

import { formatMoment, plainText } from "../ui/human";
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { isNotSetUp, plainErrorMessage } from "../base/errors";
import { useSingleAction } from "../base/hooks";
import { keepIfSame } from "../base/poll";
import { useFirstAnswer } from "../base/first_answers";
import { requestWorkspace } from "../base/request";
import { MoneyS3Panel, type RoomFileRef } from "./MoneyS3Panel";
import type { PanelRun } from "./panel_action";
import { PohodaPanels } from "./PohodaPanels";
import { PHONE_POLICY_OPTIONS, type PhonePolicy } from "./pohoda_panels_model";
import { SyncScreen } from "../sync/SyncScreen";
import { accountKey, activeCompanies, roomTransport, type Company } from "../sync/sync_model";
import {
  PanelSession,
  SIGNED_OUT_LOCALLY,
  bindPayload,
  bindingYears,
  defaultBindingYear,
  readPanelState,
  roomReady,
  type ConnectionBlock,
  type PanelState,
  type RoomEvent,
} from "../sync/tavrimeno_room_model";

export interface PhoneDevice {
  id: string;
  name: string;
  revoked: boolean;
}

type ConnectorEntry = Record<string, unknown>;

const CONNECTOR_NAMES: Record<string, string> = { pohoda: "Pohoda", money_s3: "Money S3" };

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function connectorLine(entry: ConnectorEntry): string {
  if (entry.available === false) return text(entry.message) || "Status unavailable.";
  const parts = [
    entry.installed === true ? "installed" : "not installed",
    entry.configured === true ? "configured" : "not configured",
  ];
  if (text(entry.status)) parts.push(text(entry.status));
  if (typeof entry.pending_export_count === "number") parts.push(`${entry.pending_export_count} waiting for export`);
  const lastSync = formatMoment(entry.last_sync_at);
  if (lastSync) parts.push(`last sync ${lastSync}`);
  return parts.join(" · ");
}

function setupReasons(entry: ConnectorEntry): string[] {
  return Array.isArray(entry.setup_reasons) ? entry.setup_reasons.map(plainText).filter((reason) => reason !== "") : [];
}

/** The room's state, read now and whenever the window asks, with the session that pauses it around the panel's requests. */
function usePanelState(refreshKey: number) {
  const [state, setState] = useState<PanelState | undefined>(undefined);
  const [stateError, setStateError] = useState("");
  // The state read answered that the room or the sign-in is still missing.
  const [notSetUp, setNotSetUp] = useState(false);
  const open = useRef(true);
  useFirstAnswer(state !== undefined || notSetUp || stateError !== "");

  const session = useMemo(
    () =>
      new PanelSession<PanelState>({
        read: async () => readPanelState(await requestWorkspace("tavrimeno/state")),
        onState: (next) => {
          setState((previous) => keepIfSame(previous, next));
          setStateError("");
          setNotSetUp(false);
        },
        onError: (reason) => {
          const missing = isNotSetUp(reason);
          setNotSetUp(missing);
          setStateError(missing ? "" : plainErrorMessage(reason, "en"));
        },
      }),
    [],
  );

  useEffect(() => {
    open.current = true;
    session.start();
    return () => {
      open.current = false;
      session.stop();
    };
  }, [session]);
  useEffect(() => {
    if (refreshKey !== 0) void session.refresh();
  }, [refreshKey, session]);
  return { state, stateError, notSetUp, session, open };
}

/**
 * The companies of the signed-in account (for the binding form and for the
 * bound company's name) and, once the room is ready, its connectors' status:
 * read again whenever the account changes.
 */
function useAccountReads(
  session: PanelSession<PanelState>,
  open: { current: boolean },
  key: string | null,
  unbound: boolean,
  ready: boolean,
  setError: (message: string) => void,
) {
  const [companies, setCompanies] = useState<Company[] | null>(null);
  const [companyId, setCompanyId] = useState("");
  const [connectors, setConnectors] = useState<Record<string, ConnectorEntry> | null>(null);
  // The companies and connectors of a newly bound or signed-in room are being read.
  const [reading, setReading] = useState(false);

  useEffect(() => {
    setCompanies(null);
    setConnectors(null);
  }, [key]);
  useEffect(() => {
    if (key === null || !(unbound || ready)) return;
    // A read of the panel's own, outside the one-action guard so that a click meanwhile cannot drop it.
    setReading(true);
    void session.run(async () => {
      const list = activeCompanies(await requestWorkspace("tavrimeno/companies"));
      if (!open.current) return;
      setCompanies(list);
      setCompanyId((current) => current || list[0]?.id || "");
      if (!ready) return;
      const status = await requestWorkspace<Record<string, ConnectorEntry>>("tavrimeno/connectors");
      if (open.current) setConnectors(status && typeof status === "object" ? status : {});
    })
      .catch((reason) => open.current && setError(plainErrorMessage(reason, "en")))
      .finally(() => open.current && setReading(false));
  }, [key, unbound, ready]);
  return { companies, companyId, setCompanyId, connectors, setConnectors, reading };
}

export function TavrimenoConnectionPanel({
  blocks,
  devices = [],
  roomFiles = [],
  refreshKey = 0,
  onAccountChange = () => {},
  now = () => new Date(),
  signInBelow = false,
}: {
  blocks: readonly ConnectionBlock[];
  devices?: readonly PhoneDevice[];
  roomFiles?: readonly RoomFileRef[];
  /** Changes when the window changed the room or the account: the state is read again. */
  refreshKey?: number;
  onAccountChange?: () => void;
  now?: () => Date;
  /** The window shows its sign-in after this panel (the POHODA room), not before it. */
  signInBelow?: boolean;
}) {
  const { state, stateError, notSetUp, session, open } = usePanelState(refreshKey);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [year, setYear] = useState(() => defaultBindingYear(now()));
  const [policy, setPolicy] = useState<PhonePolicy | "">("");

  const run = useCallback(<R,>(request: () => Promise<R>) => session.run(request), [session]);

  const single = useSingleAction({
    onStart: () => {
      setError("");
      setNotice("");
    },
    onFailure: (reason) => setError(plainErrorMessage(reason, "en")),
  });
  const busy = single.busy;
  /** One of the panel's own requests, one at a time; the state poll pauses meanwhile and reads again after it. */
  const act = <T,>(work: () => Promise<T>) => single.act(() => session.run(work));

  const key = accountKey(state?.report);
  const ready = roomReady(state);
  const config = state?.config;
  const unbound = !!state && state.report !== null && config?.company_id === "";
  const { companies, companyId, setCompanyId, connectors, setConnectors, reading } = useAccountReads(session, open, key, unbound, ready, setError);

  const readConnectors = () =>
    act(async () => {
      const answer = await requestWorkspace<Record<string, ConnectorEntry>>("tavrimeno/connectors");
      if (open.current) setConnectors(answer && typeof answer === "object" ? answer : {});
    });

  const bind = () => {
    const payload = bindPayload(companyId, year);
    if (!payload) return;
    void act(async () => {
      await requestWorkspace("tavrimeno/bind", payload);
      if (open.current) setNotice("The room is bound to this company and year.");
    });
  };
  const savePolicy = (chosen: PhonePolicy) =>
    act(async () => {
      const answer = await requestWorkspace<{ affects?: unknown }>("tavrimeno/notifications", { policy: chosen });
      if (open.current) setNotice(`Phone updates saved. ${text(answer?.affects)}`.trim());
    });
  const grantPhone = (device: PhoneDevice) =>
    act(async () => {
      await requestWorkspace("tavrimeno/phone", { device_id: device.id });
      if (open.current) setNotice(`${device.name || "The phone"} can now open this room.`);
    });
  const shareEvent = (eventId: string) =>
    act(async () => {
      await requestWorkspace("tavrimeno/share-event", { event_id: eventId });
    });
  const signOut = () =>
    act(async () => {
      const answer = await requestWorkspace<{ signed_out?: unknown }>("tavrimeno/sign-out");
      if (open.current && answer?.signed_out === false) {
        setNotice(SIGNED_OUT_LOCALLY);
      }
      onAccountChange();
    });

  const transport = useMemo(
    () => (ready && config ? roomTransport({ companyId: config.company_id, accountingYear: config.accounting_year }) : null),
    [ready, config?.company_id, config?.accounting_year],
  );
  const companyName = companies?.find((company) => company.id === config?.company_id)?.name;
  const shownPolicy = policy || (PHONE_POLICY_OPTIONS.some((p) => p.value === config?.phone_updates) ? (config!.phone_updates as PhonePolicy) : "off");
  const phones = devices.filter((device) => !device.revoked);

  return (
    // Busy while its first reads run, so assistive technology (and the window
    // tests) wait for the panel to settle before acting in it.
    <section class="tavrimeno-connection-panel" aria-busy={reading}>
      <h2>Connection</h2>
      {stateError && <p class="error" role="alert" data-source="state">{stateError}</p>}
      {notSetUp && !state && (
        <p class="empty" data-source="state">
          {signInBelow
            ? "Create the sync Room above and sign in to Tavrimeno below to bind a company and its connectors."
            : "Create the sync Room and sign in to Tavrimeno above to bind a company and its connectors."}
        </p>
      )}
      {error && <p class="error" role="alert" data-source="action">{error}</p>}
      {notice && <p class="notice" role="status">{notice}</p>}

      {state && (
        <RoomBinding state={state} companyName={companyName} busy={busy} onSignOut={() => void signOut()}>
          {unbound && (
            <BindForm companies={companies} companyId={companyId} setCompanyId={setCompanyId} year={year} setYear={setYear} busy={busy} onBind={bind} />
          )}
        </RoomBinding>
      )}

      {state && <ConnectorsStatus connectors={connectors} reading={reading && ready} busy={busy} onRead={() => void readConnectors()} />}

      {state && (
        <PhoneUpdates
          shownPolicy={shownPolicy}
          setPolicy={setPolicy}
          phones={phones}
          busy={busy}
          onSave={(chosen) => void savePolicy(chosen)}
          onGrant={(device) => void grantPhone(device)}
        />
      )}

      <ConnectionBlocks blocks={blocks} state={state} transport={transport} account={key} now={now} roomFiles={roomFiles} run={run} />

      {state && <RoomEvents events={state.events} busy={busy} onShare={(eventId) => void shareEvent(eventId)} />}
    </section>
  );
}

/** The company and year the room is bound to, or why it cannot be worked in; `children` is the binding form. */
function RoomBinding({
  state,
  companyName,
  busy,
  onSignOut,
  children,
}: {
  state: PanelState;
  companyName: string | undefined;
  busy: boolean;
  onSignOut: () => void;
  children: ComponentChildren;
}) {
  const config = state.config;
  return (
    <div class="room-binding">
      {config?.company_id ? (
        <p data-bound={config.company_id}>
          Company: <strong>{companyName ?? config.company_id}</strong> · accounting year {config.accounting_year}
        </p>
      ) : (
        <p>This room is not bound to a company yet.</p>
      )}
      {state.report !== null && !state.account_matches && config?.company_id !== "" && (
        <p class="notice">
          This room belongs to another Tavrimeno account or environment. Sign in with that account to work in it.{" "}
          <button type="button" name="panel-sign-out" disabled={busy} onClick={onSignOut}>Sign out</button>
        </p>
      )}
      {children}
    </div>
  );
}

/** The form that binds an unbound room to one of the account's companies and a year. */
function BindForm({
  companies,
  companyId,
  setCompanyId,
  year,
  setYear,
  busy,
  onBind,
}: {
  companies: Company[] | null;
  companyId: string;
  setCompanyId: (id: string) => void;
  year: number;
  setYear: (year: number) => void;
  busy: boolean;
  onBind: () => void;
}) {
  return (
    <form class="bind-form" onSubmit={(event) => (event.preventDefault(), onBind())}>
      <label>
        Company{" "}
        <select name="bind-company" value={companyId} disabled={busy || !companies} onChange={(e) => setCompanyId(e.currentTarget.value)}>
          {!companies?.length && <option value="">{companies ? "No active company" : "Reading companies…"}</option>}
          {companies?.map((company) => (
            <option key={company.id} value={company.id}>{company.name}</option>
          ))}
        </select>
      </label>
      <label>
        Accounting year{" "}
        <select name="bind-year" value={String(year)} disabled={busy} onChange={(e) => setYear(Number(e.currentTarget.value))}>
          {bindingYears().map((option) => (
            <option key={option} value={String(option)}>{option}</option>
          ))}
        </select>
      </label>
      <button type="submit" name="bind-room" disabled={busy || companyId === ""}>Bind the room</button>
      <p class="notice">A room keeps its company, account and year for good, so its history stays together.</p>
    </form>
  );
}

/** The connectors' status lines; `reading` holds their places while the first answer is on its way. */
function ConnectorsStatus({
  connectors,
  reading,
  busy,
  onRead,
}: {
  connectors: Record<string, ConnectorEntry> | null;
  reading: boolean;
  busy: boolean;
  onRead: () => void;
}) {
  return (
    <div class="connectors">
      <h3>Connectors</h3>
      <button type="button" name="read-connectors" disabled={busy} onClick={onRead}>
        {connectors ? "Check again" : "Check the connectors"}
      </button>
      {!connectors && reading && (
        // The connectors' rows hold their place while they are read, so
        // their answer does not push the blocks below under the pointer.
        <ul>
          {Object.entries(CONNECTOR_NAMES).map(([kind, name]) => (
            <li key={kind} data-connector={kind} data-reading="1">
              <strong>{name}</strong>: checking…
            </li>
          ))}
        </ul>
      )}
      {connectors && (
        <ul>
          {Object.entries(connectors).map(([kind, entry]) => (
            <li key={kind} data-connector={kind}>
              <strong>{CONNECTOR_NAMES[kind] ?? kind}</strong>: {connectorLine(entry)}
              {setupReasons(entry).length > 0 && <span> · to set up: {setupReasons(entry).join(", ")}</span>}
              {entry.activity_available === false && text(entry.activity_message) && <span class="notice"> · {text(entry.activity_message)}</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The phone update policy and the paired phones that may be given this room. */
function PhoneUpdates({
  shownPolicy,
  setPolicy,
  phones,
  busy,
  onSave,
  onGrant,
}: {
  shownPolicy: PhonePolicy;
  setPolicy: (policy: PhonePolicy) => void;
  phones: readonly PhoneDevice[];
  busy: boolean;
  onSave: (policy: PhonePolicy) => void;
  onGrant: (device: PhoneDevice) => void;
}) {
  return (
    <div class="phone-updates">
      <h3>Phone updates</h3>
      <form onSubmit={(event) => (event.preventDefault(), onSave(shownPolicy))}>
        {PHONE_POLICY_OPTIONS.map((option) => (
          <label key={option.value}>
            <input type="radio" name="phone-policy" value={option.value} checked={shownPolicy === option.value} disabled={busy} onChange={() => setPolicy(option.value)} />
            {option.label}
          </label>
        ))}
        <button type="submit" name="save-phone-policy" disabled={busy}>Save</button>
      </form>
      {phones.length > 0 && (
        <ul class="phones">
          {phones.map((device) => (
            <li key={device.id}>
              {device.name || device.id}
              <button type="button" name="grant-phone" disabled={busy} onClick={() => onGrant(device)}>Open this room on the phone</button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The connection blocks the window's filter selects, in its order: file sync, Money S3, POHODA. */
function ConnectionBlocks({
  blocks,
  state,
  transport,
  account,
  now,
  roomFiles,
  run,
}: {
  blocks: readonly ConnectionBlock[];
  state: PanelState | undefined;
  transport: ReturnType<typeof roomTransport> | null;
  /** The signed-in account (`accountKey`), for the file sync. */
  account: string | null;
  now: () => Date;
  roomFiles: readonly RoomFileRef[];
  run: PanelRun;
}) {
  const config = state?.config;
  return (
    <>
      {blocks.map((block) => {
        if (block === "files") {
          return (
            <section key="files" class="files-block" data-block="files">
              {transport ? (
                <SyncScreen transport={transport} accountKey={account} now={now} />
              ) : (
                <p class="notice">
                  {state?.report ? "Bind this room to a company and year to sync its folders." : "Sign in to Tavrimeno to sync this room’s folders."}
                </p>
              )}
            </section>
          );
        }
        if (block === "money_s3") {
          return state ? <MoneyS3Panel key="money_s3" accountingYear={config?.accounting_year ?? 0} roomFiles={roomFiles} run={run} /> : null;
        }
        return (
          <PohodaPanels
            key="pohoda"
            run={run}
            roomReady={!!state}
            companyId={config?.company_id ?? ""}
            accountingYear={config?.accounting_year ?? 0}
          />
        );
      })}
    </>
  );
}

/** The room's events, newest first, each shared with the phone or offered for it. */
function RoomEvents({ events, busy, onShare }: { events: readonly RoomEvent[]; busy: boolean; onShare: (eventId: string) => void }) {
  return (
    <div class="room-events">
      <h3>Room events</h3>
      {events.length === 0 && <p>No events yet.</p>}
      <ul>
        {events.map((event) => (
          <li key={event.id} data-event={event.id} data-level={event.level}>
            <time class="event-time" dateTime={event.created_at}>{formatMoment(event.created_at)}</time> · {event.body}
            {event.shared_with_phone ? (
              <span class="notice"> · on the phone</span>
            ) : (
              <button type="button" name="share-event" disabled={busy} onClick={() => onShare(event.id)}>Share with the phone</button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
