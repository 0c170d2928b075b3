// One action at a time for a panel of the connection panel: the action runs
// through the panel's `run` (which pauses the room state poll), its failure
// becomes the shown message as it came, and answers after the panel closed
// are dropped.

import { useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { useSingleAction } from "../base/hooks";

/** Runs one request of the panel (the connection panel pauses its state poll meanwhile). */
export type PanelRun = <R>(request: () => Promise<R>) => Promise<R>;

const directRun: PanelRun = (request) => request();

export interface PanelAction {
  busy: boolean;
  error: string;
  notice: string;
  /** The running action's progress text ("" when none). */
  progress: string;
  setError: (message: string) => void;
  setNotice: (message: string) => void;
  /** Is the panel still shown? */
  isOpen: () => boolean;
  /**
   * Runs `work` unless another action runs, showing `progressText` while it
   * runs; answers undefined on failure or when refused.
   */
  act: <T>(work: () => Promise<T>, progressText?: string) => Promise<T | undefined>;
}

export function usePanelAction(run: PanelRun = directRun): PanelAction {
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [progress, setProgress] = useState("");
  const single = useSingleAction({
    onStart: () => {
      setError("");
      setNotice("");
    },
    onFailure: (reason) => setError(plainErrorMessage(reason, "en")),
  });

  const act = <T>(work: () => Promise<T>, progressText = ""): Promise<T | undefined> =>
    single.act(
      () => {
        setProgress(progressText);
        return run(work);
      },
      () => {
        if (single.isOpen()) setProgress("");
      },
    );

  return { busy: single.busy, error, notice, progress, setError, setNotice, isOpen: single.isOpen, act };
}
