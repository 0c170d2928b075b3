// The bar above every screen but the main one: the way back to the main
// window's page.

import { MAIN_PAGE } from "../screens/navigation";

export const BACK_TEXT = "Back to Tesmora";

export function AppBar() {
  return (
    <nav class="app-bar" aria-label="Tesmora">
      <a href={MAIN_PAGE} id="back-main">
        <span aria-hidden="true">← </span>
        {BACK_TEXT}
      </a>
    </nav>
  );
}
