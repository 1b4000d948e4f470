// What the live assistant produced, as the recording page's panel and the meeting page show it:
// the four-section notes, the suggestions with their pin and dismiss actions, and the questions
// with their answers. The pages pass the data in and receive the actions back.
import { Loader2 } from 'lucide-react';
import { useLanguage } from '../i18n';
import { formatDate } from '../i18n/dates';
import { failureText } from '../i18n/failure';
import { cn } from '../lib/utils';
import { WindowEvent } from '../lib/windowEvents';
import type { LiveNotes, QaEntry, SourceRef, Suggestion } from '../bridge/names';

export type { CopilotData, LiveNotes, NoteItem, QaEntry, SourceRef, Suggestion } from '../bridge/names';
export type SuggestionKind = Suggestion['kind'];

/** mm:ss, or h:mm:ss from one hour on; empty for a missing or non-finite time. */
export function formatClock(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
  const whole = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(whole % 60)}` : `${two(m)}:${two(whole % 60)}`;
}

/** "mm:ss", "h:mm:ss" or plain seconds back to seconds; null for anything else or a blank text. */
export function parseClock(text: string): number | null {
  const parts = text.trim().replace(/：/g, ':').split(':');
  if (parts.length > 3 || parts.some((part) => !/^\d+$/.test(part))) return null;
  const numbers = parts.map(Number);
  if (numbers.slice(1).some((n) => n > 59)) return null;
  return numbers.reduce((total, n) => total * 60 + n, 0);
}

export const notesAreEmpty = (notes: LiveNotes | null | undefined) =>
  !notes || (notes.keyPoints.length + notes.decisions.length + notes.numbers.length + notes.todos.length === 0);

function TimeButton({ time }: { time: number | null }) {
  const { t } = useLanguage();
  if (typeof time !== 'number' || !Number.isFinite(time)) return null;
  return (
    <button
      type="button"
      title={t('copilotViews.s1')}
      className="me-1 font-mono text-xs text-navy hover:underline"
      onClick={() => window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time } }))}
    >
      {formatClock(time)}
    </button>
  );
}

const SECTIONS = [
  ['keyPoints', 'copilotLib.x5'],
  ['decisions', 'copilotLib.x6'],
  ['numbers', 'copilotLib.x7'],
  ['todos', 'copilotLib.x8'],
] as const;

export function NotesView({ notes, empty }: { notes: LiveNotes | null | undefined; empty: string }) {
  const { t } = useLanguage();
  if (!notes || notesAreEmpty(notes)) return <p className="text-muted-foreground">{empty}</p>;
  return (
    <div data-testid="copilot-notes" className="space-y-3">
      {SECTIONS.filter(([key]) => notes[key].length > 0).map(([key, label]) => (
        <section key={key}>
          <h3 className="text-xs font-semibold text-muted-foreground">{t(label)}</h3>
          <ul className="space-y-1">
            {notes[key].map((item, i) => (
              <li key={i} dir="auto">
                <TimeButton time={item.t} />
                {item.text}
              </li>
            ))}
          </ul>
        </section>
      ))}
      <p className="text-xs text-muted-foreground">{t('copilot.x9', { t: formatClock(notes.coveredUntil) })}</p>
    </div>
  );
}

export const KIND_LABELS: Record<SuggestionKind, string> = {
  followUp: 'copilotLib.x1',
  risk: 'copilotLib.x2',
  lookup: 'copilotLib.x3',
  action: 'copilotLib.x4',
};
const KIND_COLOURS: Record<SuggestionKind, string> = {
  followUp: 'text-blue-700',
  risk: 'text-red-700',
  lookup: 'text-purple-700',
  action: 'text-green-700',
};

/**
 * Of the given kinds, pinned first, later ones first within each group; dismissed ones left out,
 * or kept at the end when asked for.
 */
export function visibleSuggestions(list: Suggestion[], kinds?: SuggestionKind[], keepDismissed = false): Suggestion[] {
  const shown = list
    .map((s, i) => ({ s, i }))
    .filter(({ s }) => (keepDismissed || !s.dismissed) && (!kinds || kinds.includes(s.kind)));
  shown.sort((a, b) => Number(a.s.dismissed) - Number(b.s.dismissed) || Number(b.s.pinned) - Number(a.s.pinned) || b.i - a.i);
  return shown.map(({ s }) => s);
}

/** The excerpts a suggestion or an answer cites, numbered as the model saw them. */
export function SourceList({ sources }: { sources: SourceRef[] }) {
  const { t, lang } = useLanguage();
  if (sources.length === 0) return null;
  return (
    <div data-testid="copilot-sources" className="text-xs text-muted-foreground">
      <p className="font-semibold">{t('copilotViews.s8')}</p>
      <ol className="space-y-0.5">
        {sources.map((source, i) => (
          <li key={i} dir="auto" title={source.snippet}>
            [{i + 1}] {source.meetingTitle}
            {source.meetingDate && ` · ${formatDate(source.meetingDate, lang)}`}
            {typeof source.startTime === 'number' && ` · ${formatClock(source.startTime)}`}
          </li>
        ))}
      </ol>
    </div>
  );
}

export function SuggestionsView({
  suggestions,
  onAction,
  kinds,
  empty,
  keepDismissed = false,
}: {
  suggestions: Suggestion[];
  onAction: (id: string, action: 'pin' | 'unpin' | 'dismiss' | 'restore') => void;
  kinds?: SuggestionKind[];
  empty: string;
  /** Dismissed suggestions stay listed, dimmed, with a way back. */
  keepDismissed?: boolean;
}) {
  const { t } = useLanguage();
  const shown = visibleSuggestions(suggestions, kinds, keepDismissed);
  if (shown.length === 0) return <p className="text-muted-foreground">{empty}</p>;
  const active = shown.filter((s) => !s.dismissed);
  const dismissed = shown.filter((s) => s.dismissed);
  const item = (s: Suggestion) => (
    <li key={s.id} data-dismissed={s.dismissed ? 'true' : undefined} className={cn('rounded-md border p-2', s.pinned && 'border-amber-400 bg-amber-50', s.dismissed && 'opacity-60')}>
      <p className={cn('text-xs font-semibold', KIND_COLOURS[s.kind])}>{t(KIND_LABELS[s.kind])}</p>
      <p dir="auto" className={cn(s.dismissed && 'line-through')}>
        {s.text}
      </p>
      {s.kind === 'action' && (s.owner || s.due) && (
        <p className="text-xs text-muted-foreground">
          {[s.owner && t('copilotViews.s3', { v1: s.owner }), s.due && t('copilotViews.s4', { v1: s.due })].filter(Boolean).join('\u3000')}
        </p>
      )}
      {s.detail && (
        <p dir="auto" className="text-xs text-muted-foreground">
          {s.detail}
        </p>
      )}
      <SourceList sources={s.sources ?? []} />
      <div className="mt-1 flex items-center gap-2 text-xs">
        <TimeButton time={s.t} />
        {s.seenCount > 1 && <span className="text-muted-foreground">{t('copilot.x10', { n: s.seenCount })}</span>}
        {s.dismissed ? (
          <button type="button" className="ml-auto hover:underline" onClick={() => onAction(s.id, 'restore')}>
            {t('copilotViews.s2')}
          </button>
        ) : (
          <>
            <button type="button" className="ml-auto hover:underline" onClick={() => onAction(s.id, s.pinned ? 'unpin' : 'pin')}>
              {s.pinned ? t('copilotViews.s5') : t('copilotViews.s6')}
            </button>
            <button type="button" className="hover:underline" onClick={() => onAction(s.id, 'dismiss')}>
              {t('copilotViews.s7')}
            </button>
          </>
        )}
      </div>
    </li>
  );
  return (
    <div data-testid="copilot-suggestions" className="space-y-2">
      {active.length > 0 && <ul className="space-y-2">{active.map(item)}</ul>}
      {/* The dismissed ones stay at hand in a closed list, struck through, each with a way back. */}
      {dismissed.length > 0 && (
        <details data-testid="copilot-dismissed" className="text-sm">
          <summary className="cursor-pointer text-xs text-muted-foreground">{t('copilot.x11', { n: dismissed.length })}</summary>
          <ul className="mt-2 space-y-2">{dismissed.map(item)}</ul>
        </details>
      )}
    </div>
  );
}

export function QuestionsView({ entries, empty }: { entries: QaEntry[]; empty: string }) {
  const { t } = useLanguage();
  if (entries.length === 0) return <p className="text-muted-foreground">{empty}</p>;
  return (
    <ul data-testid="copilot-questions" className="space-y-3">
      {[...entries].reverse().map((q) => (
        <li key={q.id} className="space-y-1">
          <p dir="auto" className="font-medium">
            <TimeButton time={q.t} />
            {q.question}
          </p>
          {q.status === 'pending' && (
            <p className="flex items-center gap-1 text-xs text-muted-foreground">
              <Loader2 className="h-3 w-3 animate-spin" />
              {t('copilot.x12')}
            </p>
          )}
          {q.status === 'error' && <p className="text-xs text-red-700">{t('copilot.x13', { e: failureText(q.error ?? '', t) })}</p>}
          {q.answer && (
            <p dir="auto" className="whitespace-pre-wrap">
              {q.answer}
            </p>
          )}
          {q.status === 'done' && <SourceList sources={q.sources ?? []} />}
          {q.includePast && q.status === 'done' && q.sources.length === 0 && (
            <p className="text-xs text-muted-foreground">{t('copilotViews.s9')}</p>
          )}
        </li>
      ))}
    </ul>
  );
}
