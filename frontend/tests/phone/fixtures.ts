// What the phone app's unit tests share: a laptop that answers from a list,
// notes and an approved state.
import { vi } from "vitest";
import type { deviceRequest } from "../../phone/laptop.js";
import { emptyState } from "../../phone/storage.js";

export type Answer = Awaited<ReturnType<typeof deviceRequest>>;
export type State = ReturnType<typeof emptyState>;

export const ok = (data: unknown): Answer => ({ ok: true, status: 200, data });
export const refused = (status: number, error: string, code?: string): Answer => ({ ok: false, status, error, ...(code ? { code } : {}) });

/** A laptop that answers each request in turn from `answers` and records what it was asked. */
export function laptop(answers: Answer[]) {
  const asked: Array<{ endpoint: string; body: unknown; key?: string; tag?: string }> = [];
  const request = vi.fn(async (endpoint: string, body?: unknown, key?: string, tag?: string) => {
    asked.push({ endpoint, body, ...(key === undefined ? {} : { key }), ...(tag === undefined ? {} : { tag }) });
    const next = answers.shift();
    if (!next) throw new Error(`unexpected request ${endpoint}`);
    return next;
  });
  return { asked, request };
}

export const note = (id: string, title = id, revision = 1) => ({
  archived: false,
  body: "b",
  id,
  label: "",
  revision,
  space_id: "personal",
  title,
  updated_at: "2026-01-01T00:00:00.000Z",
});

export function approved(patch: Partial<State> = {}): State {
  return { ...emptyState(), key: "k".repeat(64), request_id: "r".repeat(64), approved: true, ...patch };
}
