// @vitest-environment happy-dom
// One action at a time: the hook refuses a second action while one runs,
// reports a failure once, and stays quiet once its component is gone.

import { render } from "preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useSingleAction, type SingleAction, type SingleActionOptions } from "../../src/base/hooks";
import { deferred } from "./native_fake";

let root: HTMLElement;
let handle: SingleAction;
let renders: boolean[];

function Probe({ options }: { options: SingleActionOptions }) {
  handle = useSingleAction(options);
  renders.push(handle.busy);
  return null;
}

const shownBusy = () => renders[renders.length - 1];

beforeEach(() => {
  root = document.createElement("div");
  renders = [];
});
afterEach(() => render(null, root));

it("refuses a second action while the first runs, even before the busy state rendered, and takes the next one after", async () => {
  const onStart = vi.fn();
  const onFailure = vi.fn();
  render(<Probe options={{ onStart, onFailure }} />, root);
  expect(shownBusy()).toBe(false);

  const first = deferred<string>();
  const firstWork = vi.fn(() => first.promise);
  const running = handle.act(firstWork);
  // Same tick: the page has not rendered `busy` yet, the guard holds anyway.
  const secondWork = vi.fn(async () => "second");
  await expect(handle.act(secondWork)).resolves.toBeUndefined();
  expect(secondWork).not.toHaveBeenCalled();
  expect(onStart).toHaveBeenCalledTimes(1);
  await vi.waitFor(() => expect(shownBusy()).toBe(true));

  first.resolve("first");
  await expect(running).resolves.toBe("first");
  await vi.waitFor(() => expect(shownBusy()).toBe(false));
  await expect(handle.act(secondWork)).resolves.toBe("second");
  expect(onStart).toHaveBeenCalledTimes(2);
  expect(onFailure).not.toHaveBeenCalled();
});

it("hands a failure to onFailure, answers undefined and settles whatever the outcome", async () => {
  const onFailure = vi.fn();
  const settle = vi.fn();
  render(<Probe options={{ onFailure }} />, root);
  const reason = new Error("refused");
  await expect(handle.act(() => Promise.reject(reason), settle)).resolves.toBeUndefined();
  expect(onFailure).toHaveBeenCalledExactlyOnceWith(reason);
  expect(settle).toHaveBeenCalledTimes(1);
  await expect(handle.act(async () => 7, settle)).resolves.toBe(7);
  expect(settle).toHaveBeenCalledTimes(2);
  expect(onFailure).toHaveBeenCalledTimes(1);
});

it("reports nothing once the component is gone", async () => {
  const onFailure = vi.fn();
  render(<Probe options={{ onFailure }} />, root);
  const work = deferred<void>();
  const running = handle.act(() => work.promise);
  expect(handle.isOpen()).toBe(true);
  render(null, root);
  expect(handle.isOpen()).toBe(false);
  work.reject(new Error("late"));
  await expect(running).resolves.toBeUndefined();
  expect(onFailure).not.toHaveBeenCalled();
});

it("reads the options of the latest render", async () => {
  const stale = vi.fn();
  const latest = vi.fn();
  render(<Probe options={{ onFailure: stale }} />, root);
  const act = handle.act;
  render(<Probe options={{ onFailure: latest }} />, root);
  expect(handle.act).toBe(act);
  await act(() => Promise.reject(new Error("no")));
  expect(stale).not.toHaveBeenCalled();
  expect(latest).toHaveBeenCalledTimes(1);
});

it("can start busy, for a form that waits for its first read", () => {
  render(<Probe options={{ onFailure: () => {}, busyAtFirst: true }} />, root);
  expect(renders[0]).toBe(true);
});
