// Local statistics: a note classifier trained on the space's labelled notes,
// and a regression trained from a CSV file, each with its prediction.

import { useState } from "preact/hooks";
import { requestWorkspace } from "../base/request";
import { csvColumns, featuresOf, listOf, predictionValues, type ModelRecord } from "./model";
import { TEXTS } from "./texts";
import { Feedback, useAction, type Action, type PageProps } from "./ui";
import { FilePicker } from "../ui/FilePicker";

interface Prediction {
  prediction?: unknown;
  scores?: Array<{ label?: string; score?: number }>;
}

function shownNumber(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? value.toLocaleString("it-IT", { maximumFractionDigits: 3 }) : "—";
}

function ModelPicker({ models, value, onChange, name }: { models: ModelRecord[]; value: string; onChange: (id: string) => void; name: string }) {
  return (
    <label>{TEXTS.model} <select name={name} value={value} onChange={(event) => onChange((event.currentTarget as HTMLSelectElement).value)}>
      {models.map((model) => (
        <option key={model.id} value={model.id}>
          {model.name || model.id.slice(0, 8)}
        </option>
      ))}
    </select></label>
  );
}

/** Classification of a text by one of the space's classifiers; shared with the tools page. */
export function ClassifyForm({ space, models }: { space: string; models: ModelRecord[] }) {
  const action = useAction();
  const [chosen, setChosen] = useState("");
  const [text, setText] = useState("");
  const [answer, setAnswer] = useState<Prediction | undefined>(undefined);
  const modelId = models.some((model) => model.id === chosen) ? chosen : (models[0]?.id ?? "");
  const classify = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      setAnswer(await requestWorkspace<Prediction>("classify", { space_id: space, model_id: modelId, text }));
    });
  };
  if (models.length === 0) return <p class="pw-empty">{TEXTS.noModel}</p>;
  return (
    <form class="pw-classify" onSubmit={classify}>
      <ModelPicker name="classifier" models={models} value={modelId} onChange={setChosen} />
      <label>{TEXTS.classifyText} <textarea
        name="classify-text"
        rows={3}
        value={text}
        onInput={(event) => setText((event.currentTarget as HTMLTextAreaElement).value)}
      /></label>
      <button type="submit" name="classify" disabled={action.busy}>
        {TEXTS.classify}
      </button>
      <Feedback action={action} />
      {answer && (
        <p class="pw-prediction">
          {TEXTS.prediction}: <strong>{String(answer.prediction ?? "")}</strong>
        </p>
      )}
    </form>
  );
}

export function LocalLab({ space, state, refresh }: PageProps) {
  const models = listOf<ModelRecord>(state?.models);
  const classifiers = models.filter((model) => model.kind === "naive_bayes");
  const regressions = models.filter((model) => model.kind === "ridge_regression");

  const predict = useAction();
  const [chosen, setChosen] = useState("");
  const [inputs, setInputs] = useState<Record<string, string>>({});
  const [predicted, setPredicted] = useState<unknown>(undefined);
  const regression = regressions.find((model) => model.id === chosen) ?? regressions[0];

  const runPrediction = (event: Event) => {
    event.preventDefault();
    if (!regression) return;
    void predict.run(async () => {
      const answer = await requestWorkspace<Prediction>("predict", {
        space_id: space,
        model_id: regression.id,
        values: predictionValues(featuresOf(regression), inputs),
      });
      setPredicted(answer.prediction);
    });
  };

  return (
    <section class="pw-lab" aria-label={TEXTS.pages.lab}>
      <h2>{TEXTS.classifier}</h2>
      <TrainClassifier space={space} refresh={refresh} />
      <ClassifyForm space={space} models={classifiers} />

      <h2>{TEXTS.regression}</h2>
      <TrainRegression space={space} refresh={refresh} onTrained={setChosen} />

      {regression && (
        <PredictForm
          regression={regression}
          regressions={regressions}
          onChoose={setChosen}
          inputs={inputs}
          setInputs={setInputs}
          predict={predict}
          predicted={predicted}
          onPredict={runPrediction}
        />
      )}
    </section>
  );
}

/** Trains a note classifier on the space's labelled notes. */
function TrainClassifier({ space, refresh }: { space: string; refresh: PageProps["refresh"] }) {
  const train = useAction();
  const [classifierName, setClassifierName] = useState("");

  const trainClassifier = (event: Event) => {
    event.preventDefault();
    void train.run(async () => {
      const record = await requestWorkspace<ModelRecord>("train-classifier", { space_id: space, name: classifierName });
      await refresh();
      return `${record.name || TEXTS.classifier} ✓`;
    });
  };

  return (
    <>
      <form class="pw-row" onSubmit={trainClassifier}>
        <label>{TEXTS.classifierName} <input
          name="classifier-name"
          placeholder={TEXTS.classifierName}
          value={classifierName}
          onInput={(event) => setClassifierName((event.currentTarget as HTMLInputElement).value)}
        /></label>
        <button type="submit" name="train-classifier" disabled={train.busy}>
          {TEXTS.train}
        </button>
      </form>
      <Feedback action={train} />
    </>
  );
}

/** Trains a regression from a CSV file: its target column, features and name; `onTrained` gets the new model's id. */
function TrainRegression({ space, refresh, onTrained }: { space: string; refresh: PageProps["refresh"]; onTrained: (id: string) => void }) {
  const fit = useAction();
  const [csv, setCsv] = useState("");
  const [columns, setColumns] = useState<string[]>([]);
  const [target, setTarget] = useState("");
  const [features, setFeatures] = useState<string[]>([]);
  const [regressionName, setRegressionName] = useState("");

  const pickCsv = async (event: Event) => {
    const file = (event.currentTarget as HTMLInputElement).files?.[0];
    if (!file) return;
    const text = await file.text();
    const names = csvColumns(text);
    setCsv(text);
    setColumns(names);
    setTarget(names[names.length - 1] ?? "");
    setFeatures(names.slice(0, -1));
    if (regressionName === "") setRegressionName(file.name.replace(/\.csv$/i, ""));
  };

  const trainRegression = (event: Event) => {
    event.preventDefault();
    void fit.run(async () => {
      const record = await requestWorkspace<ModelRecord>("regression", {
        space_id: space,
        csv,
        target,
        features: features.filter((name) => name !== target),
        name: regressionName,
      });
      onTrained(record.id);
      await refresh();
      const metrics = record.payload?.metrics ?? {};
      return `${record.name} ✓ · MAE ${shownNumber(metrics.mae)} · R² ${shownNumber(metrics.r2)}`;
    });
  };

  return (
    <>
      <form class="pw-regression" onSubmit={trainRegression}>
        <FilePicker label={TEXTS.csvFile} name="csv" accept=".csv,text/csv" onChange={pickCsv} />
        {columns.length > 0 && (
          <>
            <label>
              {TEXTS.target}
              <select name="target" value={target} onChange={(event) => setTarget((event.currentTarget as HTMLSelectElement).value)}>
                {columns.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
            <fieldset>
              <legend>{TEXTS.features}</legend>
              {columns
                .filter((name) => name !== target)
                .map((name) => (
                  <label key={name} class="pw-check">
                    <input
                      type="checkbox"
                      name="feature"
                      value={name}
                      checked={features.includes(name)}
                      onChange={(event) =>
                        setFeatures((event.currentTarget as HTMLInputElement).checked
                          ? [...features, name]
                          : features.filter((other) => other !== name))
                      }
                    />
                    {name}
                  </label>
                ))}
            </fieldset>
            <label>{TEXTS.regressionName} <input
              name="regression-name"
              placeholder={TEXTS.regressionName}
              value={regressionName}
              onInput={(event) => setRegressionName((event.currentTarget as HTMLInputElement).value)}
            /></label>
            <button type="submit" name="train-regression" disabled={fit.busy}>
              {TEXTS.train}
            </button>
          </>
        )}
      </form>
      <Feedback action={fit} />
    </>
  );
}

/** A prediction of the chosen regression from a value for each of its features. */
function PredictForm({
  regression,
  regressions,
  onChoose,
  inputs,
  setInputs,
  predict,
  predicted,
  onPredict,
}: {
  regression: ModelRecord;
  regressions: ModelRecord[];
  onChoose: (id: string) => void;
  inputs: Record<string, string>;
  setInputs: (inputs: Record<string, string>) => void;
  predict: Action;
  predicted: unknown;
  onPredict: (event: Event) => void;
}) {
  return (
    <form class="pw-predict" onSubmit={onPredict}>
      <ModelPicker name="regression" models={regressions} value={regression.id} onChange={onChoose} />
      {featuresOf(regression).map((name) => (
        <label key={name}>
          {name}
          <input
            name={`value-${name}`}
            inputMode="decimal"
            value={inputs[name] ?? ""}
            onInput={(event) => setInputs({ ...inputs, [name]: (event.currentTarget as HTMLInputElement).value })}
          />
        </label>
      ))}
      <button type="submit" name="predict" disabled={predict.busy}>
        {TEXTS.predict}
      </button>
      <Feedback action={predict} />
      {predicted !== undefined && (
        <p class="pw-prediction">
          {TEXTS.prediction}: <strong>{shownNumber(predicted)}</strong>
        </p>
      )}
    </form>
  );
}
