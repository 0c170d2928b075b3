import { afterEach, describe, expect, it, vi } from "vitest";
import { WorkspaceError } from "../../src/base/errors";
import { requestWorkspace, wrapForVexoRoom } from "../../src/base/request";

const ROOM = "ab".repeat(32);

function nativeShell(answer: (command: string, args: unknown) => Promise<unknown>) {
  const invoke = vi.fn(answer);
  vi.stubGlobal("tesmoraShell", { invoke, listen: vi.fn(), version: vi.fn() });
  return invoke;
}

async function rejection(pending: Promise<unknown>): Promise<WorkspaceError> {
  try {
    await pending;
  } catch (reason) {
    return reason as WorkspaceError;
  }
  throw new Error("the request resolved");
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("wrapForVexoRoom", () => {
  const cases: Array<[string, string, unknown, { path: string; data: unknown }]> = [
    ["room path wrapped", "room/state", undefined, { path: "vexos/room/request", data: { room_id: ROOM, path: "room/state" } }],
    ["data kept inside", "room/send", { body: "hi" }, { path: "vexos/room/request", data: { room_id: ROOM, path: "room/send", data: { body: "hi" } } }],
    ["null data left out", "tavrimeno/state", null, { path: "vexos/room/request", data: { room_id: ROOM, path: "tavrimeno/state" } }],
    ["empty object is data", "pohoda/window/open", {}, { path: "vexos/room/request", data: { room_id: ROOM, path: "pohoda/window/open", data: {} } }],
    ["store path unchanged", "provider-store/state", undefined, { path: "provider-store/state", data: undefined }],
    ["vexos path unchanged", "vexos/room", { room_id: ROOM }, { path: "vexos/room", data: { room_id: ROOM } }],
    ["modules path unchanged", "modules/pohoda/boot", {}, { path: "modules/pohoda/boot", data: {} }],
    ["connectors path unchanged", "connectors/pohoda/state", undefined, { path: "connectors/pohoda/state", data: undefined }],
    ["prefix without its slash is wrapped", "vexos", undefined, { path: "vexos/room/request", data: { room_id: ROOM, path: "vexos" } }],
  ];
  it.each(cases)("%s", (_name, path, data, expected) => {
    expect(wrapForVexoRoom(path, data, ROOM)).toEqual(expected);
  });

  it("leaves requests alone outside a Vexo room window", () => {
    expect(wrapForVexoRoom("room/state", { a: 1 }, null)).toEqual({ path: "room/state", data: { a: 1 } });
  });
});

describe("requestWorkspace in the native window", () => {
  it("wraps room requests of a Vexo room window and sends data null when there is none", async () => {
    vi.stubGlobal("location", { search: `?view=vexo-room&vexo_room=${ROOM}` });
    const invoke = nativeShell(async () => ({ ok: true }));
    await expect(requestWorkspace("room/state")).resolves.toEqual({ ok: true });
    await requestWorkspace("provider-store/state");
    expect(invoke.mock.calls).toEqual([
      ["workspace_request", { path: "vexos/room/request", data: { room_id: ROOM, path: "room/state" } }],
      ["workspace_request", { path: "provider-store/state", data: null }],
    ]);
  });

  it("rejects with the native message and code, or the local fallback message", async () => {
    vi.stubGlobal("location", { search: "" });
    nativeShell(async (_command, args) => {
      throw (args as { path: string }).path === "a" ? { code: "storage_error", message: "Disk full." } : { code: "store_locked" };
    });
    const first = await rejection(requestWorkspace("a"));
    expect(first).toBeInstanceOf(WorkspaceError);
    expect([first.message, first.code]).toEqual(["Disk full.", "storage_error"]);
    const second = await rejection(requestWorkspace("b"));
    expect([second.message, second.code]).toEqual(["Operazione locale non riuscita.", "store_locked"]);
  });
});

describe("requestWorkspace outside the native window", () => {
  function reviewServer(status: number, body: string) {
    const fetch = vi.fn(async () => new Response(body, { status, headers: { "Content-Type": "application/json" } }));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  it("uses GET without data and POST with data, with the local header", async () => {
    vi.stubGlobal("location", { search: "" });
    const fetch = reviewServer(200, '{"language":"sk"}');
    await expect(requestWorkspace("settings/get")).resolves.toEqual({ language: "sk" });
    await requestWorkspace("settings/set", { mode: "day" });
    const [getUrl, getInit] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    const [postUrl, postInit] = fetch.mock.calls[1] as unknown as [string, RequestInit];
    expect(getUrl).toBe("/api/workspace/settings/get");
    expect(getInit.method).toBe("GET");
    expect(getInit.body).toBeUndefined();
    expect(getInit.headers).toEqual({ "Content-Type": "application/json", "X-Tesmora-Local": "1" });
    expect(postUrl).toBe("/api/workspace/settings/set");
    expect(postInit.method).toBe("POST");
    expect(JSON.parse(postInit.body as string)).toEqual({ mode: "day" });
  });

  const failures: Array<[string, number, string, string, string]> = [
    ["error and code", 400, '{"error":"Choose a space.","code":"invalid_data"}', "Choose a space.", "invalid_data"],
    ["no error text", 500, '{"code":"storage_error"}', "Operazione locale non riuscita.", "storage_error"],
    ["no JSON at all", 502, "Bad gateway", "Operazione locale non riuscita.", ""],
  ];
  it.each(failures)("a failed answer with %s rejects", async (_name, status, body, message, code) => {
    vi.stubGlobal("location", { search: "" });
    reviewServer(status, body);
    const error = await rejection(requestWorkspace("spaces", { name: "x" }));
    expect(error).toBeInstanceOf(WorkspaceError);
    expect([error.message, error.code]).toEqual([message, code]);
  });
});

describe("requestWorkspace inside a framed module", () => {
  it("hands everything to the module hook, before any wrapping", async () => {
    vi.stubGlobal("location", { search: `?vexo_room=${ROOM}` });
    const invoke = nativeShell(async () => "native");
    const request = vi.fn(async () => "from host");
    vi.stubGlobal("__TESMORA_MODULE__", { roomId: "", native: true, surface: "vexo", request });
    await expect(requestWorkspace("room/state", { a: 1 }, { timeout: 1_800_000 })).resolves.toBe("from host");
    expect(request).toHaveBeenCalledWith("room/state", { a: 1 }, { timeout: 1_800_000 });
    expect(invoke).not.toHaveBeenCalled();
  });
});
