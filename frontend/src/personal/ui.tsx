// Small pieces shared by the pages of the personal workspace.

import { useCallback, useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { useSingleAction } from "../base/hooks";
import type { WorkspaceState } from "./model";

/** What every page of the workspace gets from the screen. */
export interface PageProps {
  space: string;
  state: WorkspaceState | undefined;
  /** Reads the state again now (after an action). */
  refresh: () => Promise<void>;
}

export interface Action {
  busy: boolean;
  error: string;
  notice: string;
  /** The notice tells of something that ended without success (a cancelled save). */
  neutral: boolean;
  /** Runs `work` unless another action of this page runs; its failure shows the native message. */
  run: (work: () => Promise<string | Neutral | void>) => Promise<void>;
  fail: (message: string) => void;
}

/** What an action returns for a notice without success or failure. */
export interface Neutral {
  neutral: string;
}

/** One action at a time per page, with its error (rule 3: the message as it came) and its notice. */
export function useAction(): Action {
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [neutral, setNeutral] = useState(false);
  const { busy, act, isOpen } = useSingleAction({
    onStart: () => {
      setError("");
      setNotice("");
    },
    onFailure: (reason) => setError(plainErrorMessage(reason)),
  });
  const run = useCallback(
    async (work: () => Promise<string | Neutral | void>) => {
      const done = await act(work);
      if (!isOpen() || !done) return;
      setNeutral(typeof done !== "string");
      setNotice(typeof done === "string" ? done : done.neutral);
    },
    [act, isOpen],
  );
  const fail = useCallback((message: string) => {
    setNotice("");
    setError(message);
  }, []);
  return { busy, error, notice, neutral, run, fail };
}

export function Feedback({ action }: { action: Action }) {
  return (
    <>
      {action.error !== "" && (
        <p class="error" role="alert">
          {action.error}
        </p>
      )}
      {action.notice !== "" && <p class={action.neutral ? "notice neutral" : "notice"}>{action.notice}</p>}
    </>
  );
}

/** A number of gigabytes for people: one decimal. */
export function gigabytes(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? `${value.toFixed(1).replace(".", ",")} GB` : "—";
}

/** A stored time (RFC 3339) as a local date and time. */
export function when(value: unknown): string {
  if (typeof value !== "string") return "";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString("it-IT");
}
