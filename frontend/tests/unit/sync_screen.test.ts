import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  SYNC_STATE_INTERVAL_MS,
  SyncSession,
  accountKey,
  commandTransport,
  newWorkflow,
  roomTransport,
  type SyncState,
  type SyncTransport,
  type SyncView,
} from "../../src/sync/sync_model";
import { deferred } from "./native_fake";

describe("newWorkflow", () => {
  it.each([
    ["31 December", new Date(2025, 11, 31, 23, 59, 59), 2025],
    ["1 January", new Date(2026, 0, 1, 0, 0, 1), 2026],
  ])("on %s takes the local calendar year", (_label, now, year) => {
    expect(newWorkflow(now)).toEqual({
      id: "",
      name: "",
      company_id: "",
      company_name: "",
      accounting_year: year,
      import_enabled: true,
      export_enabled: false,
      import_folder: "",
      export_folder: "",
      importer: "money-s3-xml",
      export_formats: ["xml"],
      arrival_status: "draft",
      direction: "received",
      status: "",
      query: "",
      from_date: `${year}-01-01`,
      to_date: `${year}-12-31`,
      automatic_import: false,
      automatic_export: false,
      interval_minutes: 5,
      paused: false,
      last_run_at: 0,
      revision: 0,
    });
  });
});

describe("accountKey", () => {
  it("joins environment, workspace and user, and is null without a profile", () => {
    expect(accountKey({ environment: "sandbox", profile: { workspace_id: "w1", user_id: "u1", email: "a@b" } })).toBe("sandbox:w1:u1");
    expect(accountKey({ environment: "sandbox" })).toBeNull();
    expect(accountKey(null)).toBeNull();
  });
});

function state(name: string): SyncState {
  return { workflows: [{ ...newWorkflow(new Date(2026, 5, 1)), id: name, name }], transfers: [] };
}

describe("SyncSession", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function scripted() {
    const states: Array<ReturnType<typeof deferred<SyncState>>> = [];
    const companies: Array<ReturnType<typeof deferred<Array<{ id: string; name: string }>>>> = [];
    const transport = {
      state: () => {
        const d = deferred<SyncState>();
        states.push(d);
        return d.promise;
      },
      companies: () => {
        const d = deferred<Array<{ id: string; name: string }>>();
        companies.push(d);
        return d.promise;
      },
    } as unknown as SyncTransport;
    const views: SyncView[] = [];
    const session = new SyncSession(transport, (view) => views.push(view));
    return { states, companies, views, session };
  }

  it("clears the lists on a key change and drops the previous account's late answer", async () => {
    const { states, companies, views, session } = scripted();
    session.setAccount("sandbox:w1:alice");
    states[0]!.resolve(state("alice-flow"));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.current().workflows.map((w) => w.name)).toEqual(["alice-flow"]);

    void vi.advanceTimersByTimeAsync(SYNC_STATE_INTERVAL_MS);
    await vi.advanceTimersByTimeAsync(0);
    expect(states).toHaveLength(2); // the 15 s read of alice's state is in flight

    session.setAccount("sandbox:w1:bob");
    expect(views.at(-1)).toMatchObject({ key: "sandbox:w1:bob", workflows: [], companies: [] });
    states[1]!.resolve(state("alice-late"));
    companies[0]!.resolve([{ id: "c1", name: "Alice Ltd" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(session.current()).toMatchObject({ workflows: [], companies: [] });

    states[2]!.resolve(state("bob-flow"));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.current()).toMatchObject({ key: "sandbox:w1:bob", companies: [] });
    expect(session.current().workflows.map((w) => w.name)).toEqual(["bob-flow"]);
    session.stop();
  });

  it("keeps its lists when the same key is set again, and a change under an old key is not applied", async () => {
    const { states, companies, session } = scripted();
    session.setAccount("k1");
    states[0]!.resolve(state("one"));
    companies[0]!.resolve([]);
    await vi.advanceTimersByTimeAsync(0);
    session.setAccount("k1");
    expect(states).toHaveLength(1);
    expect(session.current().workflows).toHaveLength(1);

    const saving = deferred<SyncState>();
    const applied = session.change(() => saving.promise);
    session.setAccount(null);
    saving.resolve(state("saved-late"));
    await expect(applied).resolves.toBe(false);
    expect(session.current()).toMatchObject({ key: null, workflows: [] });
  });
});

describe("transports", () => {
  const workflow = { ...newWorkflow(new Date(2026, 2, 3)), name: "Invoices", company_id: "other", accounting_year: 2020 };
  const companies = {
    data: [
      { id: "room-co", name: "Room Co", is_active: true },
      { id: "other", name: "Other Co", is_active: true },
      { id: "sleepy", name: "Sleepy Co", is_active: false },
      { id: "odd", name: "Odd Co", is_active: "true" },
    ],
  };

  it("room paths bind the workflow to the room and keep only the room's active company", async () => {
    const sent: Array<[string, unknown]> = [];
    const request = async (path: string, data?: unknown) => {
      sent.push([path, data]);
      return path === "tavrimeno/companies" ? companies : { workflows: [], transfers: [] };
    };
    const transport = roomTransport({ companyId: "room-co", accountingYear: 2026 }, request);
    expect(await transport.companies()).toEqual([{ id: "room-co", name: "Room Co" }]);
    await transport.save(workflow);
    await transport.preview("wf1");
    await transport.run({ workflow_id: "wf1", files: [{ name: "a.xml", hash: "h" }], document_ids: ["d1"] });
    await transport.pause("wf1", true);
    await transport.retry("t1");
    await transport.resolve!("t2", "not_sent");
    await transport.resolve!("t3", "imported");
    expect(sent.slice(1)).toEqual([
      ["tavrimeno/files/save", { workflow: { ...workflow, company_id: "room-co", accounting_year: 2026, structured_layout: true } }],
      ["tavrimeno/files/preview", { workflow_id: "wf1" }],
      ["tavrimeno/files/run", { selection: { workflow_id: "wf1", files: [{ name: "a.xml", hash: "h" }], document_ids: ["d1"] } }],
      ["tavrimeno/files/pause", { workflow_id: "wf1", paused: true }],
      ["tavrimeno/files/retry", { transfer_id: "t1" }],
      ["tavrimeno/files/resolve", { transfer_id: "t2", outcome: "not_sent" }],
      ["tavrimeno/files/resolve", { transfer_id: "t3", outcome: "imported" }],
    ]);
  });

  it("commands carry the page's argument names and only active companies", async () => {
    const sent: Array<[string, unknown]> = [];
    const call = async (command: string, args?: Record<string, unknown>) => {
      sent.push([command, args]);
      if (command === "tavrimeno_sync_companies") return companies;
      if (command === "tavrimeno_select_folder") return null;
      return { workflows: [], transfers: [] };
    };
    const transport = commandTransport(call);
    expect((await transport.companies()).map((c) => c.id)).toEqual(["room-co", "other"]);
    expect(await transport.chooseFolder()).toBeNull();
    await transport.save(workflow);
    await transport.pause("wf1", false);
    await transport.retry("t1");
    expect(sent.slice(2)).toEqual([
      ["tavrimeno_sync_save", { workflow }],
      ["tavrimeno_sync_pause", { workflowId: "wf1", paused: false }],
      ["tavrimeno_sync_retry", { transferId: "t1" }],
    ]);
  });
});
