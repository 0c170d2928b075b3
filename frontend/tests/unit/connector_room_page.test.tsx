// @vitest-environment happy-dom
// The connector room rendered over a scripted shell: every text comes from
// the table in both languages, and the page's controls send the connector
// actions with the data the connectors accept.

import { render } from "preact";
import { describe, expect, it, vi } from "vitest";
import { TEXT_TABLE } from "../../src/base/i18n";
import { ConnectorDialog } from "../../src/connectors/ConnectorDialog";
import { ConnectorRoom } from "../../src/connectors/ConnectorRoom";
import { translator } from "../../src/base/i18n";
import { fakeShell, type Sent, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

// 2027-01-05 09:05 local time.
const JAN_5 = new Date(2027, 0, 5, 9, 5).getTime() / 1000;

const SECTIONS: Record<string, unknown> = {
  "pohoda-varnex/state": {
    connector: { available: true, supported: true, installed: true, running: true, version: "1.4.2" },
    pohoda: {
      status: "needs_login",
      folder: "/home/ana/Doklady",
      folder_default: true,
      account: { saved: false },
      mark_sent: false,
      actions: ["login", "mark-sent", "refresh"],
      clients: [],
    },
  },
  "tavrimeno-folder-sync/state": {
    connector: { available: true, supported: true, installed: true, running: true, version: "2.0.0" },
    sync: {
      status: "attention",
      account: { saved: true, name: "Alfa s.r.o." },
      last_run: JAN_5,
      clients: [
        { id: "c1", name: "Alfa", selected: true, status: "failed", sent: 21, waiting: 2, failed: 1, last: JAN_5,
          problems: [{ file: "Invoice 7.xml", message: "Bad total." }] },
        { id: "c2", name: "Beta", selected: false, status: "off" },
      ],
      actions: ["select", "problems", "retry", "show-file", "retry-all", "pause"],
      imports: {},
    },
  },
  "daze-ra-dudu/state": {
    connector: { available: true, supported: true, installed: false },
    sapi: null,
  },
};

let root: HTMLElement;
let acts: Sent[];
/** Reads of the acted page's state since its last act. */
let readsSinceAct: number;

function shell(language: "en" | "sk", problems: unknown = { problems: [] }) {
  acts = [];
  readsSinceAct = 0;
  return fakeShell((path, data) => {
    if (path === "settings/get" || path === "settings/set") return { language, mode: "night", room_name: "" };
    if (path.endsWith("/act")) {
      acts.push({ path, data });
      readsSinceAct = 0;
      return (data as { action: string }).action === "problems" ? problems : { ok: true };
    }
    if (acts.length > 0 && path === acts[acts.length - 1].path.replace(/\/act$/, "/state")) readsSinceAct += 1;
    if (path in SECTIONS) return SECTIONS[path];
    throw { code: "unexpected", message: path };
  });
}

/**
 * Until the act a click sent has been answered, the page read its state after
 * it, and no page shows itself busy any more: the page marks itself busy
 * before it sends the act and clears the mark only once its busy wait read the
 * state, so a page no longer busy after that read has finished the action.
 */
async function afterAct(actsBefore: number) {
  await vi.waitFor(
    () => {
      expect(acts.length).toBe(actsBefore + 1);
      expect(readsSinceAct).toBeGreaterThan(0);
      expect(root.querySelector('section[data-busy="1"]')).toBeNull();
    },
    { timeout: 30_000, interval: 20 },
  );
  await settle();
}

function page(id: string): HTMLElement {
  return root.querySelector<HTMLElement>(`section[data-package="${id}"]`)!;
}

/** Every text and labelling attribute shown. */
function shownTexts(): string[] {
  const texts: string[] = [];
  const walker = document.createTreeWalker(root, 4 /* text nodes */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node.textContent ?? "");
  for (const element of root.querySelectorAll("*")) {
    for (const name of ["title", "aria-label", "placeholder"]) {
      const value = element.getAttribute(name);
      if (value) texts.push(value);
    }
  }
  return texts;
}

const KEY_SPACES = [...new Set(Object.keys(TEXT_TABLE).map((key) => key.split(".")[0]))];

mountRootPerTest((element) => (root = element));

describe("the connector room page", () => {
  it.each([
    ["en", ["21 sent", "2 waiting", "1 failed", "5 Jan 2027 at 9:05", "Needs your attention", "Tavrimeno key saved. Account: Alfa s.r.o.", "Default folder: /home/ana/Doklady"]],
    ["sk", ["21 odoslaných", "2 čakajú", "1 zlyhal", "5. 1. 2027 o 9:05", "Vyžaduje vašu pozornosť", "Kľúč Tavrimeno je uložený. Účet: Alfa s.r.o.", "Predvolený priečinok: /home/ana/Doklady"]],
  ] as const)("shows every text from the table in %s, with counts and dates in its forms", async (language, expected) => {
    shell(language);
    render(<ConnectorRoom />, root);
    await settle();
    const shown = shownTexts();
    const rawKeys = shown.filter((text) => KEY_SPACES.some((space) => new RegExp(`(^|\\s)${space}\\.[a-z_.-]+`).test(text)));
    expect(rawKeys).toEqual([]);
    const all = shown.join("\n");
    for (const text of expected) expect(all).toContain(text);
    // A section the connector did not send and a connector not installed read as such.
    expect(page("daze-ra-dudu").querySelector("p.status")!.textContent).toBe(translator(language)("connector.not_installed"));
    expect(page("daze-ra-dudu").querySelector('button[name="install"]')).not.toBeNull();
  });

  it("shows a connector this build does not include as not offered, in the room's language and without an error", async () => {
    fakeShell((path) => {
      if (path === "settings/get" || path === "settings/set") return { language: "sk", mode: "night", room_name: "" };
      if (path === "pohoda-varnex/state") throw { code: "connector_unavailable", message: "This Tesmora doesn't include the Pohoda connector." };
      if (path in SECTIONS) return SECTIONS[path];
      throw { code: "unexpected", message: path };
    });
    render(<ConnectorRoom />, root);
    await settle();
    const pohoda = page("pohoda-varnex");
    expect(pohoda.querySelector(".error")).toBeNull();
    expect(pohoda.querySelector(".not-offered p")!.textContent).toBe(translator("sk")("page.not_available"));
    expect(pohoda.querySelector('button[name="check-again"]')).not.toBeNull();
  });

  it("sends client actions with the client, lists its problems and retries one file", async () => {
    shell("en", { problems: [{ file: "Invoice 7.xml", message: "Bad total." }, { file: "Invoice 8.xml" }] });
    render(<ConnectorRoom />, root);
    await settle();
    const sync = page("tavrimeno-folder-sync");
    const beta = sync.querySelector<HTMLInputElement>('tr[data-client="c2"] input[name="select"]')!;
    expect(beta.getAttribute("aria-label")).toBe("Include Beta");
    beta.click();
    await afterAct(0);
    sync.querySelector<HTMLButtonElement>('tr[data-client="c1"] button[name="problems"]')!.click();
    await afterAct(1);
    const list = sync.querySelector(".problem-list")!;
    expect(list.querySelector("h3")!.textContent).toBe("Problems with Alfa");
    expect([...list.querySelectorAll("li")].map((item) => item.textContent)).toEqual([
      "Invoice 7.xml Bad total.Try againShow file",
      "Invoice 8.xml The connector gave no reason.Try againShow file",
    ]);
    list.querySelector<HTMLButtonElement>('li[data-file="Invoice 8.xml"] button[name="retry"]')!.click();
    await afterAct(2);
    expect(acts.map((act) => act.data)).toEqual([
      { action: "select", data: { clients: ["c2"], on: true } },
      { action: "problems", data: { client: "c1" } },
      { action: "retry", data: { client: "c1", file: "Invoice 8.xml" } },
    ]);
    expect(acts.every((act) => act.path === "tavrimeno-folder-sync/act")).toBe(true);
    expect(sync.querySelector("p.done")!.textContent).toBe("Done.");
    // Only the actions the connector lists are offered.
    expect(sync.querySelector('button[name="start"]')).toBeNull();
    expect(sync.querySelector('button[name="pause"]')!.getAttribute("title")).toBe("Stop sending until you start again.");
  });

  it("signs in to POHODA through the connector, asking for a user name first", async () => {
    shell("en");
    render(<ConnectorRoom />, root);
    await settle();
    const pohoda = page("pohoda-varnex");
    const form = pohoda.querySelector<HTMLFormElement>("form.login")!;
    const input = (name: string, value: string) => {
      const field = form.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    };
    input("username", "   ");
    input("password", "pw");
    await settle();
    form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await settle();
    expect(form.textContent).toContain("Enter the Pohoda user name.");
    expect(acts).toEqual([]);
    input("username", " ana ");
    await settle();
    form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await settle();
    expect(acts).toEqual([{ path: "pohoda-varnex/act", data: { action: "login", data: { username: "ana", password: "pw" } } }]);
    expect(form.querySelector<HTMLInputElement>('input[name="password"]')!.value).toBe("");
  });

  it("copies the page's report through the room, and says so when the clipboard refuses", async () => {
    const writeText = vi.fn(async (_text: string) => {});
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    shell("en");
    render(<ConnectorRoom />, root);
    await settle();
    const sync = page("tavrimeno-folder-sync");
    sync.querySelector<HTMLButtonElement>('button[name="copy-report"]')!.click();
    await settle();
    expect(writeText).toHaveBeenCalledWith("Tavrimeno Sync: Running. Version 2.0.0. Folder: none. Clients: 2.");
    expect(sync.querySelector("p.done")!.textContent).toBe("Report copied.");
    writeText.mockRejectedValueOnce(new Error("denied"));
    sync.querySelector<HTMLButtonElement>('button[name="copy-report"]')!.click();
    await settle();
    const error = sync.querySelector("p.error")!;
    expect([error.getAttribute("data-code"), error.textContent]).toEqual(["copy_failed", "Tesmora could not copy the report."]);
  });
});

describe("the connector dialog", () => {
  const REPORT = {
    id: "pohoda", available: true, supported: true, installed: true, review: true, running: false,
    name: null, publisher: "Varnex", version: "1.4.2", staged: "1.5.0", permissions: ["run-at-sign-in", "read-mail"],
    auto_update: true, last_error: "The connector stopped.", notice: { code: "connector_moved_from_ostrel", message: "Pohoda Ostrel 3.2 was removed. Its saved files were kept.", at: 1 },
    unstable: true, ostrel_found: true, busy: true, updating: false, saved_setup: true,
  };

  it("reads the status report: review counts as not installed, permissions read as sentences", async () => {
    const { sent } = fakeShell((path) => (path === "connectors/pohoda/state" ? REPORT : { ...REPORT, review: false }));
    render(<ConnectorDialog connector="pohoda" mode="install" otherName="" t={translator("en")} onClose={() => {}} />, root);
    await settle();
    const dialog = root.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector("h2")!.textContent).toBe("Install Pohoda connector");
    expect(dialog.querySelector("p.status")!.textContent).toBe("Not installed");
    expect(dialog.querySelector("p.version")!.textContent).toBe("Version 1.4.2, not running");
    expect(dialog.querySelector("p.staged")!.textContent).toBe("Version 1.5.0 is ready and will be used at the next update.");
    expect(dialog.querySelector("p.notice")!.getAttribute("data-code")).toBe("connector_moved_from_ostrel");
    expect(dialog.querySelector("p.last-error")!.textContent).toBe("Last error: The connector stopped.");
    expect(dialog.querySelector("p.unstable")).not.toBeNull();
    expect(dialog.querySelector("p.ostrel")).not.toBeNull();
    expect([...dialog.querySelectorAll("ul.permissions li")].map((item) => item.textContent)).toEqual([
      "Start by itself when you sign in to this computer",
      "Use the permission “read-mail”",
    ]);
    // POHODA is no sync connector: no choice about a saved key.
    expect(dialog.querySelector('input[name="without_saved_setup"]')).toBeNull();
    dialog.querySelector<HTMLButtonElement>('button[name="install"]')!.click();
    await settle();
    // Only this dialog's requests: reads still pending from an earlier test may reach this fake too.
    expect(sent.filter((entry) => entry.path.startsWith("connectors/pohoda/") && entry.path !== "connectors/pohoda/state")).toEqual([
      { path: "connectors/pohoda/install", data: { confirmed: true, permissions: ["run-at-sign-in", "read-mail"] } },
    ]);
    expect(dialog.querySelector("p.done")!.textContent).toBe("Installed.");
    expect(dialog.querySelector("p.status")!.textContent).toBe("Installed");
  });
});
