// The Python working surface of a room: a recipe edited on the page (the
// built-in example, a saved view reopened or a local model's proposal), run
// on the laptop against a room file, its controls drawn by the page, and the
// result published into the room.
//
// A view's HTML may carry inline script written by a model, so it is shown
// only in a sandboxed frame ("allow-scripts" without "allow-same-origin"):
// it runs in an opaque origin and cannot reach this page, its storage or the
// shell's bridge. In the desktop window the frame is the shell's view frame
// page, which takes the HTML by message and answers with a policy of its own
// (inline scripts and styles, no network); this page's policy would block
// the view's scripts in a srcdoc frame. Elsewhere the frame is a srcdoc one.

import { useEffect, useRef, useState, type Dispatch, type StateUpdater } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { requestWorkspace } from "../base/request";
import { inNativeWindow } from "../base/shell";
import {
  OperationIds,
  VIEW_FRAME_SANDBOX,
  VIEW_PROMPT_INVALID,
  cleanPrompt,
  controlValue,
  paramsWithControls,
  readModelNames,
  readOutput,
  viewPublishProblem,
  viewRunProblem,
  type RoomFile,
  type RoomViewSummary,
  type ViewControl,
  type ViewOutput,
  type ViewParams,
} from "./room_model";

/** The shell's view frame page (desktop window only). */
export const VIEW_FRAME_ADDRESS = "tesmora-view://localhost/";

export function ViewFrame({ output }: { output: ViewOutput }) {
  if (!inNativeWindow()) {
    return (
      <iframe
        class="view-frame"
        title={output.title}
        sandbox={VIEW_FRAME_SANDBOX}
        srcdoc={output.html}
        referrerpolicy="no-referrer"
      />
    );
  }
  // A fresh frame for every output; the HTML goes to the frame page once,
  // on its first load (writing it loads the frame again).
  const show = (event: Event) => {
    const frame = event.currentTarget as HTMLIFrameElement;
    if (frame.dataset.shown) return;
    frame.dataset.shown = "1";
    frame.contentWindow?.postMessage(output.html, "*");
  };
  return (
    <iframe
      key={output.html}
      class="view-frame"
      title={output.title}
      sandbox={VIEW_FRAME_SANDBOX}
      src={VIEW_FRAME_ADDRESS}
      referrerpolicy="no-referrer"
      onLoad={show}
    />
  );
}

function ControlInput({ control, value, onChange }: { control: ViewControl; value: unknown; onChange: (v: string | number) => void }) {
  const shown = typeof value === "string" || typeof value === "number" ? String(value) : "";
  const change = (event: Event) => onChange(controlValue(control, (event.currentTarget as HTMLInputElement).value));
  if (control.type === "range") {
    return (
      <label class="view-control">
        <span>{control.label}</span>
        <input type="range" name={control.key} min={control.min} max={control.max} step={control.step} value={shown} onInput={change} />
        <output>{shown}</output>
      </label>
    );
  }
  if (control.type === "select") {
    return (
      <label class="view-control">
        <span>{control.label}</span>
        <select name={control.key} value={shown} onChange={change}>
          {(control.options ?? []).map((option) => (
            <option key={option} value={option}>
              {option}
            </option>
          ))}
        </select>
      </label>
    );
  }
  return (
    <label class="view-control">
      <span>{control.label}</span>
      <input type="text" name={control.key} value={shown} onChange={change} />
    </label>
  );
}

export interface PythonSurfaceProps {
  roomId: string;
  files: RoomFile[];
  views: RoomViewSummary[];
  computeEnabled: boolean;
  /** Runs after a view was published (to read the room again). */
  onPublished: () => void;
}

type Busy = "" | "run" | "generate" | "publish" | "read";

/**
 * Reads, for each room, the runtime's example recipe (into `setCode` while
 * the recipe is empty; a failure goes to `setError`) and the local models
 * that may propose one, the first of them chosen.
 */
function useRoomRuntime(roomId: string, setCode: Dispatch<StateUpdater<string>>, setError: (message: string) => void) {
  const [models, setModels] = useState<string[]>([]);
  const [model, setModel] = useState("");
  useEffect(() => {
    let open = true;
    requestWorkspace("room/view/runtime").then(
      (runtime) => {
        const example = (runtime as { example_code?: unknown } | null)?.example_code;
        if (open && typeof example === "string") setCode((current) => (current === "" ? example : current));
      },
      (reason) => open && setError(plainErrorMessage(reason, "en")),
    );
    requestWorkspace("ollama").then(
      (status) => {
        if (!open) return;
        const names = readModelNames(status);
        setModels(names);
        setModel((current) => current || names[0] || "");
      },
      () => {},
    );
    return () => {
      open = false;
    };
  }, [roomId]);
  return { models, model, setModel };
}

export function PythonSurface({ roomId, files, views, computeEnabled, onPublished }: PythonSurfaceProps) {
  const publishIds = useRef(new OperationIds()).current;
  const [code, setCode] = useState("");
  const [params, setParams] = useState<ViewParams>({});
  const [fileId, setFileId] = useState("");
  const [output, setOutput] = useState<ViewOutput | null>(null);
  // The file the shown output was computed from (publishing names that one).
  const [outputFile, setOutputFile] = useState("");
  const [busy, setBusy] = useState<Busy>("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [prompt, setPrompt] = useState("");

  const { models, model, setModel } = useRoomRuntime(roomId, setCode, setError);

  const act = async (kind: Busy, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(kind);
    setError("");
    setNotice("");
    try {
      await work();
    } catch (reason) {
      setError(plainErrorMessage(reason, "en"));
    } finally {
      setBusy("");
    }
  };

  const run = () =>
    act("run", async () => {
      const problem = viewRunProblem(code, params);
      if (problem) throw new Error(problem);
      const answer = (await requestWorkspace("room/view/run", { room_id: roomId, file_id: fileId, code, params })) as {
        output?: unknown;
      } | null;
      const next = readOutput(answer?.output);
      if (!next) throw new Error("Python did not produce a view.");
      setOutput(next);
      setOutputFile(fileId);
      setParams((current) => paramsWithControls(current, next.controls));
    });

  const publish = () =>
    act("publish", async () => {
      if (!output) return;
      const problem = viewPublishProblem(code, params);
      if (problem) throw new Error(problem);
      const sent = { code, params, output, file_id: outputFile };
      const viewId = publishIds.idFor(roomId, JSON.stringify(sent));
      await requestWorkspace("room/view/publish", { room_id: roomId, view_id: viewId, ...sent });
      setNotice("Published into the room.");
      onPublished();
    });

  const generate = () =>
    act("generate", async () => {
      const description = cleanPrompt(prompt);
      if (description === null) throw new Error(VIEW_PROMPT_INVALID);
      const answer = (await requestWorkspace("room/view/generate", { room_id: roomId, model, prompt: description })) as {
        code?: unknown;
      } | null;
      if (typeof answer?.code !== "string") throw new Error("The model did not return a usable Python recipe.");
      setCode(answer.code);
      setParams({});
      setOutput(null);
      setNotice("Review the proposed recipe before you run it.");
    });

  const open = (viewId: string) =>
    act("read", async () => {
      const view = (await requestWorkspace("room/view/read", { room_id: roomId, view_id: viewId })) as Record<string, unknown>;
      setCode(typeof view?.code === "string" ? view.code : "");
      setParams(view?.params && typeof view.params === "object" && !Array.isArray(view.params) ? (view.params as ViewParams) : {});
      const file = typeof view?.file_id === "string" ? view.file_id : "";
      setFileId(file);
      setOutputFile(file);
      setOutput(readOutput(view?.output));
    });

  const computing = busy === "run" || busy === "generate";
  return (
    <section class="python-surface" aria-label="Python views" data-computing={computing ? "1" : "0"}>
      <h3>Python views</h3>
      {!computeEnabled && <p class="hint">Let this computer compute for the room to run Python.</p>}
      {views.length > 0 && <SavedViews views={views} disabled={busy !== ""} onOpen={open} />}
      <label class="field">
        <span>Material</span>
        <select name="view-file" value={fileId} onChange={(event) => setFileId(event.currentTarget.value)}>
          <option value="">No file</option>
          {files.map((file) => (
            <option key={file.id} value={file.id}>
              {file.name}
            </option>
          ))}
        </select>
      </label>
      <label class="field">
        <span>Recipe</span>
        <textarea name="code" rows={10} spellcheck={false} value={code} onInput={(event) => setCode(event.currentTarget.value)} />
      </label>
      {output && output.controls.length > 0 && (
        <div class="view-controls">
          {output.controls.map((control) => (
            <ControlInput
              key={control.key}
              control={control}
              value={params[control.key]}
              onChange={(value) => setParams((current) => ({ ...current, [control.key]: value }))}
            />
          ))}
        </div>
      )}
      <div class="actions">
        <button type="button" name="run" disabled={busy !== ""} onClick={run}>
          Run
        </button>
        <button type="button" name="publish" disabled={busy !== "" || !output} onClick={publish}>
          Publish
        </button>
      </div>
      {computing && (
        <p class="computing" role="status">
          This computer is computing…
        </p>
      )}
      {error && <p class="error" role="alert">{error}</p>}
      {notice && <p class="notice">{notice}</p>}
      {output && <ViewFrame output={output} />}
      <ProposeRecipe
        models={models}
        model={model}
        setModel={setModel}
        prompt={prompt}
        setPrompt={setPrompt}
        disabled={busy !== "" || model === ""}
        onPropose={generate}
      />
    </section>
  );
}

/** The room's saved views, each to reopen on the surface. */
function SavedViews({ views, disabled, onOpen }: { views: readonly RoomViewSummary[]; disabled: boolean; onOpen: (viewId: string) => void }) {
  return (
    <ul class="view-list">
      {views.map((view) => (
        <li key={view.id} data-view={view.id}>
          <span>{view.title}</span>
          <button type="button" name="open-view" disabled={disabled} onClick={() => onOpen(view.id)}>
            Open
          </button>
        </li>
      ))}
    </ul>
  );
}

/** A local model's proposal of a recipe from a description of the view. */
function ProposeRecipe({
  models,
  model,
  setModel,
  prompt,
  setPrompt,
  disabled,
  onPropose,
}: {
  models: readonly string[];
  model: string;
  setModel: (model: string) => void;
  prompt: string;
  setPrompt: (prompt: string) => void;
  disabled: boolean;
  onPropose: () => void;
}) {
  return (
    <details class="propose">
      <summary>Ask a local model to propose a recipe</summary>
      {models.length === 0 ? (
        <p class="hint">No local model is available. Start Ollama and download a model first.</p>
      ) : (
        <label class="field">
          <span>Model</span>
          <select name="model" value={model} onChange={(event) => setModel(event.currentTarget.value)}>
            {models.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
      )}
      <label class="field">
        <span>Describe the view</span>
        <textarea name="prompt" rows={3} value={prompt} onInput={(event) => setPrompt(event.currentTarget.value)} />
      </label>
      <button type="button" name="generate" disabled={disabled} onClick={onPropose}>
        Propose
      </button>
    </details>
  );
}

