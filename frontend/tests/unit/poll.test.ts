import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WorkspaceError } from "../../src/base/errors";
import { translate } from "../../src/base/i18n";
import {
  BUSY_READ_LIMIT,
  Poller,
  alwaysVisible,
  keepIfSame,
  keepSameError,
  onScreenVisibility,
  sameJson,
  waitWhileBusy,
} from "../../src/base/poll";
import { switchableVisibility } from "./visibility_fake";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function controlled() {
  const reads: Array<{ resolve: (value: number) => void; reject: (reason: unknown) => void }> = [];
  const read = () => new Promise<number>((resolve, reject) => reads.push({ resolve, reject }));
  return { reads, read };
}

describe("Poller", () => {
  it("skips ticks while a read runs and keeps going after a failure", async () => {
    const { reads, read } = controlled();
    const values: number[] = [];
    const errors: unknown[] = [];
    const poller = new Poller({ read, onValue: (v) => values.push(v), onError: (e) => errors.push(e), intervalMs: 1500, visibility: alwaysVisible });
    poller.start();
    expect(reads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toHaveLength(1); // the first read still runs
    reads[0]!.reject(new Error("offline"));
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toHaveLength(2);
    reads[1]!.resolve(2);
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toHaveLength(3);
    expect(values).toEqual([2]);
    expect(errors).toHaveLength(1);
    poller.stop();
  });

  it("runs no timer while hidden, reads once on showing, then keeps its interval", async () => {
    let reads = 0;
    const page = switchableVisibility(true);
    const poller = new Poller({ read: async () => ++reads, onValue: () => {}, intervalMs: 1500, visibility: page.visibility });
    poller.start();
    expect(reads).toBe(0);
    expect(vi.getTimerCount()).toBe(0);

    page.set(false);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(1499);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads).toBe(2);

    page.set(true);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads).toBe(2);
    page.set(false);
    page.set(false); // a repeated "visible" starts no second timer
    expect(reads).toBe(3);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toBe(4);

    poller.stop();
    expect(page.listeners.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    page.set(false);
    expect(reads).toBe(4);
  });

  it("uses only the newest read's answer and drops answers after stop", async () => {
    const { reads, read } = controlled();
    const values: number[] = [];
    const poller = new Poller({ read, onValue: (v) => values.push(v), intervalMs: 5000, visibility: alwaysVisible });
    poller.start();
    void poller.refresh();
    reads[1]!.resolve(2);
    await vi.advanceTimersByTimeAsync(0);
    reads[0]!.resolve(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(values).toEqual([2]);
    void poller.refresh();
    poller.stop();
    reads[2]!.resolve(3);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(values).toEqual([2]);
    expect(reads).toHaveLength(3);
  });
});

/** A stand-in for IntersectionObserver whose reports the test makes. */
class FakeObserver {
  static live = new Set<FakeObserver>();
  readonly observed: Element[] = [];
  constructor(private readonly report: (entries: Array<{ isIntersecting: boolean }>) => void) {
    FakeObserver.live.add(this);
  }
  observe(element: Element) {
    this.observed.push(element);
  }
  disconnect() {
    FakeObserver.live.delete(this);
  }
  static tell(isIntersecting: boolean) {
    for (const observer of [...FakeObserver.live]) observer.report([{ isIntersecting }]);
  }
}

describe("onScreenVisibility", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    FakeObserver.live.clear();
  });

  it("reads once at start, then only while the element is in sight and the page shown", async () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const element = {} as Element;
    const page = switchableVisibility(false);
    let reads = 0;
    const poller = new Poller({
      read: async () => ++reads,
      onValue: () => {},
      intervalMs: 1500,
      visibility: onScreenVisibility(element, page.visibility),
    });
    poller.start();
    expect(reads).toBe(1);
    expect([...FakeObserver.live][0]?.observed).toEqual([element]);

    FakeObserver.tell(false); // the first report: below the fold
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads).toBe(1);
    expect(vi.getTimerCount()).toBe(0);

    FakeObserver.tell(true); // scrolled into sight: read at once, then every interval
    expect(reads).toBe(2);
    FakeObserver.tell(true); // a repeated report starts no second timer
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toBe(3);
    expect(vi.getTimerCount()).toBe(1);

    page.set(true); // in sight but the window hidden
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads).toBe(3);
    page.set(false);
    expect(reads).toBe(4);

    poller.stop();
    expect(FakeObserver.live.size).toBe(0);
    expect(page.listeners.size).toBe(0);
  });

  it("follows the page alone without IntersectionObserver", async () => {
    vi.stubGlobal("IntersectionObserver", undefined);
    const page = switchableVisibility(false);
    const visibility = onScreenVisibility({} as Element, page.visibility);
    expect(visibility.hidden()).toBe(false);
    const stop = visibility.subscribe(() => {});
    page.set(true);
    expect(visibility.hidden()).toBe(true);
    stop();
    expect(page.listeners.size).toBe(0);
  });
});

describe("keepSameError", () => {
  const stored = new WorkspaceError("Not included.", "connector_unavailable");
  const cases: Array<[string, unknown, boolean]> = [
    ["the same class, code and message", new WorkspaceError("Not included.", "connector_unavailable"), true],
    ["another code", new WorkspaceError("Not included.", "other"), false],
    ["another message", new WorkspaceError("Not here.", "connector_unavailable"), false],
    ["another class", Object.assign(new Error("Not included."), { code: "connector_unavailable" }), false],
    ["a plain value", { code: "connector_unavailable", message: "Not included." }, false],
  ];
  for (const [name, next, same] of cases) {
    it(name, () => expect(keepSameError(stored, next)).toBe(same ? stored : next));
  }

  it("keeps equal plain values and stores the first failure", () => {
    const previous = { code: "x" };
    expect(keepSameError(previous, { code: "x" })).toBe(previous);
    expect(keepSameError(undefined, stored)).toBe(stored);
  });
});

describe("keepIfSame", () => {
  const cases: Array<[string, unknown, unknown, boolean]> = [
    ["equal nested answers", { a: [1, { b: "x" }], c: null }, { c: null, a: [1, { b: "x" }] }, true],
    ["a changed leaf", { a: [1, { b: "x" }] }, { a: [1, { b: "y" }] }, false],
    ["a member more", { a: 1 }, { a: 1, b: undefined }, false],
    ["different member names", { a: 1, b: 2 }, { a: 1, c: 2 }, false],
    ["a longer list", [1, 2], [1, 2, 3], false],
    ["a list against an object", [], {}, false],
    ["0 against false", { a: 0 }, { a: false }, false],
    ["two errors with the same text", { e: new Error("x") }, { e: new Error("x") }, false],
  ];
  for (const [name, previous, next, same] of cases) {
    it(name, () => {
      expect(sameJson(previous, next)).toBe(same);
      expect(keepIfSame(previous, next)).toBe(same ? previous : next);
    });
  }

  it("stores the first answer", () => {
    const next = { a: 1 };
    expect(keepIfSame(undefined, next)).toBe(next);
  });
});

describe("waitWhileBusy", () => {
  it("reads every 300 ms until the connector is no longer busy", async () => {
    const answers = [true, true, false];
    const read = vi.fn(async () => ({ busy: answers.shift() }));
    const done = waitWhileBusy(read, (state) => state.busy === true);
    await vi.advanceTimersByTimeAsync(899);
    expect(read).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(done).resolves.toEqual({ busy: false });
    expect(read).toHaveBeenCalledTimes(3);
  });

  it("gives up after 600 reads with the room's slow error", async () => {
    const read = vi.fn(async () => ({ busy: true }));
    const slow = new WorkspaceError(translate("en", "error.room_slow"), "room_slow");
    const done = waitWhileBusy(read, (state) => state.busy, { limit: BUSY_READ_LIMIT, onLimit: () => slow });
    const outcome = done.catch((reason: unknown) => reason);
    await vi.advanceTimersByTimeAsync(600 * 300);
    expect(await outcome).toBe(slow);
    expect(read).toHaveBeenCalledTimes(600);
  });
});
