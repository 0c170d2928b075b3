// Page logic of the Vexo store, "Your space" and the Vexo room window: the
// store-state answer as the page reads it, the review that fixes what an
// install or removal sends, and the create-room dialog's request.

import { WorkspaceError } from "../base/errors";
import type { VexoDefinition } from "../modules/ModuleFrame";

export const STORE_INTERVAL_MS = 5000;

export interface VexoLayer {
  id: string;
  name?: string;
  description?: string;
  color?: string;
}

/** A Vexo's definition as the store lists it; members the page does not read are kept as they came. */
export interface StoreDefinition extends VexoDefinition {
  publisher?: string;
  description?: string;
  layers?: VexoLayer[];
  [member: string]: unknown;
}

export interface VersionSummary {
  sha256?: string;
  version?: string;
}

export interface StoreApp {
  definition: StoreDefinition;
  installed: boolean;
  autoUpdate: boolean;
  active: VersionSummary | null;
  staged: VersionSummary | null;
  updateError: string;
}

export interface StoreView {
  apps: StoreApp[];
  configured: boolean;
  lastError: string;
}

export interface VexoRoom {
  id: string;
  name: string;
  provider: string;
  layers: string[];
  created_at?: string;
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function summary(value: unknown): VersionSummary | null {
  const entry = record(value);
  if (!entry) return null;
  return {
    sha256: typeof entry.sha256 === "string" ? entry.sha256 : undefined,
    version: typeof entry.version === "string" ? entry.version : undefined,
  };
}

/** The store-state answer; entries without a usable definition are left out. */
export function readStoreView(answer: unknown): StoreView {
  const state = record(answer);
  const apps: StoreApp[] = [];
  for (const item of Array.isArray(state?.apps) ? state!.apps : []) {
    const app = record(item);
    const definition = record(app?.definition);
    if (!app || !definition || typeof definition.id !== "string") continue;
    const update = record(app.update);
    apps.push({
      definition: definition as StoreDefinition,
      installed: app.installed === true,
      autoUpdate: app.auto_update === true,
      active: summary(update?.active),
      staged: summary(update?.staged),
      updateError: typeof update?.last_error === "string" ? update.last_error : "",
    });
  }
  return {
    apps,
    configured: state?.configured === true,
    lastError: typeof state?.last_error === "string" ? state.last_error : "",
  };
}

/**
 * The version waiting to replace the running one, or null when none is. A
 * staged version with none running yet is the first one, opened with the
 * Vexo, not an update.
 */
export function availableUpdate(app: StoreApp): VersionSummary | null {
  if (!app.installed || !app.staged || !app.active) return null;
  if (app.active.sha256 === app.staged.sha256) return null;
  return app.staged;
}

/** The saved rooms of the "vexos/rooms" answer. */
export function readRooms(answer: unknown): VexoRoom[] {
  if (!Array.isArray(answer)) return [];
  const rooms: VexoRoom[] = [];
  for (const item of answer) {
    const room = record(item);
    if (!room || typeof room.id !== "string") continue;
    rooms.push({
      id: room.id,
      name: typeof room.name === "string" ? room.name : "",
      provider: typeof room.provider === "string" ? room.provider : "",
      layers: Array.isArray(room.layers) ? room.layers.filter((layer): layer is string => typeof layer === "string") : [],
      created_at: typeof room.created_at === "string" ? room.created_at : undefined,
    });
  }
  return rooms;
}

export function layerIds(definition: StoreDefinition): string[] {
  return (Array.isArray(definition.layers) ? definition.layers : [])
    .map((layer) => layer?.id)
    .filter((id): id is string => typeof id === "string");
}

/**
 * A review of one Vexo: a deep copy of its definition taken when the review
 * opens. Install and removal send this copy, so a listing that changes while
 * the user reads it is never sent unreviewed.
 */
export interface Review {
  kind: "install" | "uninstall";
  definition: StoreDefinition;
}

export function openReview(kind: Review["kind"], definition: StoreDefinition): Review {
  return { kind, definition: structuredClone(definition) };
}

export function reviewPayload(review: Review): { provider: string; confirmed: true; definition: StoreDefinition } {
  return { provider: review.definition.id, confirmed: true, definition: review.definition };
}

export const ROOM_NAME_MAX = 80;
export const ROOM_NAME_INVALID = "Name your room using 1\u201380 characters.";
export const ROOM_LAYERS_MISSING = "Select at least one connection layer.";
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;

/** The room name as it is sent (trimmed), or null when the native side would refuse it. */
export function checkRoomName(name: string): string | null {
  const trimmed = name.trim();
  const length = [...trimmed].length;
  if (length < 1 || length > ROOM_NAME_MAX || CONTROL.test(trimmed)) return null;
  return trimmed;
}

export interface CreateRoomRequest {
  provider: string;
  name: string;
  layers: string[];
  request_id: string;
}

/**
 * One create-room dialog. Its request id is made when the dialog opens and
 * kept for every retry, so a create whose answer was lost gives the same room
 * again; a new dialog gets a new id.
 */
export class CreateRoomDialog {
  readonly requestId: string;

  constructor(
    readonly definition: StoreDefinition,
    makeId: () => string = () => crypto.randomUUID(),
  ) {
    this.requestId = makeId();
  }

  /** The request for `name` and the chosen layers (sent in the definition's order); throws the refusal. */
  request(name: string, chosen: Iterable<string>): CreateRoomRequest {
    const trimmed = checkRoomName(name);
    if (trimmed === null) throw new WorkspaceError(ROOM_NAME_INVALID, "invalid_name");
    const picked = new Set(chosen);
    const layers = layerIds(this.definition).filter((id) => picked.has(id));
    if (layers.length === 0) throw new WorkspaceError(ROOM_LAYERS_MISSING, "invalid_layers");
    return { provider: this.definition.id, name: trimmed, layers, request_id: this.requestId };
  }
}
