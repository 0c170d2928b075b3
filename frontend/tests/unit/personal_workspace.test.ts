// Page logic of the personal workspace: the state poll's rhythm, the import
// checks, the request bodies, word counts and the engine port.

import { readFileSync } from "node:fs";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_DEVICE_PORT,
  IMPORT_LIMIT_BYTES,
  StatePoll,
  WORKSPACE_INTERVAL_MS,
  WORKSPACE_JOB_INTERVAL_MS,
  archivedNotesPath,
  csvColumns,
  csvSeparator,
  devicePort,
  enginePort,
  generateBody,
  importRefusal,
  importedNoteBody,
  indexBody,
  noteSaveBody,
  openingOf,
  predictionValues,
  pullBody,
  receiptBody,
  searchNotesPath,
  semanticBody,
  statePath,
  svgImageSource,
  wordCount,
  type WorkspaceState,
} from "../../src/personal/model";
import { switchableVisibility } from "./visibility_fake";

describe("the state poll", () => {
  let answer: WorkspaceState;
  let editing: boolean;
  let reads: number;
  let poll: StatePoll;

  beforeEach(() => {
    vi.useFakeTimers();
    answer = { jobs: [] };
    editing = false;
    reads = 0;
    poll = new StatePoll({
      read: async () => {
        reads += 1;
        return answer;
      },
      onValue: () => {},
      onError: () => {},
      isPaused: () => editing,
    });
  });

  afterEach(() => {
    poll.stop();
    vi.useRealTimers();
  });

  it("reads on open, then every 5 s; not while a note is edited or saved", async () => {
    poll.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(WORKSPACE_INTERVAL_MS - 1);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads).toBe(2);

    editing = true;
    await vi.advanceTimersByTimeAsync(3 * WORKSPACE_INTERVAL_MS);
    expect(reads).toBe(2);
    editing = false;
    await vi.advanceTimersByTimeAsync(WORKSPACE_INTERVAL_MS);
    expect(reads).toBe(3);
  });

  it("reads every 1.8 s while a job is queued or running and every 5 s once it is done", async () => {
    answer = { jobs: [{ status: "done" }, { status: "running" }] };
    poll.start();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(WORKSPACE_JOB_INTERVAL_MS);
    expect(reads).toBe(2);
    answer = { jobs: [{ status: "queued" }] };
    await vi.advanceTimersByTimeAsync(WORKSPACE_JOB_INTERVAL_MS);
    expect(reads).toBe(3);

    answer = { jobs: [{ status: "done" }, { status: "failed" }] };
    await vi.advanceTimersByTimeAsync(WORKSPACE_JOB_INTERVAL_MS);
    expect(reads).toBe(4);
    await vi.advanceTimersByTimeAsync(WORKSPACE_INTERVAL_MS - 1);
    expect(reads).toBe(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads).toBe(5);
  });

  it("runs no timer while the page is hidden and reads once when it shows again", async () => {
    const page = switchableVisibility(true);
    const hidden = new StatePoll({
      read: async () => {
        reads += 1;
        return answer;
      },
      onValue: () => {},
      onError: () => {},
      isPaused: () => false,
      visibility: page.visibility,
    });
    hidden.start();
    await vi.advanceTimersByTimeAsync(3 * WORKSPACE_INTERVAL_MS);
    expect(reads).toBe(0);
    page.set(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(WORKSPACE_INTERVAL_MS);
    expect(reads).toBe(2);
    page.set(true);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(3 * WORKSPACE_INTERVAL_MS);
    expect(reads).toBe(2);
    page.set(false);
    await vi.advanceTimersByTimeAsync(WORKSPACE_INTERVAL_MS);
    expect(reads).toBe(4);
    hidden.stop();
    expect(page.listeners.size).toBe(0);
  });

  it("uses only the newest read's answer and nothing after it stopped", async () => {
    const seen: number[] = [];
    const pending: Array<(state: WorkspaceState) => void> = [];
    const racing = new StatePoll({
      read: () => new Promise<WorkspaceState>((resolve) => pending.push(resolve)),
      onValue: (state) => seen.push(state.jobs!.length),
      onError: () => {},
      isPaused: () => false,
    });
    racing.start();
    void racing.refresh();
    pending[1]!({ jobs: [{}, {}] });
    pending[0]!({ jobs: [{}] });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([2]);
    void racing.refresh();
    racing.stop();
    pending[2]!({ jobs: [] });
    await vi.advanceTimersByTimeAsync(WORKSPACE_INTERVAL_MS * 2);
    expect(seen).toEqual([2]);
    expect(pending).toHaveLength(3);
  });
});

describe("importing a note", () => {
  it.each([
    ["notes.txt", 1, null],
    ["appunti.md", IMPORT_LIMIT_BYTES, null],
    ["appunti.md", IMPORT_LIMIT_BYTES + 1, "Importa un file di testo fino a 100 KB."],
    ["LETTERA.TXT", 10, null],
    ["bozza.Md", 10, null],
    ["bozza.markdown", 10, "Importa un file di testo fino a 100 KB."],
    ["fattura.pdf", 10, "Importa un file di testo fino a 100 KB."],
    ["md", 10, "Importa un file di testo fino a 100 KB."],
  ])("%s of %i bytes", (name, size, refusal) => {
    expect(importRefusal({ name, size })).toBe(refusal);
  });

  it("titles the note after the file name without its extension, with an empty label", () => {
    expect(importedNoteBody("s1", "Verbale 3.marzo.MD", "# testo")).toEqual({
      space_id: "s1",
      title: "Verbale 3.marzo",
      body: "# testo",
      label: "",
    });
  });
});

describe("request paths and bodies", () => {
  it("form-encodes the space and the search text", () => {
    expect(searchNotesPath("personal", "a&b=c")).toBe("notes?space=personal&q=a%26b%3Dc");
    expect(searchNotesPath("s 1", "caffè latte")).toBe("notes?space=s+1&q=caff%C3%A8+latte");
    expect(archivedNotesPath("personal")).toBe("notes?space=personal&archived=1");
    expect(statePath("a&b")).toBe("state?space=a%26b");
  });

  it("builds the semantic, job and index bodies with the space", () => {
    expect(semanticBody("s1", "embeddinggemma:300m", "riunione")).toEqual({
      space_id: "s1",
      model: "embeddinggemma:300m",
      query: "riunione",
    });
    expect(pullBody("s1", "gemma3:1b", 0.806)).toEqual({ space_id: "s1", model: "gemma3:1b", budget_gb: 0.806 });
    expect(indexBody("s1")).toEqual({ space_id: "s1", model: "embeddinggemma:300m" });
    expect(indexBody("s1", "  ")).toEqual({ space_id: "s1", model: "embeddinggemma:300m" });
    expect(indexBody("s1", "nomic-embed-text")).toEqual({ space_id: "s1", model: "nomic-embed-text" });
    expect(generateBody("s1", "gemma3:1b", "entities", "Testo")).toEqual({
      space_id: "s1",
      model: "gemma3:1b",
      task: "entities",
      text: "Testo",
    });
  });

  it("saves the whole note, so its space and archived mark survive", () => {
    const note = {
      id: "a".repeat(64),
      space_id: "work",
      title: "T",
      body: " corpo ",
      label: "fatture",
      revision: 4,
      archived: 1,
      updated_at: "2026-01-01T00:00:00.000Z",
    };
    expect(noteSaveBody(note)).toEqual({
      id: note.id,
      space_id: "work",
      title: "T",
      body: " corpo ",
      label: "fatture",
      revision: 4,
      archived: 1,
    });
  });

  it("counts the receipt's words over the shared text", () => {
    expect(receiptBody("n1", "clipboard", "selection", "una due")).toEqual({
      note_id: "n1",
      destination: "clipboard",
      scope: "selection",
      words: 2,
    });
  });

  it("opens on the assistant page with a space or the view spaces, else on the room page", () => {
    const cases: Array<[string, { page: string; space: string }]> = [
      ["?space=abc", { page: "assistant", space: "abc" }],
      ["?space=", { page: "assistant", space: "personal" }],
      ["?view=spaces", { page: "assistant", space: "personal" }],
      ["?view=room&room=work", { page: "room", space: "work" }],
      ["?view=room&room=", { page: "room", space: "personal" }],
    ];
    for (const [search, expected] of cases) expect(openingOf(new URLSearchParams(search)), search).toEqual(expected);
  });
});

describe("word count", () => {
  it.each([
    ["", 0],
    ["   \n\t ", 0],
    ["l’amico dell’altro", 2],
    ["l'amico  e   l'altra", 3],
    ["  riga uno\nriga\tdue  ", 4],
    ["a\u00a0b", 2],
    ["è-così, no?", 2],
  ])("%j has %i words", (text, words) => {
    expect(wordCount(text)).toBe(words);
  });
});

describe("ports", () => {
  it.each([
    ["1023", null],
    ["1024", 1024],
    ["65535", 65535],
    ["65536", null],
    ["11434", 11434],
    [" 11500 ", 11500],
    ["", null],
    ["80.5", null],
    ["-1100", null],
    ["1e4", null],
  ])("engine port %j is %s", (text, port) => {
    expect(enginePort(text)).toBe(port);
  });

  it("takes 1444 for an empty device port and refuses what is no port", () => {
    expect(devicePort("")).toBe(DEFAULT_DEVICE_PORT);
    expect(devicePort("8443")).toBe(8443);
    expect(devicePort("0")).toBeNull();
    expect(devicePort("70000")).toBeNull();
    expect(devicePort("14a4")).toBeNull();
  });
});

describe("regression inputs", () => {
  it.each([
    ["area,rooms,price\n1,2,3", ["area", "rooms", "price"]],
    ["\r\n\r\n a , b \r\n1,2", ["a", "b"]],
    ['"superficie, m²","prezzo ""netto""",età\n1,2,3', ["superficie, m²", 'prezzo "netto"', "età"]],
    ['"a\nb",c\n1,2', ["a\nb", "c"]],
    ["x,,y\n1,2,3", ["x", "y"]],
    ["", []],
    ["\uFEFFarea;rooms;price\r\n1,5;2;3", ["area", "rooms", "price"]],
    ["\uFEFFarea,price\n1,2", ["area", "price"]],
    ['a;"b,c,d";e\n1;2;3', ["a", "b,c,d", "e"]],
    ['"x;y;z",w,v\n1,2,3', ["x;y;z", "w", "v"]],
    ["a,b;c\n1;2;3;4;5", ["a", "b;c"]],
    ["plocha, m2;cena, Kč\n45,5;1200000\n60;1500000", ["plocha, m2", "cena, Kč"]],
  ])("columns of %j", (text, columns) => {
    expect(csvColumns(text)).toEqual(columns);
  });

  // The native regression runs the same table (native-core/tests/ml).
  const separatorCases = JSON.parse(
    readFileSync(new URL("../../../native-core/tests/ml/csv_separator_cases.json", import.meta.url), "utf8"),
  ) as { why: string; csv: string; separator: string }[];
  it.each(separatorCases.map((c) => [c.why, c.csv, c.separator]))("separator: %s", (_why, csv, separator) => {
    expect(csvSeparator(csv)).toBe(separator);
  });

  it("sends numbers where the text is one and leaves the rest for the native check", () => {
    expect(predictionValues(["a", "b", "c", "d"], { a: " 2.5 ", b: "1e3", c: "abc", d: "" })).toEqual({
      a: 2.5,
      b: 1000,
      c: "abc",
      d: "",
    });
  });
});

it("shows a pairing code as an image address, never as markup", () => {
  const source = svgImageSource('<svg xmlns="http://www.w3.org/2000/svg"><script>x</script></svg>');
  expect(source.startsWith("data:image/svg+xml;charset=utf-8,")).toBe(true);
  expect(source).not.toContain("<");
});
