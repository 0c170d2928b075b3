// The one module that talks to the desktop shell. In the native window the
// shell injects the page-world global `tesmoraShell`; everywhere else (an
// ordinary browser reviewing the pages) it is absent. No other module reads
// that global or any other native hook.

interface TesmoraShell {
  invoke(command: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  version(): Promise<string>;
}

function bridge(): TesmoraShell | undefined {
  const candidate = (globalThis as { tesmoraShell?: TesmoraShell }).tesmoraShell;
  return candidate && typeof candidate.invoke === "function" ? candidate : undefined;
}

/** True when the page is shown in the desktop program's own window. */
export function inNativeWindow(): boolean {
  return bridge() !== undefined;
}

/** The rejection of a command called outside the native window. */
export const NOT_NATIVE = {
  code: "not_native",
  message: "This action needs the Tesmora desktop application.",
} as const;

/**
 * Calls one of the program's commands. Resolves with the command's reply;
 * rejects with what the shell rejected with (normally {code, message}).
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = bridge();
  if (!shell) return Promise.reject({ ...NOT_NATIVE });
  return shell.invoke(command, args) as Promise<T>;
}

/**
 * Listens to an event the native side sends to this window. Resolves with the
 * function that stops listening; outside the native window nothing is sent, so
 * the returned function does nothing.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const shell = bridge();
  if (!shell) return () => {};
  return shell.listen(event, handler as (payload: unknown) => void);
}

/** The program's version, or null outside the native window. */
export async function shellVersion(): Promise<string | null> {
  const shell = bridge();
  return shell ? shell.version() : null;
}
