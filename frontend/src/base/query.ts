// The page's query and the screen it selects.

export type ScreenName =
  | "ConnectionCanvas"
  | "VexoRoomWindow"
  | "VexoStore"
  | "PohodaModuleHost"
  | "TavrimenoRoomWindow"
  | "PersonalWorkspace"
  | "YourSpaceHome"
  | "ConnectorRoom";

/** The query of the page as loaded (empty where there is no location). */
export function pageQuery(): URLSearchParams {
  const search = (globalThis as { location?: { search?: string } }).location?.search ?? "";
  return new URLSearchParams(search);
}

/** Chooses the screen of "index.html" and "workspace.html"; the first rule that applies wins. */
export function selectScreen(query: URLSearchParams): ScreenName {
  const view = query.get("view");
  switch (view) {
    case "tavrimeno-canvas":
      return "ConnectionCanvas";
    case "vexo-room":
      return "VexoRoomWindow";
    case "store":
      return "VexoStore";
    case "pohoda":
      return "PohodaModuleHost";
    case "tavrimeno":
      return "TavrimenoRoomWindow";
  }
  if (query.has("space") || view === "spaces" || view === "room") return "PersonalWorkspace";
  if (view === "home" || query.has("vexo")) return "YourSpaceHome";
  return "ConnectorRoom";
}

const ROOM_ID = /^[0-9a-f]{64}$/;

/** True for a saved room's id: 64 lowercase hexadecimal digits. */
export function isRoomId(value: unknown): value is string {
  return typeof value === "string" && ROOM_ID.test(value);
}

/** The Vexo room of a room window; a missing or malformed value gives "". */
export function vexoRoomParam(query: URLSearchParams): string {
  const value = query.get("vexo_room");
  return isRoomId(value) ? value : "";
}

/** The space shown first by the personal workspace (default "personal"). */
export function roomParam(query: URLSearchParams): string {
  const value = query.get("room");
  return value ? value : "personal";
}

export const CONNECTION_FILTERS = [
  "all",
  "files",
  "pohoda",
  "money_s3",
  "files,pohoda",
  "files,money_s3",
  "pohoda,money_s3",
] as const;
export type ConnectionFilter = (typeof CONNECTION_FILTERS)[number];

/** True for the POHODA room window (`window` = "room"). */
export function isPohodaRoomWindow(query: URLSearchParams): boolean {
  return query.get("window") === "room";
}
