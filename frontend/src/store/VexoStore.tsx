// The Vexo store and "Your space" home: the catalogue and the installed Vexos
// with their update state, the review before an install or a removal, the
// saved rooms, the create-room dialog and a Vexo's own interface.

import { useEffect, useMemo, useState } from "preact/hooks";
import type { ConnectorId } from "../connectors/model";
import { otherSyncConnector } from "../connectors/model";
import { plainErrorMessage } from "../base/errors";
import { usePoll } from "../base/hooks";
import { translator, type TextKey } from "../base/i18n";
import { ModuleFrame } from "../modules/ModuleFrame";
import { pageQuery } from "../base/query";
import { requestWorkspace } from "../base/request";
import { invoke } from "../base/shell";
import { useDialog } from "../ui/keys";
import { ConnectorDialog } from "../connectors/ConnectorDialog";
import {
  STORE_INTERVAL_MS,
  CreateRoomDialog,
  availableUpdate,
  layerIds,
  openReview,
  readRooms,
  readStoreView,
  reviewPayload,
  type Review,
  type StoreApp,
  type StoreDefinition,
  type StoreView,
} from "./vexo_store_model";
import "./vexo_store.css";

export { STORE_INTERVAL_MS } from "./vexo_store_model";

export const EMPTY_CATALOGUE = "The store lists no Vexos yet. Refresh the catalogue to look again.";

/** What each capability lets a Vexo do, as the review shows it. */
export const CAPABILITY_TEXTS: Readonly<Record<string, string>> = {
  "room.chat": "Read and send messages inside its own rooms.",
  "room.storage": "Save settings locally inside its own rooms.",
  "tavrimeno.connections": "Connect Tavrimeno and Pohoda, use folders you select and pair devices you approve.",
  "pohoda.collect":
    "Use the Pohoda connector on this computer to collect issued invoices into your data folder and, when enabled, import received invoices into Pohoda.",
  "folder.sync":
    "Use the Tavrimeno Sync connector on this computer to upload the invoice files in your data folder to Tavrimeno and, when enabled, download received invoices into that folder.",
  "sapi.sync":
    "Use the DAZE-RA Dudu connector on this computer to send the Peppol invoices in your data folder to the provider you choose and, when enabled, save received invoices into that folder.",
};

const CONNECTOR_NAMES: Readonly<Record<ConnectorId, TextKey>> = {
  pohoda: "dialog.name.pohoda",
  "tavrimeno-folder-sync": "dialog.name.folder_sync",
  "daze-ra-dudu": "dialog.name.daze_ra",
};

const english = translator("en");

function displayName(definition: StoreDefinition): string {
  return typeof definition.name === "string" && definition.name !== "" ? definition.name : definition.id;
}

/**
 * The store state and the saved rooms: read on open, every 5 s and both at
 * once when the window regains focus (the newest answer of each wins).
 */
export function useStoreReads() {
  const store = usePoll(() => requestWorkspace("provider-store/state").then(readStoreView), STORE_INTERVAL_MS);
  const rooms = usePoll(() => requestWorkspace("vexos/rooms").then(readRooms), STORE_INTERVAL_MS);
  useEffect(() => {
    const again = () => {
      void store.refresh();
      void rooms.refresh();
    };
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [store.refresh, rooms.refresh]);
  return { store, rooms };
}

type Working = { provider: string; kind: "install" | "uninstall" | "check" | "preferences" } | { provider: ""; kind: "refresh" };

function ReviewPanel({
  review,
  working,
  onConfirm,
  onCancel,
}: {
  review: Review;
  working: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { definition, kind } = review;
  const name = displayName(definition);
  const capabilities = Array.isArray(definition.capabilities) ? definition.capabilities : [];
  const layers = Array.isArray(definition.layers) ? definition.layers : [];
  const dialog = useDialog<HTMLElement>(() => {
    if (!working) onCancel();
  });
  return (
    <section ref={dialog} class="vexo-review" role="dialog" aria-label={kind === "install" ? `Review ${name}` : `Remove ${name}`} data-kind={kind}>
      <h2>{kind === "install" ? `Review ${name} before installing` : `Remove ${name}?`}</h2>
      <p class="vexo-publisher">Published by {definition.publisher ?? "an unknown publisher"}</p>
      {definition.description && <p>{definition.description}</p>}
      <h3>It may</h3>
      <ul class="vexo-capabilities">
        {capabilities.map((capability) => (
          <li key={capability} data-capability={capability}>
            {CAPABILITY_TEXTS[capability] ?? capability}
          </li>
        ))}
      </ul>
      {layers.length > 0 && (
        <>
          <h3>Connections its rooms offer</h3>
          <ul class="vexo-layers">
            {layers.map((layer) => (
              <li key={layer.id} data-layer={layer.id}>
                <span class="vexo-mark" style={{ background: layer.color }} />
                {layer.name ?? layer.id}
                {layer.description && <small> — {layer.description}</small>}
              </li>
            ))}
          </ul>
        </>
      )}
      {kind === "uninstall" && <p>Its saved rooms are kept and come back when you install it again.</p>}
      <p>
        <button type="button" name="confirm" disabled={working} onClick={onConfirm}>
          {kind === "install" ? (working ? `Installing ${name}…` : "Install") : working ? `Removing ${name}…` : "Remove"}
        </button>
        <button type="button" name="cancel" disabled={working} onClick={onCancel}>
          Cancel
        </button>
      </p>
    </section>
  );
}

function CreateRoomPanel({
  dialog,
  initialLayers,
  onCreated,
  onClose,
}: {
  dialog: CreateRoomDialog;
  initialLayers: string[];
  onCreated: () => void;
  onClose: () => void;
}) {
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState<string[]>(initialLayers);
  const [error, setError] = useState("");
  const [working, setWorking] = useState(false);
  const dialogRef = useDialog<HTMLFormElement>(() => {
    if (!working) onClose();
  });
  const layers = Array.isArray(dialog.definition.layers) ? dialog.definition.layers : [];
  const toggle = (id: string, on: boolean) => setChosen((list) => (on ? [...list.filter((x) => x !== id), id] : list.filter((x) => x !== id)));

  const create = async (event: Event) => {
    event.preventDefault();
    let request;
    try {
      request = dialog.request(name, chosen);
    } catch (reason) {
      setError(plainErrorMessage(reason, "en"));
      return;
    }
    setWorking(true);
    setError("");
    try {
      await requestWorkspace("vexos/rooms/create", request);
      onCreated();
    } catch (reason) {
      setError(plainErrorMessage(reason, "en"));
    } finally {
      setWorking(false);
    }
  };

  return (
    <form ref={dialogRef} class="vexo-create" role="dialog" aria-label="New room" onSubmit={create}>
      <h2>New {displayName(dialog.definition)} room</h2>
      <label>
        Room name
        <input name="room-name" value={name} maxLength={400} onInput={(event) => setName((event.target as HTMLInputElement).value)} />
      </label>
      <fieldset>
        <legend>Connections</legend>
        {layers.map((layer) => (
          <label key={layer.id}>
            <input
              type="checkbox"
              name="layer"
              value={layer.id}
              checked={chosen.includes(layer.id)}
              onChange={(event) => toggle(layer.id, (event.target as HTMLInputElement).checked)}
            />
            <span class="vexo-mark" style={{ background: layer.color }} />
            {layer.name ?? layer.id}
          </label>
        ))}
      </fieldset>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <p>
        <button type="submit" name="create" disabled={working}>
          {working ? "Creating…" : error ? "Try again" : "Create room"}
        </button>
        <button type="button" name="close-create" disabled={working} onClick={onClose}>
          Cancel
        </button>
      </p>
    </form>
  );
}

function updateLine(app: StoreApp): string {
  if (!app.installed) return "Not installed";
  const update = availableUpdate(app);
  if (update) return update.version ? `Update ${update.version} available` : "Update available";
  const version = (app.active ?? app.staged)?.version;
  if (version) return `Installed · version ${version}`;
  return "Installed";
}

/** What the store says, once, when this copy of the program has no store policy. */
export const NO_STORE = "This copy of Tesmora has no store configured, so there is no catalogue to show. Vexos already installed stay available.";

/** What "Your space" says while no Vexo is installed. */
export const EMPTY_HOME = "No Vexo is installed yet. Install one from the Vexo store, then its rooms show here.";

/**
 * The catalogue ("Vexo store") or, with `home`, the user's own Vexos and
 * their rooms ("Your space"): only installed Vexos, no installing.
 */
function Store({ title, preselect, home = false }: { title: string; preselect: string | null; home?: boolean }) {
  const { store, rooms } = useStoreReads();
  const [answered, setAnswered] = useState<StoreView | undefined>(undefined);
  const [chosen, setChosen] = useState<string | null>(preselect);
  const [review, setReview] = useState<Review | null>(null);
  const [working, setWorking] = useState<Working | null>(null);
  const [actionError, setActionError] = useState("");
  const [notice, setNotice] = useState("");
  const [create, setCreate] = useState<{ dialog: CreateRoomDialog; layers: string[] } | null>(null);
  const [connector, setConnector] = useState<{ id: ConnectorId; mode: "install" | "manage" } | null>(null);

  // An action's answer shows until the next read brings a newer state.
  useEffect(() => setAnswered(undefined), [store.value]);
  const view = answered ?? store.value;
  const apps = (view?.apps ?? []).filter((app) => !home || app.installed);
  const savedRooms = rooms.value ?? [];
  const open = apps.find((app) => app.installed && app.definition.id === chosen);
  const readError = store.error ?? rooms.error;

  const act = async (next: Working, run: () => Promise<unknown>, done: (answer: unknown) => string) => {
    setWorking(next);
    setActionError("");
    setNotice("");
    try {
      const answer = await run();
      setNotice(done(answer));
      return answer;
    } catch (reason) {
      setActionError(plainErrorMessage(reason, "en"));
      return undefined;
    } finally {
      setWorking(null);
      void store.refresh();
    }
  };

  const applyView = (answer: unknown) => setAnswered(readStoreView(answer));

  const refreshCatalogue = () =>
    act({ provider: "", kind: "refresh" }, () => requestWorkspace("provider-store/refresh"), (answer) => {
      applyView(answer);
      return "The catalogue is up to date.";
    });

  const confirmReview = async (reviewed: Review) => {
    const name = displayName(reviewed.definition);
    const path = reviewed.kind === "install" ? "provider-store/install" : "provider-store/uninstall";
    const answer = await act({ provider: reviewed.definition.id, kind: reviewed.kind }, () => requestWorkspace(path, reviewPayload(reviewed)), (answer) => {
      applyView(answer);
      return reviewed.kind === "install" ? `${name} is installed.` : `${name} was removed. Its rooms are kept.`;
    });
    if (answer !== undefined) {
      setReview(null);
      if (reviewed.kind === "uninstall" && chosen === reviewed.definition.id) setChosen(null);
    }
  };

  const check = (app: StoreApp) =>
    act({ provider: app.definition.id, kind: "check" }, () => requestWorkspace("provider-store/check", { provider: app.definition.id }), (answer) => {
      const checked = readStoreView({ apps: [{ definition: app.definition, installed: true, update: answer }] }).apps[0];
      const update = checked ? availableUpdate(checked) : null;
      return update ? `An update of ${displayName(app.definition)} is available.` : `${displayName(app.definition)} is up to date.`;
    });

  const setAutoUpdate = (app: StoreApp, on: boolean) =>
    act(
      { provider: app.definition.id, kind: "preferences" },
      () => requestWorkspace("provider-store/preferences", { provider: app.definition.id, auto_update: on }),
      (answer) => {
        applyView(answer);
        return on ? `${displayName(app.definition)} updates automatically.` : `${displayName(app.definition)} updates only when you check.`;
      },
    );

  const openRoom = async (roomId: string) => {
    setActionError("");
    try {
      await invoke("workspace_open_window", { space: null, blockConnection: null, vexoRoom: roomId });
    } catch (reason) {
      setActionError(plainErrorMessage(reason, "en"));
    }
  };

  const startCreate = (definition: StoreDefinition, layers: string[]) =>
    setCreate({ dialog: new CreateRoomDialog(structuredClone(definition)), layers });

  const providerName = useMemo(() => {
    const names = new Map(apps.map((app) => [app.definition.id, displayName(app.definition)]));
    return (id: string) => names.get(id) ?? id;
  }, [apps]);

  const busy = working !== null;
  // Without a store policy a refresh can only fail the same way: one
  // sentence says so, in place of the refresh and its failures.
  const noStore = !home && view !== undefined && !view.configured;
  return (
    <main
      class="vexo-store"
      data-view={home ? "home" : "store"}
      data-ready={store.value !== undefined || store.error !== undefined ? "1" : "0"}
    >
      <header class="vexo-header">
        <h1>{title}</h1>
        {home ? (
          <a class="button" id="store-link" href="workspace.html?view=store">
            Vexo store
          </a>
        ) : (
          !noStore && (
            <button type="button" name="refresh" disabled={busy} onClick={() => void refreshCatalogue()}>
              {working?.kind === "refresh" ? "Refreshing…" : "Refresh"}
            </button>
          )
        )}
      </header>
      {readError !== undefined && (
        <p class="error" role="alert" data-read-error>
          {plainErrorMessage(readError, "en")}
        </p>
      )}
      {actionError && (
        <p class="error" role="alert" data-action-error>
          {actionError}
        </p>
      )}
      {notice && <p class="notice">{notice}</p>}
      {noStore && <p class="notice vexo-no-store">{NO_STORE}</p>}
      {view?.lastError && !noStore && <p class="notice vexo-last-error">The last catalogue refresh failed: {view.lastError}</p>}

      {review && (
        <ReviewPanel
          review={review}
          working={working?.kind === review.kind}
          onConfirm={() => void confirmReview(review)}
          onCancel={() => setReview(null)}
        />
      )}
      {create && (
        <CreateRoomPanel
          key={create.dialog.requestId}
          dialog={create.dialog}
          initialLayers={create.layers}
          onClose={() => setCreate(null)}
          onCreated={() => {
            setCreate(null);
            setNotice("The room is saved.");
            void rooms.refresh();
          }}
        />
      )}

      {/* Without a store and with nothing installed the notice above says it all. */}
      {(home || !noStore || apps.length > 0) && (
      <section class="vexo-catalogue" aria-label={home ? "Your Vexos" : "Vexos"}>
        <h2>{home ? "Your Vexos" : "Vexos"}</h2>
        {home && view && apps.length === 0 && <p class="vexo-empty">{EMPTY_HOME}</p>}
        {!home && !noStore && view && apps.length === 0 && (
          <p class="vexo-empty">
            {EMPTY_CATALOGUE}{" "}
            <button type="button" name="refresh-empty" disabled={busy} onClick={() => void refreshCatalogue()}>
              Refresh
            </button>
          </p>
        )}
        <ul>
          {apps.map((app) => {
            const id = app.definition.id;
            const mine = working !== null && working.provider === id;
            return (
              <li key={id} class="vexo-app" data-provider={id} data-installed={app.installed ? "1" : "0"}>
                <h3>{displayName(app.definition)}</h3>
                <p class="vexo-publisher">{app.definition.publisher}</p>
                {app.definition.description && <p>{app.definition.description}</p>}
                <p class="vexo-status">{mine && working?.kind === "install" ? `Installing ${displayName(app.definition)}…` : updateLine(app)}</p>
                {app.updateError && <p class="notice">{app.updateError}</p>}
                <p class="vexo-actions">
                  {!app.installed && (
                    <button type="button" name="install" disabled={busy} onClick={() => setReview(openReview("install", app.definition))}>
                      Install
                    </button>
                  )}
                  {app.installed && (
                    <>
                      <button type="button" name="open" onClick={() => setChosen(id)}>
                        Open
                      </button>
                      {layerIds(app.definition).length > 0 && (
                        <button type="button" name="new-room" onClick={() => startCreate(app.definition, layerIds(app.definition))}>
                          New room
                        </button>
                      )}
                      <button type="button" name="check" disabled={busy} onClick={() => void check(app)}>
                        {mine && working?.kind === "check" ? "Checking…" : "Check for updates"}
                      </button>
                      <label>
                        <input
                          type="checkbox"
                          name="auto-update"
                          checked={app.autoUpdate}
                          disabled={busy}
                          onChange={(event) => void setAutoUpdate(app, (event.target as HTMLInputElement).checked)}
                        />
                        Update automatically
                      </label>
                      <button type="button" name="uninstall" disabled={busy} onClick={() => setReview(openReview("uninstall", app.definition))}>
                        Remove
                      </button>
                    </>
                  )}
                </p>
              </li>
            );
          })}
        </ul>
      </section>
      )}

      <section class="vexo-rooms" aria-label="Saved rooms">
        <h2>Saved rooms</h2>
        {rooms.value !== undefined && savedRooms.length === 0 && <p class="vexo-empty">No rooms are saved yet.</p>}
        <ul>
          {savedRooms.map((room) => (
            <li key={room.id} data-room={room.id}>
              <span class="vexo-room-name">{room.name}</span> <small class="vexo-room-provider">{providerName(room.provider)}</small>{" "}
              <button type="button" name="open-room" onClick={() => void openRoom(room.id)}>
                Open room
              </button>
            </li>
          ))}
        </ul>
      </section>

      {open && (
        <section class="vexo-interface" aria-label={displayName(open.definition)}>
          <h2>{displayName(open.definition)}</h2>
          <ModuleFrame
            key={open.definition.id}
            definition={open.definition}
            roomId=""
            onCreateRoom={(layers) => startCreate(open.definition, layers)}
            onConnectorDialog={(id, mode) => setConnector({ id: id as ConnectorId, mode })}
          />
        </section>
      )}
      {connector && (
        <ConnectorDialog
          connector={connector.id}
          mode={connector.mode}
          otherName={english(CONNECTOR_NAMES[otherSyncConnector(connector.id)?.connectorId ?? connector.id])}
          t={english}
          onClose={() => setConnector(null)}
        />
      )}
    </main>
  );
}

export function VexoStore() {
  return <Store title="Vexo store" preselect={null} />;
}

export function YourSpaceHome() {
  return <Store title="Your space" preselect={pageQuery().get("vexo")} home />;
}
