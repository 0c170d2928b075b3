// The smaller pages of the personal workspace: share receipts, vector
// indexes, text tools and the machine's capacity.

import { useState } from "preact/hooks";
import { requestWorkspace } from "../base/request";
import { ClassifyForm } from "./LocalLab";
import { JobList } from "./ModelLibrary";
import {
  DEFAULT_EMBEDDING_MODEL,
  generateBody,
  indexBody,
  listOf,
  type GenerateTask,
  type IndexStats,
  type Job,
  type ModelRecord,
  type Receipt,
} from "./model";
import { TEXTS } from "./texts";
import { Feedback, gigabytes, useAction, when, type PageProps } from "./ui";

export function ReceiptsPage({ state }: PageProps) {
  const receipts = listOf<Receipt>(state?.receipts);
  return (
    <section class="pw-receipts" aria-label={TEXTS.pages.receipts}>
      <h2>{TEXTS.receipts}</h2>
      {receipts.length === 0 ? (
        <p class="pw-empty">{TEXTS.noReceipts}</p>
      ) : (
        <table>
          <thead>
            <tr>
              <th>{TEXTS.receiptNote}</th>
              <th>{TEXTS.receiptWhere}</th>
              <th>{TEXTS.receiptScope}</th>
              <th>{TEXTS.receiptWords}</th>
              <th>{TEXTS.receiptWhen}</th>
            </tr>
          </thead>
          <tbody>
            {receipts.map((receipt) => (
              <tr key={receipt.id} data-receipt={receipt.id}>
                <td>{receipt.note_title ?? receipt.note_id}</td>
                <td>{TEXTS.destinations[receipt.destination] ?? receipt.destination}</td>
                <td>{TEXTS.scopes[receipt.scope] ?? receipt.scope}</td>
                <td>{receipt.words}</td>
                <td>{when(receipt.created_at)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

export function StoragePage({ space, state, refresh }: PageProps) {
  const action = useAction();
  const [model, setModel] = useState(DEFAULT_EMBEDDING_MODEL);
  const indexes = listOf<IndexStats>(state?.indexes);
  const jobs = listOf<Job>(state?.jobs).filter((job) => job.kind === "index");
  const index = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      await requestWorkspace("index", indexBody(space, model));
      await refresh();
    });
  };
  return (
    <section class="pw-storage" aria-label={TEXTS.pages.storage}>
      <h2>{TEXTS.indexes}</h2>
      {indexes.length === 0 ? (
        <p class="pw-empty">{TEXTS.noIndexes}</p>
      ) : (
        <ul class="pw-indexes">
          {indexes.map((entry) => (
            <li key={entry.model}>
              <strong>{entry.model}</strong> · {entry.chunks} {TEXTS.chunks} · {entry.notes} {TEXTS.notesCount}
            </li>
          ))}
        </ul>
      )}
      <form class="pw-row" onSubmit={index}>
        <label>{TEXTS.embeddingModel} <input
          name="index-model"
          value={model}
          onInput={(event) => setModel((event.currentTarget as HTMLInputElement).value)}
        /></label>
        <button type="submit" name="index" disabled={action.busy}>
          {TEXTS.indexNow}
        </button>
      </form>
      <Feedback action={action} />
      <JobList jobs={jobs} />
    </section>
  );
}

interface Analysis {
  words?: number;
  characters?: number;
  sentences?: number;
  reading_minutes?: number;
  keywords?: Array<{ word?: string; count?: number }>;
  method?: string;
}

export function ToolsPage({ space, state, refresh }: PageProps) {
  const analysis = useAction();
  const generation = useAction();
  const [text, setText] = useState("");
  const [result, setResult] = useState<Analysis | undefined>(undefined);
  const [model, setModel] = useState("");
  const [task, setTask] = useState<GenerateTask>("summary");
  const classifiers = listOf<ModelRecord>(state?.models).filter((entry) => entry.kind === "naive_bayes");
  const jobs = listOf<Job>(state?.jobs).filter((job) => job.kind === "nlp");

  const analyse = (event: Event) => {
    event.preventDefault();
    void analysis.run(async () => {
      setResult(await requestWorkspace<Analysis>("analyse", { text }));
    });
  };
  const generate = (event: Event) => {
    event.preventDefault();
    void generation.run(async () => {
      await requestWorkspace("generate", generateBody(space, model.trim(), task, text));
      await refresh();
    });
  };

  return (
    <section class="pw-tools" aria-label={TEXTS.pages.tools}>
      <form class="pw-analyse" onSubmit={analyse}>
        <label>{TEXTS.analyseText} <textarea
          name="text"
          placeholder={TEXTS.analyseText}
          rows={6}
          value={text}
          onInput={(event) => setText((event.currentTarget as HTMLTextAreaElement).value)}
        /></label>
        <button type="submit" name="analyse" disabled={analysis.busy}>
          {TEXTS.analyse}
        </button>
      </form>
      <Feedback action={analysis} />
      {result && (
        <dl class="pw-analysis">
          <dt>{TEXTS.words}</dt>
          <dd data-field="words">{result.words}</dd>
          <dt>{TEXTS.characters}</dt>
          <dd>{result.characters}</dd>
          <dt>{TEXTS.sentences}</dt>
          <dd>{result.sentences}</dd>
          <dt>{TEXTS.readingMinutes}</dt>
          <dd>{result.reading_minutes}</dd>
          <dt>{TEXTS.keywords}</dt>
          <dd>{listOf<{ word?: string; count?: number }>(result.keywords).map((entry) => `${entry.word} (${entry.count})`).join(", ")}</dd>
        </dl>
      )}

      <h2>{TEXTS.classify}</h2>
      <ClassifyForm space={space} models={classifiers} />

      <h2>{TEXTS.generate}</h2>
      <form class="pw-row" onSubmit={generate}>
        <label>{TEXTS.model} <input
          name="generate-model"
          placeholder="gemma3:1b"
          value={model}
          onInput={(event) => setModel((event.currentTarget as HTMLInputElement).value)}
        /></label>
        <label>{TEXTS.generate} <select name="task" value={task} onChange={(event) => setTask((event.currentTarget as HTMLSelectElement).value as GenerateTask)}>
          {(["summary", "entities", "classify"] as const).map((name) => (
            <option key={name} value={name}>
              {TEXTS.tasks[name]}
            </option>
          ))}
        </select></label>
        <button type="submit" name="generate" disabled={generation.busy}>
          {TEXTS.generate}
        </button>
      </form>
      <Feedback action={generation} />
      <JobList jobs={jobs} />
    </section>
  );
}

export function MachinePage({ state }: PageProps) {
  const hardware = state?.hardware ?? {};
  const text = (value: unknown) => (typeof value === "string" || typeof value === "number" ? String(value) : "—");
  return (
    <section class="pw-machine" aria-label={TEXTS.pages.machine}>
      <h2>{TEXTS.hardware}</h2>
      <dl>
        <dt>{TEXTS.cpu}</dt>
        <dd>{text(hardware.cpu)}</dd>
        <dt>{TEXTS.threads}</dt>
        <dd>{text(hardware.threads)}</dd>
        <dt>{TEXTS.ram}</dt>
        <dd>
          {gigabytes(hardware.ram_available_gb)} {TEXTS.available} / {gigabytes(hardware.ram_total_gb)}
        </dd>
        <dt>{TEXTS.disk}</dt>
        <dd>
          {gigabytes(hardware.disk_free_gb)} {TEXTS.free} / {gigabytes(hardware.disk_total_gb)}
        </dd>
        <dt>{TEXTS.compute}</dt>
        <dd>{text(hardware.compute)}</dd>
        <dt>{TEXTS.dataPath}</dt>
        <dd class="pw-path">{text(hardware.data_path)}</dd>
      </dl>
    </section>
  );
}
