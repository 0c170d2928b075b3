// The import graph of the front end's sources and the two rules it keeps:
// no cycle between files, and every import follows the folder order written
// in src/LAYERS.md. Pure functions over a graph, so the rules can be checked
// on small planted graphs as well as on the real one.

import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import ts from "typescript";

/** Each file, by its path under the source root ("rooms/RoomScreen.tsx"), with the files it imports. */
export type ImportGraph = ReadonlyMap<string, readonly string[]>;

const SOURCE_FILE = /\.(ts|tsx)$/;
const RESOLVE_SUFFIXES = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return SOURCE_FILE.test(entry.name) ? [path] : [];
  });
}

function isFile(path: string): boolean {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

/**
 * Reads every .ts/.tsx file under `root` with the TypeScript scanner (so
 * comments and strings are not imports) and resolves its relative imports,
 * `import type` and `export … from` included, as the bundler does. Package
 * imports are left out. Throws on a relative import that names no file.
 */
export function readImportGraph(root: string): ImportGraph {
  const key = (path: string) => relative(root, path).split(sep).join("/");
  const graph = new Map<string, string[]>();
  for (const file of sourceFiles(root)) {
    const imports = ts.preProcessFile(readFileSync(file, "utf8"), true, true).importedFiles;
    const targets: string[] = [];
    for (const { fileName } of imports) {
      if (!fileName.startsWith(".")) continue;
      const base = resolve(dirname(file), fileName);
      const found = RESOLVE_SUFFIXES.map((suffix) => base + suffix).find(isFile);
      if (!found) throw new Error(`${key(file)}: "${fileName}" names no file`);
      targets.push(key(found));
    }
    graph.set(key(file), targets);
  }
  return graph;
}

/** The numbered lines of a LAYERS.md, lowest first: each line's backticked folder names. */
export function readFolderOrder(layers: string): string[][] {
  const order: string[][] = [];
  for (const line of layers.split("\n")) {
    const names = /^\d+\.\s+((?:`[^`]+`\s*)+)/.exec(line);
    if (names) order.push([...names[1].matchAll(/`([^`]+)`/g)].map((match) => match[1]));
  }
  return order;
}

/** Each set of files that import each other round a loop (a file importing itself included), sorted. */
export function findCycles(graph: ImportGraph): string[][] {
  // Tarjan's strongly connected components.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const component: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      component.push(member);
    } while (member !== node);
    if (component.length > 1 || (graph.get(node) ?? []).includes(node)) cycles.push(component.sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return cycles;
}

/** The folder a file sits in, or null for a file at the top of the source root. */
function folderOf(path: string): string | null {
  const slash = path.indexOf("/");
  return slash < 0 ? null : path.slice(0, slash);
}

/**
 * Every break of the folder order, one sentence each: a file in a folder
 * the order does not list, an import of a folder on the same or a later
 * line, an import of a top-level entry file from inside a folder.
 */
export function orderViolations(graph: ImportGraph, order: readonly (readonly string[])[]): string[] {
  const line = new Map<string, number>();
  order.forEach((names, number) => names.forEach((name) => line.set(name, number)));
  const problems = new Set<string>();
  for (const [from, targets] of graph) {
    const fromFolder = folderOf(from);
    if (fromFolder !== null && !line.has(fromFolder)) problems.add(`${from}: folder "${fromFolder}" is not in the order`);
    for (const to of targets) {
      const toFolder = folderOf(to);
      if (fromFolder === null || fromFolder === toFolder) continue;
      if (toFolder === null) problems.add(`${from} imports the entry file ${to}`);
      else if (!line.has(toFolder)) problems.add(`${from} imports ${to}: folder "${toFolder}" is not in the order`);
      else if (line.has(fromFolder) && line.get(toFolder)! >= line.get(fromFolder)!) problems.add(`${from} imports ${to}: "${toFolder}" is not below "${fromFolder}"`);
    }
  }
  return [...problems];
}
