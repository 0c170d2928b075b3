import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WorkspaceError } from "../../src/errors";
import { translate } from "../../src/i18n";
import { BUSY_READ_LIMIT, Poller, waitWhileBusy } from "../../src/poll";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function controlled() {
  const reads: Array<{ resolve: (value: number) => void; reject: (reason: unknown) => void }> = [];
  const read = () => new Promise<number>((resolve, reject) => reads.push({ resolve, reject }));
  return { reads, read };
}

describe("Poller", () => {
  it("skips ticks while hidden or while a read runs, and keeps going after a failure", async () => {
    const { reads, read } = controlled();
    let hidden = false;
    const values: number[] = [];
    const errors: unknown[] = [];
    const poller = new Poller({ read, onValue: (v) => values.push(v), onError: (e) => errors.push(e), intervalMs: 1500, isHidden: () => hidden });
    poller.start();
    expect(reads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toHaveLength(1); // the first read still runs
    reads[0]!.reject(new Error("offline"));
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toHaveLength(2);
    reads[1]!.resolve(2);
    hidden = true;
    await vi.advanceTimersByTimeAsync(4500);
    expect(reads).toHaveLength(2);
    hidden = false;
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toHaveLength(3);
    expect(values).toEqual([2]);
    expect(errors).toHaveLength(1);
    poller.stop();
  });

  it("uses only the newest read's answer and drops answers after stop", async () => {
    const { reads, read } = controlled();
    const values: number[] = [];
    const poller = new Poller({ read, onValue: (v) => values.push(v), intervalMs: 5000, isHidden: () => false });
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
