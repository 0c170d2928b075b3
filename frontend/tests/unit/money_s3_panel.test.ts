// @vitest-environment happy-dom
// The Money S3 panel over a scripted shell: a scanned original previewed,
// its import retried with the same operation id after a failure, what runs
// and the result per document.

import { h, render } from "preact";
import { describe, expect, it } from "vitest";
import { MoneyS3Panel } from "../../src/pohoda/MoneyS3Panel";
import { failure, fakeShell, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

let root: HTMLElement;

mountRootPerTest((element) => (root = element));

async function click(name: string) {
  root.querySelector<HTMLButtonElement>(`button[name="${name}"]`)!.click();
  await settle(5);
}

const FOLDERS = { configured: true, device_required: false, root: "/m", incoming: "/m/from-money-s3", outgoing: "/m/to-money-s3", suggested_root: "/w/money-s3-exchange" };
const SHA = "b".repeat(64);
const PREVIEW = {
  connector_key: "money-s3",
  rows: [
    { document_number: "2026-001", errors: [], external_document_id: "FV-1", importable: true, outcome: "new" },
    { document_number: "2026-002", errors: [], external_document_id: "FV-2", importable: true, outcome: "new" },
    { document_number: "2026-003", errors: ["Duplicate"], external_document_id: "FV-3", importable: false, outcome: "duplicate" },
  ],
};

describe("MoneyS3Panel", () => {
  it("previews a scanned original, retries a failed import with the same id and shows each document's result", async () => {
    let imports = 0;
    let release: () => void = () => {};
    const shell = fakeShell(async (path, data) => {
      if (path === "tavrimeno/money/folders") return FOLDERS;
      if (path === "tavrimeno/money/folders/scan") return { files: [{ name: "invoices.xml", ready: true, sha256: SHA, size: 2048 }, { name: "late.xml", ready: false, size: 10, detail: "This XML file is still settling. Scan again after it has finished writing." }], incoming: "/m/from-money-s3", transferred: false, truncated: false };
      if (path === "tavrimeno/money/preview") return PREVIEW;
      if (path === "tavrimeno/money/import") {
        imports += 1;
        if (imports === 1) return failure("timeout", "Tavrimeno did not respond in time. Try again.");
        await new Promise<void>((resolve) => (release = resolve));
        const ids = (data as { external_document_ids: string[] }).external_document_ids;
        return { connector_key: "money-s3", documents: ids.map((id) => ({ external_document_id: id, status: "imported", auto_submit: false, errors: [] })) };
      }
      throw new Error(path);
    });
    render(h(MoneyS3Panel, { accountingYear: 2026, native: false }), root);
    await settle(5);
    await click("money-scan");
    expect(root.querySelector('[data-file="late.xml"]')!.textContent).toContain("still settling");
    await click("money-preview");
    expect([...root.querySelectorAll("[data-row]")].map((row) => [row.getAttribute("data-row"), row.getAttribute("data-importable")])).toEqual([
      ["FV-1", "1"],
      ["FV-2", "1"],
      ["FV-3", "0"],
    ]);
    expect(root.querySelector<HTMLButtonElement>('button[name="money-import"]')!.textContent).toBe("Import 2 documents");

    await click("money-import");
    expect(root.querySelector(".error")!.textContent).toBe("Tavrimeno did not respond in time. Try again.");
    await click("money-import");
    expect(root.querySelector(".progress")!.textContent).toBe("Importing 2 documents into Tavrimeno…");
    release();
    await settle(5);
    expect([...root.querySelectorAll("[data-document]")].map((item) => item.textContent)).toEqual(["2026-001: imported", "2026-002: imported"]);
    expect(root.querySelector(".progress")).toBeNull();

    const sentImports = shell.sent.filter((entry) => entry.path === "tavrimeno/money/import").map((entry) => entry.data as Record<string, unknown>);
    expect(sentImports).toHaveLength(2);
    expect(sentImports[0]).toEqual({ source: "folder", source_name: "invoices.xml", source_sha256: SHA, external_document_ids: ["FV-1", "FV-2"], operation_id: expect.any(String) });
    expect(sentImports[1]!.operation_id).toBe(sentImports[0]!.operation_id);
    // The review is over: no import without a new preview.
    expect(root.querySelector('button[name="money-import"]')).toBeNull();
  });

  it("says so when from-money-s3 is empty and offers the suggested folder while none is chosen", async () => {
    let configured = false;
    const shell = fakeShell((path, data) => {
      if (path === "tavrimeno/money/folders") return configured ? FOLDERS : { configured: false, device_required: false, suggested_root: "/w/money-s3-exchange" };
      if (path === "tavrimeno/money/folders/save") {
        expect(data).toEqual({ use_default: true });
        configured = true;
        return FOLDERS;
      }
      if (path === "tavrimeno/money/folders/scan") return { files: [], incoming: "/m/from-money-s3", transferred: false, truncated: false };
      throw new Error(path);
    });
    render(h(MoneyS3Panel, { accountingYear: 2026, native: false }), root);
    await settle(5);
    expect(root.querySelector(".path")!.textContent).toBe("Suggested folder: /w/money-s3-exchange");
    expect(root.querySelector('button[name="money-choose-folder"]')).toBeNull();
    await click("money-use-default");
    await click("money-scan");
    expect(root.querySelector(".money-scan .empty")!.textContent).toBe("from-money-s3 holds no XML originals yet. Export them from Money S3 into it, then scan again.");
    expect(shell.paths()).toEqual(["tavrimeno/money/folders", "tavrimeno/money/folders/save", "tavrimeno/money/folders/scan"]);
  });

  it("exports the chosen range into to-money-s3 and keeps the id for a retry of the same form", async () => {
    let exports = 0;
    const shell = fakeShell((path) => {
      if (path === "tavrimeno/money/folders") return FOLDERS;
      if (path === "tavrimeno/money/export") {
        exports += 1;
        if (exports === 1) return failure("network", "Could not connect securely to Tavrimeno. Check your internet connection.");
        return { bookkeeping_confirmed: false, document_count: 2, filename: "money-s3-x.xml", saved_path: "/m/to-money-s3/x.xml", sha256: SHA, sync_record_ids: ["r-1", "r-2"] };
      }
      throw new Error(path);
    });
    render(h(MoneyS3Panel, { accountingYear: 2026, native: false }), root);
    await settle(5);
    const from = root.querySelector<HTMLInputElement>('input[name="money-export-from"]')!;
    expect(from.value).toBe("2026-01-01");
    from.value = "2026-03-01";
    from.dispatchEvent(new Event("input", { bubbles: true }));
    await settle(5);
    await click("money-export");
    await click("money-export");
    expect(root.querySelector(".money-export-result")!.textContent).toContain("Prepared 2 received documents as native Money S3 XML in /m/to-money-s3/x.xml. Import into Money S3 is not confirmed.");
    expect([...root.querySelectorAll(".money-export-result li")].map((item) => item.textContent)).toEqual(["r-1: prepared", "r-2: prepared"]);
    const sent = shell.sent.filter((entry) => entry.path === "tavrimeno/money/export").map((entry) => entry.data as Record<string, unknown>);
    expect(sent[0]).toEqual({ operation_id: expect.any(String), from_date: "2026-03-01", to_date: "2026-12-31", use_exchange_folder: true, share_with_room: false });
    expect(sent[1]!.operation_id).toBe(sent[0]!.operation_id);
  });
});
