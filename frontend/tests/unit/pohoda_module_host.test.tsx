// @vitest-environment happy-dom
// The POHODA view looks for a newer interface release after a boot and on
// each poll, when a publisher is set, over a scripted shell.

import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

const ACTIVE = { sha256: "a".repeat(64), version: "1.0.3" };

let root: HTMLElement;

/** The module actions the view sent, in order (the built-in interface's own requests left out). */
function moduleActions(paths: string[]): string[] {
  return paths.filter((path) => path.startsWith("modules/pohoda/") && path !== "modules/pohoda/bridge");
}

/** A fresh copy of the view: its boot is sent once per loaded page. */
async function renderHost() {
  vi.resetModules();
  const { PohodaModuleHost, POHODA_STATE_INTERVAL_MS } = await import("../../src/modules/PohodaModuleHost");
  render(<PohodaModuleHost />, root);
  return POHODA_STATE_INTERVAL_MS;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
mountRootPerTest((element) => (root = element));

describe("PohodaModuleHost", () => {
  it.each([
    ["an active release", { active: ACTIVE, configured: true }, ["modules/pohoda/boot", "modules/pohoda/check"]],
    ["the built-in interface", { active: null, configured: true }, ["modules/pohoda/boot", "modules/pohoda/check"]],
    ["no publisher", { active: null, configured: false }, ["modules/pohoda/boot"]],
  ])("checks after a boot with %s only when configured", async (_name, booted, expected) => {
    const shell = fakeShell((path) => (path === "modules/pohoda/boot" ? booted : { ...booted }));
    await renderHost();
    await vi.advanceTimersByTimeAsync(100);
    expect(moduleActions(shell.paths())).toEqual(expected);
  });

  it.each([
    ["configured", true, ["modules/pohoda/state", "modules/pohoda/check"]],
    ["not configured", false, ["modules/pohoda/state"]],
  ])("reads the state on each poll tick, then checks when %s", async (_name, configured, expected) => {
    // The built-in interface: no framed page whose wait could send "fail".
    const shell = fakeShell((path) => ({ active: null, configured: path === "modules/pohoda/boot" || configured }));
    const interval = await renderHost();
    await vi.advanceTimersByTimeAsync(100);
    shell.sent.length = 0;
    await vi.advanceTimersByTimeAsync(interval + 100);
    expect(moduleActions(shell.paths())).toEqual(expected);
    shell.sent.length = 0;
    await vi.advanceTimersByTimeAsync(interval + 100);
    expect(moduleActions(shell.paths())).toEqual(expected);
  });
});
