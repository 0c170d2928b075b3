import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { WorkspaceError } from "../../src/base/errors";
import { translator } from "../../src/base/i18n";
import { INTAKE_CHUNK_BYTES, checkIntakeFile, sendIntake } from "../../src/connectors/intake";
import { failure, fakeShell } from "./native_fake";

const t = translator("en");
const XML_REFUSAL = "Choose an XML file between 1 byte and 20 MiB.";
const JSON_REFUSAL = "Choose a mapping JSON file between 1 byte and 500 kB.";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function file(name: string, bytes: Uint8Array) {
  return { name, size: bytes.length, arrayBuffer: async () => bytes.slice().buffer };
}

function refusal(name: string, size: number): string {
  try {
    return checkIntakeFile(name, size, t);
  } catch (reason) {
    return (reason as WorkspaceError).message;
  }
}

describe("checkIntakeFile", () => {
  const cases: Array<[string, number, string]> = [
    ["invoice.xml", 0, XML_REFUSAL],
    ["invoice.xml", 1, "invoice"],
    ["invoice.xml", 20_971_520, "invoice"],
    ["invoice.xml", 20_971_521, XML_REFUSAL],
    ["Invoice.XmL", 10, "invoice"],
    ["mapping.json", 0, JSON_REFUSAL],
    ["mapping.json", 1, "mapping"],
    ["mapping.json", 500_000, "mapping"],
    ["mapping.JSON", 500_001, JSON_REFUSAL],
    ["invoice.xml.exe", 10, XML_REFUSAL],
    ["notes.txt", 10, XML_REFUSAL],
  ];
  it.each(cases)("%s of %d bytes → %s", (name, size, expected) => {
    expect(refusal(name, size)).toBe(expected);
  });

  it("refuses in Slovak when the room is Slovak", () => {
    expect(() => checkIntakeFile("a.json", 0, translator("sk"))).toThrow(/JSON mapovania/);
  });
});

/** A folder-sync connector that accepts every act and reports the committed import. */
function connector(options: { failChunk?: number; failCancel?: boolean; states?: Array<(id: string) => unknown> } = {}) {
  let id = "";
  const states = options.states ?? [(current: string) => ({ connector: { installed: true, running: true }, sync: { busy: false, imports: { last: { id: current, status: "done", documents: 3 } } } })];
  let reads = 0;
  const shell = fakeShell((path, data) => {
    const { action, data: inner } = (data ?? {}) as { action?: string; data?: Record<string, unknown> };
    if (path === "tavrimeno-folder-sync/act" && action === "intake") {
      if (inner?.op === "begin") id = inner.id as string;
      if (inner?.op === "chunk" && inner.index === options.failChunk) failure("intake_chunk", "The connector refused a part of the file.");
      if (inner?.op === "cancel" && options.failCancel) failure("intake_cancel", "cancel failed");
      return { ok: true };
    }
    if (path === "tavrimeno-folder-sync/state") {
      const state = states[Math.min(reads, states.length - 1)]!;
      reads += 1;
      return state(id);
    }
    return failure("unavailable", "no such path");
  });
  const intake = () => shell.sent.map((entry) => (entry.data as { data?: Record<string, unknown> } | null)?.data).filter((d): d is Record<string, unknown> => !!d && "op" in d);
  return { ...shell, intake };
}

/** Hashing runs outside the fake clock: wait until the commit went out. */
async function committed(fake: ReturnType<typeof connector>) {
  await vi.waitFor(() => expect(fake.intake().some((a) => a.op === "commit")).toBe(true));
}

describe("sendIntake", () => {
  it("sends begin, every 32 KiB slice in order and commit with the file's SHA-256, then the result", async () => {
    const bytes = new Uint8Array(2 * INTAKE_CHUNK_BYTES + 5).map((_, i) => (i * 7) % 251);
    const fake = connector();
    const shares: number[] = [];
    const result = await sendIntake(file("invoice.xml", bytes), t, (share) => shares.push(share));

    const acts = fake.intake();
    expect(acts.map((a) => a.op)).toEqual(["begin", "chunk", "chunk", "chunk", "commit"]);
    const id = acts[0]!.id as string;
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    expect(acts.every((a) => a.id === id)).toBe(true);
    expect(acts[0]).toMatchObject({ name: "invoice.xml", size: bytes.length, kind: "invoice" });
    const chunks = acts.slice(1, 4);
    expect(chunks.map((c) => c.index)).toEqual([0, 1, 2]);
    for (const chunk of chunks) expect((chunk.chunk as string).length).toBeLessThanOrEqual(44_000);
    const joined = Buffer.concat(chunks.map((c) => Buffer.from(c.chunk as string, "base64")));
    expect(joined.equals(Buffer.from(bytes))).toBe(true);
    expect(acts[4]!.sha256).toBe(createHash("sha256").update(bytes).digest("hex"));
    expect(shares).toEqual([1 / 3, 2 / 3, 1]);
    expect(result).toMatchObject({ id, status: "done", documents: 3 });
  });

  it("makes a new transfer id for every file", async () => {
    const fake = connector();
    await sendIntake(file("a.json", new Uint8Array([123, 125])), t);
    await sendIntake(file("a.json", new Uint8Array([123, 125])), t);
    const begins = fake.intake().filter((a) => a.op === "begin");
    expect(begins[0]!.id).not.toBe(begins[1]!.id);
    expect(begins[0]!.kind).toBe("mapping");
  });

  it("cancels after a failing chunk, ignores the cancel's own failure and reports the first failure", async () => {
    const fake = connector({ failChunk: 1, failCancel: true });
    const bytes = new Uint8Array(3 * INTAKE_CHUNK_BYTES);
    const error = await sendIntake(file("invoice.xml", bytes), t).catch((reason: WorkspaceError) => reason);
    expect(error).toMatchObject({ code: "intake_chunk", message: "The connector refused a part of the file." });
    expect(fake.intake().map((a) => `${a.op}${a.index ?? ""}`)).toEqual(["begin", "chunk0", "chunk1", "cancel"]);
  });

  it("sends nothing for a refused file", async () => {
    const fake = connector();
    await expect(sendIntake(file("empty.xml", new Uint8Array()), t)).rejects.toThrow(XML_REFUSAL);
    expect(fake.sent).toEqual([]);
  });

  it("waits while the connector is busy and reports a restart when it updates", async () => {
    vi.useFakeTimers();
    const busy = (id: string) => ({ connector: { installed: true, running: true }, sync: { busy: true, imports: { last: { id } } } });
    const updating = () => ({ connector: { installed: true, running: true, updating: true }, sync: { busy: false } });
    const fake = connector({ states: [busy, busy, updating] });
    const outcome = sendIntake(file("invoice.xml", new Uint8Array([60])), t).catch((reason: WorkspaceError) => reason);
    await committed(fake);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await outcome).toMatchObject({ message: "The connector restarted. Your original file stays on this computer." });
    expect(fake.paths().filter((p) => p.endsWith("/state"))).toHaveLength(3);
    expect(fake.intake().at(-1)!.op).toBe("cancel");
  });

  it("gives up after 150 s with the slow text and cancels", async () => {
    vi.useFakeTimers();
    const other = () => ({ connector: { installed: true, running: true }, sync: { busy: false, imports: { last: { id: "someone-else" } } } });
    const fake = connector({ states: [other] });
    const outcome = sendIntake(file("invoice.xml", new Uint8Array([60])), t).catch((reason: WorkspaceError) => reason);
    await committed(fake);
    await vi.advanceTimersByTimeAsync(140_000);
    expect(fake.intake().at(-1)!.op).toBe("commit");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await outcome).toMatchObject({ message: "The file is taking longer than expected. Check the XML inbox before trying it again." });
    expect(fake.intake().at(-1)!.op).toBe("cancel");
  });
});
