// The rules of the glossary pages that need no screen: the categories and their labels, how a
// typed list of misheard forms is split, which terms a search finds, and how the meeting page's
// glossary bar reads the pass state of its meeting.

import type { GlossaryCorrection, GlossaryTerm, MeetingGlossaryStatus as GlossaryMeetingStatus, TermInput } from '../bridge/names';
import { foldedIncludes } from '../lib/searchFold';

export type { GlossaryCorrection, GlossaryMeetingStatus, GlossaryTerm };
export type Category = TermInput['category'];
export const CATEGORIES: readonly Category[] = ['person', 'company', 'product', 'term', 'other'];

export const CATEGORY_KEYS: Record<Category, string> = {
  person: 'glossaryCat.x1',
  company: 'glossaryCat.x2',
  product: 'glossaryCat.x3',
  term: 'glossaryCat.x4',
  other: 'glossaryCat.x5',
};

export const categoryKey = (category: string): string => CATEGORY_KEYS[(CATEGORIES as readonly string[]).includes(category) ? (category as Category) : 'other'];

/** What the editor and the imports send: the term without its id and bookkeeping. */
export type TermDraft = TermInput;

export const NEW_TERM: TermDraft = { term: '', misheard: [], category: 'other', note: '', pinned: false };

export const draftOf = (term: GlossaryTerm | TermDraft): TermDraft => ({
  term: term.term,
  misheard: [...(term.misheard ?? [])],
  category: term.category,
  note: term.note ?? '',
  pinned: !!term.pinned,
});

/** A typed list of misheard forms: split at , ， 、 ; ； and /, each piece trimmed, empty ones dropped. */
export function splitTermList(text: string): string[] {
  return text
    .split(/[,，、;；/]/u)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

/** Whether a term is found by the search text: in its spelling, its note or a misheard form. */
export function termMatches(term: Pick<GlossaryTerm, 'term' | 'note' | 'misheard'>, filter: string): boolean {
  return [term.term, term.note ?? '', ...(term.misheard ?? [])].some((text) => foldedIncludes(text, filter));
}

export const OPEN_KEY = 'tovrinax.projectGlossary.open';

// ---- the meeting page's glossary bar --------------------------------------------------------------


export interface GlossaryBarView {
  /** The count line: a number of fixes, nothing fixed, or not applied yet; none while a pass runs. */
  line: { key: 'glossaryBar.fixes'; count: number } | { key: 'glossaryBar.nothing' } | { key: 'glossaryBar.notApplied' } | null;
  running: boolean;
  failed: string | null;
  stale: boolean;
  /** The button that runs the pass again: retry after a failure, re-apply after a pass, else apply. */
  action: 'glossaryBar.retry' | 'glossaryBar.reapply' | 'glossaryBar.apply' | null;
  undoAll: boolean;
}

/** The bar for a meeting's status; null when the meeting's project has no glossary to apply. */
export function glossaryBarView(status: GlossaryMeetingStatus | null, working: boolean): GlossaryBarView | null {
  if (!status || !status.projectId || !(status.termCount > 0)) return null;
  const fixes = status.corrections?.length ?? 0;
  const running = working || status.state?.llmStatus === 'running';
  // A running pass replaces the last one's count, its failure and the glossary change it missed:
  // shown beside "correcting" they would tell three states at once.
  if (running) return { line: null, running, failed: null, stale: false, action: null, undoAll: false };
  const failed = status.state?.llmStatus === 'failed' ? (status.state.error ?? '') : null;
  const line: GlossaryBarView['line'] =
    fixes > 0 ? { key: 'glossaryBar.fixes', count: fixes } : status.state ? { key: 'glossaryBar.nothing' } : { key: 'glossaryBar.notApplied' };
  const action = failed !== null ? 'glossaryBar.retry' : status.state ? 'glossaryBar.reapply' : 'glossaryBar.apply';
  return { line, running, failed, stale: !!status.stale, action, undoAll: fixes > 0 };
}

/** The corrections in force, by transcript line. */
export function correctionsByLine(corrections: readonly GlossaryCorrection[] | undefined): Map<string, GlossaryCorrection[]> {
  const grouped = new Map<string, GlossaryCorrection[]>();
  for (const correction of corrections ?? []) grouped.set(correction.transcriptId, [...(grouped.get(correction.transcriptId) ?? []), correction]);
  return grouped;
}
