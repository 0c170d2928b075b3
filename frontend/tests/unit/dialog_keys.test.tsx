// @vitest-environment happy-dom
// Dialogs over the keyboard: the focus moves in when one opens, Escape
// closes it, and the focus goes back to where it was.

import { render } from "preact";
import { useState } from "preact/hooks";
import { describe, expect, it } from "vitest";
import { PhoneConnectionDialog } from "../../src/pohoda/PhoneConnectionDialog";
import { fakeShell, settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

let root: HTMLElement;

mountRootPerTest((element) => (root = element));

function Opener() {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" name="open" onClick={() => setOpen(true)}>Phone</button>
      {open && <PhoneConnectionDialog onClose={() => setOpen(false)} />}
    </div>
  );
}

describe("a dialog", () => {
  it("takes the focus, closes on Escape and gives the focus back", async () => {
    fakeShell(() => ({}));
    render(<Opener />, root);
    const opener = root.querySelector<HTMLButtonElement>('button[name="open"]')!;
    opener.focus();
    opener.click();
    await settle();
    const dialog = root.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog).not.toBeNull();
    expect(dialog.contains(document.activeElement)).toBe(true);

    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await settle();
    expect(root.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("closes on Escape also once the focus has left it for the page", async () => {
    fakeShell(() => ({}));
    render(<Opener />, root);
    const opener = root.querySelector<HTMLButtonElement>('button[name="open"]')!;
    opener.click();
    await settle();
    opener.focus();
    expect(root.querySelector('[role="dialog"]')!.contains(document.activeElement)).toBe(false);
    opener.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await settle();
    expect(root.querySelector('[role="dialog"]')).toBeNull();
  });

  it("ignores other keys", async () => {
    fakeShell(() => ({}));
    render(<Opener />, root);
    root.querySelector<HTMLButtonElement>('button[name="open"]')!.click();
    await settle();
    root.querySelector<HTMLElement>('[role="dialog"]')!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(root.querySelector('[role="dialog"]')).not.toBeNull();
  });
});
