// Install, manage or remove one built-in connector, from its status report.

import { useEffect, useState } from "preact/hooks";
import { usePoll } from "../base/hooks";
import type { TextKey, Translate } from "../base/i18n";
import { entryByConnector, otherSyncConnector, readPageState, type ConnectorId, type ConnectorStatus, type PageState } from "./model";
import { DIALOG_POLL_MS, readDialogState, runDialogAction, type DialogAction } from "./dialog";
import type { DialogMode } from "./room";
import { roomError } from "./room";
import { requestWorkspace } from "../base/request";
import { useDialog } from "../ui/keys";

const FALLBACK_NAMES: Readonly<Record<ConnectorId, TextKey>> = {
  pohoda: "dialog.name.pohoda",
  "tavrimeno-folder-sync": "dialog.name.folder_sync",
  "daze-ra-dudu": "dialog.name.daze_ra",
};

/** What the dialog shows for a permission: its sentence, or the name itself for one it does not know. */
export function permissionText(permission: string, t: Translate): string {
  const key = `permission.${permission}`;
  const text = t(key as TextKey);
  return text === key ? t("permission.other", { name: permission }) : text;
}

function versionLine(status: ConnectorStatus, t: Translate): string {
  if (!status.version) return t("dialog.no_version");
  return status.running ? t("dialog.version_running", { version: status.version }) : t("dialog.version_stopped", { version: status.version });
}

export function ConnectorDialog({
  connector,
  mode,
  otherName,
  t,
  onClose,
}: {
  connector: ConnectorId;
  mode: DialogMode;
  otherName: string;
  t: Translate;
  onClose: () => void;
}) {
  const dialog = useDialog<HTMLDivElement>(onClose);
  const [override, setOverride] = useState<ConnectorStatus | undefined>(undefined);
  const [error, setError] = useState<{ code: string; message: string } | null>(null);
  const [working, setWorking] = useState<DialogAction["kind"] | null>(null);
  const [done, setDone] = useState("");
  const [withoutSetup, setWithoutSetup] = useState(false);
  const [deleteData, setDeleteData] = useState(false);
  const polled = usePoll(() => readDialogState(connector), DIALOG_POLL_MS, { key: connector });
  const other = otherSyncConnector(connector);
  const installing = mode === "install";
  const otherState = usePoll(
    () => (other && installing ? requestWorkspace(`${other.packageId}/state`).then((a) => readPageState(a, other.section)) : Promise.resolve(undefined)),
    DIALOG_POLL_MS,
    { key: `${connector}:${installing ? "install" : "other"}` },
  );
  // An action's answer shows until the next poll brings a newer state.
  useEffect(() => setOverride(undefined), [polled.value]);
  const status = override ?? polled.value;
  const readError = polled.error ? roomError(polled.error, t) : null;
  const name = status?.name ?? t(FALLBACK_NAMES[connector]);
  // A connector whose permissions changed is treated as not installed: it is installed again after a review.
  const installed = status !== undefined && status.installed && !status.review;

  const run = async (action: DialogAction) => {
    setWorking(action.kind);
    setDone("");
    const outcome = await runDialogAction(connector, action, t);
    setWorking(null);
    if (outcome.status) setOverride(outcome.status);
    setError(outcome.error ?? null);
    if (outcome.error) return;
    if (action.kind === "remove") onClose();
    else setDone(t(`dialog.done.${action.kind}`));
  };

  return (
    <div ref={dialog} class="connector-dialog" role="dialog" aria-modal="true" aria-label={t(`dialog.title.${mode}`, { name })} data-connector={connector} data-mode={mode}>
      <h2>{t(`dialog.title.${mode}`, { name })}</h2>
      {readError && !status && (
        <p class="error" data-code={readError.code}>
          {readError.message}
        </p>
      )}
      {status === undefined && !readError && <p>{t("connector.loading")}</p>}
      {status && (
        <div>
          <StatusLines status={status} installed={installed} t={t} />

          {mode === "install" && installed && <p>{t("dialog.install.already")}</p>}
          {mode === "install" && !installed && (
            <InstallReview
              connector={connector}
              status={status}
              otherName={otherName}
              other={otherState.value}
              withoutSetup={withoutSetup}
              setWithoutSetup={setWithoutSetup}
              working={working !== null}
              onInstall={() => void run({ kind: "install", permissions: status.permissions, withoutSavedSetup: withoutSetup })}
              t={t}
            />
          )}
          {mode === "remove" && !status.installed && <p>{t("dialog.not_installed")}</p>}
          {mode === "remove" && status.installed && (
            <RemoveConfirm deleteData={deleteData} setDeleteData={setDeleteData} working={working !== null} onRemove={() => void run({ kind: "remove", deleteData })} t={t} />
          )}
          {mode === "manage" && !status.installed && <p>{t("dialog.not_installed")}</p>}
          {mode === "manage" && status.installed && <ManageControls status={status} working={working !== null} run={(action) => void run(action)} t={t} />}
        </div>
      )}
      {working && (
        <p class="working" role="status">
          {t(`dialog.working.${working}`)}
        </p>
      )}
      {done && !error && (
        <p class="done" role="status">
          {done}
        </p>
      )}
      {error && (
        <p class="error" role="alert" data-code={error.code}>
          {error.message}
        </p>
      )}
      <button type="button" name="close" onClick={onClose}>
        {t("connector.close")}
      </button>
    </div>
  );
}

/** The connector's publisher, state, version and what its report warns of. */
function StatusLines({ status, installed, t }: { status: ConnectorStatus; installed: boolean; t: Translate }) {
  return (
    <>
      <p class="publisher">{status.publisher ? t("dialog.publisher", { publisher: status.publisher }) : t("dialog.publisher_unknown")}</p>
      <p class="status">{installed ? (status.running ? t("connector.running") : t("connector.installed")) : t("connector.not_installed")}</p>
      <p class="version">{versionLine(status, t)}</p>
      {status.staged && <p class="staged">{t("dialog.staged", { version: status.staged })}</p>}
      {status.notice && (
        <p class="notice" data-code={status.notice.code}>
          {status.notice.message}
        </p>
      )}
      {status.lastError && !status.running && <p class="last-error">{t("dialog.last_error", { message: status.lastError })}</p>}
      {status.unstable && <p class="unstable">{t("dialog.unstable")}</p>}
    </>
  );
}

/**
 * The review before an install: the permissions asked for, the saved-setup
 * choice of a sync connector, and the state of the other sync connector.
 */
function InstallReview({
  connector,
  status,
  otherName,
  other,
  withoutSetup,
  setWithoutSetup,
  working,
  onInstall,
  t,
}: {
  connector: ConnectorId;
  status: ConnectorStatus;
  otherName: string;
  /** The other sync connector's state, when there is one. */
  other: PageState | undefined;
  withoutSetup: boolean;
  setWithoutSetup: (without: boolean) => void;
  working: boolean;
  onInstall: () => void;
  t: Translate;
}) {
  return (
    <div class="install">
      {status.review && <p class="review">{t("dialog.review_needed")}</p>}
      {!status.available && <p>{t("dialog.unavailable")}</p>}
      {status.available && !status.supported && <p>{t("dialog.not_supported")}</p>}
      {status.available && status.supported && status.publisher && <p>{t("dialog.install.intro", { publisher: status.publisher })}</p>}
      <p>{status.permissions.length > 0 ? t("dialog.permissions") : t("dialog.no_permissions")}</p>
      <ul class="permissions">
        {status.permissions.map((permission) => (
          <li key={permission} data-permission={permission}>
            {permissionText(permission, t)}
          </li>
        ))}
      </ul>
      {status.ostrelFound && <p class="ostrel">{t("dialog.ostrel")}</p>}
      {entryByConnector(connector)?.sync && (
        <label>
          <input type="checkbox" name="without_saved_setup" checked={withoutSetup} onChange={(e) => setWithoutSetup(e.currentTarget.checked)} />
          {t("dialog.without_saved_setup")}
          <span class="hint">{t("dialog.without_saved_setup.hint")}</span>
        </label>
      )}
      {other?.busy && <p class="notice">{t("dialog.other_busy", { name: otherName })}</p>}
      {other && !other.installed && <p class="hint">{t("dialog.other_state", { name: otherName })}</p>}
      <button
        type="button"
        name="install"
        disabled={working || !status.available || !status.supported}
        onClick={onInstall}
      >
        {t("dialog.confirm_install")}
      </button>
    </div>
  );
}

function RemoveConfirm({
  deleteData,
  setDeleteData,
  working,
  onRemove,
  t,
}: {
  deleteData: boolean;
  setDeleteData: (deleteData: boolean) => void;
  working: boolean;
  onRemove: () => void;
  t: Translate;
}) {
  return (
    <div class="remove">
      <p>{t("dialog.remove.intro")}</p>
      <label>
        <input type="checkbox" name="delete_data" checked={deleteData} onChange={(e) => setDeleteData(e.currentTarget.checked)} />
        {t("dialog.delete_data")}
      </label>
      {deleteData && <p class="hint">{t("dialog.delete_data.hint")}</p>}
      <button type="button" name="remove" disabled={working} onClick={onRemove}>
        {t("dialog.confirm_remove")}
      </button>
    </div>
  );
}

/** The installed connector's update preference, update check and retry. */
function ManageControls({ status, working, run, t }: { status: ConnectorStatus; working: boolean; run: (action: DialogAction) => void; t: Translate }) {
  return (
    <div class="manage">
      <label>
        <input
          type="checkbox"
          name="auto_update"
          checked={status.autoUpdate}
          disabled={working}
          onChange={(e) => run({ kind: "preferences", autoUpdate: e.currentTarget.checked })}
        />
        {t("dialog.auto_update")}
        <span class="hint">{t("dialog.auto_update.hint")}</span>
      </label>
      <p class="hint">{t("dialog.check.hint")}</p>
      <button type="button" name="check" disabled={working} onClick={() => run({ kind: "check" })}>
        {t("dialog.check")}
      </button>
      <p class="hint">{t("dialog.retry.hint")}</p>
      <button type="button" name="retry" disabled={working} onClick={() => run({ kind: "retry" })}>
        {t("dialog.retry")}
      </button>
    </div>
  );
}
