// Polling of changing native state: one timer per screen; the timer stops
// while the page is hidden and the state is read once when it shows again; a
// tick is skipped while the previous read is still running; every read is
// numbered and only the answer of the newest read is used; a failed read
// never stops the timer.

/** Whether the page is shown, and a way to hear when that changes. */
export interface Visibility {
  hidden(): boolean;
  /** Calls `listener` on every change; answers the function that stops it. */
  subscribe(listener: () => void): () => void;
}

/** The document's visibility (a hidden or minimised window is hidden). */
export const documentVisibility: Visibility = {
  hidden() {
    const doc = (globalThis as { document?: Document }).document;
    return doc ? doc.visibilityState === "hidden" : false;
  },
  subscribe(listener) {
    const doc = (globalThis as { document?: Document }).document;
    if (!doc) return () => {};
    doc.addEventListener("visibilitychange", listener);
    return () => doc.removeEventListener("visibilitychange", listener);
  },
};

/** For reads that must go on while the page is hidden. */
export const alwaysVisible: Visibility = { hidden: () => false, subscribe: () => () => {} };

/**
 * Shown while `page` is shown and `element` lies at least partly inside the
 * viewport (a card scrolled out of sight is hidden). Until the browser first
 * reports where the element is, it counts as inside; without
 * IntersectionObserver only `page` decides.
 */
export function onScreenVisibility(element: Element, page: Visibility = documentVisibility): Visibility {
  const Observer = (globalThis as { IntersectionObserver?: typeof IntersectionObserver }).IntersectionObserver;
  let inView = true;
  return {
    hidden: () => page.hidden() || !inView,
    subscribe(listener) {
      const stopPage = page.subscribe(listener);
      if (!Observer) return stopPage;
      const observer = new Observer((entries) => {
        const last = entries[entries.length - 1];
        if (!last || last.isIntersecting === inView) return;
        inView = last.isIntersecting;
        listener();
      });
      observer.observe(element);
      return () => {
        observer.disconnect();
        stopPage();
      };
    },
  };
}

/**
 * `next`, or `previous` when both are the same JSON value (so that storing
 * an unchanged answer changes no state and paints nothing).
 */
export function keepIfSame<T>(previous: T | undefined, next: T): T {
  return previous !== undefined && sameJson(previous, next) ? previous : next;
}

/**
 * `next`, or `previous` when a read failed again the same way: errors of the
 * same class with the same code and message, or equal JSON values.
 */
export function keepSameError(previous: unknown, next: unknown): unknown {
  if (previous instanceof Error && next instanceof Error) {
    const same =
      Object.getPrototypeOf(previous) === Object.getPrototypeOf(next) &&
      previous.message === next.message &&
      (previous as { code?: unknown }).code === (next as { code?: unknown }).code;
    return same ? previous : next;
  }
  return keepIfSame(previous, next);
}

function plainObject(value: object): boolean {
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

/** Deep equality of JSON values (members in any order); other objects (errors, dates) only by identity. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (!Array.isArray(a) && !(plainObject(a) && plainObject(b))) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, index) => sameJson(item, other[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && sameJson(left[key], right[key]));
}

export interface PollerOptions<T> {
  read: () => Promise<T>;
  onValue: (value: T) => void;
  onError?: (reason: unknown) => void;
  intervalMs: number;
  /** No timer while hidden, one read on showing (default: the document's). */
  visibility?: Visibility;
  /** Also skip ticks while this answers true (a screen's own pause). */
  isPaused?: () => boolean;
  /** Read at once on start (default) or only after the first interval. */
  immediate?: boolean;
}

export class Poller<T> {
  private readonly options: PollerOptions<T>;
  private timer: ReturnType<typeof setInterval> | undefined;
  private started = 0;
  private inFlight = 0;
  private stopped = false;
  private running = false;
  private unsubscribe: (() => void) | undefined;

  constructor(options: PollerOptions<T>) {
    this.options = options;
  }

  private get visibility(): Visibility {
    return this.options.visibility ?? documentVisibility;
  }

  /** Reads once now and then on every interval while the page is shown. */
  start(): void {
    if (this.running || this.stopped) return;
    this.running = true;
    this.unsubscribe = this.visibility.subscribe(() => this.visibilityChanged());
    if (this.visibility.hidden()) return;
    this.timer = setInterval(() => this.tick(), this.options.intervalMs);
    if (this.options.immediate !== false) void this.refresh();
  }

  /** Stops the timer; answers that arrive later are dropped. */
  stop(): void {
    this.stopped = true;
    this.unsubscribe?.();
    this.unsubscribe = undefined;
    this.clearTimer();
  }

  /** Reads now, also while an earlier read runs (after an action, on focus); the newest answer wins. */
  async refresh(): Promise<void> {
    if (this.stopped) return;
    const number = ++this.started;
    this.inFlight += 1;
    try {
      const value = await this.options.read();
      if (!this.stopped && number === this.started) this.options.onValue(value);
    } catch (reason) {
      if (!this.stopped && number === this.started) this.options.onError?.(reason);
    } finally {
      this.inFlight -= 1;
    }
  }

  private clearTimer(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  private visibilityChanged(): void {
    if (this.stopped) return;
    if (this.visibility.hidden()) {
      this.clearTimer();
    } else if (this.timer === undefined) {
      this.timer = setInterval(() => this.tick(), this.options.intervalMs);
      if (!this.options.isPaused?.()) void this.refresh();
    }
  }

  private tick(): void {
    if (this.inFlight > 0 || this.options.isPaused?.()) return;
    void this.refresh();
  }
}

export const BUSY_READ_INTERVAL_MS = 300;
export const BUSY_READ_LIMIT = 600;

/**
 * After an action on a connector: reads its state every 300 ms until
 * `isBusy` answers false, and resolves with that state. With `limit` (flows
 * that span several connectors) it gives up after that many reads by
 * rejecting with `onLimit()`. A failed read rejects at once.
 */
export async function waitWhileBusy<T>(
  read: () => Promise<T>,
  isBusy: (state: T) => boolean,
  options: { limit?: number; onLimit?: () => unknown } = {},
): Promise<T> {
  for (let reads = 1; ; reads += 1) {
    await new Promise((resolve) => setTimeout(resolve, BUSY_READ_INTERVAL_MS));
    const state = await read();
    if (!isBusy(state)) return state;
    if (options.limit !== undefined && reads >= options.limit) throw options.onLimit?.() ?? new Error("busy");
  }
}
