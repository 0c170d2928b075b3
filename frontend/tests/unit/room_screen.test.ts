// @vitest-environment happy-dom
// Page logic of the room screen: retry identities, room names, conversation
// paths, the Python view limits, and the screen itself over a scripted shell.

import { h, render } from "preact";
import { describe, expect, it, vi } from "vitest";
import { PythonSurface, ViewFrame } from "../../src/rooms/PythonSurface";
import { RoomScreen } from "../../src/rooms/RoomScreen";
import {
  OperationIds,
  ROOM_NAME_INVALID,
  VIEW_PROMPT_INVALID,
  VIEW_PUBLISH_INVALID,
  VIEW_RUN_INVALID,
  cleanPrompt,
  cleanRoomName,
  conversationPath,
  conversationSendPath,
  messageText,
  paramsWithControls,
  readControls,
  readFile,
  viewPublishProblem,
  viewRunProblem,
} from "../../src/rooms/room_model";
import { deferred, fakeShell, failure, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

describe("operation ids of a send", () => {
  it("reuses an id only while the same text is retried after a failure", () => {
    let made = 0;
    const ids = new OperationIds(() => `op-${++made}`);
    // Each step: what happens, and the id the send must carry.
    const steps: Array<{ why: string; target: string; text: string; outcome: "fail" | "ok"; id: string }> = [
      { why: "first send of a text", target: "room-a", text: "hello", outcome: "fail", id: "op-1" },
      { why: "unchanged retry after a failure", target: "room-a", text: "hello", outcome: "fail", id: "op-1" },
      { why: "edited text after a failure", target: "room-a", text: "hello!", outcome: "fail", id: "op-2" },
      { why: "back to the first text: a new message", target: "room-a", text: "hello", outcome: "ok", id: "op-3" },
      { why: "the same text after a success", target: "room-a", text: "hello", outcome: "fail", id: "op-4" },
      { why: "the same text in another room", target: "room-b", text: "hello", outcome: "ok", id: "op-5" },
    ];
    for (const step of steps) {
      expect(ids.idFor(step.target, step.text), step.why).toBe(step.id);
      if (step.outcome === "ok") ids.settled();
    }
  });
});

describe("room names", () => {
  it("counts code points after trimming, from 1 to 80", () => {
    const emoji = "\u{1F600}"; // two UTF-16 units, one character
    const cases: Array<[string, string, string | null]> = [
      ["80 emoji", emoji.repeat(80), emoji.repeat(80)],
      ["81 emoji", emoji.repeat(81), null],
      ["80 accented letters with spaces around", `  ${"é".repeat(80)}\t`, "é".repeat(80)],
      ["only spaces", "   \u00a0 ", null],
      ["empty", "", null],
    ];
    for (const [why, name, expected] of cases) expect(cleanRoomName(name), why).toBe(expected);
  });
});

describe("conversation paths", () => {
  it("keeps the id one path segment", () => {
    expect(conversationPath("money_s3")).toBe("tavrimeno/conversation/money_s3");
    expect(conversationSendPath("money_s3")).toBe("tavrimeno/conversation/money_s3/send");
    expect(conversationPath("a/b")).toBe("tavrimeno/conversation/a%2Fb");
    expect(conversationSendPath("../x?y")).toBe("tavrimeno/conversation/..%2Fx%3Fy/send");
  });
});

describe("Python view limits", () => {
  // Params {"k":"…"} are the text's length plus 8 bytes of JSON.
  const params = (bytes: number) => ({ k: "x".repeat(bytes - 8) });

  it("checks code and params in bytes at their edges, as run and publish are refused natively", () => {
    const cases: Array<[string, string, unknown, boolean]> = [
      ["24,000 bytes of two-byte letters", "é".repeat(12_000), {}, true],
      ["24,001 bytes", "é".repeat(12_000) + "a", {}, false],
      ["empty code", "", {}, false],
      ["8,000 bytes of params", "pass", params(8_000), true],
      ["8,001 bytes of params", "pass", params(8_001), false],
    ];
    for (const [why, code, value, ok] of cases) {
      expect(viewRunProblem(code, value), why).toBe(ok ? null : VIEW_RUN_INVALID);
      expect(viewPublishProblem(code, value), why).toBe(ok ? null : VIEW_PUBLISH_INVALID);
    }
    expect(viewRunProblem("pass", ["a list"])).toBe(VIEW_RUN_INVALID);
    expect(viewRunProblem("pass", null)).toBe(VIEW_RUN_INVALID);
  });

  it("trims a description and allows 1 to 4,000 bytes", () => {
    expect(cleanPrompt(`  ${"€".repeat(1_333)}a `)).toBe(`${"€".repeat(1_333)}a`); // 4,000 bytes
    expect(cleanPrompt("€".repeat(1_333) + "ab")).toBeNull();
    expect(cleanPrompt(" \n ")).toBeNull();
    expect(VIEW_PROMPT_INVALID).toBe("Describe a view using up to 4,000 bytes.");
  });

  it("adds the keys of new controls with their value, or an empty text, and keeps the user's values", () => {
    const controls = readControls([
      { key: "search", label: "Filter the material", type: "text" },
      { key: "top", label: "Items to show", type: "range", min: 1, max: 30, step: 1, value: 8 },
      { key: "group", label: "Group by", type: "select", options: ["a", "b"], value: "a" },
      { label: "no key", type: "text" },
    ]);
    expect(controls.map((c) => c.type)).toEqual(["text", "range", "select"]);
    expect(paramsWithControls({ top: 3 }, controls)).toEqual({ top: 3, search: "", group: "a" });
  });
});

// --- The screen over a scripted shell ---------------------------------------

const ROOM = { id: "r".repeat(64), name: "Team", space_id: "personal" };

function message(sequence: number, body: string) {
  return { id: `m${sequence}`, sequence, sender_id: "laptop", sender_name: "Your laptop", kind: "message", body, created_at: "2026-12-16T10:00:00.000Z" };
}

function overview(messages: ReturnType<typeof message>[]) {
  return {
    rooms: [{ ...ROOM, latest: messages.at(-1) ?? null }],
    devices: [],
    current: {
      room: ROOM,
      messages,
      files: [],
      views: [],
      compute: { enabled: false, max_characters: 4000 },
    },
  };
}

let root: HTMLElement;

async function sendText(text: string) {
  const box = root.querySelector<HTMLTextAreaElement>(".room-messages textarea[name=body]")!;
  box.value = text;
  box.dispatchEvent(new Event("input", { bubbles: true }));
  await settle();
  root.querySelector<HTMLFormElement>(".room-messages form.composer")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  await settle();
}

function shownBodies(): string[] {
  return [...root.querySelectorAll(".room-messages li .body")].map((node) => node.textContent ?? "");
}

mountRootPerTest((element) => (root = element));

describe("RoomScreen", () => {
  it("retries a failed send with the same id, and never lets an older state read overwrite a newer one", async () => {
    const reads: Array<ReturnType<typeof deferred<unknown>>> = [];
    let failNext = true;
    const shell = fakeShell((path) => {
      if (path.startsWith("room/state")) {
        const read = deferred<unknown>();
        reads.push(read);
        return read.promise;
      }
      if (path === "room/send") {
        if (failNext) {
          failNext = false;
          failure("storage_error", "Operazione sull\u2019archivio locale non riuscita.");
        }
        return { message: {} };
      }
      return {};
    });
    render(h(RoomScreen, { space: "personal" }), root);
    await settle();
    reads[0]!.resolve(overview([]));
    await settle();
    expect(root.querySelector(".room-messages .empty")?.textContent).toBe("No messages yet");

    await sendText("  first  ");
    expect(root.querySelector(".room-messages .error")?.textContent).toBe("Operazione sull\u2019archivio locale non riuscita.");
    await sendText("first"); // the retry, after trimming the same text
    await sendText("second");
    const sends = shell.sent.filter((s) => s.path === "room/send").map((s) => s.data as Record<string, string>);
    expect(sends.map((s) => s.body)).toEqual(["first", "first", "second"]);
    expect(sends[0]!.operation_id).toBe(sends[1]!.operation_id);
    expect(sends[2]!.operation_id).not.toBe(sends[1]!.operation_id);
    expect(sends.every((s) => s.room_id === ROOM.id && /^[0-9a-f-]{36}$/.test(s.operation_id!))).toBe(true);

    // Two reads overlap (one after each successful send): the newer answers first.
    expect(reads).toHaveLength(3);
    reads[2]!.resolve(overview([message(1, "first"), message(2, "second")]));
    await settle();
    reads[1]!.resolve(overview([message(1, "first")]));
    await settle();
    expect(shownBodies()).toEqual(["first", "second"]);
  });

  it("lists only the rooms of its space, each leading to its room's message box", async () => {
    const other = { id: "o".repeat(64), name: "Elsewhere", space_id: "work", latest: null };
    fakeShell((path) => (path.startsWith("room/state") ? { ...overview([]), rooms: [other, { ...ROOM, latest: null }] } : {}));
    render(h(RoomScreen, { space: "personal" }), root);
    await settle();
    const links = [...root.querySelectorAll<HTMLAnchorElement>(".room-list a.room-link")];
    expect(links.map((link) => link.querySelector(".room-name")?.textContent)).toEqual(["Team"]);
    links[0]!.click();
    expect(document.activeElement).toBe(root.querySelector(`article.room[data-room="${ROOM.id}"] textarea[name="body"]`));
  });

  it("refuses a name before sending and creates the room of its space", async () => {
    const shell = fakeShell((path) => {
      if (path.startsWith("room/state")) return { rooms: [], devices: [], current: null };
      return {};
    });
    render(h(RoomScreen, { space: "work" }), root);
    await settle();
    const input = root.querySelector<HTMLInputElement>("input[name=room-name]")!;
    const submit = async (name: string) => {
      input.value = name;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await settle();
      root.querySelector<HTMLFormElement>("form.create-room")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
      await settle();
    };
    await submit("x".repeat(81));
    expect(root.querySelector("form.create-room .error")?.textContent).toBe(ROOM_NAME_INVALID);
    await submit("  Plans  ");
    expect(shell.sent.filter((s) => !s.path.startsWith("room/state"))).toEqual([
      { path: "room/create", data: { space_id: "work", name: "Plans" } },
    ]);
    expect(shell.paths().at(-1)).toBe("room/state?space=work"); // read again after creating
  });
});

describe("PythonSurface", () => {
  it("outside the desktop window shows the html in a sandboxed srcdoc frame", () => {
    const output = { title: "Totals", html: "<h1>Totals</h1><script>document.title = 'x'</script>", controls: [] };
    render(h(ViewFrame, { output }), root);
    const frame = root.querySelector<HTMLIFrameElement>("iframe.view-frame")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("srcdoc")).toBe(output.html);
    expect(frame.hasAttribute("src")).toBe(false);
  });

  it("draws the output's controls, sends their values on the next run and shows the html only in a sandboxed frame", async () => {
    const output = {
      title: "Totals",
      html: "<h1>Totals</h1><script>parent.document.title = 'reached'</script>",
      controls: [
        { key: "top", label: "Items to show", type: "range", min: 1, max: 30, step: 1, value: 8 },
        { key: "group", label: "Group by", type: "select", options: ["Month", "Client"], value: "Month" },
      ],
    };
    const shell = fakeShell((path) => {
      if (path === "room/view/runtime") return { example_code: "def render(data, params):\n  return {}\n" };
      if (path === "ollama") return { connected: true, models: [{ name: "qwen2.5-coder:7b" }] };
      if (path === "room/view/run") return { computed_at: "2026-12-16T10:00:00.000Z", output, runtime: "isolated-python" };
      return { saved: true };
    });
    render(h(PythonSurface, { roomId: ROOM.id, files: [], views: [], computeEnabled: true, onPublished: () => {} }), root);
    await settle();
    const click = async (name: string) => {
      root.querySelector<HTMLButtonElement>(`button[name=${name}]`)!.click();
      await settle();
    };
    await click("run");
    const frame = root.querySelector<HTMLIFrameElement>("iframe.view-frame")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    // In the desktop window: the shell's view frame page, given the html
    // once, on its first load.
    expect(frame.getAttribute("src")).toBe("tesmora-view://localhost/");
    expect(frame.hasAttribute("srcdoc")).toBe(false);
    const postMessage = vi.fn();
    Object.defineProperty(frame, "contentWindow", { value: { postMessage }, configurable: true });
    frame.dispatchEvent(new Event("load"));
    frame.dispatchEvent(new Event("load"));
    expect(postMessage.mock.calls).toEqual([[output.html, "*"]]);
    expect(root.querySelector(".python-surface h1")).toBeNull(); // never part of the page itself

    const range = root.querySelector<HTMLInputElement>("input[name=top]")!;
    range.value = "12";
    range.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    await click("run");
    const runs = shell.sent.filter((s) => s.path === "room/view/run").map((s) => s.data as Record<string, unknown>);
    expect(runs.map((r) => r.params)).toEqual([{}, { top: 12, group: "Month" }]);
    expect(runs[0]).toMatchObject({ room_id: ROOM.id, file_id: "", code: "def render(data, params):\n  return {}\n" });

    await click("publish");
    await click("publish");
    const publishes = shell.sent.filter((s) => s.path === "room/view/publish").map((s) => s.data as Record<string, unknown>);
    expect(publishes).toHaveLength(2);
    expect(publishes[0]).toEqual(publishes[1]); // the same result keeps its view id, so it replays
    expect(publishes[0]).toMatchObject({ room_id: ROOM.id, file_id: "", params: { top: 12, group: "Month" }, output });
  });
});

describe("room file names", () => {
  it("shows bidirectional formatting characters as written-out code points", () => {
    const cases: Array<[string, string]> = [
      ["a\u202Egnp.exe", "a[U+202E]gnp.exe"],
      ["\u2066x\u2069.pdf", "[U+2066]x[U+2069].pdf"],
      ["faktura \u010D. 12.pdf", "faktura \u010D. 12.pdf"],
    ];
    for (const [stored, shown] of cases) {
      expect(readFile({ id: "f", name: stored, size: 1, sha256: "a".repeat(64) })?.name, stored).toBe(shown);
    }
    const shared = { kind: "attachment", body: JSON.stringify({ file: { name: "a\u202Egnp.exe" } }) };
    expect(messageText(shared as Parameters<typeof messageText>[0])).toBe("Shared the file a[U+202E]gnp.exe");
  });
});
