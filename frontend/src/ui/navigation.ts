// The ways from the main window to every other screen: pages that replace the
// main window's page, and windows of their own that the desktop program opens.

import type { TextKey } from "../base/i18n";
import { requestWorkspace } from "../base/request";
import { invoke } from "../base/shell";

export type Destination =
  | { kind: "page"; href: string }
  | { kind: "window"; open: () => Promise<unknown> };

export interface NavEntry {
  /** The control's name attribute: "nav-" and the screen. */
  name: string;
  label: TextKey;
  hint: TextKey;
  to: Destination;
}

function workspaceWindow(space: string | null, blockConnection: string | null): () => Promise<unknown> {
  return () => invoke("workspace_open_window", { space, blockConnection, vexoRoom: null });
}

export const MAIN_NAV: readonly NavEntry[] = [
  { name: "nav-apps", label: "nav.apps", hint: "nav.apps.hint", to: { kind: "page", href: "apps.html" } },
  { name: "nav-tavrimeno", label: "nav.tavrimeno", hint: "nav.tavrimeno.hint", to: { kind: "window", open: workspaceWindow(null, "all") } },
  {
    name: "nav-canvas",
    label: "nav.canvas",
    hint: "nav.canvas.hint",
    to: { kind: "page", href: "workspace.html?view=tavrimeno-canvas" },
  },
  { name: "nav-pohoda", label: "nav.pohoda", hint: "nav.pohoda.hint", to: { kind: "window", open: () => requestWorkspace("pohoda/window/open") } },
  { name: "nav-store", label: "nav.store", hint: "nav.store.hint", to: { kind: "page", href: "workspace.html?view=store" } },
  { name: "nav-home", label: "nav.home", hint: "nav.home.hint", to: { kind: "page", href: "workspace.html?view=home" } },
  { name: "nav-spaces", label: "nav.spaces", hint: "nav.spaces.hint", to: { kind: "window", open: workspaceWindow(null, null) } },
  {
    name: "nav-assistant",
    label: "nav.assistant",
    hint: "nav.assistant.hint",
    to: { kind: "window", open: workspaceWindow("personal", null) },
  },
];

/** The page the bar above a screen leads back to: the main window's page. */
export const MAIN_PAGE = "index.html";
