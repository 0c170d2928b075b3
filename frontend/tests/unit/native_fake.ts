// A fake of the desktop shell's command bridge for page-logic tests: every
// "workspace_request" is recorded and answered by the test's handler.

import { vi } from "vitest";

export interface Sent {
  path: string;
  data: unknown;
}

export type Handler = (path: string, data: unknown) => unknown;

export function fakeShell(handler: Handler) {
  const sent: Sent[] = [];
  const invoke = vi.fn(async (command: string, args: { path: string; data: unknown }) => {
    if (command !== "workspace_request") throw { code: "unknown", message: `unexpected ${command}` };
    sent.push({ path: args.path, data: args.data });
    return handler(args.path, args.data);
  });
  vi.stubGlobal("tesmoraShell", { invoke, listen: vi.fn(), version: vi.fn() });
  vi.stubGlobal("location", { search: "" });
  return { sent, paths: () => sent.map((entry) => entry.path) };
}

/** A rejection as the shell gives it. */
export function failure(code: string, message: string): never {
  throw { code, message };
}

/** Lets a rendered page take its answers and render again: `rounds` turns of the event loop. */
export async function settle(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** A promise the test settles by hand, for an answer that must wait until the test lets it through. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}
