// @vitest-environment happy-dom
// The polling hook renders again only when an answer differs from the stored one.

import { render } from "preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { WorkspaceError } from "../../src/base/errors";
import { usePoll } from "../../src/base/hooks";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("does not render again for an answer equal to the stored one", async () => {
  const answers = [{ n: 1, list: ["a"] }, { n: 1, list: ["a"] }, { list: ["a"], n: 1 }, { n: 2, list: ["a"] }];
  let reads = 0;
  const seen: unknown[] = [];
  function Probe() {
    const polled = usePoll(async () => structuredClone(answers[Math.min(reads++, answers.length - 1)]), 1500);
    seen.push(polled.value);
    return null;
  }
  const root = document.createElement("div");
  render(<Probe />, root);
  await vi.advanceTimersByTimeAsync(100); // effects run after the next frame
  expect(seen).toEqual([undefined, answers[0]]);
  const first = seen[1];

  await vi.advanceTimersByTimeAsync(3000); // two equal answers
  expect(reads).toBe(3);
  expect(seen).toHaveLength(2);

  await vi.advanceTimersByTimeAsync(1500);
  expect(reads).toBe(4);
  expect(seen).toHaveLength(3);
  expect(seen[2]).toEqual(answers[3]);
  expect(seen[1]).toBe(first);
  render(null, root);
});

it("does not render again for a failure like the stored one", async () => {
  const failures = [new WorkspaceError("Off.", "a"), new WorkspaceError("Off.", "a"), new WorkspaceError("Off.", "b")];
  let reads = 0;
  const seen: unknown[] = [];
  function Probe() {
    const polled = usePoll(async () => {
      throw failures[Math.min(reads++, failures.length - 1)];
    }, 1500);
    seen.push(polled.error);
    return null;
  }
  const root = document.createElement("div");
  render(<Probe />, root);
  await vi.advanceTimersByTimeAsync(100);
  expect(seen).toEqual([undefined, failures[0]]);

  await vi.advanceTimersByTimeAsync(1500); // failed the same way
  expect(reads).toBe(2);
  expect(seen).toHaveLength(2);

  await vi.advanceTimersByTimeAsync(1500);
  expect(reads).toBe(3);
  expect(seen).toHaveLength(3);
  expect(seen[2]).toBe(failures[2]);
  render(null, root);
});
