// Install, manage or remove one built-in connector.

import { useState } from "preact/hooks";
import { usePoll } from "../hooks";
import type { Translate } from "../i18n";
import { otherSyncConnector, readPageState, type ConnectorId, type ConnectorStatus } from "../connectors/model";
import { DIALOG_POLL_MS, readDialogState, runDialogAction, type DialogAction } from "../connectors/dialog";
import { roomError, type DialogMode } from "../connectors/room";
import { requestWorkspace } from "../request";

export function ConnectorDialog({
  connector,
  mode,
  name,
  otherName,
  t,
  onClose,
}: {
  connector: ConnectorId;
  mode: DialogMode;
  name: string;
  otherName: string;
  t: Translate;
  onClose: () => void;
}) {
  const [override, setOverride] = useState<ConnectorStatus | undefined>(undefined);
  const [error, setError] = useState<{ code: string; message: string } | null>(null);
  const [working, setWorking] = useState(false);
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
  const status = override ?? polled.value;
  const readError = polled.error ? roomError(polled.error, t) : null;

  const run = async (action: DialogAction) => {
    setWorking(true);
    const outcome = await runDialogAction(connector, action, t);
    setWorking(false);
    if (outcome.status) setOverride(outcome.status);
    setError(outcome.error ?? null);
    if (!outcome.error && action.kind === "remove") onClose();
  };

  return (
    <div class="connector-dialog" role="dialog" aria-modal="true" data-connector={connector} data-mode={mode}>
      <h2>{t(`dialog.title.${mode}`, { name })}</h2>
      {readError && !status && <p class="error" data-code={readError.code}>{readError.message}</p>}
      {status === undefined && !readError && <p>{t("connector.loading")}</p>}
      {status && (
        <div>
          {status.publisher && <p class="publisher">{t("dialog.publisher", { publisher: status.publisher })}</p>}
          {status.version && <p>{t("dialog.version", { version: status.version })}</p>}
          <p class="status">
            {status.updating ? t("connector.updating") : status.installed ? (status.running ? t("connector.running") : t("connector.installed")) : t("connector.not_installed")}
          </p>
          {status.lastError && <p class="error">{status.lastError}</p>}
          {mode === "install" && !status.installed && (
            <div class="install">
              {!status.available && <p>{t("dialog.unavailable")}</p>}
              <p>{status.permissions.length > 0 ? t("dialog.permissions") : t("dialog.no_permissions")}</p>
              <ul class="permissions">
                {status.permissions.map((permission) => (
                  <li key={permission} data-permission={permission}>
                    {permission}
                  </li>
                ))}
              </ul>
              {status.savedSetup && (
                <label>
                  <input type="checkbox" name="without_saved_setup" checked={withoutSetup} onChange={(e) => setWithoutSetup(e.currentTarget.checked)} />
                  {t("dialog.without_saved_setup")}
                </label>
              )}
              {otherState.value?.busy && <p class="notice">{t("dialog.other_busy", { name: otherName })}</p>}
              <button
                type="button"
                name="install"
                disabled={working || !status.available}
                onClick={() => void run({ kind: "install", permissions: status.permissions, withoutSavedSetup: withoutSetup })}
              >
                {t("dialog.confirm_install")}
              </button>
            </div>
          )}
          {mode === "remove" && status.installed && (
            <div class="remove">
              <label>
                <input type="checkbox" name="delete_data" checked={deleteData} onChange={(e) => setDeleteData(e.currentTarget.checked)} />
                {t("dialog.delete_data")}
              </label>
              <button type="button" name="remove" disabled={working} onClick={() => void run({ kind: "remove", deleteData })}>
                {t("dialog.confirm_remove")}
              </button>
            </div>
          )}
          {mode === "manage" && status.installed && (
            <div class="manage">
              <label>
                <input type="checkbox" name="auto_update" checked={status.autoUpdate} disabled={working} onChange={(e) => void run({ kind: "preferences", autoUpdate: e.currentTarget.checked })} />
                {t("dialog.auto_update")}
              </label>
              <button type="button" name="check" disabled={working} onClick={() => void run({ kind: "check" })}>
                {t("dialog.check")}
              </button>
              <button type="button" name="retry" disabled={working} onClick={() => void run({ kind: "retry" })}>
                {t("dialog.retry")}
              </button>
            </div>
          )}
        </div>
      )}
      {error && <p class="error" data-code={error.code}>{error.message}</p>}
      <button type="button" name="close" onClick={onClose}>
        {t("connector.close")}
      </button>
    </div>
  );
}
