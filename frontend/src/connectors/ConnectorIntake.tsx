// Hands an invoice XML or a mapping JSON to the folder-sync connector.

import { useState } from "preact/hooks";
import type { Translate } from "../base/i18n";
import { checkIntakeFile, sendIntake, type IntakeKind } from "./intake";
import type { ImportRecord } from "./model";
import { roomError } from "./room";
import { FilePicker } from "../ui/FilePicker";

const RESULT_WORDS = ["done", "partial", "duplicate", "failed"] as const;
type ResultWord = (typeof RESULT_WORDS)[number];

function resultWord(status: string | undefined): ResultWord | undefined {
  return (RESULT_WORDS as readonly string[]).includes(status ?? "") ? (status as ResultWord) : undefined;
}

/** The kind a file would be handed over as, or undefined when the intake refuses it. */
function kindOf(file: File, t: Translate): IntakeKind | undefined {
  try {
    return checkIntakeFile(file.name, file.size, t);
  } catch {
    return undefined;
  }
}

export function ConnectorIntake({ t, onDone }: { t: Translate; onDone: (name: string, result: ImportRecord) => void }) {
  const [progress, setProgress] = useState<{ name: string; kind: IntakeKind | undefined; share: number } | null>(null);
  const [result, setResult] = useState<{ name: string; record: ImportRecord } | null>(null);
  const [error, setError] = useState<{ code: string; message: string } | null>(null);
  const [refused, setRefused] = useState(false);

  const take = (file: File | undefined) => {
    if (!file) return;
    if (progress) {
      setRefused(true);
      return;
    }
    const kind = kindOf(file, t);
    setRefused(false);
    setError(null);
    setResult(null);
    setProgress({ name: file.name, kind, share: 0 });
    sendIntake(file, t, (share) => setProgress({ name: file.name, kind, share }))
      .then(
        (record) => {
          setResult({ name: file.name, record });
          onDone(file.name, record);
        },
        (reason) => setError(roomError(reason, t)),
      )
      .finally(() => setProgress(null));
  };

  const word = result ? resultWord(result.record.status) : undefined;
  return (
    <section
      class="connector-intake"
      data-state={progress ? "sending" : result ? "done" : error ? "failed" : "idle"}
      onDragOver={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      onDrop={(event) => {
        event.preventDefault();
        event.stopPropagation();
        take(event.dataTransfer?.files?.[0]);
      }}
    >
      <h3>{t("intake.title")}</h3>
      <p>{t("intake.drop")}</p>
      <p class="hint">{t("intake.limits")}</p>
      <FilePicker label={t("intake.choose")} name="intake" accept=".xml,.json" disabled={progress !== null} onChange={(e) => take(e.currentTarget.files?.[0])} />
      {refused && <p class="notice">{t("intake.busy")}</p>}
      {progress && (
        <div class="progress" role="status">
          <span>
            {progress.kind && `${t(`intake.kind.${progress.kind}`)}: `}
            {progress.share < 1 ? t("intake.sending", { name: progress.name }) : t("intake.waiting", { name: progress.name })}
          </span>
          <progress max={1} value={progress.share} />
          <span class="percent">{t("intake.progress", { percent: Math.round(progress.share * 100) })}</span>
        </div>
      )}
      {result && (
        <p class="result" data-id={result.record.id} data-status={result.record.status ?? ""}>
          {word ? t("intake.result.line", { status: t(`intake.result.${word}`), name: result.name }) : t("intake.done", { name: result.name })}
          {result.record.message && ` ${result.record.message}`}
          {result.record.documents !== undefined && ` ${t("intake.documents", { count: result.record.documents })}`}
        </p>
      )}
      {error && (
        <p class="error" role="alert" data-code={error.code}>
          {error.message}
        </p>
      )}
    </section>
  );
}
