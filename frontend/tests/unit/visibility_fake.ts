// A page visibility the tests switch by hand.

import type { Visibility } from "../../src/base/poll";

/** A page whose visibility the test switches; `listeners` counts subscriptions alive. */
export function switchableVisibility(hidden = false) {
  const listeners = new Set<() => void>();
  const visibility: Visibility = {
    hidden: () => hidden,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  const set = (value: boolean) => {
    hidden = value;
    for (const listener of [...listeners]) listener();
  };
  return { visibility, set, listeners };
}
