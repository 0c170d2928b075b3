// The element a component test renders into: a fresh one in the page for
// each test, unmounted and removed after it.

import { render } from "preact";
import { afterEach, beforeEach, vi } from "vitest";

/**
 * Before each test of the file (or of the describe block it is called in),
 * puts a new element in the document body and hands it to `use`; after each,
 * unmounts what was rendered into it (its effects are cleaned up), removes
 * it and restores the globals the test stubbed. Hooks registered before
 * this call (fake timers, say) run before the element is made and after
 * its clean-up.
 */
export function mountRootPerTest(use: (root: HTMLElement) => void): void {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
    use(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    vi.unstubAllGlobals();
  });
}
