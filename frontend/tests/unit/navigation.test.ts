// @vitest-environment happy-dom
// The main window's ways to the other screens, and arrow-key movement in tab
// lists.

import { afterEach, describe, expect, it, vi } from "vitest";
import { selectScreen } from "../../src/base/query";
import { MAIN_NAV } from "../../src/ui/navigation";
import { tabAfterKey } from "../../src/ui/tabs";

afterEach(() => vi.unstubAllGlobals());

describe("main navigation", () => {
  it("leads to every screen, pages by their address and windows by the shell's commands", async () => {
    const calls: unknown[] = [];
    vi.stubGlobal("tesmoraShell", {
      invoke: vi.fn(async (command: string, args: unknown) => {
        calls.push([command, args]);
        return null;
      }),
      listen: vi.fn(),
      version: vi.fn(),
    });
    const pages: Record<string, string> = {};
    for (const entry of MAIN_NAV) {
      if (entry.to.kind === "page") {
        const [file, query = ""] = entry.to.href.split("?");
        pages[entry.name] = file === "apps.html" ? "AppLibrary" : selectScreen(new URLSearchParams(query));
      } else {
        await entry.to.open();
      }
    }
    expect(pages).toEqual({
      "nav-apps": "AppLibrary",
      "nav-canvas": "ConnectionCanvas",
      "nav-store": "VexoStore",
      "nav-home": "YourSpaceHome",
    });
    expect(calls).toEqual([
      ["workspace_open_window", { space: null, blockConnection: "all", vexoRoom: null }],
      ["workspace_request", { path: "pohoda/window/open", data: null }],
      ["workspace_open_window", { space: null, blockConnection: null, vexoRoom: null }],
      ["workspace_open_window", { space: "personal", blockConnection: null, vexoRoom: null }],
    ]);
    expect(new Set(MAIN_NAV.map((entry) => entry.name)).size).toBe(MAIN_NAV.length);
  });
});

describe("tab keys", () => {
  function tabs(disabledIndex = -1) {
    document.body.innerHTML = `<div role="tablist">${[0, 1, 2, 3]
      .map((i) => `<button role="tab" id="t${i}"${i === disabledIndex ? " disabled" : ""}></button>`)
      .join("")}</div><button role="tab" id="outside"></button>`;
    return (id: string) => document.getElementById(id)!;
  }

  it.each([
    ["t1", "ArrowRight", "t2"],
    ["t1", "ArrowDown", "t2"],
    ["t3", "ArrowRight", "t0"],
    ["t1", "ArrowLeft", "t0"],
    ["t0", "ArrowUp", "t3"],
    ["t2", "Home", "t0"],
    ["t1", "End", "t3"],
    ["t0", "Home", null],
    ["t1", "Enter", null],
    ["outside", "ArrowRight", null],
  ])("from %s, %s goes to %s", (from, key, to) => {
    const byId = tabs();
    expect(tabAfterKey(byId(from), key)?.id ?? null).toBe(to);
  });

  it("skips a disabled tab", () => {
    const byId = tabs(2);
    expect(tabAfterKey(byId("t1"), "ArrowRight")?.id).toBe("t3");
  });
});
