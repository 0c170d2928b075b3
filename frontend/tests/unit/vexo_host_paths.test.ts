import { describe, expect, it, vi } from "vitest";
import { answerVexoHostPath, connectorOfCapabilities, type VexoHostContext } from "../../src/modules/vexo_host_paths";

const ROOM = "0a".repeat(32);

function context(overrides: Partial<VexoHostContext> = {}) {
  const calls: string[] = [];
  const base: VexoHostContext = {
    providerId: "acme",
    inRoom: false,
    capabilities: [],
    layerIds: ["pohoda", "files"],
    offersRoomCreation: true,
    copyText: vi.fn(async (text: string) => void calls.push(`copy:${text.length}`)),
    openCreateRoom: (layers) => calls.push(`create:${layers.join(",")}`),
    openConnectorDialog: (connector, mode) => calls.push(`dialog:${connector}:${mode}`),
    readRoom: vi.fn(async (id: string) => ({ id, provider: id === ROOM ? "acme" : "other" })),
    openRoomWindow: async (id) => void calls.push(`open:${id.slice(0, 4)}`),
  };
  return { ctx: { ...base, ...overrides }, calls };
}

async function outcome(answer: Promise<unknown> | null): Promise<unknown> {
  if (answer === null) return "forwarded";
  return answer.then(
    (value) => ({ value }),
    (error: { message: string; code: string }) => ({ error: [error.message, error.code] }),
  );
}

describe("answerVexoHostPath", () => {
  const room = { inRoom: true, capabilities: ["tavrimeno.connections"] };
  const collect = { inRoom: false, capabilities: ["pohoda.collect"] };
  const cases: Array<[string, string, unknown, Partial<VexoHostContext>, unknown, string[]]> = [
    ["create-room with known layers", "host/create-room", { layers: ["files", "pohoda"] }, {}, { value: { review: true } }, ["create:files,pohoda"]],
    ["create-room with a repeated layer", "host/create-room", { layers: ["files", "files"] }, {}, { error: ["Choose connections from this Vexo.", ""] }, []],
    ["create-room with an unknown layer", "host/create-room", { layers: ["mail"] }, {}, { error: ["Choose connections from this Vexo.", ""] }, []],
    ["create-room without layers", "host/create-room", { layers: [] }, {}, { error: ["Choose connections from this Vexo.", ""] }, []],
    ["create-room inside a room", "host/create-room", { layers: ["files"] }, { inRoom: true }, "forwarded", []],
    ["create-room without the offer", "host/create-room", { layers: ["files"] }, { offersRoomCreation: false }, "forwarded", []],
    ["room copy of 4096 characters", "host/copy", { text: "x".repeat(4096) }, room, { value: { copied: true } }, ["copy:4096"]],
    ["room copy of 4097 characters", "host/copy", { text: "x".repeat(4097) }, room, { error: ["Choose a pairing link.", ""] }, []],
    ["report copy of 65536 characters", "host/copy", { text: "x".repeat(65536) }, collect, { value: { copied: true } }, ["copy:65536"]],
    ["report copy of 65537 characters", "host/copy", { text: "x".repeat(65537) }, collect, { error: ["The report is too long to copy.", "report_too_long"] }, []],
    ["report copy without text", "host/copy", { text: 5 }, collect, { error: ["This action is outside this Vexo's permissions.", "module_capability"] }, []],
    ["copy without the capability", "host/copy", { text: "x" }, { capabilities: ["tavrimeno.connections"] }, "forwarded", []],
    ["connector install outside a room", "host/connector-install", null, { capabilities: ["sapi.sync", "folder.sync"] }, { value: { opened: true } }, ["dialog:tavrimeno-folder-sync:install"]],
    ["connector manage in a room", "host/connector-manage", null, room, { value: { opened: true } }, ["dialog:pohoda:manage"]],
    ["connector without a named one", "host/connector-install", null, { inRoom: true, capabilities: ["pohoda.collect"] }, "forwarded", []],
    ["open-room of this Vexo", "host/open-room", { room_id: ROOM }, room, { value: { opened: true } }, ["open:0a0a"]],
    ["open-room in upper case", "host/open-room", { room_id: ROOM.toUpperCase() }, room, { error: ["Choose a saved room.", ""] }, []],
    ["open-room of another Vexo", "host/open-room", { room_id: "1b".repeat(32) }, room, { error: ["Choose a room of this Vexo.", ""] }, []],
    ["open-room outside a room", "host/open-room", { room_id: ROOM }, { capabilities: ["tavrimeno.connections"] }, "forwarded", []],
    ["any other path", "room/state", null, room, "forwarded", []],
  ];
  it.each(cases)("%s", async (_name, path, data, overrides, expected, effects) => {
    const { ctx, calls } = context(overrides);
    expect(await outcome(answerVexoHostPath(path, data, ctx))).toEqual(expected);
    expect(calls).toEqual(effects);
  });

  it("reports a clipboard failure as copy_failed", async () => {
    const { ctx } = context({ ...{ inRoom: false, capabilities: ["pohoda.collect"] }, copyText: async () => Promise.reject(new Error("denied")) });
    expect(await outcome(answerVexoHostPath("host/copy", { text: "r" }, ctx))).toEqual({ error: ["Tesmora could not copy the report.", "copy_failed"] });
  });
});

describe("connectorOfCapabilities", () => {
  it("follows the order of the capabilities rule", () => {
    expect(connectorOfCapabilities(false, ["sapi.sync", "folder.sync", "pohoda.collect"])).toBe("pohoda");
    expect(connectorOfCapabilities(false, ["sapi.sync", "folder.sync"])).toBe("tavrimeno-folder-sync");
    expect(connectorOfCapabilities(false, ["sapi.sync"])).toBe("daze-ra-dudu");
    expect(connectorOfCapabilities(false, ["tavrimeno.connections"])).toBeNull();
    expect(connectorOfCapabilities(true, ["tavrimeno.connections"])).toBe("pohoda");
    expect(connectorOfCapabilities(true, ["pohoda.collect"])).toBeNull();
  });
});
