// The local model engine: its connection and port, the model catalogue,
// downloads within a budget, and the progress of every local job.

import { useEffect, useRef, useState } from "preact/hooks";
import { requestWorkspace } from "../base/request";
import { cancelJobBody, cancellable, enginePort, listOf, pullBody, type CatalogueEntry, type Job } from "./model";
import { TEXTS } from "./texts";
import { Feedback, gigabytes, useAction, type PageProps } from "./ui";

interface EngineStatus {
  connected?: boolean;
  version?: unknown;
  port?: number;
  message?: string;
  models?: Array<{ name?: string; size?: number }> | null;
}

/**
 * The jobs of the space, newest first, with their progress as the native side
 * words it; with `onCancel`, a download under way offers to stop it.
 */
export function JobList({ jobs, onCancel, busy = false }: { jobs: Job[]; onCancel?: (job: Job) => void; busy?: boolean }) {
  if (jobs.length === 0) return <p class="pw-empty">{TEXTS.noJobs}</p>;
  return (
    <ul class="pw-jobs">
      {[...jobs].reverse().map((job, index) => (
        <li key={job.id ?? index} class="pw-job" data-status={job.status ?? ""} data-kind={job.kind ?? ""}>
          <span class="pw-job-kind">{TEXTS.jobKinds[job.kind ?? ""] ?? job.kind}</span>
          <span class="pw-progress">{job.status === "failed" ? TEXTS.jobStatus.failed : job.progress}</span>
          {job.status === "failed" && job.error ? <span class="error">{job.error}</span> : null}
          {job.status === "done" && typeof job.result?.text === "string" ? <p class="pw-result">{job.result.text}</p> : null}
          {onCancel && cancellable(job) ? (
            <button type="button" name="cancel-download" disabled={busy} onClick={() => onCancel(job)}>
              {TEXTS.cancelDownload}
            </button>
          ) : null}
        </li>
      ))}
    </ul>
  );
}

export function ModelLibrary({ space, state, refresh }: PageProps) {
  const action = useAction();
  // Stopping a download has its own outcome, shown under the jobs.
  const stopping = useAction();
  const [status, setStatus] = useState<EngineStatus | undefined>(undefined);
  const [port, setPort] = useState("11434");
  // The engine's port arrives with its first status; a port the user typed
  // meanwhile is kept.
  const portEdited = useRef(false);
  const [custom, setCustom] = useState("");
  const [budget, setBudget] = useState("1");

  useEffect(() => {
    let open = true;
    requestWorkspace<EngineStatus>("ollama")
      .then((answer) => {
        if (!open) return;
        setStatus(answer);
        if (typeof answer?.port === "number" && !portEdited.current) setPort(String(answer.port));
      })
      .catch(() => {});
    return () => {
      open = false;
    };
  }, []);

  const connect = (event: Event) => {
    event.preventDefault();
    const chosen = enginePort(port);
    if (chosen === null) {
      action.fail(TEXTS.portInvalid);
      return;
    }
    void action.run(async () => {
      setStatus(await requestWorkspace<EngineStatus>("ollama", { port: chosen }));
    });
  };

  const pull = (model: string, budgetGb: number) =>
    action.run(async () => {
      await requestWorkspace("pull", pullBody(space, model, budgetGb));
      await refresh();
    });

  // The answer is the job once its end is recorded: its error says it was
  // cancelled (a download that has not stopped yet still shows its progress).
  const cancel = (job: Job) =>
    stopping.run(async () => {
      const ended = await requestWorkspace<Job>("jobs/cancel", cancelJobBody(space, job.id!));
      await refresh();
      return ended?.status === "failed" && ended.error ? ended.error : ended?.progress;
    });

  const pullCustom = (event: Event) => {
    event.preventDefault();
    void pull(custom.trim(), Number(budget.replace(",", ".")));
  };

  const installed = listOf<{ name?: string; size?: number }>(status?.models);
  return (
    <section class="pw-models" aria-label={TEXTS.pages.models}>
      <h2>{TEXTS.engine}</h2>
      <p class="pw-engine" data-connected={status?.connected ? "1" : "0"}>
        {status === undefined
          ? TEXTS.loading
          : status.connected
            ? `${TEXTS.engineConnected} · Ollama ${typeof status.version === "string" ? status.version : ""} · ${TEXTS.enginePort} ${status.port ?? ""}`
            : `${TEXTS.engineNotConnected}${status.message ? ` · ${status.message}` : ""}`}
      </p>
      <form class="pw-row" onSubmit={connect}>
        <label>{TEXTS.enginePort} <input
          name="port"
          inputMode="numeric"
          value={port}
          onInput={(event) => {
            portEdited.current = true;
            setPort((event.currentTarget as HTMLInputElement).value);
          }}
        /></label>
        <button type="submit" name="connect" disabled={action.busy}>
          {TEXTS.connect}
        </button>
      </form>
      <Feedback action={action} />

      {installed.length > 0 && (
        <>
          <h3>{TEXTS.installed}</h3>
          <ul class="pw-installed">
            {installed.map((model, index) => (
              <li key={model.name ?? index}>{model.name}</li>
            ))}
          </ul>
        </>
      )}

      <h3>{TEXTS.catalogue}</h3>
      <ul class="pw-catalogue">
        {listOf<CatalogueEntry>(state?.catalog).map((entry) => (
          <li key={entry.id} data-model={entry.id}>
            <strong>{entry.name ?? entry.id}</strong> <span>{gigabytes(entry.size_gb)}</span>
            {entry.description ? <p>{entry.description}</p> : null}
            <button
              type="button"
              name="pull"
              disabled={action.busy || typeof entry.size_gb !== "number"}
              onClick={() => pull(entry.id, entry.size_gb!)}
            >
              {TEXTS.download}
            </button>
          </li>
        ))}
      </ul>
      <form class="pw-row" onSubmit={pullCustom}>
        <label>{TEXTS.modelName} <input
          name="model"
          placeholder={TEXTS.otherModel}
          value={custom}
          onInput={(event) => setCustom((event.currentTarget as HTMLInputElement).value)}
        /></label>
        <label>{TEXTS.budget} <input
          name="budget"
          inputMode="decimal"
          value={budget}
          onInput={(event) => setBudget((event.currentTarget as HTMLInputElement).value)}
        /></label>
        <button type="submit" name="pull-custom" disabled={action.busy || custom.trim() === ""}>
          {TEXTS.download}
        </button>
      </form>

      <h3>{TEXTS.jobs}</h3>
      <JobList jobs={listOf<Job>(state?.jobs)} onCancel={(job) => void cancel(job)} busy={stopping.busy} />
      <Feedback action={stopping} />
    </section>
  );
}
