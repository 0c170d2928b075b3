// Keyboard conventions shared by every screen: Ctrl+Enter (or Cmd+Enter)
// sends a message box's form; a dialog takes the focus when it opens, gives it
// back when it closes and closes on Escape.

import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";

/** keydown handler for a message box: Ctrl+Enter submits its form; plain Enter stays a new line. */
export function sendOnCtrlEnter(event: KeyboardEvent): void {
  if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey) || event.isComposing) return;
  const form = (event.currentTarget as HTMLTextAreaElement | null)?.form;
  if (!form) return;
  event.preventDefault();
  form.requestSubmit();
}

const FOCUSABLE = 'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// The dialogs open now, the last opened on top: Escape closes only that one.
const openDialogs: HTMLElement[] = [];

/**
 * For a dialog's root element: on open the focus moves to its first control
 * (or the dialog itself), Escape calls `onClose` wherever the focus is in the
 * page (for the topmost dialog only), and on close the focus goes back to the
 * element that had it before.
 */
export function useDialog<T extends HTMLElement>(onClose: () => void): RefObject<T> {
  const ref = useRef<T>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = dialog.querySelector<HTMLElement>(FOCUSABLE);
    if (first) first.focus();
    else {
      if (!dialog.hasAttribute("tabindex")) dialog.setAttribute("tabindex", "-1");
      dialog.focus();
    }
    openDialogs.push(dialog);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || openDialogs.at(-1) !== dialog) return;
      event.preventDefault();
      closeRef.current();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      openDialogs.splice(openDialogs.indexOf(dialog), 1);
      if (before && before.isConnected) before.focus();
    };
  }, []);
  return ref;
}
