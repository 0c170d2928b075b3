// A screen made of parts that each read their first state on their own shows
// them together once every part has its first answer, so no late answer
// pushes what is already on screen (no layout shift after the first paint).
//
// The screen renders its parts inside <ShownOnceAnswered>; each part calls
// useFirstAnswer(answered), and the parts show once all have answered.

import { createContext, type ComponentChildren } from "preact";
import { useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

/** How long a screen waits for its slowest part before showing what it has. */
export const FIRST_ANSWERS_LIMIT_MS = 5000;

class Waiting {
  private readonly parts = new Set<object>();
  private readonly listeners = new Set<(count: number) => void>();
  add(part: object): void {
    this.parts.add(part);
    this.tell();
  }
  remove(part: object): void {
    if (this.parts.delete(part)) this.tell();
  }
  get count(): number {
    return this.parts.size;
  }
  listen(listener: (count: number) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  private tell(): void {
    for (const listener of this.listeners) listener(this.parts.size);
  }
}

const FirstAnswers = createContext<Waiting | null>(null);

/**
 * Whether every part registered with `waiting` has answered (also true once
 * FIRST_ANSWERS_LIMIT_MS passed).
 */
function useFirstAnswers(): { waiting: Waiting; allAnswered: boolean } {
  const waiting = useMemo(() => new Waiting(), []);
  const [allAnswered, setAllAnswered] = useState(false);
  // The parts register in their own layout effects, which run before this one.
  useLayoutEffect(() => {
    if (waiting.count === 0) setAllAnswered(true);
    const stop = waiting.listen((count) => count === 0 && setAllAnswered(true));
    const limit = setTimeout(() => setAllAnswered(true), FIRST_ANSWERS_LIMIT_MS);
    return () => {
      stop();
      clearTimeout(limit);
    };
  }, [waiting]);
  return { waiting, allAnswered };
}

/** Called by a part: it holds its screen back until `answered` is first true. */
export function useFirstAnswer(answered: boolean): void {
  const waiting = useContext(FirstAnswers);
  const part = useRef({}).current;
  const done = useRef(false);
  useLayoutEffect(() => {
    if (!waiting || done.current) return;
    if (answered) {
      done.current = true;
      waiting.remove(part);
    } else {
      waiting.add(part);
    }
  }, [waiting, answered, part]);
  useEffect(() => () => waiting?.remove(part), [waiting, part]);
}

/**
 * Mounts `children` at once, so their reads start, but shows them only once
 * every part among them has its first answer; `meanwhile` shows until then.
 */
export function ShownOnceAnswered({ children, meanwhile }: { children: ComponentChildren; meanwhile: ComponentChildren }) {
  const { waiting, allAnswered } = useFirstAnswers();
  return (
    <FirstAnswers.Provider value={waiting}>
      {!allAnswered && meanwhile}
      <div class="first-answers" hidden={!allAnswered}>
        {children}
      </div>
    </FirstAnswers.Provider>
  );
}
