import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameSession, type FrameFailure } from "../../src/modules/frame_session";

const CHANNEL = "4f1c2a9e-0000-4000-8000-000000000001";

interface Pending {
  path: string;
  data: unknown;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

function setUp() {
  const frame = { postMessage: vi.fn() };
  const pending: Pending[] = [];
  const failures: FrameFailure[] = [];
  const onReady = vi.fn();
  const onActivity = vi.fn();
  const session = new FrameSession({
    channel: CHANNEL,
    frame,
    handle: (path, data) => new Promise((resolve, reject) => pending.push({ path, data, resolve, reject })),
    onReady,
    onFailure: (reason) => failures.push(reason),
    onActivity,
  });
  session.start();
  session.frameLoaded();
  const send = (message: Record<string, unknown>, source: unknown = frame) => session.receive(source, { channel: CHANNEL, ...message });
  const request = (id: unknown, path: unknown = "room/state", data?: unknown) => send({ type: "request", id, path, ...(data === undefined ? {} : { data }) });
  const responses = () => frame.postMessage.mock.calls.map(([message, origin]) => ({ ...(message as object), origin }));
  return { session, frame, pending, failures, onReady, onActivity, send, request, responses };
}

/** Lets settled answers through without moving the clock. */
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("requests", () => {
  it("answers by id with value or error, to the frame's window only", async () => {
    const host = setUp();
    host.request("a", "room/state", { x: 1 });
    host.request("b", "tavrimeno/state");
    expect(host.pending.map(({ path, data }) => [path, data])).toEqual([
      ["room/state", { x: 1 }],
      ["tavrimeno/state", null],
    ]);
    host.pending[1]!.reject({ code: "module_capability", message: "Outside." });
    host.pending[0]!.resolve({ rooms: [] });
    await flush();
    expect(host.responses()).toEqual([
      { channel: CHANNEL, type: "response", id: "b", error: { message: "Outside.", code: "module_capability" }, origin: "*" },
      { channel: CHANNEL, type: "response", id: "a", value: { rooms: [] }, origin: "*" },
    ]);
    expect(host.session.inFlightCount).toBe(0);
  });

  const refused: Array<[string, unknown, unknown]> = [
    ["65-character id", "i".repeat(65), "room/state"],
    ["id not text", 7, "room/state"],
    ["missing id", undefined, "room/state"],
    ["4097-character path", "a", "p".repeat(4097)],
    ["path not text", "a", ["room/state"]],
  ];
  it.each(refused)("drops a request with a %s without any response", async (_name, id, path) => {
    const host = setUp();
    host.request(id, path);
    await flush();
    expect(host.pending).toHaveLength(0);
    expect(host.frame.postMessage).not.toHaveBeenCalled();
  });

  it("takes the longest id and path allowed", () => {
    const host = setUp();
    host.request("i".repeat(64), "p".repeat(4096));
    expect(host.pending).toHaveLength(1);
  });

  it("drops the 33rd request in flight and takes one again once a slot is free", async () => {
    const host = setUp();
    for (let n = 0; n < 32; n += 1) host.request(`r${n}`);
    host.request("r32");
    expect(host.pending).toHaveLength(32);
    host.pending[0]!.resolve("done");
    await flush();
    host.request("r32");
    expect(host.pending).toHaveLength(33);
    expect(host.pending[32]!.path).toBe("room/state");
  });

  it("drops a second request with an id still in flight; the first still gets its answer", async () => {
    const host = setUp();
    host.request("same", "first");
    host.request("same", "second");
    expect(host.pending.map((entry) => entry.path)).toEqual(["first"]);
    host.pending[0]!.resolve(1);
    await flush();
    expect(host.responses()).toEqual([{ channel: CHANNEL, type: "response", id: "same", value: 1, origin: "*" }]);
  });

  it("ignores messages from another window or on another channel", () => {
    const host = setUp();
    host.request("a", "room/state");
    host.session.receive({ postMessage: vi.fn() }, { channel: CHANNEL, type: "request", id: "b", path: "x" });
    host.session.receive(host.frame, { channel: "other", type: "request", id: "c", path: "x" });
    host.session.receive({ postMessage: vi.fn() }, { channel: CHANNEL, type: "ready" });
    host.session.receive(host.frame, "ready");
    expect(host.pending.map((entry) => entry.path)).toEqual(["room/state"]);
    expect(host.onReady).not.toHaveBeenCalled();
  });

  it("posts nothing after the host closed", async () => {
    const host = setUp();
    host.request("a");
    host.session.close();
    host.pending[0]!.resolve("late");
    await flush();
    expect(host.frame.postMessage).not.toHaveBeenCalled();
  });
});

describe("start and failure", () => {
  it("fails a module that never posts ready after 20 s", () => {
    const host = setUp();
    vi.advanceTimersByTime(19_999);
    expect(host.failures).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(host.failures).toEqual(["timeout"]);
    host.send({ type: "ready" });
    expect(host.onReady).not.toHaveBeenCalled();
  });

  it("stops the timer on ready", () => {
    const host = setUp();
    vi.advanceTimersByTime(10_000);
    host.send({ type: "ready" });
    host.send({ type: "ready" });
    vi.advanceTimersByTime(60_000);
    expect(host.onReady).toHaveBeenCalledTimes(1);
    expect(host.failures).toEqual([]);
    expect(host.session.running).toBe(true);
  });

  it("treats a second load of the frame as a failure and answers nothing more", async () => {
    const host = setUp();
    host.send({ type: "ready" });
    host.request("a");
    host.session.frameLoaded();
    expect(host.failures).toEqual(["navigated"]);
    host.pending[0]!.resolve("late");
    await flush();
    expect(host.frame.postMessage).not.toHaveBeenCalled();
  });

  it("reports failed once and activity", () => {
    const host = setUp();
    host.send({ type: "activity" });
    host.send({ type: "failed" });
    host.send({ type: "failed" });
    vi.advanceTimersByTime(30_000);
    expect(host.onActivity).toHaveBeenCalledTimes(1);
    expect(host.failures).toEqual(["failed"]);
  });
});
