// The index at the top of a long screen: one button per section that brings
// that section into view, so a user works on one task at a time.

export interface IndexEntry {
  /** The selector of the section, inside the screen. */
  target: string;
  label: string;
}

export function SectionIndex({ label, entries }: { label: string; entries: readonly IndexEntry[] }) {
  const show = (event: Event, target: string) => {
    const root = (event.currentTarget as HTMLElement).closest("main, section") ?? document;
    const section = root.querySelector<HTMLElement>(target) ?? document.querySelector<HTMLElement>(target);
    if (!section) return;
    section.scrollIntoView({ block: "start" });
    const heading = section.querySelector<HTMLElement>("h1, h2, h3, h4");
    if (heading) {
      heading.tabIndex = -1;
      heading.focus({ preventScroll: true });
    }
  };
  return (
    <nav class="section-index" aria-label={label}>
      {entries.map((entry) => (
        <button key={entry.target} type="button" class="link" data-section={entry.target} onClick={(event) => show(event, entry.target)}>
          {entry.label}
        </button>
      ))}
    </nav>
  );
}
