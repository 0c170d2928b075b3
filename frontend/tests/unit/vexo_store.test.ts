// @vitest-environment happy-dom
// The store page's own rules (create-room request, the reviewed definition)
// and the store page driven over a scripted shell.

import { h, render } from "preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { EMPTY_HOME, NO_STORE, VexoStore, YourSpaceHome } from "../../src/store/VexoStore";
import {
  CreateRoomDialog,
  ROOM_LAYERS_MISSING,
  ROOM_NAME_INVALID,
  availableUpdate,
  checkRoomName,
  readStoreView,
  type StoreDefinition,
} from "../../src/store/vexo_store_model";
import { settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

const DEFINITION: StoreDefinition = {
  id: "ledger",
  name: "Ledger",
  publisher: "Fixture Publisher",
  description: "Books of the room.",
  feed_url: "https://feed.example/ledger/latest.json",
  public_key: "A".repeat(43) + "=",
  host_api: 5,
  definition_version: 1,
  capabilities: ["room.chat", "room.storage"],
  layers: [
    { id: "notes", name: "Notes", description: "Shared notes", color: "#B7F76A" },
    { id: "files", name: "Files", description: "Shared files", color: "#8BB8EF" },
    { id: "tasks", name: "Tasks", description: "Shared tasks", color: "#D0D7D2" },
  ],
};

function storeState(definition: StoreDefinition, installed: boolean) {
  return { apps: [{ auto_update: installed, definition, installed, update: null }], configured: true, last_error: "", revision: 3 };
}

describe("create-room request", () => {
  it.each([
    ["trimmed", "  Quarter close \t", "Quarter close"],
    ["80 code points, astral ones counted once", "\u{1F600}".repeat(80), "\u{1F600}".repeat(80)],
    ["81 code points", "a".repeat(81), null],
    ["only white space", " \u00a0\u2003 ", null],
    ["a control character inside", "Quarter\u0007close", null],
    ["a C1 control character", "Quarter\u0085", null],
  ])("name %s", (_label, name, expected) => {
    expect(checkRoomName(name)).toBe(expected);
    const dialog = new CreateRoomDialog(DEFINITION, () => "request-0000000001");
    if (expected === null) expect(() => dialog.request(name, ["notes"])).toThrow(ROOM_NAME_INVALID);
    else expect(dialog.request(name, ["notes"]).name).toBe(expected);
  });

  it("sends the chosen layers in the definition's order and refuses none", () => {
    const dialog = new CreateRoomDialog(DEFINITION, () => "request-0000000001");
    expect(dialog.request("Room", ["tasks", "notes", "unknown"])).toEqual({
      provider: "ledger",
      name: "Room",
      layers: ["notes", "tasks"],
      request_id: "request-0000000001",
    });
    expect(() => dialog.request("Room", [])).toThrow(ROOM_LAYERS_MISSING);
    expect(() => dialog.request("Room", ["unknown"])).toThrow(ROOM_LAYERS_MISSING);
  });

  it("keeps one request id across retries of a dialog and makes a new one per dialog", () => {
    const first = new CreateRoomDialog(DEFINITION);
    const again = [first.request("Room", ["notes"]), first.request(" Room ", ["files", "notes"])];
    expect(new Set(again.map((request) => request.request_id)).size).toBe(1);
    expect(first.requestId).toMatch(/^[0-9a-f-]{36}$/);
    expect(new CreateRoomDialog(DEFINITION).requestId).not.toBe(first.requestId);
  });
});

describe("store view", () => {
  it("shows an update only when a staged version differs from the running one", () => {
    const view = readStoreView({
      apps: [
        { definition: DEFINITION, installed: true, auto_update: true, update: { active: { sha256: "a", version: "1.0.0" }, staged: { sha256: "b", version: "1.1.0" } } },
        { definition: { ...DEFINITION, id: "same" }, installed: true, update: { active: { sha256: "a" }, staged: { sha256: "a" } } },
        { definition: { ...DEFINITION, id: "first" }, installed: true, update: { active: null, staged: { sha256: "b", version: "1.0.0" } } },
        { definition: { ...DEFINITION, id: "listed" }, installed: false, update: null },
        { definition: { name: "no id" }, installed: true },
      ],
      configured: true,
      last_error: "",
    });
    expect(view.apps.map((app) => app.definition.id)).toEqual(["ledger", "same", "first", "listed"]);
    expect(view.apps.map((app) => availableUpdate(app)?.version ?? null)).toEqual(["1.1.0", null, null, null]);
  });
});

// The page over a scripted shell: each workspace request waits for the test to answer it.
interface Pending {
  path: string;
  data: unknown;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

let root: HTMLElement;
let pending: Pending[];
let commands: Array<[string, unknown]>;

function scriptedShell() {
  pending = [];
  commands = [];
  const invoke = vi.fn((command: string, args: { path: string; data: unknown }) => {
    commands.push([command, args]);
    if (command !== "workspace_request") return Promise.resolve(null);
    return new Promise((resolve, reject) => pending.push({ path: args.path, data: args.data, resolve, reject }));
  });
  vi.stubGlobal("tesmoraShell", { invoke, listen: async () => () => {}, version: async () => "1" });
}

/** Answers the oldest pending request on `path`. */
async function answer(path: string, value: unknown) {
  const index = pending.findIndex((entry) => entry.path === path);
  if (index < 0) throw new Error(`nothing pending on ${path}: ${pending.map((entry) => entry.path).join(", ")}`);
  const [entry] = pending.splice(index, 1);
  entry!.resolve(value);
  await settle(5);
}

function button(name: string, scope: ParentNode = root): HTMLButtonElement {
  const found = scope.querySelector<HTMLButtonElement>(`button[name="${name}"]`);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

mountRootPerTest((element) => (root = element));
beforeEach(() => scriptedShell());

describe("VexoStore page", () => {
  it("reads state and rooms at once on focus and keeps the newest of overlapping answers", async () => {
    render(h(VexoStore, {}), root);
    await settle(5);
    expect(pending.map((entry) => entry.path)).toEqual(["provider-store/state", "vexos/rooms"]);
    window.dispatchEvent(new Event("focus"));
    await settle(5);
    expect(pending.map((entry) => entry.path)).toEqual(["provider-store/state", "vexos/rooms", "provider-store/state", "vexos/rooms"]);

    // The focus reads answer first; the older reads' late answers are dropped.
    pending[2]!.resolve(storeState({ ...DEFINITION, name: "Ledger (newer)" }, true));
    pending[3]!.resolve([{ id: "f".repeat(64), name: "Newer room", provider: "ledger", layers: ["notes"] }]);
    await settle(5);
    pending[0]!.resolve(storeState({ ...DEFINITION, name: "Ledger (older)" }, false));
    pending[1]!.resolve([]);
    await settle(5);
    expect(root.querySelector("li.vexo-app h3")?.textContent).toBe("Ledger (newer)");
    expect(root.querySelector(".vexo-room-name")?.textContent).toBe("Newer room");
  });

  it("installs exactly the reviewed definition although the listing changed meanwhile", async () => {
    render(h(VexoStore, {}), root);
    await settle(5);
    await answer("provider-store/state", storeState(DEFINITION, false));
    await answer("vexos/rooms", []);
    button("install").click();
    await settle(5);
    const review = root.querySelector(".vexo-review")!;
    expect(review.textContent).toContain("Fixture Publisher");
    expect([...review.querySelectorAll("[data-capability]")].map((item) => item.getAttribute("data-capability"))).toEqual(["room.chat", "room.storage"]);
    expect([...review.querySelectorAll("[data-layer]")].map((item) => item.textContent)).toEqual([
      "Notes — Shared notes",
      "Files — Shared files",
      "Tasks — Shared tasks",
    ]);

    // A poll brings a changed listing while the review is open.
    window.dispatchEvent(new Event("focus"));
    await settle(5);
    await answer("provider-store/state", storeState({ ...DEFINITION, capabilities: ["room.chat"], description: "Changed." }, false));
    await answer("vexos/rooms", []);
    button("confirm").click();
    await settle(5);
    expect(root.querySelector(".vexo-status")?.textContent).toBe("Installing Ledger…");
    const install = pending.find((entry) => entry.path === "provider-store/install")!;
    expect(install.data).toEqual({ provider: "ledger", confirmed: true, definition: DEFINITION });
    await answer("provider-store/install", storeState(DEFINITION, true));
    expect(root.querySelector("li.vexo-app")?.getAttribute("data-installed")).toBe("1");
    expect(root.querySelector(".vexo-review")).toBeNull();
  });

  it("shows each capability's permission text in the review", async () => {
    const texts: Record<string, string> = {
      "room.chat": "Read and send messages inside its own rooms.",
      "room.storage": "Save settings locally inside its own rooms.",
      "tavrimeno.connections": "Connect Tavrimeno and Pohoda, use folders you select and pair devices you approve.",
      "pohoda.collect":
        "Use the Pohoda connector on this computer to collect issued invoices into your data folder and, when enabled, import received invoices into Pohoda.",
      "folder.sync":
        "Use the Tavrimeno Sync connector on this computer to upload the invoice files in your data folder to Tavrimeno and, when enabled, download received invoices into that folder.",
      "sapi.sync":
        "Use the DAZE-RA Dudu connector on this computer to send the Peppol invoices in your data folder to the provider you choose and, when enabled, save received invoices into that folder.",
    };
    render(h(VexoStore, {}), root);
    await settle(5);
    await answer("provider-store/state", storeState({ ...DEFINITION, capabilities: Object.keys(texts) }, false));
    await answer("vexos/rooms", []);
    button("install").click();
    await settle(5);
    const shown = [...root.querySelectorAll(".vexo-review [data-capability]")].map((item) => [
      item.getAttribute("data-capability"),
      item.textContent,
    ]);
    expect(Object.fromEntries(shown)).toEqual(texts);
    expect(shown).toHaveLength(6);
  });

  it("keeps the create dialog's request id for a retry after a failure and shows the message as it came", async () => {
    render(h(VexoStore, {}), root);
    await settle(5);
    await answer("provider-store/state", storeState(DEFINITION, true));
    await answer("vexos/rooms", []);
    button("new-room").click();
    await settle(5);
    const name = root.querySelector<HTMLInputElement>('input[name="room-name"]')!;
    name.value = "  Quarter close ";
    name.dispatchEvent(new Event("input", { bubbles: true }));
    root.querySelector<HTMLInputElement>('input[value="files"]')!.click();
    await settle(5);
    button("create").click();
    await settle(5);
    const first = pending.find((entry) => entry.path === "vexos/rooms/create")!;
    pending.splice(pending.indexOf(first), 1);
    first.reject({ code: "store_locked", message: "The workspace is busy. Try again." });
    await settle(5);
    expect(root.querySelector(".vexo-create .error")?.textContent).toBe("The workspace is busy. Try again.");
    button("create").click();
    await settle(5);
    const second = pending.find((entry) => entry.path === "vexos/rooms/create")!;
    expect(second.data).toEqual({ ...(first.data as object) });
    expect(first.data).toMatchObject({ provider: "ledger", name: "Quarter close", layers: ["notes", "tasks"] });
    await answer("vexos/rooms/create", { id: "a".repeat(64), name: "Quarter close", provider: "ledger", layers: ["notes", "tasks"] });
    expect(root.querySelector(".vexo-create")).toBeNull();

    // A new dialog gets a new request id.
    button("new-room").click();
    await settle(5);
    const again = root.querySelector<HTMLInputElement>('input[name="room-name"]')!;
    again.value = "Another";
    again.dispatchEvent(new Event("input", { bubbles: true }));
    await settle(5);
    button("create").click();
    await settle(5);
    const third = pending.find((entry) => entry.path === "vexos/rooms/create")!;
    expect((third.data as { request_id: string }).request_id).not.toBe((first.data as { request_id: string }).request_id);
  });

  it("sends an update check and the automatic-update choice for the Vexo and shows their outcome", async () => {
    render(h(VexoStore, {}), root);
    await settle(5);
    await answer("provider-store/state", storeState(DEFINITION, true));
    await answer("vexos/rooms", []);
    const autoUpdate = () => root.querySelector<HTMLInputElement>('input[name="auto-update"]')!;
    expect(autoUpdate().checked).toBe(true);

    button("check").click();
    await settle(5);
    expect(pending.find((entry) => entry.path === "provider-store/check")?.data).toEqual({ provider: "ledger" });
    await answer("provider-store/check", { active: { sha256: "a", version: "1.0.0" }, staged: { sha256: "b", version: "1.1.0" } });
    expect(root.querySelector(".notice")?.textContent).toBe("An update of Ledger is available.");

    autoUpdate().click();
    await settle(5);
    expect(pending.find((entry) => entry.path === "provider-store/preferences")?.data).toEqual({ provider: "ledger", auto_update: false });
    const answered = storeState(DEFINITION, true);
    answered.apps[0]!.auto_update = false;
    await answer("provider-store/preferences", answered);
    expect(autoUpdate().checked).toBe(false);
  });

  it("says once that no store is configured, with no refresh that could only fail again", async () => {
    render(h(VexoStore, {}), root);
    await settle(5);
    await answer("provider-store/state", { apps: [], configured: false, last_error: "The Tesmora store is not configured.", revision: 1 });
    await answer("vexos/rooms", []);
    expect([...root.querySelectorAll("p.notice, p.vexo-empty, p.error")].map((line) => line.textContent)).toEqual([NO_STORE, "No rooms are saved yet."]);
    expect(root.querySelector('button[name="refresh"], button[name="refresh-empty"]')).toBeNull();
    // No empty "Vexos" card under it.
    expect(root.querySelector(".vexo-catalogue")).toBeNull();
  });

  it("shows on the home only the installed Vexos, with the way to the store instead of installing", async () => {
    vi.stubGlobal("location", { search: "?view=home", origin: "http://127.0.0.1:1" });
    render(h(YourSpaceHome, {}), root);
    await settle(5);
    await answer("provider-store/state", storeState(DEFINITION, false));
    await answer("vexos/rooms", []);
    expect(root.querySelector("main")?.dataset.view).toBe("home");
    expect(root.querySelector(".vexo-catalogue h2")?.textContent).toBe("Your Vexos");
    expect(root.querySelectorAll("li.vexo-app")).toHaveLength(0);
    expect(root.querySelector('button[name="install"], button[name="refresh"]')).toBeNull();
    expect(root.querySelector(".vexo-catalogue .vexo-empty")?.textContent).toBe(EMPTY_HOME);
    expect(root.querySelector<HTMLAnchorElement>("a#store-link")?.getAttribute("href")).toBe("workspace.html?view=store");
  });

  it("opens on the home the installed Vexo its query names", async () => {
    vi.stubGlobal("location", { search: "?vexo=ledger", origin: "http://127.0.0.1:1" });
    render(h(YourSpaceHome, {}), root);
    await settle(5);
    expect(root.querySelector("h1")?.textContent).toBe("Your space");
    await answer("provider-store/state", storeState(DEFINITION, true));
    await answer("vexos/rooms", []);
    expect(pending.find((entry) => entry.path === "provider-store/boot")?.data).toEqual({ provider: "ledger" });
    expect(root.querySelector(".vexo-interface h2")?.textContent).toBe("Ledger");
  });
});
