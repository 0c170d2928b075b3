import { describe, expect, it } from "vitest";
import { roomParam, selectScreen, vexoRoomParam } from "../../src/base/query";

describe("selectScreen", () => {
  const cases: Array<[query: string, screen: string]> = [
    ["", "ConnectorRoom"],
    ["?view=unknown", "ConnectorRoom"],
    ["?view=", "ConnectorRoom"],
    ["?view=Store", "ConnectorRoom"],
    ["?view=tavrimeno-canvas", "ConnectionCanvas"],
    ["?view=vexo-room&vexo_room=" + "a".repeat(64), "VexoRoomWindow"],
    ["?view=vexo-room", "VexoRoomWindow"],
    ["?view=store", "VexoStore"],
    ["?view=pohoda&window=room", "PohodaModuleHost"],
    ["?view=tavrimeno&connection=files%2Cpohoda", "TavrimenoRoomWindow"],
    ["?space=personal", "PersonalWorkspace"],
    ["?space=", "PersonalWorkspace"],
    ["?view=spaces", "PersonalWorkspace"],
    ["?view=room&room=work", "PersonalWorkspace"],
    // The space rule comes before the home rule.
    ["?view=home&space=abc", "PersonalWorkspace"],
    ["?view=home", "YourSpaceHome"],
    ["?vexo=acme", "YourSpaceHome"],
    ["?vexo=", "YourSpaceHome"],
    // A named view wins over the space and Vexo parameters.
    ["?view=store&space=abc", "VexoStore"],
    ["?view=pohoda&vexo=acme", "PohodaModuleHost"],
    ["?vexo=acme&space=abc", "PersonalWorkspace"],
  ];
  it.each(cases)("%s shows %s", (query, screen) => {
    expect(selectScreen(new URLSearchParams(query))).toBe(screen);
  });
});

describe("query fallbacks", () => {
  it("falls back on malformed values", () => {
    const id = "0123456789abcdef".repeat(4);
    expect(vexoRoomParam(new URLSearchParams(`vexo_room=${id}`))).toBe(id);
    expect(vexoRoomParam(new URLSearchParams(`vexo_room=${id.toUpperCase()}`))).toBe("");
    expect(vexoRoomParam(new URLSearchParams(`vexo_room=${id}0`))).toBe("");
    expect(vexoRoomParam(new URLSearchParams(""))).toBe("");

    expect(roomParam(new URLSearchParams(""))).toBe("personal");
    expect(roomParam(new URLSearchParams("room="))).toBe("personal");
    expect(roomParam(new URLSearchParams("room=work"))).toBe("work");
  });
});
