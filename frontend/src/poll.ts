// Polling of changing native state: one timer per screen; a tick is skipped
// while the page is hidden or while the previous read is still running; every
// read is numbered and only the answer of the newest read is used; a failed
// read never stops the timer.

export interface PollerOptions<T> {
  read: () => Promise<T>;
  onValue: (value: T) => void;
  onError?: (reason: unknown) => void;
  intervalMs: number;
  /** Skip ticks while hidden (default: the document's visibility). */
  isHidden?: () => boolean;
  /** Also skip ticks while this answers true (a screen's own pause). */
  isPaused?: () => boolean;
  /** Read at once on start (default) or only after the first interval. */
  immediate?: boolean;
}

function documentHidden(): boolean {
  const doc = (globalThis as { document?: Document }).document;
  return doc ? doc.visibilityState === "hidden" : false;
}

export class Poller<T> {
  private readonly options: PollerOptions<T>;
  private timer: ReturnType<typeof setInterval> | undefined;
  private started = 0;
  private inFlight = 0;
  private stopped = false;

  constructor(options: PollerOptions<T>) {
    this.options = options;
  }

  /** Reads once now and then on every interval. */
  start(): void {
    if (this.timer !== undefined || this.stopped) return;
    this.timer = setInterval(() => this.tick(), this.options.intervalMs);
    if (this.options.immediate !== false) void this.refresh();
  }

  /** Stops the timer; answers that arrive later are dropped. */
  stop(): void {
    this.stopped = true;
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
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

  private tick(): void {
    const hidden = (this.options.isHidden ?? documentHidden)();
    if (hidden || this.inFlight > 0 || this.options.isPaused?.()) return;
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
