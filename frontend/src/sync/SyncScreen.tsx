// Folder-sync workflows of the signed-in account, over either transport.

import { useEffect, useMemo, useState } from "preact/hooks";
import { describeError } from "../base/errors";
import { ActionGuard, ActivityLog } from "./activity";
import {
  SyncSession,
  canResolve,
  canRetry,
  newWorkflow,
  transferStatusText,
  type Preview,
  type SyncTransport,
  type SyncView,
  type Company,
  type Transfer,
  type UnknownOutcome,
  type Workflow,
} from "./sync_model";

/** What each answer for an import of unknown outcome means, asked before it is recorded. */
const RESOLVE_TEXTS: Readonly<Record<UnknownOutcome, { button: string; activity: string; question: string }>> = {
  not_sent: {
    button: "Mark as not sent",
    activity: "Mark transfer as not sent",
    question: "Mark this file as not sent? It will be uploaded again at the next run.",
  },
  imported: {
    button: "Mark as imported",
    activity: "Mark transfer as imported",
    question: "Mark this file as imported? It will never be sent again.",
  },
};

/** A workflow's preview and the files and documents chosen from it for the run. */
interface PreviewChoice {
  workflowId: string;
  preview: Preview;
  files: Set<string>;
  documents: Set<string>;
}

/** A workflow's preview with everything not yet queued chosen for the run. */
function previewChoice(workflowId: string, answer: Preview): PreviewChoice {
  const files = Array.isArray(answer.files) ? answer.files : [];
  const documents = Array.isArray(answer.documents) ? answer.documents : [];
  return {
    workflowId,
    preview: { ...answer, files, documents },
    files: new Set(files.filter((f) => !f.already_queued).map((f) => f.hash)),
    documents: new Set(documents.map(documentId).filter((id) => id !== "")),
  };
}

/** The run's selection: the chosen files and documents of the preview. */
function runSelection(preview: PreviewChoice) {
  return {
    workflow_id: preview.workflowId,
    files: preview.preview.files.filter((f) => preview.files.has(f.hash)).map((f) => ({ name: f.name, hash: f.hash })),
    document_ids: [...preview.documents],
  };
}

interface InFlight {
  kind: "preview" | "run";
  workflowId: string;
  startedAt: number;
}

/**
 * The screen's actions, one at a time through the one-action guard (`guard`,
 * or a private one): the failure of the last one, and the preview or run in
 * flight, whose elapsed seconds show once a second.
 */
function useGuardedActions(guard: ActionGuard | undefined) {
  const [inFlight, setInFlight] = useState<InFlight | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [, setTick] = useState(0);
  const ownGuard = useMemo(() => new ActionGuard(new ActivityLog()), []);
  const actions = guard ?? ownGuard;

  useEffect(() => {
    if (!inFlight) return;
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [inFlight]);

  async function act<T>(title: string, work: () => Promise<T>, flight?: InFlight): Promise<T | undefined> {
    if (actions.busy()) return undefined;
    setBusy(true);
    setError("");
    if (flight) setInFlight(flight);
    const outcome = await actions.run(title, work);
    setBusy(false);
    setInFlight(null);
    if (!outcome.ran) return undefined;
    if (outcome.ok) return outcome.value;
    setError(describeError(outcome.error).message);
    return undefined;
  }
  return { act, busy, error, setError, inFlight };
}

export function SyncScreen({
  transport,
  accountKey,
  now = () => new Date(),
  disabled = false,
  guard,
}: {
  transport: SyncTransport;
  accountKey: string | null;
  now?: () => Date;
  disabled?: boolean;
  /** The page's one-action guard and activity log; a screen of its own keeps a private one. */
  guard?: ActionGuard;
}) {
  const [view, setView] = useState<SyncView | null>(null);
  const session = useMemo(() => new SyncSession(transport, setView), [transport]);
  const [draft, setDraft] = useState<Workflow | null>(null);
  const [formats, setFormats] = useState<string[]>([]);
  const [preview, setPreview] = useState<PreviewChoice | null>(null);
  const [confirming, setConfirming] = useState<{ transferId: string; outcome: UnknownOutcome } | null>(null);
  const { act, busy, error, setError, inFlight } = useGuardedActions(guard);

  useEffect(() => () => session.stop(), [session]);
  useEffect(() => {
    session.setAccount(accountKey);
    setDraft(null);
    setPreview(null);
    setConfirming(null);
    setError("");
  }, [session, accountKey]);

  const locked = disabled || busy;
  const shown = view ?? session.current();
  if (accountKey === null) return <p class="notice">Sign in to Tavrimeno to set up import and export.</p>;

  const edit = (changes: Partial<Workflow>) => setDraft((current) => (current ? { ...current, ...changes } : current));
  const chooseCompany = (companyId: string) => {
    const company = shown.companies.find((c) => c.id === companyId);
    edit({ company_id: companyId, company_name: company?.name ?? "" });
    setFormats([]);
    if (companyId) void act("Read the company's formats", async () => setFormats((await session.read((t) => t.formats(companyId))) ?? []));
  };
  const chooseFolder = (member: "import_folder" | "export_folder") =>
    act("Choose a folder", async () => {
      const folder = await session.read((t) => t.chooseFolder());
      if (typeof folder === "string") edit({ [member]: folder });
    });
  const save = () =>
    act("Save workflow", async () => {
      if (!draft) return;
      if (await session.change((t) => t.save(draft))) setDraft(null);
    });
  const startPreview = (workflowId: string) =>
    act(
      "Preview workflow",
      async () => {
        const answer = await session.read((t) => t.preview(workflowId));
        if (answer) setPreview(previewChoice(workflowId, answer));
      },
      { kind: "preview", workflowId, startedAt: now().getTime() },
    );
  const run = () =>
    preview &&
    act(
      "Run workflow",
      async () => {
        const selection = runSelection(preview);
        if (await session.change((t) => t.run(selection))) setPreview(null);
      },
      { kind: "run", workflowId: preview.workflowId, startedAt: now().getTime() },
    );
  const resolve = (transferId: string, outcome: UnknownOutcome) =>
    act(RESOLVE_TEXTS[outcome].activity, async () => {
      setConfirming(null);
      await session.change((t) => t.resolve!(transferId, outcome));
    });
  return (
    <section class="sync-screen" data-account={accountKey}>
      <h2>Import and export</h2>
      {error && <p class="error" role="alert">{error}</p>}
      {inFlight && <InFlightNotice inFlight={inFlight} now={now} />}
      <h3>Companies</h3>
      <ul class="companies">
        {shown.companies.map((company) => (
          <li key={company.id} data-company={company.id}>{company.name}</li>
        ))}
      </ul>
      <h3>Workflows</h3>
      {shown.workflows.length === 0 && <p>No workflows yet</p>}
      <ul class="workflows">
        {shown.workflows.map((workflow) => (
          <WorkflowLine
            key={workflow.id}
            workflow={workflow}
            locked={locked}
            onEdit={() => setDraft({ ...workflow })}
            onPreview={() => startPreview(workflow.id)}
            onPause={() => act(workflow.paused ? "Resume workflow" : "Pause workflow", () => session.change((t) => t.pause(workflow.id, !workflow.paused)))}
          />
        ))}
      </ul>
      <button type="button" name="new-workflow" disabled={locked} onClick={() => setDraft(newWorkflow(now()))}>
        New workflow
      </button>
      {draft && (
        <WorkflowEditor
          draft={draft}
          companies={shown.companies}
          formats={formats}
          locked={locked}
          edit={edit}
          onCompany={chooseCompany}
          onChooseFolder={(member) => void chooseFolder(member)}
          onSave={() => void save()}
          onCancel={() => setDraft(null)}
        />
      )}
      {preview && <PreviewChoices preview={preview} locked={locked} onChange={setPreview} onRun={run} />}
      <h3>Transfers</h3>
      <ul class="transfers">
        {shown.transfers.map((transfer) => (
          <TransferLine
            key={transfer.id}
            transfer={transfer}
            locked={locked}
            asked={transport.resolve && canResolve(transfer) ? (confirming?.transferId === transfer.id ? confirming.outcome : null) : undefined}
            onRetry={() => act("Retry transfer", () => session.change((t) => t.retry(transfer.id)))}
            onAsk={(outcome) => setConfirming({ transferId: transfer.id, outcome })}
            onConfirm={(outcome) => resolve(transfer.id, outcome)}
            onCancel={() => setConfirming(null)}
          />
        ))}
      </ul>
    </section>
  );
}

/** The preview or run in flight with the seconds it has taken so far. */
function InFlightNotice({ inFlight, now }: { inFlight: InFlight; now: () => Date }) {
  return (
    <p class="notice" data-in-flight={inFlight.kind}>
      {inFlight.kind === "run" ? "Running the workflow" : "Previewing the folder"}:{" "}
      {Math.max(0, Math.floor((now().getTime() - inFlight.startedAt) / 1000))} s
    </p>
  );
}

/** One workflow of the list, with its edit, preview and pause buttons. */
function WorkflowLine({
  workflow,
  locked,
  onEdit,
  onPreview,
  onPause,
}: {
  workflow: Workflow;
  locked: boolean;
  onEdit: () => void;
  onPreview: () => void;
  onPause: () => void;
}) {
  return (
    <li data-workflow={workflow.id}>
      <strong>{workflow.name}</strong> · {workflow.company_name} · {workflow.accounting_year}
      {workflow.paused ? " · paused" : ""}
      <button type="button" disabled={locked} onClick={onEdit}>Edit</button>
      <button type="button" disabled={locked} onClick={onPreview}>Preview</button>
      <button type="button" disabled={locked} onClick={onPause}>
        {workflow.paused ? "Resume" : "Pause"}
      </button>
    </li>
  );
}

/** The form of a new or edited workflow. */
function WorkflowEditor({
  draft,
  companies,
  formats,
  locked,
  edit,
  onCompany,
  onChooseFolder,
  onSave,
  onCancel,
}: {
  draft: Workflow;
  companies: readonly Company[];
  formats: readonly string[];
  locked: boolean;
  edit: (changes: Partial<Workflow>) => void;
  onCompany: (companyId: string) => void;
  onChooseFolder: (member: "import_folder" | "export_folder") => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  return (
    <form class="workflow-editor" onSubmit={(event) => (event.preventDefault(), onSave())}>
      <label>
        Name <input name="workflow-name" value={draft.name} onInput={(e) => edit({ name: e.currentTarget.value })} />
      </label>
      <label>
        Company
        <select name="workflow-company" value={draft.company_id} onChange={(e) => onCompany(e.currentTarget.value)}>
          <option value="">Choose a company</option>
          {companies.map((company) => (
            <option key={company.id} value={company.id}>{company.name}</option>
          ))}
        </select>
      </label>
      <label>
        Format
        <select name="workflow-format" value={draft.importer} onChange={(e) => edit({ importer: e.currentTarget.value })}>
          {[draft.importer, ...formats.filter((f) => f !== draft.importer)].map((format) => (
            <option key={format} value={format}>{format}</option>
          ))}
        </select>
      </label>
      <p>
        Upload folder: <span class="folder">{draft.import_folder || "none"}</span>
        <button type="button" name="choose-import-folder" disabled={locked} onClick={() => onChooseFolder("import_folder")}>Choose</button>
      </p>
      <p>
        Download folder: <span class="folder">{draft.export_folder || "none"}</span>
        <button type="button" name="choose-export-folder" disabled={locked} onClick={() => onChooseFolder("export_folder")}>Choose</button>
      </p>
      <label>
        Direction
        <select name="workflow-direction" value={draft.direction} onChange={(e) => edit({ direction: e.currentTarget.value })}>
          <option value="received">Received</option>
          <option value="issued">Issued</option>
        </select>
      </label>
      <label>
        Status <input name="workflow-status" value={draft.status} onInput={(e) => edit({ status: e.currentTarget.value })} />
      </label>
      <label>
        From <input type="date" name="workflow-from" value={draft.from_date} onInput={(e) => edit({ from_date: e.currentTarget.value })} />
      </label>
      <label>
        To <input type="date" name="workflow-to" value={draft.to_date} onInput={(e) => edit({ to_date: e.currentTarget.value })} />
      </label>
      <label>
        <input type="checkbox" checked={draft.automatic_import} onChange={(e) => edit({ automatic_import: e.currentTarget.checked })} />
        Upload automatically
      </label>
      <label>
        <input type="checkbox" checked={draft.automatic_export} onChange={(e) => edit({ automatic_export: e.currentTarget.checked })} />
        Download automatically
      </label>
      <label>
        Every (minutes)
        <input
          type="number"
          min={1}
          name="workflow-interval"
          value={draft.interval_minutes}
          onInput={(e) => edit({ interval_minutes: Math.max(0, Math.floor(Number(e.currentTarget.value) || 0)) })}
        />
      </label>
      <button type="submit" name="save-workflow" disabled={locked}>Save workflow</button>
      <button type="button" disabled={locked} onClick={onCancel}>Cancel</button>
    </form>
  );
}

function toggle(set: Set<string>, id: string): Set<string> {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

/** A workflow's preview: the files and documents to pick for its run. */
function PreviewChoices({
  preview,
  locked,
  onChange,
  onRun,
}: {
  preview: PreviewChoice;
  locked: boolean;
  onChange: (next: PreviewChoice) => void;
  onRun: () => void;
}) {
  return (
    <div class="sync-preview">
      <h3>Preview</h3>
      {preview.preview.files.length === 0 && preview.preview.documents.length === 0 && <p>Nothing to transfer.</p>}
      <ul>
        {preview.preview.files.map((file) => (
          <li key={file.hash}>
            <label>
              <input
                type="checkbox"
                disabled={locked}
                checked={preview.files.has(file.hash)}
                onChange={() => onChange({ ...preview, files: toggle(preview.files, file.hash) })}
              />
              {file.name}
            </label>
          </li>
        ))}
        {preview.preview.documents.map((document) => {
          const id = documentId(document);
          return (
            <li key={id}>
              <label>
                <input
                  type="checkbox"
                  disabled={locked || id === ""}
                  checked={preview.documents.has(id)}
                  onChange={() => onChange({ ...preview, documents: toggle(preview.documents, id) })}
                />
                {documentTitle(document)}
              </label>
            </li>
          );
        })}
      </ul>
      <button type="button" name="run-workflow" disabled={locked} onClick={onRun}>Run</button>
    </div>
  );
}

/**
 * One transfer with its retry button and, where the transport can record an
 * unknown outcome (`asked` not undefined), the answers for it.
 */
function TransferLine({
  transfer,
  locked,
  asked,
  onRetry,
  onAsk,
  onConfirm,
  onCancel,
}: {
  transfer: Transfer;
  locked: boolean;
  asked: UnknownOutcome | null | undefined;
  onRetry: () => void;
  onAsk: (outcome: UnknownOutcome) => void;
  onConfirm: (outcome: UnknownOutcome) => void;
  onCancel: () => void;
}) {
  return (
    <li>
      {transfer.name} · {transferStatusText(transfer.status)}
      {canRetry(transfer) && (
        <button type="button" disabled={locked} onClick={onRetry}>
          Retry
        </button>
      )}
      {asked !== undefined && <ResolveControls asked={asked} locked={locked} onAsk={onAsk} onConfirm={onConfirm} onCancel={onCancel} />}
    </li>
  );
}

/** The two answers for a transfer of unknown outcome, or the question for the one `asked`. */
function ResolveControls({
  asked,
  locked,
  onAsk,
  onConfirm,
  onCancel,
}: {
  asked: UnknownOutcome | null;
  locked: boolean;
  onAsk: (outcome: UnknownOutcome) => void;
  onConfirm: (outcome: UnknownOutcome) => void;
  onCancel: () => void;
}) {
  if (asked === null) {
    return (
      <>
        {(["not_sent", "imported"] as const).map((outcome) => (
          <button key={outcome} type="button" name={`resolve-${outcome}`} disabled={locked} onClick={() => onAsk(outcome)}>
            {RESOLVE_TEXTS[outcome].button}
          </button>
        ))}
      </>
    );
  }
  return (
    <div class="sync-confirm" role="group" aria-label={RESOLVE_TEXTS[asked].button}>
      <p>{RESOLVE_TEXTS[asked].question}</p>
      <button type="button" name="resolve-confirm" disabled={locked} onClick={() => onConfirm(asked)}>
        Confirm
      </button>
      <button type="button" name="resolve-cancel" disabled={locked} onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

function documentId(document: Record<string, unknown>): string {
  return typeof document.id === "string" ? document.id : "";
}

function documentTitle(document: Record<string, unknown>): string {
  for (const key of ["number", "title", "name", "id"]) {
    if (typeof document[key] === "string" && document[key] !== "") return document[key] as string;
  }
  return "Document";
}
