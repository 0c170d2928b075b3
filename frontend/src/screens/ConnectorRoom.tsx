// The room of the POHODA store package: its connector pages, the room's
// settings (language, appearance, name) and the program's version.

import { useEffect, useState } from "preact/hooks";
import { connectorRoomError } from "../errors";
import { useSettings, usePoll } from "../hooks";
import type { TextKey, Translate } from "../i18n";
import { requestWorkspace } from "../request";
import { ROOM_NAME_MAX, type Mode, type Settings } from "../settings";
import { inNativeWindow, shellVersion } from "../shell";

export const CONNECTOR_STATE_INTERVAL_MS = 1500;

const PACKAGES: ReadonlyArray<{ id: string; title: TextKey }> = [
  { id: "pohoda-varnex", title: "connector.pohoda" },
  { id: "tavrimeno-folder-sync", title: "connector.folder_sync" },
  { id: "daze-ra-dudu", title: "connector.daze_ra" },
];

interface ConnectorSummary {
  connector?: { installed?: boolean };
  busy?: boolean;
  [member: string]: unknown;
}

function ConnectorPage({ id, title, t }: { id: string; title: TextKey; t: Translate }) {
  const state = usePoll(() => requestWorkspace<ConnectorSummary>(`${id}/state`), CONNECTOR_STATE_INTERVAL_MS, { key: id });
  const shown = state.error ? connectorRoomError(state.error, t("error.generic")) : null;
  const installed = state.value?.connector?.installed;
  return (
    <section class="connector-page" data-package={id}>
      <h2>{t(title)}</h2>
      {shown && (
        <p class="error" data-code={shown.code}>
          {shown.message}
        </p>
      )}
      {!shown && (
        <p>
          {state.value === undefined
            ? t("connector.loading")
            : installed
              ? t("connector.installed")
              : t("connector.not_installed")}
        </p>
      )}
    </section>
  );
}

function SettingsForm({ settings, t, update }: { settings: Settings; t: Translate; update: (changes: Partial<Settings>) => Promise<void> }) {
  const [name, setName] = useState(settings.room_name);
  const [error, setError] = useState("");
  useEffect(() => setName(settings.room_name), [settings.room_name]);
  const send = (changes: Partial<Settings>) =>
    update(changes).then(
      () => setError(""),
      (reason) => setError(connectorRoomError(reason, t("error.generic")).message),
    );
  return (
    <form
      class="room-settings"
      onSubmit={(event) => {
        event.preventDefault();
        void send({ room_name: name.trim() });
      }}
    >
      <label>
        {t("settings.language")}
        <select name="language" value={settings.language} onChange={(e) => void send({ language: e.currentTarget.value as Settings["language"] })}>
          <option value="en">English</option>
          <option value="sk">Slovenčina</option>
        </select>
      </label>
      <label>
        {t("settings.mode")}
        <select name="mode" value={settings.mode} onChange={(e) => void send({ mode: e.currentTarget.value as Mode })}>
          <option value="night">{t("settings.mode.night")}</option>
          <option value="day">{t("settings.mode.day")}</option>
          <option value="auto">{t("settings.mode.auto")}</option>
        </select>
      </label>
      <label>
        {t("settings.room_name")}
        <input name="room_name" maxLength={ROOM_NAME_MAX} value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <button type="submit">{t("settings.save")}</button>
      {error && <p class="error">{error}</p>}
    </form>
  );
}

export function ConnectorRoom() {
  const { settings, ready, t, update } = useSettings();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    shellVersion().then(setVersion, () => setVersion(null));
  }, []);

  return (
    <main class="connector-room" data-ready={ready ? "1" : "0"} lang={settings.language}>
      <header>
        <h1>{settings.room_name || t("room.title")}</h1>
        {version && <span class="version">{t("room.version", { version })}</span>}
        {!inNativeWindow() && <p class="notice">{t("room.review_mode")}</p>}
      </header>
      <SettingsForm settings={settings} t={t} update={update} />
      {PACKAGES.map((entry) => (
        <ConnectorPage key={entry.id} id={entry.id} title={entry.title} t={t} />
      ))}
    </main>
  );
}
