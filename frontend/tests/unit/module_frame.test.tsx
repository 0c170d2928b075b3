// @vitest-environment happy-dom
// What the Vexo host shows while its interface starts, over a scripted shell.

import { render } from "preact";
import { describe, expect, it, vi } from "vitest";
import { ModuleFrame, NO_VERIFIED_VERSION, OPENING_VEXO } from "../../src/modules/ModuleFrame";
import { settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

let root: HTMLElement;
let requests: Array<{ path: string; data: unknown }>;

/** A shell whose "provider-store/boot" answers only when the test says so. */
function shellWithBoot() {
  requests = [];
  let answer: (value: unknown) => void = () => {};
  const boot = new Promise((resolve) => {
    answer = resolve;
  });
  vi.stubGlobal("tesmoraShell", {
    invoke: vi.fn(async (command: string, args: { path: string; data: unknown }) => {
      if (command !== "workspace_request") throw { code: "unknown_command", message: command };
      requests.push(args);
      if (args.path === "provider-store/boot") return boot;
      return {};
    }),
    listen: async () => () => {},
    version: async () => "1",
  });
  return answer;
}

mountRootPerTest((element) => (root = element));

describe("ModuleFrame", () => {
  it("names the Vexo only once its version is framed, until the page is ready", async () => {
    const answerBoot = shellWithBoot();
    render(<ModuleFrame definition={{ id: "texts-vexo", name: "Notes" }} roomId="" />, root);
    await settle(5);
    expect(root.textContent).toBe(OPENING_VEXO);
    expect(root.querySelector("iframe")).toBeNull();
    expect(requests).toEqual([{ path: "provider-store/boot", data: { provider: "texts-vexo" } }]);

    answerBoot({ active: { sha256: "a".repeat(64), version: "1.0.0" } });
    await settle(5);
    const frame = root.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toContain("/app-texts-vexo/" + "a".repeat(64) + "/index.html#bridge=");
    expect(frame.style.visibility).toBe("hidden");
    expect(root.querySelector(".module-status")?.textContent).toBe("Opening Notes…");
  });

  it("says so when no verified version is ready", async () => {
    const answerBoot = shellWithBoot();
    render(<ModuleFrame definition={{ id: "empty-vexo", name: "Empty" }} roomId="" />, root);
    answerBoot({ active: null });
    await settle(5);
    expect(root.textContent).toBe(NO_VERIFIED_VERSION);
    expect(root.querySelector("iframe")).toBeNull();
  });
});
