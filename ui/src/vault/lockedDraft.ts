import { invoke } from '../bridge';
import type { EntryField, PasswordRule } from '../types';

/**
 * What an entry editor holds that the user typed: enough to open it again as it was. A lock
 * takes it from the open editor, which closes, and hands it to the program, so that the page
 * (and with it every secret its process still holds) can be renewed; the next unlock takes it
 * back and opens the editor with it.
 */
export interface EditorDraft {
  /** The entry being changed; null for a new one. */
  entryId: string | null;
  title: string;
  reading: string;
  account: string;
  password: string;
  url: string;
  notes: string;
  fields: EntryField[];
  tags: string[];
  /** A tag typed and not yet added. */
  tagText: string;
  /** The generator's options as shown, and whether the user used or changed them. */
  rule: PasswordRule;
  ruleTouched: boolean;
}

interface OpenEditor {
  /** Null while the editor is saving: that save carries what was typed. */
  take: () => EditorDraft | null;
  close: () => void;
}

/** Entry editors open anywhere on the page, the latest opened last. */
const open: OpenEditor[] = [];

/** Counts one open editor until the returned function is called. */
export function holdDraft(take: () => EditorDraft | null, close: () => void): () => void {
  const editor = { take, close };
  open.push(editor);
  return () => {
    const index = open.indexOf(editor);
    if (index >= 0) open.splice(index, 1);
  };
}

/** At a lock: the draft of the editor opened last, and every editor closed. */
export function takeOpenDraft(): EditorDraft | null {
  if (open.length === 0) return null;
  const draft = open[open.length - 1].take();
  for (const editor of [...open]) editor.close();
  return draft;
}

/*
 * Where the shell keeps the draft, the page keeps only a mark that it did (the session's
 * storage belongs to the program and outlives a renewed page), so that an unlock without a
 * draft asks nothing. Without a shell (the page in a browser) the page is not renewed either,
 * and the draft waits in this page.
 */
const KEPT_MARK = 'kuredora:draftKept';
let keptInPage: EditorDraft | null = null;

function mark(kept: boolean) {
  try {
    if (kept) sessionStorage.setItem(KEPT_MARK, '1');
    else sessionStorage.removeItem(KEPT_MARK);
  } catch {
    // Without storage the next unlock asks the shell anyway.
  }
}

function marked(): boolean {
  try {
    return sessionStorage.getItem(KEPT_MARK) !== null;
  } catch {
    return true;
  }
}

/** Hands the draft to the program until the next unlock; settles once it is held. */
export async function keepDraft(draft: EditorDraft): Promise<void> {
  try {
    await invoke('plugin:window|keep_draft', { draft: JSON.stringify(draft) });
    keptInPage = null;
    mark(true);
  } catch {
    keptInPage = draft;
  }
}

function isDraft(value: unknown): value is EditorDraft {
  if (typeof value !== 'object' || value === null) return false;
  const draft = value as Record<string, unknown>;
  const texts = ['title', 'reading', 'account', 'password', 'url', 'notes', 'tagText'];
  return (
    (draft.entryId === null || typeof draft.entryId === 'string') &&
    texts.every((key) => typeof draft[key] === 'string') &&
    Array.isArray(draft.fields) &&
    Array.isArray(draft.tags) &&
    typeof draft.rule === 'object' &&
    draft.rule !== null &&
    typeof draft.ruleTouched === 'boolean'
  );
}

/** After an unlock: the draft kept at the lock, once, or null. */
export async function takeKeptDraft(): Promise<EditorDraft | null> {
  if (keptInPage !== null) {
    const draft = keptInPage;
    keptInPage = null;
    return draft;
  }
  if (!marked()) return null;
  mark(false);
  try {
    const text = await invoke('plugin:window|take_draft');
    if (text === null) return null;
    const draft: unknown = JSON.parse(text);
    return isDraft(draft) ? draft : null;
  } catch {
    return null;
  }
}
