// A file input dressed in the page's own words. The browser draws its own
// button and "no file chosen" text in the browser's language, whatever the
// page's language is; here the input stays (reachable by keyboard and by
// drivers) but is drawn as a button with the page's text and the chosen
// file's name beside it.

import type { JSX } from "preact";
import { useState } from "preact/hooks";

export interface FilePickerProps {
  /** The button's text, in the page's language. */
  label: string;
  name?: string;
  accept?: string;
  disabled?: boolean;
  /** The input's change; the shown name follows the input's first file. */
  onChange: (event: JSX.TargetedEvent<HTMLInputElement, Event>) => void;
}

export function FilePicker({ label, name, accept, disabled = false, onChange }: FilePickerProps) {
  const [chosen, setChosen] = useState("");
  return (
    <label class="file-picker" data-disabled={disabled ? "1" : "0"}>
      <input
        type="file"
        class="file-picker-input"
        name={name}
        accept={accept}
        disabled={disabled}
        onChange={(event) => {
          setChosen(event.currentTarget.files?.[0]?.name ?? "");
          onChange(event);
        }}
      />
      <span class="file-picker-button">{label}</span>
      {chosen && <span class="file-picker-name">{chosen}</span>}
    </label>
  );
}
