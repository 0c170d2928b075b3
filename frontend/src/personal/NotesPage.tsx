// The notes of a space: list, search by words or meaning, archive view,
// editor, import of a text file, and sharing by copy or file with a receipt.

import type { RefObject } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { requestWorkspace } from "../base/request";
import {
  DEFAULT_EMBEDDING_MODEL,
  archivedNotesPath,
  importRefusal,
  importedNoteBody,
  listOf,
  newNoteBody,
  noteSaveBody,
  receiptBody,
  searchNotesPath,
  semanticBody,
  type Destination,
  type Note,
} from "./model";
import { TEXTS } from "./texts";
import { Feedback, useAction, type PageProps } from "./ui";
import { FilePicker } from "../ui/FilePicker";
import { fileNameFromTitle, saveFile } from "../base/save_file";

interface SemanticHit {
  note?: Note;
  excerpt?: string;
  score?: number;
}

interface Draft {
  note: Note | null; // null: a new note
  title: string;
  body: string;
  label: string;
}

type View = { kind: "current" } | { kind: "archived"; notes: Note[] } | { kind: "search"; notes: Note[]; excerpts: Map<string, string> };

/** Puts `text` on the clipboard: the asynchronous clipboard, else the older copy command. */
async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // Falls through to the copy command.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  if (!copied) throw new Error(TEXTS.copyFailed);
}

/** The text selected inside `element`, or "" when the selection lies elsewhere. */
function selectionInside(element: Element | null): string {
  const selection = globalThis.getSelection?.();
  if (!element || !selection || selection.isCollapsed || selection.rangeCount === 0) return "";
  const range = selection.getRangeAt(0);
  return element.contains(range.commonAncestorContainer) ? selection.toString() : "";
}

function readFileText(file: File): Promise<string> {
  return file.text();
}

/** The notes of `space` that match `query`: by meaning with the embedding `model`, or by words when it is null. */
async function searchNotes(space: string, query: string, model: string | null): Promise<View> {
  if (model === null) {
    return { kind: "search", notes: listOf<Note>(await requestWorkspace(searchNotesPath(space, query))), excerpts: new Map() };
  }
  const hits = listOf<SemanticHit>(await requestWorkspace("semantic", semanticBody(space, model, query)));
  const found = hits.filter((hit) => hit.note && typeof hit.note.id === "string");
  return {
    kind: "search",
    notes: found.map((hit) => hit.note!),
    excerpts: new Map(found.map((hit) => [hit.note!.id, hit.excerpt ?? ""])),
  };
}

/**
 * Copies `text` of `note` or saves it as a file, then records the receipt.
 * Answers the sentence to show, or a neutral one when the save was cancelled
 * (no receipt then: the receipt records a file only once the file is written).
 */
async function shareNote(note: Note, destination: Destination, scope: "selection" | "all", text: string): Promise<string | { neutral: string }> {
  let savedName = "";
  if (destination === "clipboard") {
    await copyText(text);
  } else {
    const saved = await saveFile(
      fileNameFromTitle(note.title, ".txt", TEXTS.untitledNote),
      new Blob([text], { type: "text/plain;charset=utf-8" }),
    );
    if (saved.outcome === "cancelled") return { neutral: TEXTS.saveCancelled };
    if (saved.outcome === "failed") throw new Error(TEXTS.saveFailedBecause[saved.reason ?? "write_failed"]);
    savedName = saved.name;
  }
  await requestWorkspace("receipts", receiptBody(note.id, destination, scope, text));
  return destination === "clipboard" ? TEXTS.copied : TEXTS.fileSaved.replace("{name}", savedName);
}

/**
 * Holds the state poll back (`onEditing`) while `draft` is edited or a note
 * is saved, and lets it run again when the page closes. Answers the save:
 * one note save, the poll held back until it is answered.
 */
function useHeldSave(draft: Draft | null, onEditing: (editing: boolean) => void): (body: unknown) => Promise<void> {
  const [saving, setSaving] = useState(false);
  useEffect(() => onEditing(draft !== null || saving), [draft, saving, onEditing]);
  useEffect(() => () => onEditing(false), [onEditing]);
  return async (body: unknown) => {
    setSaving(true);
    try {
      await requestWorkspace("notes", body);
    } finally {
      setSaving(false);
    }
  };
}

export function NotesPage({ space, state, refresh, onEditing }: PageProps & { onEditing: (editing: boolean) => void }) {
  const action = useAction();
  const [view, setView] = useState<View>({ kind: "current" });
  const [draft, setDraft] = useState<Draft | null>(null);
  const [query, setQuery] = useState("");
  const [semantic, setSemantic] = useState(false);
  const [model, setModel] = useState(DEFAULT_EMBEDDING_MODEL);

  const titleField = useRef<HTMLInputElement>(null);
  const editing = draft !== null;
  // An editor that opens takes the focus to its title.
  useEffect(() => {
    if (editing) titleField.current?.focus();
  }, [editing]);
  const saveNote = useHeldSave(draft, onEditing);

  const notes =
    view.kind === "current" ? listOf<Note>(state?.notes) : view.kind === "archived" ? view.notes : view.notes;

  const showArchived = () =>
    action.run(async () => {
      const all = await requestWorkspace<Note[]>(archivedNotesPath(space));
      setView({ kind: "archived", notes: listOf<Note>(all).filter((note) => note.archived === 1) });
    });

  const search = (event: Event) => {
    event.preventDefault();
    if (query.trim() === "") {
      setView({ kind: "current" });
      return;
    }
    void action.run(async () => {
      setView(await searchNotes(space, query, semantic ? model.trim() || DEFAULT_EMBEDDING_MODEL : null));
    });
  };

  const save = () => {
    if (!draft) return;
    void action.run(async () => {
      const body = draft.note
        ? noteSaveBody({ ...draft.note, title: draft.title, body: draft.body, label: draft.label })
        : newNoteBody(space, draft);
      await saveNote(body);
      setDraft(null);
      setView({ kind: "current" });
      await refresh();
      return TEXTS.saved;
    });
  };

  const setArchived = (note: Note, archived: number) =>
    action.run(async () => {
      await saveNote(noteSaveBody({ ...note, archived }));
      setView({ kind: "current" });
      await refresh();
    });

  const importFile = (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    const refusal = importRefusal(file);
    if (refusal) {
      action.fail(refusal);
      return;
    }
    void action.run(async () => {
      let text: string;
      try {
        text = await readFileText(file);
      } catch {
        throw new Error(TEXTS.importUnreadable);
      }
      await saveNote(importedNoteBody(space, file.name, text));
      setView({ kind: "current" });
      await refresh();
      return TEXTS.saved;
    });
  };

  const share = (note: Note, destination: Destination, element: Element | null) => {
    const selected = selectionInside(element);
    const text = selected !== "" ? selected : note.body;
    const scope = selected !== "" ? "selection" : "all";
    void action.run(async () => {
      const outcome = await shareNote(note, destination, scope, text);
      if (typeof outcome !== "string") return outcome;
      await refresh();
      return outcome;
    });
  };

  return (
    <section class="pw-notes" aria-label={TEXTS.pages.notes}>
      <NotesToolbar
        archived={view.kind === "archived"}
        onNew={() => setDraft({ note: null, title: "", body: "", label: "" })}
        onImport={importFile}
        onCurrent={() => setView({ kind: "current" })}
        onArchived={showArchived}
      />

      <SearchForm
        query={query}
        setQuery={setQuery}
        semantic={semantic}
        setSemantic={setSemantic}
        model={model}
        setModel={setModel}
        busy={action.busy}
        searching={view.kind === "search"}
        onSearch={search}
        onClear={() => {
          setQuery("");
          setView({ kind: "current" });
        }}
      />

      <Feedback action={action} />

      {draft && <NoteEditor draft={draft} setDraft={setDraft} titleField={titleField} busy={action.busy} onSave={save} />}

      <NoteList
        notes={notes}
        view={view}
        busy={action.busy}
        onEdit={(note) => setDraft({ note, title: note.title, body: note.body, label: note.label })}
        onArchive={(note) => setArchived(note, note.archived === 1 ? 0 : 1)}
        onShare={share}
      />
    </section>
  );
}

/** New note, import of a text file, and the switch between current and archived notes. */
function NotesToolbar({
  archived,
  onNew,
  onImport,
  onCurrent,
  onArchived,
}: {
  archived: boolean;
  onNew: () => void;
  onImport: (event: Event) => void;
  onCurrent: () => void;
  onArchived: () => void;
}) {
  return (
    <div class="pw-toolbar">
      <button type="button" name="new-note" onClick={onNew}>
        {TEXTS.newNote}
      </button>
      <FilePicker label={TEXTS.importNote} name="import" accept=".txt,.md,text/plain,text/markdown" onChange={onImport} />
      {archived ? (
        <button type="button" name="current" onClick={onCurrent}>
          {TEXTS.showCurrent}
        </button>
      ) : (
        <button type="button" name="archived" onClick={onArchived}>
          {TEXTS.showArchived}
        </button>
      )}
    </div>
  );
}

/** Search by words, or by meaning with the embedding model named. */
function SearchForm({
  query,
  setQuery,
  semantic,
  setSemantic,
  model,
  setModel,
  busy,
  searching,
  onSearch,
  onClear,
}: {
  query: string;
  setQuery: (query: string) => void;
  semantic: boolean;
  setSemantic: (semantic: boolean) => void;
  model: string;
  setModel: (model: string) => void;
  busy: boolean;
  /** Search results are shown: the form offers to clear them. */
  searching: boolean;
  onSearch: (event: Event) => void;
  onClear: () => void;
}) {
  return (
    <form class="pw-search" onSubmit={onSearch}>
      <label>
        {TEXTS.searchText}
        <input
          type="search"
          name="q"
          value={query}
          onInput={(event) => setQuery((event.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <label>
        {TEXTS.searchBy}
        <select
          name="mode"
          value={semantic ? "meaning" : "words"}
          onChange={(event) => setSemantic((event.currentTarget as HTMLSelectElement).value === "meaning")}
        >
          <option value="words">{TEXTS.byWords}</option>
          <option value="meaning">{TEXTS.byMeaning}</option>
        </select>
      </label>
      {semantic && (
        <label>
          {TEXTS.embeddingModel}
          <input name="semantic-model" value={model} onInput={(event) => setModel((event.currentTarget as HTMLInputElement).value)} />
        </label>
      )}
      <button type="submit" name="search" disabled={busy}>
        {TEXTS.search}
      </button>
      {searching && (
        <button type="button" name="clear-search" onClick={onClear}>
          {TEXTS.clearSearch}
        </button>
      )}
    </form>
  );
}

/** The editor of a new or existing note; its title field is `titleField`. */
function NoteEditor({
  draft,
  setDraft,
  titleField,
  busy,
  onSave,
}: {
  draft: Draft;
  setDraft: (draft: Draft | null) => void;
  titleField: RefObject<HTMLInputElement>;
  busy: boolean;
  onSave: () => void;
}) {
  return (
    <form
      class="pw-editor"
      onSubmit={(event) => {
        event.preventDefault();
        onSave();
      }}
    >
      <label>
        {TEXTS.noteTitle}
        <input
          name="title"
          ref={titleField}
          maxLength={300}
          value={draft.title}
          onInput={(event) => setDraft({ ...draft, title: (event.currentTarget as HTMLInputElement).value })}
        />
      </label>
      <label>
        {TEXTS.noteBody}
        <textarea
          name="body"
          rows={8}
          value={draft.body}
          onInput={(event) => setDraft({ ...draft, body: (event.currentTarget as HTMLTextAreaElement).value })}
        />
      </label>
      <label>
        {TEXTS.noteLabel}
        <input
          name="label"
          maxLength={80}
          value={draft.label}
          onInput={(event) => setDraft({ ...draft, label: (event.currentTarget as HTMLInputElement).value })}
        />
      </label>
      <div class="pw-row">
        <button type="submit" name="save" disabled={busy}>
          {busy ? TEXTS.saving : TEXTS.save}
        </button>
        <button type="button" name="cancel" onClick={() => setDraft(null)}>
          {TEXTS.cancel}
        </button>
      </div>
    </form>
  );
}

/** The notes of the view, or the sentence for an empty one. */
function NoteList({
  notes,
  view,
  busy,
  onEdit,
  onArchive,
  onShare,
}: {
  notes: Note[];
  view: View;
  busy: boolean;
  onEdit: (note: Note) => void;
  onArchive: (note: Note) => void;
  onShare: (note: Note, destination: Destination, element: Element | null) => void;
}) {
  return notes.length === 0 ? (
    <p class="pw-empty">
      {view.kind === "search" ? TEXTS.noResults : view.kind === "archived" ? TEXTS.noArchived : TEXTS.noNotes}
    </p>
  ) : (
    <ul class="pw-note-list">
      {notes.map((note) => (
        <NoteItem
          key={note.id}
          note={note}
          excerpt={view.kind === "search" ? view.excerpts.get(note.id) : undefined}
          busy={busy}
          onEdit={() => onEdit(note)}
          onArchive={() => onArchive(note)}
          onShare={onShare}
        />
      ))}
    </ul>
  );
}

function NoteItem(props: {
  note: Note;
  excerpt: string | undefined;
  busy: boolean;
  onEdit: () => void;
  onArchive: () => void;
  onShare: (note: Note, destination: Destination, element: Element | null) => void;
}) {
  const { note } = props;
  let bodyElement: HTMLElement | null = null;
  return (
    <li class="pw-note" data-note-id={note.id} data-archived={String(note.archived)}>
      <h3>{note.title}</h3>
      <p class="pw-meta">
        {note.label !== "" && <span class="pw-label">{note.label}</span>}
        <span class="pw-revision">
          {TEXTS.revision} {note.revision}
        </span>
      </p>
      {props.excerpt ? <p class="pw-excerpt">{props.excerpt}</p> : null}
      <div
        class="pw-body"
        ref={(element) => {
          bodyElement = element;
        }}
      >
        {note.body}
      </div>
      <div class="pw-row">
        <button type="button" name="edit" onClick={props.onEdit}>
          {TEXTS.edit}
        </button>
        <button type="button" name={note.archived === 1 ? "restore" : "archive"} disabled={props.busy} onClick={props.onArchive}>
          {note.archived === 1 ? TEXTS.restore : TEXTS.archive}
        </button>
        <button type="button" name="copy" disabled={props.busy} onClick={() => props.onShare(note, "clipboard", bodyElement)}>
          {TEXTS.copy}
        </button>
        <button type="button" name="save-file" disabled={props.busy} onClick={() => props.onShare(note, "file", bodyElement)}>
          {TEXTS.saveFile}
        </button>
      </div>
    </li>
  );
}
