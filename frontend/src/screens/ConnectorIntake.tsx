// Hands an invoice XML or a mapping JSON to the folder-sync connector.

import { useState } from "preact/hooks";
import type { Translate } from "../i18n";
import { sendIntake } from "../connectors/intake";
import type { ImportRecord } from "../connectors/model";
import { roomError } from "../connectors/room";

export function ConnectorIntake({ t, onDone }: { t: Translate; onDone: (name: string, result: ImportRecord) => void }) {
  const [progress, setProgress] = useState<{ name: string; share: number } | null>(null);
  const [result, setResult] = useState<{ name: string; record: ImportRecord } | null>(null);
  const [error, setError] = useState<{ code: string; message: string } | null>(null);

  const take = (file: File | undefined) => {
    if (!file || progress) return;
    setError(null);
    setResult(null);
    setProgress({ name: file.name, share: 0 });
    sendIntake(file, t, (share) => setProgress({ name: file.name, share }))
      .then(
        (record) => {
          setResult({ name: file.name, record });
          onDone(file.name, record);
        },
        (reason) => setError(roomError(reason, t)),
      )
      .finally(() => setProgress(null));
  };

  return (
    <section
      class="connector-intake"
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
      <label>
        {t("intake.choose")}
        <input type="file" name="intake" accept=".xml,.json" disabled={progress !== null} onChange={(e) => take(e.currentTarget.files?.[0])} />
      </label>
      {progress && (
        <div class="progress">
          <span>{t("intake.sending", { name: progress.name })}</span>
          <progress max={1} value={progress.share} />
        </div>
      )}
      {result && (
        <p class="result" data-id={result.record.id}>
          {result.record.message ?? t("intake.done", { name: result.name })}
          {result.record.documents !== undefined && ` ${t("intake.documents", { count: result.record.documents })}`}
        </p>
      )}
      {error && (
        <p class="error" data-code={error.code}>
          {error.message}
        </p>
      )}
    </section>
  );
}
