// Files dropped where no screen takes them are refused, so the web view never
// navigates to a dropped file. A screen that takes a drop cancels the event
// itself; this listener sits at the window, after every screen's own.

function carriesFiles(event: DragEvent): boolean {
  const types = event.dataTransfer?.types;
  return types ? Array.from(types).includes("Files") : false;
}

function refuse(event: DragEvent): void {
  if (event.defaultPrevented || !carriesFiles(event)) return;
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
}

/** Installs the refusal; returns the function that removes it. */
export function installDropRefusal(target: Window = window): () => void {
  target.addEventListener("dragover", refuse);
  target.addEventListener("drop", refuse);
  return () => {
    target.removeEventListener("dragover", refuse);
    target.removeEventListener("drop", refuse);
  };
}
