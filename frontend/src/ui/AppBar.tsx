// The bar above every screen but the main one: the way back to the main
// window's page. In a window of its own the way back brings the main window
// forward (opening it again when it was closed) and leaves this window's page
// as it is; in the main window, or a browser, it goes to the main page.

import { MAIN_PAGE } from "./navigation";
import { inNativeWindow, invoke } from "../base/shell";

export const BACK_TEXT = "Back to Tesmora";

async function goBack(event: MouseEvent): Promise<void> {
  if (!inNativeWindow() || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey) return;
  event.preventDefault();
  let answer: { opened?: unknown } | null = null;
  try {
    // Straight to the desktop: a Vexo room window would otherwise send it to its room.
    answer = await invoke<{ opened?: unknown }>("workspace_request", { path: "main/window/open", data: null });
  } catch {
    return; // no window came forward; this page stays
  }
  if (answer?.opened === false) location.href = MAIN_PAGE;
}

export function AppBar() {
  return (
    <nav class="app-bar" aria-label="Tesmora">
      <a href={MAIN_PAGE} id="back-main" onClick={(event) => void goBack(event)}>
        <span aria-hidden="true">← </span>
        {BACK_TEXT}
      </a>
    </nav>
  );
}
