// @vitest-environment happy-dom
// The personal workspace screen driven through its controls over a fake
// command bridge: the space chosen on open, and the requests of the devices
// page.

import { render } from "preact";
import { describe, expect, it, vi } from "vitest";
import { DEFAULT_RELAY_URL } from "../../src/personal/model";
import { PersonalWorkspace } from "../../src/personal/PersonalWorkspace";
import { failure, fakeShell, type Handler, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

let root: HTMLElement;

function control<T extends Element>(selector: string): T {
  const found = root.querySelector<T>(selector);
  if (!found) throw new Error(`no ${selector}`);
  return found;
}

async function click(selector: string) {
  control<HTMLElement>(selector).click();
  await settle();
}

async function type(selector: string, value: string) {
  const input = control<HTMLInputElement>(selector);
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await settle();
}

const STATE = {
  spaces: [
    { id: "personal", name: "Personale" },
    { id: "work", name: "Lavoro" },
  ],
  notes: [],
  counts: { all: 0 },
  receipts: [],
  models: [],
  jobs: [],
};

function open(search: string, handler: Handler) {
  const shell = fakeShell(handler);
  vi.stubGlobal("location", { search });
  render(<PersonalWorkspace />, root);
  return shell;
}

mountRootPerTest((element) => (root = element));

describe("opening", () => {
  it("selects the space of the query when it exists, else shows personal", async () => {
    const shell = open("?space=gone", (path) => (path === "state?space=gone" ? failure("invalid_space", "Spazio non trovato.") : STATE));
    await settle();
    const paths = shell.paths();
    expect(paths.filter((path) => path.startsWith("state"))).toEqual(["state?space=gone", "state?space=personal"]);
    // The assistant page reads its own state of the space shown.
    expect(paths.filter((path) => path.startsWith("assistant/"))).toEqual(["assistant/state?space=gone", "assistant/state?space=personal"]);
    const main = control<HTMLElement>("main");
    expect(main.dataset.page).toBe("assistant");
    expect(main.dataset.space).toBe("personal");
    expect(root.querySelector("p.error")).toBeNull();
  });

  it("opens the room page of the room named by the query", async () => {
    const shell = open("?view=room&room=work", () => STATE);
    await settle();
    // The room page reads the room of that space.
    expect([...shell.paths()].sort()).toEqual(["room/state?space=work", "state?space=work"]);
    expect(control<HTMLElement>("main").dataset.page).toBe("room");
    expect(control<HTMLButtonElement>('aside button[aria-pressed="true"]').value).toBe("work");
  });
});

it("opens the selected space in a window of its own", async () => {
  const commands: Array<[string, unknown]> = [];
  vi.stubGlobal("location", { search: "?view=room&room=work" });
  vi.stubGlobal("tesmoraShell", {
    invoke: async (command: string, args: { path?: string }) => {
      commands.push([command, args]);
      return command === "workspace_request" ? STATE : null;
    },
    listen: async () => () => {},
    version: async () => "1",
  });
  render(<PersonalWorkspace />, root);
  await settle();
  await click('button[name="open-window"]');
  expect(commands.filter(([command]) => command === "workspace_open_window")).toEqual([["workspace_open_window", { space: "work" }]]);
});

describe("the state poll on the screen", () => {
  it("reads no state while a note is open in the editor and reads again once it is closed", async () => {
    vi.useFakeTimers();
    try {
      const shell = open("?view=spaces", () => STATE);
      const reads = () => shell.paths().filter((path) => path.startsWith("state?")).length;
      await vi.advanceTimersByTimeAsync(0);
      control<HTMLElement>('nav button[value="notes"]').click();
      await vi.advanceTimersByTimeAsync(5000);
      expect(reads()).toBe(2);

      control<HTMLElement>('button[name="new-note"]').click();
      await vi.advanceTimersByTimeAsync(20_000);
      expect(reads()).toBe(2);

      control<HTMLElement>('button[name="cancel"]').click();
      await vi.advanceTimersByTimeAsync(5000);
      expect(reads()).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the notes page", () => {
  it("puts the focus in a new note's title, and closing a search empties its box", async () => {
    const shell = open("?view=spaces", (path) => (path.startsWith("notes?") ? [] : STATE));
    await settle();
    await click('nav button[value="notes"]');
    await click('button[name="new-note"]');
    expect(document.activeElement).toBe(control('input[name="title"]'));
    await click('button[name="cancel"]');

    await type('input[name="q"]', "ferie");
    control<HTMLFormElement>("form.pw-search").requestSubmit();
    await settle();
    expect(shell.paths().some((path) => path.startsWith("notes?"))).toBe(true);
    await click('button[name="clear-search"]');
    expect(control<HTMLInputElement>('input[name="q"]').value).toBe("");
    expect(root.querySelector('button[name="clear-search"]')).toBeNull();
  });
});

describe("the devices page", () => {
  const STATUS = {
    running: false,
    addresses: [{ address: "192.168.1.20", name: "wlan0" }],
    pending: [{ id: "r1", name: "Telefono di Ana", verification: "a1b2c3" }],
    devices: [],
  };

  function devices(sent: Array<{ path: string; data: unknown }>) {
    return (path: string, data: unknown) => {
      sent.push({ path, data });
      if (path.startsWith("state?")) return STATE;
      if (path === "devices") return STATUS;
      if (path === "relay/status") return { running: false, connected: false, channels: [] };
      if (path === "devices/invite") return { qr_svg: '<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>', expires_at: 1_900_000_000, fingerprint: "AB:CD" };
      if (path === "relay/configure") return failure("invalid_url", "Use your relay's HTTPS address.");
      return {};
    };
  }

  it("starts on the first private address with port 1444, invites with {} and draws the code as an image", async () => {
    const sent: Array<{ path: string; data: unknown }> = [];
    open("?view=spaces", devices(sent));
    await settle();
    await click('nav button[value="devices"]');
    expect(sent.filter((entry) => entry.path === "relay/status")).toHaveLength(1);

    await click('button[name="start"]');
    expect(sent.find((entry) => entry.path === "devices/start")?.data).toEqual({ address: "192.168.1.20", port: 1444 });

    await type('input[name="device-port"]', "80000");
    await click('button[name="start"]');
    expect(sent.filter((entry) => entry.path === "devices/start")).toHaveLength(1);
    expect(control("p.error").textContent).toBe("Porta locale non valida.");

    await click('button[name="invite"]');
    expect(sent.find((entry) => entry.path === "devices/invite")?.data).toEqual({});
    const image = control<HTMLImageElement>("figure.pw-qr img");
    expect(image.getAttribute("src")).toMatch(/^data:image\/svg\+xml;charset=utf-8,%3Csvg/);
    expect(root.querySelector("svg")).toBeNull();

    await click('input[name="approve-space"][value="work"]');
    await click('button[name="approve"]');
    expect(sent.find((entry) => entry.path === "devices/approve")?.data).toEqual({ request_id: "r1", spaces: ["work"] });
    await click('button[name="reject"]');
    expect(sent.find((entry) => entry.path === "devices/reject")?.data).toEqual({ request_id: "r1" });
  });

  it.each([
    ["a new authority", "Installa di nuovo il certificato sui telefoni.", "Installa di nuovo il certificato sui telefoni."],
    ["none", null, undefined],
    ["an empty text", "", undefined],
    ["not a text", 5, undefined],
  ])("shows the certificate notice beside the server status: %s", async (_name, notice, shown) => {
    const sent: Array<{ path: string; data: unknown }> = [];
    const answers = devices(sent);
    open("?view=spaces", (path, data) => (path === "devices" ? { ...STATUS, running: true, certificate_notice: notice } : answers(path, data)));
    await settle();
    await click('nav button[value="devices"]');
    expect(control<HTMLElement>(".pw-device-status").dataset.running).toBe("1");
    expect(root.querySelector(".pw-device-status + .pw-certificate-notice")?.textContent).toBe(shown);
  });

  it("sends the relay key once and clears it from the form, then reads the relay status again", async () => {
    const sent: Array<{ path: string; data: unknown }> = [];
    open("?view=spaces", devices(sent));
    await settle();
    await click('nav button[value="devices"]');
    expect(control<HTMLInputElement>('input[name="relay-url"]').value).toBe(DEFAULT_RELAY_URL);
    await type('input[name="owner-token"]', "k".repeat(64));
    control<HTMLFormElement>("form.pw-relay").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await settle();
    expect(sent.find((entry) => entry.path === "relay/configure")?.data).toEqual({ url: DEFAULT_RELAY_URL, owner_token: "k".repeat(64) });
    expect(control<HTMLInputElement>('input[name="owner-token"]').value).toBe("");
    expect(control(".pw-devices").textContent).toContain("Use your relay's HTTPS address.");
    expect(sent.filter((entry) => entry.path === "relay/status")).toHaveLength(2);
  });
});

describe("the models page", () => {
  const RUNNING = { id: "j1", kind: "download", status: "running", progress: "40%" };
  const INDEXING = { id: "j2", kind: "index", status: "running", progress: "3 note" };

  it("stops a running download only, shows the answered job and reads the state again", async () => {
    const sent: Array<{ path: string; data: unknown }> = [];
    let jobs: object[] = [RUNNING, INDEXING];
    open("?view=spaces", (path, data) => {
      sent.push({ path, data });
      if (path.startsWith("state?")) return { ...STATE, jobs };
      if (path === "jobs/cancel") {
        jobs = [{ ...RUNNING, status: "failed", error: "Download annullato." }, INDEXING];
        return jobs[0];
      }
      return { connected: false };
    });
    await settle();
    await click('nav button[value="models"]');
    const stops = () => root.querySelectorAll('button[name="cancel-download"]');
    expect(stops()).toHaveLength(1);
    expect(stops()[0]!.closest("li")?.dataset.kind).toBe("download");

    const reads = sent.filter((entry) => entry.path.startsWith("state?")).length;
    await click('button[name="cancel-download"]');
    expect(sent.filter((entry) => entry.path === "jobs/cancel").map((entry) => entry.data)).toEqual([{ space_id: "personal", id: "j1" }]);
    expect(sent.filter((entry) => entry.path.startsWith("state?")).length).toBe(reads + 1);
    expect(control(".pw-models p.notice").textContent).toBe("Download annullato.");
    expect(stops()).toHaveLength(0);
  });

  it.each([
    [undefined, []],
    [[], []],
    [["", "  ", 7], []],
    [["Le note salvate come file non sono state lette.", "Seconda frase."], ["Le note salvate come file non sono state lette.", "Seconda frase."]],
  ])("shows the state's warnings %j as a notice on every page", async (warnings, expected) => {
    open("?view=spaces", (path) => (path.startsWith("state?") ? { ...STATE, warnings } : { connected: false }));
    await settle();
    const shown = () => [...root.querySelectorAll(".pw-warnings p")].map((p) => p.textContent);
    expect(control<HTMLElement>("main").dataset.ready).toBe("1");
    expect(shown()).toEqual(expected);
    await click('nav button[value="models"]');
    expect(shown()).toEqual(expected);
    expect(root.querySelector(".pw-warnings") !== null).toBe(expected.length > 0);
  });
});
