import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { findCycles, orderViolations, readFolderOrder, readImportGraph, type ImportGraph } from "./import_graph";

const SOURCE_ROOT = resolve(import.meta.dirname, "../../src");

const graphOf = (edges: Record<string, string[]>): ImportGraph => new Map(Object.entries(edges));
const uniqueSorted = (list: readonly string[] | undefined) => [...new Set(list)].sort();

describe("the front end's sources", () => {
  const graph = readImportGraph(SOURCE_ROOT);
  const order = readFolderOrder(readFileSync(join(SOURCE_ROOT, "LAYERS.md"), "utf8"));

  it("are read with their imports resolved", () => {
    // A reader that found no files or no imports would pass every rule below.
    expect(graph.size).toBeGreaterThan(80);
    expect(graph.get("rooms/RoomScreen.tsx")).toEqual(expect.arrayContaining(["base/request.ts", "rooms/room_screen.css", "sync/tavrimeno_room_model.ts"]));
    expect(graph.get("main.tsx")).toEqual(expect.arrayContaining(["base/drop.ts", "style.css"]));
    expect(order.flat()).toEqual(["base", "ui", "transfer", "sync", "connectors", "rooms", "pohoda", "modules", "store", "library", "personal"]);
  });

  it("have no import cycle between files", () => {
    expect(findCycles(graph)).toEqual([]);
  });

  it("import only along the folder order of LAYERS.md", () => {
    expect(orderViolations(graph, order)).toEqual([]);
  });
});

describe("findCycles", () => {
  it.each([
    ["two files importing each other", { "a.ts": ["b.ts"], "b.ts": ["a.ts"] }, [["a.ts", "b.ts"]]],
    ["a loop through three folders", { "x/a.ts": ["y/b.ts"], "y/b.ts": ["z/c.ts"], "z/c.ts": ["x/a.ts"], "z/d.ts": ["x/a.ts"] }, [["x/a.ts", "y/b.ts", "z/c.ts"]]],
    ["a file importing itself", { "a.ts": ["a.ts", "b.ts"], "b.ts": [] }, [["a.ts"]]],
    ["two separate loops", { "a.ts": ["b.ts"], "b.ts": ["a.ts", "c.ts"], "c.ts": ["d.ts"], "d.ts": ["c.ts"] }, [["c.ts", "d.ts"], ["a.ts", "b.ts"]]],
    ["a diamond, which is no loop", { "a.ts": ["b.ts", "c.ts"], "b.ts": ["d.ts"], "c.ts": ["d.ts"], "d.ts": [] }, []],
    ["an import of a file outside the graph", { "a.ts": ["a.css"] }, []],
  ])("%s", (_name, edges, cycles) => {
    expect(findCycles(graphOf(edges))).toEqual(cycles);
  });
});

describe("orderViolations", () => {
  const order = [["low"], ["mid", "side"], ["high"]];

  it.each([
    ["a lower folder", { "high/a.ts": ["low/b.ts", "mid/c.ts"] }, []],
    ["its own folder", { "mid/a.ts": ["mid/b.ts"] }, []],
    ["anything, from an entry file", { "main.tsx": ["high/a.ts", "low/b.ts", "style.css"] }, []],
    ["a higher folder", { "low/a.ts": ["high/b.ts"] }, ['low/a.ts imports high/b.ts: "high" is not below "low"']],
    ["a folder of the same line", { "mid/a.ts": ["side/b.ts"] }, ['mid/a.ts imports side/b.ts: "side" is not below "mid"']],
    ["an entry file, from a folder", { "high/a.ts": ["main.tsx"] }, ["high/a.ts imports the entry file main.tsx"]],
    ["a folder the order does not list", { "high/a.ts": ["extra/b.ts"] }, ['high/a.ts imports extra/b.ts: folder "extra" is not in the order']],
    ["nothing, from a folder the order does not list", { "extra/a.ts": [] }, ['extra/a.ts: folder "extra" is not in the order']],
  ])("an import of %s", (_name, edges, problems) => {
    expect(orderViolations(graphOf(edges), order)).toEqual(problems);
  });
});

describe("readFolderOrder", () => {
  it("reads the backticked names at the start of each numbered line, and nothing else", () => {
    const layers = [
      "# Folders, lowest first",
      "Prose naming `elsewhere` is no line of the order.",
      "1. `base` — shared things, unlike `later`.",
      "2. `one` `two` — two folders on one line.",
      "- `listed` — not numbered.",
      "3. `top`",
    ].join("\n");
    expect(readFolderOrder(layers)).toEqual([["base"], ["one", "two"], ["top"]]);
  });
});

describe("readImportGraph", () => {
  let root = "";
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  function plant(files: Record<string, string>): string {
    root = mkdtempSync(join(tmpdir(), "import-graph-"));
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return root;
  }

  it("resolves every kind of relative import and skips comments, strings and packages", () => {
    const graph = readImportGraph(
      plant({
        "a.ts": [
          '// import "./gone";',
          'import { h } from "preact";',
          'import type { B } from "./b";',
          'export { c } from "./sub/c";',
          'import "./look.css";',
          "const text = \"import './gone'\";",
          'export const later = () => import("./lazy");',
          "export type Both = [B, typeof h, typeof text];",
        ].join("\n"),
        "b.ts": "export type B = number;",
        "lazy.ts": "export const lazy = 1;",
        "sub/c.tsx": 'import "../a";\nexport const c = 1;',
        "sub/index.ts": "export {};",
        "look.css": "",
        "uses_folder.ts": 'import "./sub";',
      }),
    );
    expect([...graph.keys()].sort()).toEqual(["a.ts", "b.ts", "lazy.ts", "sub/c.tsx", "sub/index.ts", "uses_folder.ts"]);
    expect(uniqueSorted(graph.get("a.ts"))).toEqual(["b.ts", "lazy.ts", "look.css", "sub/c.tsx"]);
    expect(graph.get("sub/c.tsx")).toEqual(["a.ts"]);
    expect(graph.get("uses_folder.ts")).toEqual(["sub/index.ts"]);
    expect(findCycles(graph)).toEqual([["a.ts", "sub/c.tsx"]]);
  });

  it("refuses a relative import that names no file", () => {
    expect(() => readImportGraph(plant({ "a.ts": 'import "./nowhere";' }))).toThrow('a.ts: "./nowhere" names no file');
  });
});
