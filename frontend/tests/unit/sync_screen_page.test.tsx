// @vitest-environment happy-dom
// The import and export screen driven through its controls over a scripted
// transport and clock.

import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { describeError } from "../../src/base/errors";
import { SyncScreen } from "../../src/sync/SyncScreen";
import {
  newWorkflow,
  type Preview,
  type RunSelection,
  type SyncState,
  type SyncTransport,
  type Transfer,
  type UnknownOutcome,
  type Workflow,
} from "../../src/sync/sync_model";
import { deferred, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

const START = new Date(2026, 5, 10, 9, 0, 0);
const SAVED: Workflow = { ...newWorkflow(START), id: "wf-1", name: "Received", company_id: "c1", company_name: "Client A" };
const UNKNOWN: Transfer = {
  id: "t-9",
  workflow_id: "wf-1",
  direction: "import",
  name: "faktura.xml",
  format: "money-s3-xml",
  status: "outcome_unknown",
  detail: "",
  updated_at: 0,
};

let root: HTMLElement;
let clock: number;

function buttonByText(text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

function transport(state: SyncState, changes: Partial<SyncTransport> = {}): SyncTransport {
  return {
    state: async () => state,
    companies: async () => [{ id: "c1", name: "Client A" }],
    formats: async () => ["money-s3-xml"],
    chooseFolder: async () => null,
    save: async () => state,
    preview: async () => ({ files: [], documents: [] }),
    run: async () => state,
    pause: async () => state,
    retry: async () => state,
    ...changes,
  };
}

function show(over: SyncTransport) {
  render(<SyncScreen transport={over} accountKey="production:w-7:u-1" now={() => new Date(clock)} />, root);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  clock = START.getTime();
});
afterEach(() => vi.useRealTimers());
mountRootPerTest((element) => (root = element));

describe("SyncScreen", () => {
  it("names a preview in flight with its elapsed seconds, locks its controls, then runs the ticked selection", async () => {
    const preview = deferred<Preview>();
    const runs: RunSelection[] = [];
    show(
      transport({ workflows: [SAVED], transfers: [] }, {
        preview: () => preview.promise,
        run: async (selection) => (runs.push(selection), { workflows: [SAVED], transfers: [] }),
      }),
    );
    await settle(5);
    buttonByText("Preview").click();
    await settle(5);
    const flight = () => root.querySelector("[data-in-flight]")?.textContent;
    expect(flight()).toBe("Previewing the folder: 0 s");
    expect(buttonByText("New workflow").disabled).toBe(true);
    expect(buttonByText("Pause").disabled).toBe(true);

    clock += 3_400;
    vi.advanceTimersByTime(3_000);
    await settle(5);
    expect(flight()).toBe("Previewing the folder: 3 s");

    preview.resolve({
      files: [
        { name: "a.xml", size: 1, hash: "h-a" },
        { name: "b.xml", size: 1, hash: "h-b" },
        { name: "queued.xml", size: 1, hash: "h-q", already_queued: true },
      ],
      documents: [{ id: "d-1", number: "FV-1" }],
    });
    await settle(5);
    expect(flight()).toBeUndefined();
    expect(buttonByText("New workflow").disabled).toBe(false);
    // Untick b.xml; an already queued file starts unticked.
    const boxes = [...root.querySelectorAll<HTMLInputElement>(".sync-preview input[type=checkbox]")];
    expect(boxes.map((box) => box.checked)).toEqual([true, true, false, true]);
    boxes[1]!.click();
    await settle(5);
    buttonByText("Run").click();
    await settle(5);
    expect(runs).toEqual([{ workflow_id: "wf-1", files: [{ name: "a.xml", hash: "h-a" }], document_ids: ["d-1"] }]);
    expect(root.querySelector(".sync-preview")).toBeNull();
  });

  it("starts empty with the template, and a cancelled folder choice changes nothing", async () => {
    const answers: Array<string | null> = ["/home/ana/Doklady", null];
    show(transport({ workflows: [], transfers: [] }, { chooseFolder: async () => answers.shift() ?? null }));
    await settle(5);
    expect(root.textContent).toContain("No workflows yet");
    buttonByText("New workflow").click();
    await settle(5);
    const folder = () => root.querySelector(".workflow-editor .folder")?.textContent;
    expect(folder()).toBe("none");
    const choose = root.querySelector<HTMLButtonElement>('button[name="choose-import-folder"]')!;
    choose.click();
    await settle(5);
    expect(folder()).toBe("/home/ana/Doklady");
    choose.click();
    await settle(5);
    expect(answers).toEqual([]);
    expect(folder()).toBe("/home/ana/Doklady");
    expect(root.querySelector<HTMLInputElement>('input[name="workflow-from"]')!.value).toBe("2026-01-01");
    expect(root.querySelector<HTMLInputElement>('input[name="workflow-to"]')!.value).toBe("2026-12-31");
  });

  const buttonNamed = (name: string) => root.querySelector<HTMLButtonElement>(`button[name="${name}"]`);

  it.each([
    ["not_sent", "Mark as not sent", "Mark this file as not sent? It will be uploaded again at the next run.", "Waiting to be sent"],
    ["imported", "Mark as imported", "Mark this file as imported? It will never be sent again.", "Imported"],
  ] as const)("marks an unknown import %s only after its confirmation, then shows the answered state", async (outcome, label, question, after) => {
    const sent: Array<[string, UnknownOutcome]> = [];
    const settled = { ...UNKNOWN, status: outcome === "imported" ? "imported" : "queued" };
    show(
      transport({ workflows: [SAVED], transfers: [UNKNOWN] }, {
        resolve: async (id, answer) => (sent.push([id, answer]), { workflows: [SAVED], transfers: [settled] }),
      }),
    );
    await settle(5);
    buttonByText(label).click();
    await settle(5);
    expect(root.querySelector(".sync-confirm")?.textContent).toContain(question);
    buttonNamed("resolve-cancel")!.click();
    await settle(5);
    expect(root.querySelector(".sync-confirm")).toBeNull();
    expect(sent).toEqual([]);

    buttonByText(label).click();
    await settle(5);
    buttonNamed("resolve-confirm")!.click();
    await settle(5);
    expect(sent).toEqual([["t-9", outcome]]);
    expect(root.querySelector(".transfers")?.textContent).toBe(`faktura.xml · ${after}`);
  });

  it("shows a refused answer, and offers no answer where the transport has none or the transfer is settled", async () => {
    const refusal = { code: "sync_invalid", message: "This transfer cannot be marked." };
    show(transport({ workflows: [SAVED], transfers: [UNKNOWN] }, { resolve: async () => Promise.reject(refusal) }));
    await settle(5);
    buttonByText("Mark as imported").click();
    await settle(5);
    buttonNamed("resolve-confirm")!.click();
    await settle(5);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(describeError(refusal).message);
    expect(buttonNamed("resolve-imported")).not.toBeNull();

    render(null, root);
    const { resolve: _none, ...commands } = transport({ workflows: [], transfers: [UNKNOWN] });
    show(commands);
    await settle(5);
    expect(buttonNamed("resolve-imported")).toBeNull();

    render(null, root);
    show(transport({ workflows: [], transfers: [{ ...UNKNOWN, direction: "export" }, { ...UNKNOWN, id: "t-8", status: "retry" }] }, { resolve: async () => ({ workflows: [], transfers: [] }) }));
    await settle(5);
    expect(buttonNamed("resolve-imported")).toBeNull();
  });
});
