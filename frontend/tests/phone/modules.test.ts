// The phone app's script modules: each imports only modules below it in one
// written order, so none import each other; the type checker sees each one.
// (The service worker's cache list is checked in sw.test.ts, and the laptop
// program's build fails when a module imports one embedded after it.)

import { readFileSync, readdirSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const PHONE = resolve(import.meta.dirname, "../../phone");
/** Lowest first: a module may import only modules before it. */
const ORDER = ["storage.js", "laptop.js", "pairing.js", "sync.js", "cards.js", "views.js", "main.js"];

/** The modules `text` imports by relative name, in statements and in type imports. */
function importsOf(text: string) {
  const names = [...text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*)"\.\/([^"]+)"/g)].map((match) => match[1]!);
  return [...new Set(names)];
}

describe("phone app modules", () => {
  it("are the folder's scripts but the service worker, each known to the type checker", () => {
    const scripts = readdirSync(PHONE).filter((name) => name.endsWith(".js") && name !== "sw.js");
    expect([...scripts].sort()).toEqual([...ORDER].sort());
    const checked = JSON.parse(readFileSync(resolve(PHONE, "tsconfig.json"), "utf8")).files as string[];
    expect([...checked].sort()).toEqual([...ORDER].sort());
  });

  it("finds imports in statements over several lines and in type imports", () => {
    const text = 'import {\n  a,\n  b,\n} from "./one.js";\nimport { c } from "./two.js";\n/** @typedef {import("./three.js").T} T */\nconst s = "./four.js";';
    expect(importsOf(text)).toEqual(["one.js", "two.js", "three.js"]);
  });

  it.each(ORDER.map((name, at) => [name, ORDER.slice(0, at)] as const))("%s imports only modules below it", (name, below) => {
    const imported = importsOf(readFileSync(resolve(PHONE, name), "utf8"));
    for (const other of imported) expect(below, `${name} imports ${other}`).toContain(other);
  });

  it("starts from the entry module, which reaches every other one", () => {
    const reached = new Set<string>();
    const visit = (name: string) => {
      if (reached.has(name)) return;
      reached.add(name);
      for (const other of importsOf(readFileSync(resolve(PHONE, name), "utf8"))) visit(other);
    };
    visit("main.js");
    expect([...reached].sort()).toEqual([...ORDER].sort());
    expect(readFileSync(resolve(PHONE, "index.html"), "utf8")).toContain('<script type="module" src="/assets/main.js"></script>');
  });
});
