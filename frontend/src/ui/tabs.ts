// Arrow-key movement between the tabs of every tab list of a page: Left/Up
// and Right/Down go to the previous and next tab (wrapping), Home and End to
// the first and last; the tab reached is focused and chosen.

const KEYS: Readonly<Record<string, "previous" | "next" | "first" | "last">> = {
  ArrowLeft: "previous",
  ArrowUp: "previous",
  ArrowRight: "next",
  ArrowDown: "next",
  Home: "first",
  End: "last",
};

/** The tab a key moves to from `tab`, or null when the key is not a tab key or nothing moves. */
export function tabAfterKey(tab: Element, key: string): HTMLElement | null {
  const move = KEYS[key];
  const list = tab.closest('[role="tablist"]');
  if (!move || !list) return null;
  const tabs = Array.from(list.querySelectorAll<HTMLElement>('[role="tab"]')).filter(
    (candidate) => candidate.closest('[role="tablist"]') === list && !(candidate as HTMLButtonElement).disabled,
  );
  const index = tabs.indexOf(tab as HTMLElement);
  if (index < 0 || tabs.length === 0) return null;
  const last = tabs.length - 1;
  const next = move === "first" ? 0 : move === "last" ? last : move === "next" ? (index === last ? 0 : index + 1) : index === 0 ? last : index - 1;
  return next === index ? null : tabs[next]!;
}

/** Installs the movement on `root` (one listener for every tab list, present or later). */
export function installTabKeys(root: Document): void {
  root.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target as Element | null;
    if (!target || target.getAttribute?.("role") !== "tab") return;
    const next = tabAfterKey(target, event.key);
    if (!next) return;
    event.preventDefault();
    next.focus();
    next.click();
  });
}
