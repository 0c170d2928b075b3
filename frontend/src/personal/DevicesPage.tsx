// Phones: the device interface on the local network, pairing invites and
// requests, paired devices, and the encrypted relay.

import { useCallback, useEffect, useState } from "preact/hooks";
import { usePoll } from "../base/hooks";
import { plainErrorMessage } from "../base/errors";
import { requestWorkspace } from "../base/request";
import { DEFAULT_DEVICE_PORT, DEFAULT_RELAY_URL, RELAY_URL_HINT, devicePort, DEVICES_INTERVAL_MS, listOf, svgImageSource, type Space } from "./model";
import { TEXTS } from "./texts";
import { Feedback, useAction, when, type PageProps } from "./ui";

interface DeviceStatus {
  running?: boolean;
  origin?: string | null;
  fingerprint?: string | null;
  /** A sentence about the server's certificate the user should know (a new authority to trust), else null. */
  certificate_notice?: string | null;
  addresses?: Array<{ address?: string; name?: string }>;
  pending?: Array<{ id: string; name?: string; verification?: string; kind?: string }>;
  devices?: Array<{ id: string; name?: string; revoked?: boolean; last_seen?: string | null; kind?: string }>;
}

interface RelayStatus {
  running?: boolean;
  connected?: boolean;
  message?: string;
  channels?: unknown[];
}

interface Invite {
  qr_svg?: string;
  expires_at?: unknown;
  fingerprint?: string;
}

function PairingCode({ invite }: { invite: Invite }) {
  if (typeof invite.qr_svg !== "string") return null;
  return (
    <figure class="pw-qr">
      <img src={svgImageSource(invite.qr_svg)} alt={TEXTS.qr} width={220} height={220} />
      <figcaption>
        {invite.expires_at !== undefined && (
          <span>
            {TEXTS.inviteExpires} {typeof invite.expires_at === "number" ? when(new Date(invite.expires_at * 1000).toISOString()) : when(invite.expires_at)}
          </span>
        )}
        {invite.fingerprint ? (
          <span>
            {" "}
            · {TEXTS.fingerprint} {invite.fingerprint}
          </span>
        ) : null}
      </figcaption>
    </figure>
  );
}

export function DevicesPage({ state }: PageProps) {
  const status = usePoll(() => requestWorkspace<DeviceStatus>("devices"), DEVICES_INTERVAL_MS);
  const server = useAction();
  const [address, setAddress] = useState("");
  const [port, setPort] = useState(String(DEFAULT_DEVICE_PORT));
  const [invite, setInvite] = useState<Invite | null>(null);
  const [approvals, setApprovals] = useState<Record<string, string[]>>({});

  const spaces = listOf<Space>(state?.spaces);
  const current = status.value;
  const addresses = listOf<{ address?: string; name?: string }>(current?.addresses).filter((entry) => typeof entry.address === "string");
  const chosenAddress = address !== "" ? address : (addresses[0]?.address ?? "");

  const act = (work: () => Promise<string | void>) =>
    server.run(async () => {
      try {
        return await work();
      } finally {
        await status.refresh();
      }
    });

  const start = (event: Event) => {
    event.preventDefault();
    const chosenPort = devicePort(port);
    if (chosenPort === null) {
      server.fail(TEXTS.portInvalid);
      return;
    }
    void act(async () => {
      await requestWorkspace("devices/start", { address: chosenAddress, port: chosenPort });
    });
  };

  return (
    <section class="pw-devices" aria-label={TEXTS.pages.devices}>
      <h2>{TEXTS.deviceServer}</h2>
      {status.error !== undefined && <p class="error">{plainErrorMessage(status.error)}</p>}
      <p class="pw-device-status" data-running={current?.running ? "1" : "0"}>
        {current === undefined ? TEXTS.loading : current.running ? `${TEXTS.running} · ${current.origin ?? ""}` : TEXTS.stopped}
      </p>
      {typeof current?.certificate_notice === "string" && current.certificate_notice.trim() !== "" && (
        <p class="notice pw-certificate-notice" role="status">
          {current.certificate_notice}
        </p>
      )}
      {current?.running ? (
        <div class="pw-row">
          <button type="button" name="stop" disabled={server.busy} onClick={() => act(async () => void (await requestWorkspace("devices/stop", {})))}>
            {TEXTS.stop}
          </button>
        </div>
      ) : (
        <form class="pw-row" onSubmit={start}>
          {addresses.length > 0 ? (
            <label>{TEXTS.address} <select name="address" value={chosenAddress} onChange={(event) => setAddress((event.currentTarget as HTMLSelectElement).value)}>
              {addresses.map((entry) => (
                <option key={entry.address} value={entry.address}>
                  {entry.address} {entry.name ? `(${entry.name})` : ""}
                </option>
              ))}
            </select></label>
          ) : (
            <label>{TEXTS.address} <input name="address" placeholder="192.168.1.10" value={address} onInput={(event) => setAddress((event.currentTarget as HTMLInputElement).value)} /></label>
          )}
          <label>{TEXTS.port} <input name="device-port" inputMode="numeric" value={port} onInput={(event) => setPort((event.currentTarget as HTMLInputElement).value)} /></label>
          <button type="submit" name="start" disabled={server.busy}>
            {TEXTS.start}
          </button>
        </form>
      )}
      <div class="pw-row">
        <button
          type="button"
          name="invite"
          disabled={server.busy}
          onClick={() =>
            act(async () => {
              setInvite(null);
              setInvite(await requestWorkspace<Invite>("devices/invite", {}));
            })
          }
        >
          {TEXTS.invite}
        </button>
      </div>
      <Feedback action={server} />
      {invite && <PairingCode invite={invite} />}

      <PendingRequests
        pending={listOf<PendingRequest>(current?.pending)}
        spaces={spaces}
        approvals={approvals}
        setApprovals={setApprovals}
        busy={server.busy}
        onApprove={(request, chosen) => act(async () => void (await requestWorkspace("devices/approve", { request_id: request.id, spaces: chosen })))}
        onReject={(request) => act(async () => void (await requestWorkspace("devices/reject", { request_id: request.id })))}
      />

      <PairedDevices
        devices={listOf<PairedDevice>(current?.devices)}
        busy={server.busy}
        onRevoke={(device) => act(async () => void (await requestWorkspace("devices/revoke", { device_id: device.id })))}
      />

      <RelaySection />
    </section>
  );
}

type PendingRequest = NonNullable<DeviceStatus["pending"]>[number];
type PairedDevice = NonNullable<DeviceStatus["devices"]>[number];

/** The pairing requests waiting, each with the spaces to grant it. */
function PendingRequests({
  pending,
  spaces,
  approvals,
  setApprovals,
  busy,
  onApprove,
  onReject,
}: {
  pending: PendingRequest[];
  spaces: Space[];
  /** The spaces ticked so far, by request. */
  approvals: Record<string, string[]>;
  setApprovals: (approvals: Record<string, string[]>) => void;
  busy: boolean;
  onApprove: (request: PendingRequest, spaces: string[]) => void;
  onReject: (request: PendingRequest) => void;
}) {
  return (
    <>
      {pending.length > 0 && <h3>{TEXTS.pending}</h3>}
      <ul class="pw-pending">
        {pending.map((request) => {
          const chosen = approvals[request.id] ?? [];
          return (
            <li key={request.id} data-request={request.id}>
              <strong>{request.name}</strong> · {TEXTS.verification} <code>{request.verification}</code>
              <div class="pw-row">
                {spaces.map((space) => (
                  <label key={space.id} class="pw-check">
                    <input
                      type="checkbox"
                      name="approve-space"
                      value={space.id}
                      checked={chosen.includes(space.id)}
                      onChange={(event) =>
                        setApprovals({
                          ...approvals,
                          [request.id]: (event.currentTarget as HTMLInputElement).checked ? [...chosen, space.id] : chosen.filter((id) => id !== space.id),
                        })
                      }
                    />
                    {space.name}
                  </label>
                ))}
              </div>
              <button type="button" name="approve" disabled={busy} onClick={() => onApprove(request, chosen)}>
                {TEXTS.approve}
              </button>
              <button type="button" name="reject" disabled={busy} onClick={() => onReject(request)}>
                {TEXTS.reject}
              </button>
            </li>
          );
        })}
      </ul>
    </>
  );
}

function PairedDevices({ devices, busy, onRevoke }: { devices: PairedDevice[]; busy: boolean; onRevoke: (device: PairedDevice) => void }) {
  return (
    <>
      <h3>{TEXTS.devices}</h3>
      {devices.length === 0 ? (
        <p class="pw-empty">{TEXTS.noDevices}</p>
      ) : (
        <ul class="pw-device-list">
          {devices.map((device) => (
            <li key={device.id} data-device={device.id}>
              <strong>{device.name}</strong> · {TEXTS.lastSeen} {device.last_seen ? when(device.last_seen) : TEXTS.never}
              {device.revoked ? (
                <span class="pw-revoked"> · {TEXTS.revoked}</span>
              ) : (
                <button type="button" name="revoke" disabled={busy} onClick={() => onRevoke(device)}>
                  {TEXTS.revoke}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

/** The encrypted relay: its status, its address and owner key, and the pairing code it gives. */
function RelaySection() {
  const [relay, setRelay] = useState<RelayStatus | undefined>(undefined);
  const [relayError, setRelayError] = useState("");
  const relayAction = useAction();
  const [relayUrl, setRelayUrl] = useState(DEFAULT_RELAY_URL);
  const [ownerToken, setOwnerToken] = useState("");
  const [relayInvite, setRelayInvite] = useState<Invite | null>(null);

  const readRelay = useCallback(async () => {
    try {
      setRelay(await requestWorkspace<RelayStatus>("relay/status"));
      setRelayError("");
    } catch (reason) {
      setRelayError(plainErrorMessage(reason));
    }
  }, []);
  useEffect(() => {
    void readRelay();
  }, [readRelay]);

  const configureRelay = (event: Event) => {
    event.preventDefault();
    const token = ownerToken;
    // The relay key lives only in this form, and only until it is sent.
    setOwnerToken("");
    void relayAction.run(async () => {
      try {
        setRelayInvite(await requestWorkspace<Invite>("relay/configure", { url: relayUrl.trim(), owner_token: token }));
      } finally {
        await readRelay();
      }
    });
  };

  return (
    <>
      <h2>{TEXTS.relay}</h2>
      {relayError !== "" && <p class="error">{relayError}</p>}
      <p class="pw-relay-status" data-connected={relay?.connected ? "1" : "0"}>
        {relay === undefined
          ? relayError === "" ? TEXTS.loading : ""
          : `${relay.connected ? TEXTS.engineConnected : relay.running ? TEXTS.running : TEXTS.stopped}${relay.message ? ` · ${relay.message}` : ""} · ${TEXTS.channels} ${listOf(relay.channels).length}`}
      </p>
      <form class="pw-relay" onSubmit={configureRelay}>
        <label>{TEXTS.relayUrl} <input name="relay-url" type="url" placeholder={RELAY_URL_HINT} value={relayUrl} onInput={(event) => setRelayUrl((event.currentTarget as HTMLInputElement).value)} /></label>
        <label>{TEXTS.ownerToken} <input
          name="owner-token"
          type="password"
          autoComplete="off"
          placeholder={TEXTS.ownerToken}
          value={ownerToken}
          onInput={(event) => setOwnerToken((event.currentTarget as HTMLInputElement).value)}
        /></label>
        <button type="submit" name="configure-relay" disabled={relayAction.busy}>
          {TEXTS.configure}
        </button>
      </form>
      <Feedback action={relayAction} />
      {relayInvite && <PairingCode invite={relayInvite} />}
    </>
  );
}
