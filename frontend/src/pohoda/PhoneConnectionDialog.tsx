// The phone connection dialog of the POHODA room: the relay login, a pairing
// QR code for a new phone, the phones waiting for approval (approved only
// after the user confirmed that the codes match), the paired phones and
// which updates reach them. The QR code is shown only as an image.

import { useMemo, useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { usePoll } from "../base/hooks";
import { requestWorkspace } from "../base/request";
import { useDialog } from "../ui/keys";
import { usePanelAction } from "./panel_action";
import {
  PHONE_INTERVAL_MS,
  PHONE_POLICY_OPTIONS,
  PhoneApprovals,
  qrImageSource,
  readInvitation,
  readMobileState,
  type Invitation,
  type MobileState,
  type PhonePolicy,
} from "./pohoda_panels_model";

function PolicyChoice({ value, name, disabled, onChange }: { value: PhonePolicy; name: string; disabled: boolean; onChange: (policy: PhonePolicy) => void }) {
  return (
    <select name={name} value={value} disabled={disabled} onChange={(e) => onChange(e.currentTarget.value as PhonePolicy)}>
      {PHONE_POLICY_OPTIONS.map((option) => (
        <option key={option.value} value={option.value}>{option.label}</option>
      ))}
    </select>
  );
}

export function PhoneConnectionDialog({ onClose }: { onClose: () => void }) {
  const action = usePanelAction();
  const dialog = useDialog<HTMLElement>(onClose);
  const send = (path: string, data?: unknown) => requestWorkspace(path, data);
  const approvals = useMemo(() => new PhoneApprovals(send), []);
  const polled = usePoll(async () => readMobileState(await requestWorkspace("pohoda/mobile/state")), PHONE_INTERVAL_MS);
  const state = polled.value;
  const [relayUrl, setRelayUrl] = useState<string | null>(null);
  // The setup key lives only in this form and is cleared as soon as the save settles.
  const [setupKey, setSetupKey] = useState("");
  const [invitation, setInvitation] = useState<Invitation | null>(null);
  const [confirmed, setConfirmed] = useState<ReadonlySet<string>>(new Set());
  const [chosenPolicy, setChosenPolicy] = useState<PhonePolicy | null>(null);

  const policy: PhonePolicy = chosenPolicy ?? (PHONE_POLICY_OPTIONS.some((option) => option.value === state?.policy) ? (state!.policy as PhonePolicy) : "all");
  const shownUrl = relayUrl ?? state?.relayUrl ?? "";

  const after = async (work: () => Promise<unknown>, notice: string) => {
    const done = await action.act(async () => {
      await work();
      return true;
    });
    if (done && action.isOpen()) {
      action.setNotice(notice);
      void polled.refresh();
    }
  };

  const configure = async () => {
    try {
      await after(() => send("pohoda/mobile/configure", { url: shownUrl, owner_token: setupKey }), "The phone connection was saved.");
    } finally {
      if (action.isOpen()) setSetupKey("");
    }
  };
  const invite = () =>
    action.act(async () => {
      const answer = readInvitation(await send("pohoda/mobile/invite"));
      if (action.isOpen()) setInvitation(answer);
    });
  const confirm = (requestId: string, checked: boolean) => {
    if (checked) approvals.confirmCodes(requestId);
    setConfirmed((set) => {
      const next = new Set(set);
      if (checked) next.add(requestId);
      else next.delete(requestId);
      return next;
    });
  };

  return (
    <section class="phone-connection-dialog" role="dialog" aria-label="Phone connection" ref={dialog}>
      <h4>Phone connection</h4>
      <button type="button" name="close-phone-dialog" onClick={onClose}>Close</button>
      {polled.error !== undefined && <p class="error" data-source="phone-state">{plainErrorMessage(polled.error, "en")}</p>}
      {action.error && <p class="error" role="alert" data-source="action">{action.error}</p>}
      {action.notice && <p class="notice" role="status">{action.notice}</p>}
      {state && (
        <>
          {state.credentialWarning && <p class="error" data-source="credential">{state.credentialWarning}</p>}
          <p class="relay-status">
            {state.relayConfigured ? (state.connected ? "Connected to the relay." : state.running ? "Connecting to the relay…" : "The relay is not running yet.") : "The relay is not set up yet."}
            {state.relayMessage && ` ${state.relayMessage}`}
          </p>
          <form class="relay-form" onSubmit={(event) => (event.preventDefault(), void configure())}>
            <label>
              Relay address <input name="relay-url" value={shownUrl} disabled={action.busy} onInput={(e) => setRelayUrl(e.currentTarget.value)} />
            </label>
            <label>
              Connection setup key <input name="relay-setup-key" type="password" autocomplete="off" value={setupKey} disabled={action.busy} onInput={(e) => setSetupKey(e.currentTarget.value)} />
            </label>
            <button type="submit" name="relay-save" disabled={action.busy}>Save the connection</button>
          </form>

          <div class="phone-invite">
            <button type="button" name="phone-invite" disabled={action.busy} onClick={() => void invite()}>Show a pairing code</button>
            {invitation && <InvitationFigure invitation={invitation} />}
          </div>

          <label class="phone-policy">
            Updates for phones <PolicyChoice name="phone-dialog-policy" value={policy} disabled={action.busy} onChange={setChosenPolicy} />
          </label>

          {state.pending.length > 0 && (
            <PendingPhones
              pending={state.pending}
              confirmed={confirmed}
              busy={action.busy}
              onConfirm={confirm}
              onApprove={(request) => void after(() => approvals.approve(request.id, policy), `${request.name || "The phone"} now follows this room.`)}
              onReject={(request) => void after(() => approvals.reject(request.id), "The request was rejected.")}
            />
          )}

          {state.devices.length > 0 ? (
            <PairedPhones
              devices={state.devices}
              busy={action.busy}
              onRemove={(device) => void after(() => send("pohoda/mobile/remove", { device_id: device.id }), "The phone no longer follows this room.")}
              onAllow={(device) => void after(() => send("pohoda/mobile/allow", { device_id: device.id, policy }), "The phone follows this room again.")}
            />
          ) : (
            <p class="empty">No phone is paired yet.</p>
          )}
        </>
      )}
    </section>
  );
}

function InvitationFigure({ invitation }: { invitation: Invitation }) {
  return (
    <figure class="phone-qr">
      {invitation.qrSvg && <img class="qr" alt="Pairing QR code" width={200} height={200} src={qrImageSource(invitation.qrSvg)} />}
      <figcaption>
        {invitation.url && (
          <>
            Or open <code class="pairing-link">{invitation.url}</code> on the phone.{" "}
          </>
        )}
        <span class="pairing-expiry">Valid until {invitation.expiresAt}.</span>
      </figcaption>
    </figure>
  );
}

type PendingPhone = MobileState["pending"][number];
type PairedPhone = MobileState["devices"][number];

/** The phones asking to follow the room; each is approved only once its code is `confirmed` to match. */
function PendingPhones({
  pending,
  confirmed,
  busy,
  onConfirm,
  onApprove,
  onReject,
}: {
  pending: readonly PendingPhone[];
  confirmed: ReadonlySet<string>;
  busy: boolean;
  onConfirm: (requestId: string, checked: boolean) => void;
  onApprove: (request: PendingPhone) => void;
  onReject: (request: PendingPhone) => void;
}) {
  return (
    <ul class="pending-phones">
      {pending.map((request) => (
        <li key={request.id} data-request={request.id}>
          <strong>{request.name || "A phone"}</strong> asks to follow this room. Code: <code class="verification">{request.verification}</code>
          <label>
            <input
              type="checkbox"
              name="codes-match"
              checked={confirmed.has(request.id)}
              disabled={busy}
              onChange={(e) => onConfirm(request.id, e.currentTarget.checked)}
            />{" "}
            The phone shows the same code
          </label>
          <button
            type="button"
            name="phone-approve"
            disabled={busy || !confirmed.has(request.id)}
            onClick={() => onApprove(request)}
          >
            Approve
          </button>
          <button type="button" name="phone-reject" disabled={busy} onClick={() => onReject(request)}>
            Reject
          </button>
        </li>
      ))}
    </ul>
  );
}

/** The paired phones, each let into the room or taken out of it. */
function PairedPhones({
  devices,
  busy,
  onRemove,
  onAllow,
}: {
  devices: readonly PairedPhone[];
  busy: boolean;
  onRemove: (device: PairedPhone) => void;
  onAllow: (device: PairedPhone) => void;
}) {
  return (
    <ul class="paired-phones">
      {devices.map((device) => (
        <li key={device.id} data-device={device.id} data-in-room={device.inRoom ? "1" : "0"}>
          {device.name || device.id} · {device.inRoom ? "follows this room" : "not in this room"}
          {device.lastSeen && ` · last seen ${device.lastSeen}`}{" "}
          {device.inRoom ? (
            <button type="button" name="phone-remove" disabled={busy} onClick={() => onRemove(device)}>
              Take out of the room
            </button>
          ) : (
            <button
              type="button"
              name="phone-allow"
              disabled={busy}
              onClick={() => onAllow(device)}
            >
              Let into the room
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
