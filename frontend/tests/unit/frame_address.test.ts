import { describe, expect, it, vi } from "vitest";
import { pohodaFrameAddress, vexoFrameAddress } from "../../src/modules/frame_address";
import { answerPohodaModuleRequest, openPohodaRoomInBrowser } from "../../src/modules/PohodaModuleHost";
import { blockConnectionFor } from "../../src/rooms/ConnectionCanvas";

const SHA = "9f".repeat(32);
const CHANNEL = "c0ffee00-0000-4000-8000-000000000000";

describe("frame addresses", () => {
  it("addresses Vexo pages on the module scheme or under /ui-modules/", () => {
    expect(vexoFrameAddress({ providerId: "acme", sha256: SHA, channel: CHANNEL, roomId: "", native: true, origin: "tesmora://localhost" })).toBe(
      `tesmora-module://localhost/app-acme/${SHA}/index.html#bridge=${CHANNEL}&provider=acme&native=1&surface=vexo&room=`,
    );
    expect(vexoFrameAddress({ providerId: "acme", sha256: SHA, channel: CHANNEL, roomId: "ab", native: false, origin: "http://127.0.0.1:5000" })).toBe(
      `http://127.0.0.1:5000/ui-modules/app-acme/${SHA}/index.html#bridge=${CHANNEL}&provider=acme&native=0&surface=room&room=ab`,
    );
  });

  it("addresses the POHODA page with its surface", () => {
    expect(pohodaFrameAddress({ sha256: SHA, channel: CHANNEL, roomSurface: true, native: true, origin: "x" })).toBe(
      `tesmora-module://localhost/pohoda/${SHA}/index.html#bridge=${CHANNEL}&native=1&surface=room`,
    );
    expect(pohodaFrameAddress({ sha256: SHA, channel: CHANNEL, roomSurface: false, native: false, origin: "http://h" })).toBe(
      `http://h/ui-modules/pohoda/${SHA}/index.html#bridge=${CHANNEL}&native=0&surface=start`,
    );
  });
});

describe("POHODA room window outside the native window", () => {
  it("opens only without arguments and reports a blocked window", () => {
    const opened: string[] = [];
    const open = (url: string) => (opened.push(url), {});
    for (const data of [undefined, null, {}]) expect(openPohodaRoomInBrowser(data, open)).toEqual({ opened: true });
    expect(opened).toEqual(Array(3).fill("workspace.html?view=pohoda&window=room"));
    expect(() => openPohodaRoomInBrowser({ connection: "x" }, open)).toThrow("Open the Pohoda Room from its connection block.");
    expect(() => openPohodaRoomInBrowser([], open)).toThrow("Open the Pohoda Room from its connection block.");
    expect(() => openPohodaRoomInBrowser({}, () => null)).toThrow("Allow Tesmora to open its Room window, then try again.");
  });
});

describe("POHODA module requests", () => {
  interface Outcome {
    answer: unknown;
    windows: number;
    bridged: unknown[];
  }
  const opened = (): Outcome => ({ answer: { opened: true }, windows: 1, bridged: [] });
  const bridged = (path: string, data: unknown): Outcome => ({ answer: "from the bridge", windows: 0, bridged: [["modules/pohoda/bridge", { path, data }]] });
  const cases: Array<[string, boolean, string, unknown, Outcome]> = [
    ["review mode opens the room window itself", false, "pohoda/window/open", null, opened()],
    ["the native window forwards the same path", true, "pohoda/window/open", null, bridged("pohoda/window/open", null)],
    ["review mode forwards other paths", false, "pohoda/local/scan", { a: 1 }, bridged("pohoda/local/scan", { a: 1 })],
    ["the native window forwards other paths", true, "room/state", null, bridged("room/state", null)],
  ];
  it.each(cases)("%s", async (_name, native, path, data, expected) => {
    const open = vi.fn(() => ({}));
    const request = vi.fn(async (_path: string, _data: unknown) => "from the bridge");
    const answer = await answerPohodaModuleRequest(path, data, { native, open, request });
    expect({ answer, windows: open.mock.calls.length, bridged: request.mock.calls }).toEqual(expected);
  });
});

describe("blockConnectionFor", () => {
  it("writes the chosen parts in fixed order, all for none or all three", () => {
    expect(blockConnectionFor(new Set())).toBe("all");
    expect(blockConnectionFor(new Set(["money_s3", "pohoda", "files"] as const))).toBe("all");
    expect(blockConnectionFor(new Set(["money_s3", "pohoda"] as const))).toBe("pohoda,money_s3");
    expect(blockConnectionFor(new Set(["money_s3", "files"] as const))).toBe("files,money_s3");
  });
});
