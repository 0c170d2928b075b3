// `requestWorkspace`: the one function through which every screen reaches the
// workspace, whether the page runs inside a framed module, in the native
// window or in an ordinary browser against the review server.

import { LOCAL_REQUEST_FAILED, WorkspaceError, toWorkspaceError } from "./errors";
import { pageQuery } from "./query";
import { inNativeWindow, invoke } from "./shell";

export interface RequestOptions {
  /** Milliseconds; honoured only inside a framed module. */
  timeout?: number;
}

/** What a module page built from this code provides as `window.__TESMORA_MODULE__`. */
export interface ModuleHook {
  roomId: string;
  native: boolean;
  surface: string;
  request(path: string, data?: unknown, options?: RequestOptions): Promise<unknown>;
}

export function moduleHook(): ModuleHook | undefined {
  const hook = (globalThis as { __TESMORA_MODULE__?: ModuleHook }).__TESMORA_MODULE__;
  return hook && typeof hook.request === "function" ? hook : undefined;
}

/** Paths that a Vexo room window still sends to the main workspace. */
const MAIN_WORKSPACE_PREFIXES = ["vexos/", "modules/", "provider-store/", "connectors/"];

/**
 * In a Vexo room window every room-level request runs in that room's own
 * workspace: it is wrapped into "vexos/room/request". `data` undefined or null
 * means no data, which is then left out of the wrapper.
 */
export function wrapForVexoRoom(
  path: string,
  data: unknown,
  vexoRoom: string | null,
): { path: string; data: unknown } {
  if (vexoRoom === null || MAIN_WORKSPACE_PREFIXES.some((prefix) => path.startsWith(prefix))) {
    return { path, data };
  }
  const inner: Record<string, unknown> = { room_id: vexoRoom, path };
  if (data !== undefined && data !== null) inner.data = data;
  return { path: "vexos/room/request", data: inner };
}

async function requestReviewServer(path: string, data: unknown): Promise<unknown> {
  const hasData = data !== undefined && data !== null;
  let response: Response;
  try {
    response = await fetch(`/api/workspace/${path}`, {
      method: hasData ? "POST" : "GET",
      headers: { "Content-Type": "application/json", "X-Tesmora-Local": "1" },
      body: hasData ? JSON.stringify(data) : undefined,
    });
  } catch {
    throw new WorkspaceError(LOCAL_REQUEST_FAILED);
  }
  let answer: unknown;
  try {
    answer = await response.json();
  } catch {
    answer = undefined;
  }
  if (!response.ok) {
    const body = (answer && typeof answer === "object" ? answer : {}) as { error?: unknown; code?: unknown };
    throw toWorkspaceError({ message: body.error, code: body.code });
  }
  if (answer === undefined) throw new WorkspaceError(LOCAL_REQUEST_FAILED);
  return answer;
}

/**
 * Sends one workspace request and resolves with its JSON reply; rejects with a
 * `WorkspaceError` (inside a framed module: with whatever the module's request
 * function rejects with).
 */
export async function requestWorkspace<T = unknown>(path: string, data?: unknown, options?: RequestOptions): Promise<T> {
  const hook = moduleHook();
  if (hook) return (await hook.request(path, data, options)) as T;

  const query = pageQuery();
  const wrapped = wrapForVexoRoom(path, data, query.has("vexo_room") ? query.get("vexo_room") : null);

  if (inNativeWindow()) {
    try {
      return (await invoke("workspace_request", { path: wrapped.path, data: wrapped.data ?? null })) as T;
    } catch (reason) {
      throw toWorkspaceError(reason);
    }
  }
  return (await requestReviewServer(wrapped.path, wrapped.data)) as T;
}
