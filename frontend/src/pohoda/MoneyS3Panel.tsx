// The Money S3 block of the Tavrimeno room: the laptop exchange folder, the
// scan of its from-money-s3 folder, a preview of one XML original, the
// reviewed import of its importable rows and the export of a period into
// to-money-s3. Errors show the message as it came.

import { plainText } from "../ui/human";
import { useEffect, useMemo, useState } from "preact/hooks";
import { requestWorkspace } from "../base/request";
import { inNativeWindow } from "../base/shell";
import {
  MoneyExportOperation,
  MoneyImportOperation,
  exportProgressText,
  exportResults,
  importProgressText,
  importResults,
  isImportable,
  rowErrors,
  type DocumentResult,
  type ExportForm,
  type MoneyPreviewRow,
  type MoneySource,
} from "../sync/tavrimeno_room_model";
import { usePanelAction, type PanelRun } from "./panel_action";

export interface MoneyFolderState {
  configured?: boolean;
  root?: string;
  incoming?: string;
  outgoing?: string;
  suggested_root?: string;
}

interface ScannedFile {
  name: string;
  size: number;
  ready: boolean;
  sha256?: string;
  detail?: string;
}

interface Scan {
  files: ScannedFile[];
  truncated: boolean;
}

export interface RoomFileRef {
  id: string;
  name: string;
}

function readScan(answer: unknown): Scan {
  const record = (answer && typeof answer === "object" ? answer : {}) as { files?: unknown; truncated?: unknown };
  const files = Array.isArray(record.files) ? record.files : [];
  return {
    files: files
      .filter((file): file is Record<string, unknown> => !!file && typeof file === "object" && typeof (file as { name?: unknown }).name === "string")
      .map((file) => ({
        name: file.name as string,
        size: typeof file.size === "number" ? file.size : 0,
        ready: file.ready === true,
        sha256: typeof file.sha256 === "string" ? file.sha256 : undefined,
        detail: typeof file.detail === "string" ? file.detail : undefined,
      })),
    truncated: record.truncated === true,
  };
}

function sourceLabel(source: MoneySource, roomFiles: readonly RoomFileRef[]): string {
  if (source.source === "folder") return source.source_name;
  return roomFiles.find((file) => file.id === source.file_id)?.name ?? "room file";
}

function sizeText(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : bytes < 1024 * 1024 ? `${(bytes / 1024).toFixed(1)} kB` : `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

const fieldText = plainText;

/** What an export prepared: the document count, the file written and the documents in it. */
interface Exported {
  count: string;
  path: string;
  ids: string[];
}

export function MoneyS3Panel({
  accountingYear,
  roomFiles = [],
  run,
  native = inNativeWindow(),
}: {
  accountingYear: number;
  roomFiles?: readonly RoomFileRef[];
  run?: PanelRun;
  native?: boolean;
}) {
  const [folder, setFolder] = useState<MoneyFolderState | null>(null);
  const [scan, setScan] = useState<Scan | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [, setPreviewVersion] = useState(0);
  const [imported, setImported] = useState<DocumentResult[] | null>(null);
  const [exported, setExported] = useState<Exported | null>(null);
  const importing = useMemo(() => new MoneyImportOperation(), []);
  const exporting = useMemo(() => new MoneyExportOperation(), []);
  const year = accountingYear > 0 ? accountingYear : new Date().getFullYear();
  const [exportForm, setExportForm] = useState<ExportForm>({ from_date: `${year}-01-01`, to_date: `${year}-12-31`, share_with_room: false });
  const { busy, error, progress, isOpen, act } = usePanelAction(run);

  useEffect(() => {
    setExportForm((form) => ({ ...form, from_date: `${year}-01-01`, to_date: `${year}-12-31` }));
  }, [year]);

  useEffect(() => {
    void act(async () => setFolder(await requestWorkspace<MoneyFolderState>("tavrimeno/money/folders")));
  }, []);

  const saveFolder = (data: { use_default: true } | { root: string }) =>
    act(async () => {
      const state = await requestWorkspace<MoneyFolderState>("tavrimeno/money/folders/save", data);
      if (!isOpen()) return;
      setFolder(state);
      setScan(null);
    });
  const chooseFolder = () =>
    act(async () => {
      const path = await requestWorkspace<unknown>("tavrimeno/money/choose-folder");
      if (typeof path !== "string" || path === "" || !isOpen()) return;
      const state = await requestWorkspace<MoneyFolderState>("tavrimeno/money/folders/save", { root: path });
      if (!isOpen()) return;
      setFolder(state);
      setScan(null);
    });
  const scanFolder = () =>
    act(async () => {
      const answer = await requestWorkspace("tavrimeno/money/folders/scan");
      if (isOpen()) setScan(readScan(answer));
    });
  const preview = (source: MoneySource) =>
    act(async () => {
      const answer = await requestWorkspace("tavrimeno/money/preview", source);
      if (!isOpen()) return;
      importing.previewAnswered(source, answer);
      setChosen(new Set(importing.importableIds()));
      setImported(null);
      setPreviewVersion((n) => n + 1);
    }, `Previewing ${sourceLabel(source, roomFiles)}…`);
  const runImport = () => {
    const request = importing.importRequest(chosen);
    const reviewed = importing.preview();
    if (!request || !reviewed) return;
    void act(async () => {
      const answer = await requestWorkspace("tavrimeno/money/import", request);
      if (!isOpen()) return;
      setImported(importResults(answer, reviewed.rows));
      importing.importSucceeded();
      setChosen(new Set());
      setPreviewVersion((n) => n + 1);
    }, importProgressText(request.external_document_ids.length));
  };
  const runExport = () => {
    const request = exporting.request(exportForm);
    void act(async () => {
      const answer = await requestWorkspace<Record<string, unknown>>("tavrimeno/money/export", request);
      if (!isOpen()) return;
      exporting.exportSucceeded();
      setExported({
        count: fieldText(answer?.document_count),
        path: fieldText(answer?.saved_path),
        ids: exportResults(answer),
      });
    }, exportProgressText(exportForm));
  };

  const reviewed = importing.preview();
  const xmlRoomFiles = roomFiles.filter((file) => file.name.toLowerCase().endsWith(".xml"));
  const toggle = (id: string) => {
    const next = new Set(chosen);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setChosen(next);
  };
  const selectedCount = importing.importRequest(chosen)?.external_document_ids.length ?? 0;

  return (
    <section class="money-s3-panel" data-block="money_s3">
      <h3>Money S3</h3>
      {error && <p class="error" role="alert">{error}</p>}
      {progress && <p class="notice progress" role="status">{progress}</p>}

      <MoneyFolder
        folder={folder}
        error={error}
        native={native}
        busy={busy}
        onUseDefault={() => void saveFolder({ use_default: true })}
        onChoose={() => void chooseFolder()}
        onScan={() => void scanFolder()}
      />

      {scan && <ScannedFiles scan={scan} busy={busy} onPreview={(source) => void preview(source)} />}

      {xmlRoomFiles.length > 0 && <RoomXmlFiles files={xmlRoomFiles} busy={busy} onPreview={(source) => void preview(source)} />}

      {reviewed && (
        <ImportReview
          title={sourceLabel(reviewed.source, roomFiles)}
          rows={reviewed.rows}
          chosen={chosen}
          selectedCount={selectedCount}
          busy={busy}
          onToggle={toggle}
          onImport={runImport}
        />
      )}

      {imported && <ImportResult imported={imported} />}

      <ExportPeriod form={exportForm} setForm={setExportForm} busy={busy} onExport={runExport} />
      {exported && <ExportResult exported={exported} />}
    </section>
  );
}

/** The exchange folder on this computer: its setup, or its two folders with the scan button. */
function MoneyFolder({
  folder,
  error,
  native,
  busy,
  onUseDefault,
  onChoose,
  onScan,
}: {
  folder: MoneyFolderState | null;
  error: string;
  native: boolean;
  busy: boolean;
  onUseDefault: () => void;
  onChoose: () => void;
  onScan: () => void;
}) {
  return (
    <div class="money-folder">
      {folder === null && !error && <p>Reading the folder on this computer…</p>}
      {folder?.configured === false && (
        <>
          <p>Money S3 exchanges XML with this room through a folder on this computer. No device pairing is needed.</p>
          <p class="path">Suggested folder: {folder.suggested_root ?? ""}</p>
          <button type="button" name="money-use-default" disabled={busy} onClick={onUseDefault}>
            Use the suggested folder
          </button>
        </>
      )}
      {folder?.configured === true && (
        <dl class="money-folders">
          <dt>Folder on this computer</dt>
          <dd class="path" data-folder="root">{folder.root}</dd>
          <dt>From Money S3 (from-money-s3)</dt>
          <dd class="path" data-folder="incoming">{folder.incoming}</dd>
          <dt>To Money S3 (to-money-s3)</dt>
          <dd class="path" data-folder="outgoing">{folder.outgoing}</dd>
        </dl>
      )}
      {folder && native && (
        <button type="button" name="money-choose-folder" disabled={busy} onClick={onChoose}>
          {folder.configured ? "Choose another folder" : "Choose a folder"}
        </button>
      )}
      {folder?.configured === true && (
        <button type="button" name="money-scan" disabled={busy} onClick={onScan}>
          Scan from-money-s3
        </button>
      )}
    </div>
  );
}

/** The XML originals the scan found in from-money-s3, each ready one with its preview button. */
function ScannedFiles({ scan, busy, onPreview }: { scan: Scan; busy: boolean; onPreview: (source: MoneySource) => void }) {
  return (
    <div class="money-scan">
      {scan.files.length === 0 ? (
        <p class="empty">from-money-s3 holds no XML originals yet. Export them from Money S3 into it, then scan again.</p>
      ) : (
        <ul>
          {scan.files.map((file) => (
            <li key={file.name} data-file={file.name}>
              {file.name} · {sizeText(file.size)}
              {file.ready && file.sha256 ? (
                <button
                  type="button"
                  name="money-preview"
                  disabled={busy}
                  onClick={() => onPreview({ source: "folder", source_name: file.name, source_sha256: file.sha256! })}
                >
                  Preview
                </button>
              ) : (
                <span class="notice"> · {file.detail ?? "Not ready yet."}</span>
              )}
            </li>
          ))}
        </ul>
      )}
      {scan.truncated && <p class="notice">Only the first files are listed.</p>}
    </div>
  );
}

/** The room's XML files, each with its preview button. */
function RoomXmlFiles({ files, busy, onPreview }: { files: readonly RoomFileRef[]; busy: boolean; onPreview: (source: MoneySource) => void }) {
  return (
    <div class="money-room-files">
      <h4>XML originals in this room</h4>
      <ul>
        {files.map((file) => (
          <li key={file.id}>
            {file.name}
            <button type="button" name="money-preview-room-file" disabled={busy} onClick={() => onPreview({ source: "room", file_id: file.id })}>
              Preview
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** The previewed original's rows: the importable ones to choose for the import. */
function ImportReview({
  title,
  rows,
  chosen,
  selectedCount,
  busy,
  onToggle,
  onImport,
}: {
  title: string;
  rows: readonly MoneyPreviewRow[];
  chosen: ReadonlySet<string>;
  selectedCount: number;
  busy: boolean;
  onToggle: (id: string) => void;
  onImport: () => void;
}) {
  return (
    <div class="money-preview">
      <h4>Preview of {title}</h4>
      {rows.length === 0 && <p class="empty">This original holds no documents.</p>}
      <ul>
        {rows.map((row, index) => {
          const importable = isImportable(row);
          const id = fieldText(row.external_document_id);
          const errors = rowErrors(row);
          return (
            <li key={`${id}:${index}`} data-row={id} data-importable={importable ? "1" : "0"}>
              <label>
                <input type="checkbox" disabled={busy || !importable} checked={importable && chosen.has(id)} onChange={() => onToggle(id)} />
                {fieldText(row.document_number) || id} · {fieldText(row.outcome) || (importable ? "importable" : "not importable")}
              </label>
              {errors.length > 0 && <span class="error"> {errors.join(" ")}</span>}
            </li>
          );
        })}
      </ul>
      <button type="button" name="money-import" disabled={busy || selectedCount === 0} onClick={onImport}>
        Import {selectedCount === 1 ? "1 document" : `${selectedCount} documents`}
      </button>
    </div>
  );
}

function ImportResult({ imported }: { imported: readonly DocumentResult[] }) {
  return (
    <div class="money-import-result" role="status">
      <h4>Import result</h4>
      <ul>
        {imported.map((document) => (
          <li key={document.id} data-document={document.id}>
            {document.number}: {document.status}
            {document.errors.length > 0 && <span class="error"> {document.errors.join(" ")}</span>}
          </li>
        ))}
      </ul>
      <p class="notice">Tavrimeno imported these without sending them on automatically.</p>
    </div>
  );
}

/** The period of received documents to export into to-money-s3. */
function ExportPeriod({ form, setForm, busy, onExport }: { form: ExportForm; setForm: (form: ExportForm) => void; busy: boolean; onExport: () => void }) {
  return (
    <form class="money-export" onSubmit={(event) => (event.preventDefault(), onExport())}>
      <h4>Export received documents to Money S3</h4>
      <label>
        From{" "}
        <input type="date" name="money-export-from" value={form.from_date} disabled={busy} onInput={(e) => setForm({ ...form, from_date: e.currentTarget.value })} />
      </label>
      <label>
        To{" "}
        <input type="date" name="money-export-to" value={form.to_date} disabled={busy} onInput={(e) => setForm({ ...form, to_date: e.currentTarget.value })} />
      </label>
      <label>
        <input
          type="checkbox"
          name="money-export-share"
          checked={form.share_with_room}
          disabled={busy}
          onChange={(e) => setForm({ ...form, share_with_room: e.currentTarget.checked })}
        />
        Also keep the batch as a file of this room
      </label>
      <button type="submit" name="money-export" disabled={busy}>Export to Money S3</button>
    </form>
  );
}

function ExportResult({ exported }: { exported: Exported }) {
  return (
    <div class="money-export-result" role="status">
      <p>
        Prepared {exported.count} received documents as native Money S3 XML in <span class="path">{exported.path}</span>. Import into Money S3 is not
        confirmed.
      </p>
      {exported.ids.length > 0 && (
        <ul>
          {exported.ids.map((id) => (
            <li key={id}>{id}: prepared</li>
          ))}
        </ul>
      )}
    </div>
  );
}
