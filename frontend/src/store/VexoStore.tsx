// The Vexo store and "Your space" home: the catalogue and the installed Vexos
// with their update state, the review before an install or a removal, the
// saved rooms, the create-room dialog and a Vexo's own interface.

import type { ComponentChildren } from "preact";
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
  type VexoRoom,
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
 * One store action at a time: `working` names it while it runs, its answer
 * shows as the notice (`done` words it) or its failure as the action error,
 * and the store is read again (`refresh`) once it settles.
 */
function useStoreAction(refresh: () => Promise<void>) {
  const [working, setWorking] = useState<Working | null>(null);
  const [actionError, setActionError] = useState("");
  const [notice, setNotice] = useState("");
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
      void refresh();
    }
  };
  return { working, actionError, setActionError, notice, setNotice, act };
}

/**
 * The catalogue ("Vexo store") or, with `home`, the user's own Vexos and
 * their rooms ("Your space"): only installed Vexos, no installing.
 */
function Store({ title, preselect, home = false }: { title: string; preselect: string | null; home?: boolean }) {
  const { store, rooms } = useStoreReads();
  const { working, actionError, setActionError, notice, setNotice, act } = useStoreAction(store.refresh);
  const [answered, setAnswered] = useState<StoreView | undefined>(undefined);
  const [chosen, setChosen] = useState<string | null>(preselect);
  const [review, setReview] = useState<Review | null>(null);
  const [create, setCreate] = useState<{ dialog: CreateRoomDialog; layers: string[] } | null>(null);
  const [connector, setConnector] = useState<{ id: ConnectorId; mode: "install" | "manage" } | null>(null);

  // An action's answer shows until the next read brings a newer state.
  useEffect(() => setAnswered(undefined), [store.value]);
  const view = answered ?? store.value;
  const apps = (view?.apps ?? []).filter((app) => !home || app.installed);
  const open = apps.find((app) => app.installed && app.definition.id === chosen);
  const readError = store.error ?? rooms.error;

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
      <StoreHeader title={title} home={home} noStore={noStore} busy={busy} refreshing={working?.kind === "refresh"} onRefresh={() => void refreshCatalogue()} />
      <StoreNotices readError={readError} actionError={actionError} notice={notice} noStore={noStore} lastError={view?.lastError} />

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
        <Catalogue home={home} listed={view !== undefined && !noStore} empty={apps.length === 0} busy={busy} onRefresh={() => void refreshCatalogue()}>
          {apps.map((app) => (
            <AppCard
              key={app.definition.id}
              app={app}
              working={working}
              onInstall={() => setReview(openReview("install", app.definition))}
              onOpen={() => setChosen(app.definition.id)}
              onNewRoom={() => startCreate(app.definition, layerIds(app.definition))}
              onCheck={() => void check(app)}
              onAutoUpdate={(on) => void setAutoUpdate(app, on)}
              onRemove={() => setReview(openReview("uninstall", app.definition))}
            />
          ))}
        </Catalogue>
      )}

      <SavedRooms rooms={rooms.value} providerName={providerName} onOpen={(roomId) => void openRoom(roomId)} />

      {open && (
        <VexoInterface
          definition={open.definition}
          onCreateRoom={(layers) => startCreate(open.definition, layers)}
          onConnectorDialog={(id, mode) => setConnector({ id: id as ConnectorId, mode })}
        />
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

/** The page's title with the refresh of the catalogue, or on "Your space" the way to the store. */
function StoreHeader({
  title,
  home,
  noStore,
  busy,
  refreshing,
  onRefresh,
}: {
  title: string;
  home: boolean;
  noStore: boolean;
  busy: boolean;
  refreshing: boolean;
  onRefresh: () => void;
}) {
  return (
    <header class="vexo-header">
      <h1>{title}</h1>
      {home ? (
        <a class="button" id="store-link" href="workspace.html?view=store">
          Vexo store
        </a>
      ) : (
        !noStore && (
          <button type="button" name="refresh" disabled={busy} onClick={onRefresh}>
            {refreshing ? "Refreshing…" : "Refresh"}
          </button>
        )
      )}
    </header>
  );
}

/** The opened Vexo's own interface in its module frame. */
function VexoInterface({
  definition,
  onCreateRoom,
  onConnectorDialog,
}: {
  definition: StoreDefinition;
  onCreateRoom: (layers: string[]) => void;
  onConnectorDialog: (connector: string, mode: "install" | "manage") => void;
}) {
  return (
    <section class="vexo-interface" aria-label={displayName(definition)}>
      <h2>{displayName(definition)}</h2>
      <ModuleFrame key={definition.id} definition={definition} roomId="" onCreateRoom={onCreateRoom} onConnectorDialog={onConnectorDialog} />
    </section>
  );
}

/** The read and action failures, the last action's notice, and why there is no catalogue or its last refresh failed. */
function StoreNotices({
  readError,
  actionError,
  notice,
  noStore,
  lastError,
}: {
  readError: unknown;
  actionError: string;
  notice: string;
  noStore: boolean;
  lastError: string | undefined;
}) {
  return (
    <>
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
      {lastError && !noStore && <p class="notice vexo-last-error">The last catalogue refresh failed: {lastError}</p>}
    </>
  );
}

/**
 * The Vexos listed (`children`, one card each), or why there are none: a
 * catalogue that is `listed` (read, with a store) but `empty` offers a refresh.
 */
function Catalogue({
  home,
  listed,
  empty,
  busy,
  onRefresh,
  children,
}: {
  home: boolean;
  listed: boolean;
  empty: boolean;
  busy: boolean;
  onRefresh: () => void;
  children: ComponentChildren;
}) {
  return (
    <section class="vexo-catalogue" aria-label={home ? "Your Vexos" : "Vexos"}>
      <h2>{home ? "Your Vexos" : "Vexos"}</h2>
      {home && listed && empty && <p class="vexo-empty">{EMPTY_HOME}</p>}
      {!home && listed && empty && (
        <p class="vexo-empty">
          {EMPTY_CATALOGUE}{" "}
          <button type="button" name="refresh-empty" disabled={busy} onClick={onRefresh}>
            Refresh
          </button>
        </p>
      )}
      <ul>{children}</ul>
    </section>
  );
}

/** One Vexo of the catalogue or of "Your space": its state and the actions it offers. */
function AppCard({
  app,
  working,
  onInstall,
  onOpen,
  onNewRoom,
  onCheck,
  onAutoUpdate,
  onRemove,
}: {
  app: StoreApp;
  working: Working | null;
  onInstall: () => void;
  onOpen: () => void;
  onNewRoom: () => void;
  onCheck: () => void;
  onAutoUpdate: (on: boolean) => void;
  onRemove: () => void;
}) {
  const id = app.definition.id;
  const busy = working !== null;
  const mine = working !== null && working.provider === id;
  return (
    <li class="vexo-app" data-provider={id} data-installed={app.installed ? "1" : "0"}>
      <h3>{displayName(app.definition)}</h3>
      <p class="vexo-publisher">{app.definition.publisher}</p>
      {app.definition.description && <p>{app.definition.description}</p>}
      <p class="vexo-status">{mine && working?.kind === "install" ? `Installing ${displayName(app.definition)}…` : updateLine(app)}</p>
      {app.updateError && <p class="notice">{app.updateError}</p>}
      <p class="vexo-actions">
        {!app.installed && (
          <button type="button" name="install" disabled={busy} onClick={onInstall}>
            Install
          </button>
        )}
        {app.installed && (
          <>
            <button type="button" name="open" onClick={onOpen}>
              Open
            </button>
            {layerIds(app.definition).length > 0 && (
              <button type="button" name="new-room" onClick={onNewRoom}>
                New room
              </button>
            )}
            <button type="button" name="check" disabled={busy} onClick={onCheck}>
              {mine && working?.kind === "check" ? "Checking…" : "Check for updates"}
            </button>
            <label>
              <input
                type="checkbox"
                name="auto-update"
                checked={app.autoUpdate}
                disabled={busy}
                onChange={(event) => onAutoUpdate((event.target as HTMLInputElement).checked)}
              />
              Update automatically
            </label>
            <button type="button" name="uninstall" disabled={busy} onClick={onRemove}>
              Remove
            </button>
          </>
        )}
      </p>
    </li>
  );
}

/** The saved rooms, each with the name of its Vexo and its open button. */
function SavedRooms({
  rooms,
  providerName,
  onOpen,
}: {
  /** Undefined until the first read answers. */
  rooms: readonly VexoRoom[] | undefined;
  providerName: (id: string) => string;
  onOpen: (roomId: string) => void;
}) {
  const savedRooms = rooms ?? [];
  return (
    <section class="vexo-rooms" aria-label="Saved rooms">
      <h2>Saved rooms</h2>
      {rooms !== undefined && savedRooms.length === 0 && <p class="vexo-empty">No rooms are saved yet.</p>}
      <ul>
        {savedRooms.map((room) => (
          <li key={room.id} data-room={room.id}>
            <span class="vexo-room-name">{room.name}</span> <small class="vexo-room-provider">{providerName(room.provider)}</small>{" "}
            <button type="button" name="open-room" onClick={() => onOpen(room.id)}>
              Open room
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function VexoStore() {
  return <Store title="Vexo store" preselect={null} />;
}

export function YourSpaceHome() {
  return <Store title="Your space" preselect={pageQuery().get("vexo")} home />;
}
