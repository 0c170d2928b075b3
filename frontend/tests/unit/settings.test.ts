// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import {
  applyTheme,
  cacheSettings,
  cachedSettings,
  cachedTheme,
  cachedWorkspaceTheme,
  normaliseSettings,
  themeForMode,
} from "../../src/base/settings";

beforeEach(() => localStorage.clear());

describe("normaliseSettings", () => {
  const cases: Array<[string, unknown, { language: string; mode: string; room_name: string }]> = [
    ["exact values kept", { language: "sk", mode: "day", room_name: "Kancelária" }, { language: "sk", mode: "day", room_name: "Kancelária" }],
    ["auto kept", { language: "en", mode: "auto", room_name: "" }, { language: "en", mode: "auto", room_name: "" }],
    ["Night with a capital is night", { mode: "Night" }, { language: "en", mode: "night", room_name: "" }],
    ["Day with a capital is night", { mode: "Day" }, { language: "en", mode: "night", room_name: "" }],
    ["SK is English", { language: "SK" }, { language: "en", mode: "night", room_name: "" }],
    ["sk with a space is English", { language: " sk" }, { language: "en", mode: "night", room_name: "" }],
    ["room name trimmed", { room_name: "  Účtáreň \n" }, { language: "en", mode: "night", room_name: "Účtáreň" }],
    ["room name not text", { room_name: 42 }, { language: "en", mode: "night", room_name: "" }],
    ["null answer", null, { language: "en", mode: "night", room_name: "" }],
    ["array answer", ["sk"], { language: "en", mode: "night", room_name: "" }],
  ];
  it.each(cases)("%s", (_name, answer, expected) => {
    expect(normaliseSettings(answer)).toEqual(expected);
  });
});

describe("settings cache", () => {
  it("starts from the cached language and room name with mode night", () => {
    expect(cachedSettings()).toEqual({ language: "en", mode: "night", room_name: "" });
    cacheSettings({ language: "sk", mode: "day", room_name: "Office " });
    expect(localStorage.getItem("tesmora.language")).toBe("sk");
    expect(localStorage.getItem("tesmora.room_name")).toBe("Office");
    expect(cachedSettings()).toEqual({ language: "sk", mode: "night", room_name: "Office" });
    localStorage.setItem("tesmora.language", "de");
    expect(cachedSettings().language).toBe("en");
  });

  it("reads unknown cached themes as the documented defaults", () => {
    expect(cachedTheme()).toBe("dark");
    localStorage.setItem("tesmora.theme", "Light");
    expect(cachedTheme()).toBe("dark");
    localStorage.setItem("tesmora.theme", "light");
    expect(cachedTheme()).toBe("light");
    expect(cachedWorkspaceTheme()).toBe("light");
    localStorage.setItem("tesmora.workspace.theme", "dark");
    expect(cachedWorkspaceTheme()).toBe("dark");
  });
});

describe("theme", () => {
  it("maps modes to themes", () => {
    expect([themeForMode("night", false), themeForMode("day", true), themeForMode("auto", true), themeForMode("auto", false)]).toEqual([
      "dark",
      "light",
      "dark",
      "light",
    ]);
  });

  it("sets the root theme, the chrome colour and the cache", () => {
    applyTheme("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(document.querySelector('meta[name="theme-color"]')?.getAttribute("content")).toBe("#F8F9F4");
    applyTheme("dark");
    expect(document.querySelectorAll('meta[name="theme-color"]')).toHaveLength(1);
    expect(document.querySelector('meta[name="theme-color"]')?.getAttribute("content")).toBe("#111310");
    expect(localStorage.getItem("tesmora.theme")).toBe("dark");
  });
});
