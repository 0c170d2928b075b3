// The phone web app: pairs the phone with the laptop's device interface, then
// reads and writes the notes of the spaces the laptop approved. Plain ES
// modules without a framework or inline script (the laptop's content-security
// policy allows scripts of its own origin only); this one starts the page.

import { App } from "./views.js";

if (typeof document !== "undefined") {
  const root = document.getElementById("root");
  if (root) {
    const app = new App(root);
    app.renderEditor();
    void app.start();
    // A browser that does not trust the laptop's certificate refuses the
    // service worker (and has none outside a secure context).
    if ("serviceWorker" in navigator) {
      navigator.serviceWorker.register("/sw.js").then(
        () => app.setTrusted(true),
        () => app.setTrusted(false),
      );
    } else {
      app.setTrusted(false);
    }
  }
}
