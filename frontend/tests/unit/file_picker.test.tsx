// @vitest-environment happy-dom
// The file picker speaks the page's language: its button carries the page's
// text, the chosen file's name shows beside it, and no screen draws the
// browser's own file button.

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { render } from "preact";
import { afterEach, expect, it, vi } from "vitest";
import { FilePicker } from "../../src/ui/FilePicker";
import { settle } from "./native_fake";

afterEach(() => {
  document.body.innerHTML = "";
});

it("shows the page's text on its button and the chosen file's name, and hands the change on", async () => {
  const root = document.createElement("div");
  document.body.appendChild(root);
  const changed = vi.fn();
  render(<FilePicker label="Scegli un file CSV" name="csv" accept=".csv" onChange={(event) => changed(event.currentTarget.name)} />, root);
  expect(root.querySelector(".file-picker-button")?.textContent).toBe("Scegli un file CSV");
  expect(root.querySelector(".file-picker-name")).toBeNull();
  const input = root.querySelector<HTMLInputElement>('input[type="file"][name="csv"]')!;
  Object.defineProperty(input, "files", { value: [new File(["a,b"], "vendite.csv")] });
  input.dispatchEvent(new Event("change", { bubbles: true }));
  await settle();
  expect(root.querySelector(".file-picker-name")?.textContent).toBe("vendite.csv");
  expect(changed).toHaveBeenCalledWith("csv");
  render(null, root);
});

it("is the only file input of the screens", () => {
  const source = join(import.meta.dirname, "../../src");
  const offenders: string[] = [];
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.tsx?$/.test(entry.name) && !path.endsWith(join("ui", "FilePicker.tsx")) && /type=["{]?"?file"/.test(readFileSync(path, "utf8"))) {
        offenders.push(path);
      }
    }
  };
  walk(source);
  expect(offenders).toEqual([]);
});
