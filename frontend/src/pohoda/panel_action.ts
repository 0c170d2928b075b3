// One action at a time for a panel of the connection panel: the action runs
// through the panel's `run` (which pauses the room state poll), its failure
// becomes the shown message as it came, and answers after the panel closed
// are dropped.

import { useEffect, useRef, useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";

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
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [progress, setProgress] = useState("");
  const open = useRef(true);
  const running = useRef(false);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  async function act<T>(work: () => Promise<T>, progressText = ""): Promise<T | undefined> {
    if (running.current) return undefined;
    running.current = true;
    setBusy(true);
    setError("");
    setNotice("");
    setProgress(progressText);
    try {
      return await run(work);
    } catch (reason) {
      if (open.current) setError(plainErrorMessage(reason, "en"));
      return undefined;
    } finally {
      running.current = false;
      if (open.current) {
        setBusy(false);
        setProgress("");
      }
    }
  }

  return { busy, error, notice, progress, setError, setNotice, isOpen: () => open.current, act };
}
