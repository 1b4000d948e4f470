// The meeting page's question pane: questions about this meeting in one conversation, each answer
// in light Markdown with its citation markers, and under it the cited sources: their numbers, what
// they are (summary, notes, live notes, transcript), a transcript passage's time (a button that
// plays it when the meeting has a recording) and the cited words.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { AnswerText, foundNothing, sourceKindKey } from '../ask/AnswerText';
import { cleanSnippet, groupSources, hasSearchableWords, passageKey, passageStart } from '../ask/askText';
import { useT } from '../i18n';
import { errorText } from '../components/toast';
import { failureText } from '../i18n/failure';
import { clockText } from './NotesEnrichment';
import { useSlot } from '../lib/slots';
import { Command, type Citation, type SearchAnswer } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

interface Entry {
  question: string;
  answer: SearchAnswer | null;
  failure: string | null;
}

/** What `collab_ask` answers, with the lists an older or partial answer may lack made empty. */
export function paneAnswer(value: unknown): SearchAnswer {
  const raw = (value && typeof value === 'object' ? value : {}) as Partial<SearchAnswer>;
  const list = (items: unknown): Citation[] => (Array.isArray(items) ? (items as Citation[]) : []);
  return {
    text: typeof raw.text === 'string' ? raw.text : null,
    noMatch: raw.noMatch === true,
    error: typeof raw.error === 'string' ? raw.error : null,
    citations: list(raw.citations),
    sources: list(raw.sources ?? raw.citations),
    dateRange: null,
    dateRangeRelaxed: false,
    model: typeof raw.model === 'string' ? raw.model : null,
  };
}

function PaneSources({ citations, canPlay, idPrefix }: { citations: Citation[]; canPlay: boolean; idPrefix: string }) {
  const t = useT();
  if (citations.length === 0) return null;
  return (
    <div data-testid="ask-pane-sources" className="flex flex-col gap-1 text-xs">
      <p className="font-semibold text-muted-foreground">{t('layout.askSources')}</p>
      {groupSources(citations).map((group) => {
        const first = group[0];
        // Where the words cited were said: a passage of several lines starts lines before them.
        const at = first.kind === 'transcript' ? passageStart(first) : null;
        const time = typeof at === 'number' ? at : null;
        return (
          <div key={passageKey(first)} data-testid="ask-pane-source" className="flex flex-col gap-0.5 rounded border bg-white p-2">
            <div className="flex flex-wrap items-center gap-1.5">
              {group.map((source) => (
                <span key={source.index} id={`${idPrefix}-${source.index}`} className="rounded bg-navy px-1.5 font-semibold text-white">
                  {source.index}
                </span>
              ))}
              <span className="rounded bg-muted px-1">{t(sourceKindKey(first.kind))}</span>
              {time !== null &&
                (canPlay ? (
                  <button
                    type="button"
                    data-testid="ask-pane-time"
                    title={t('transcriptView.x2')}
                    className="rounded px-1 tabular-nums text-navy hover:bg-accent"
                    onClick={() => window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time } }))}
                  >
                    {clockText(time)}
                  </button>
                ) : (
                  <span data-testid="ask-pane-time" className="tabular-nums text-muted-foreground">
                    {clockText(time)}
                  </span>
                ))}
            </div>
            <p dir="auto" className="whitespace-pre-line text-muted-foreground">
              {group.map((source) => cleanSnippet(source.snippet)).join(' … ')}
            </p>
          </div>
        );
      })}
    </div>
  );
}

/** The question pane: answers about this meeting when meeting search is available. */
export function AskPane({ meetingId, pending, canPlay }: { meetingId: string; pending: { question: string; at: number } | null; canPlay: boolean }) {
  const t = useT();
  const [available, setAvailable] = useState<boolean | null>(null);
  const [entries, setEntries] = useState<Entry[]>([]);
  const slotPanes = useSlot('askPane');
  const thread = useRef<string | null>(null);
  // Questions go one after another: one asked while the last is still answered waits for its
  // thread, so the two stay one conversation instead of two threads, the later one's winning.
  const previous = useRef<Promise<unknown>>(Promise.resolve());
  const asked = useRef<number | null>(null);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    invoke(Command.meeting_search_status)
      .then(() => setAvailable(true))
      .catch(() => setAvailable(false));
  }, []);
  useEffect(() => {
    if (!available || !pending || asked.current === pending.at) return;
    asked.current = pending.at;
    const index = entries.length;
    const settle = (entry: Partial<Entry>) => setEntries((list) => list.map((old, at) => (at === index ? { ...old, ...entry } : old)));
    setEntries((list) => [...list, { question: pending.question, answer: null, failure: null }]);
    const question = pending.question;
    previous.current = previous.current
      .then(() => invoke(Command.collab_ask, { question, threadId: thread.current, meetingId, filters: { inferDates: false } }))
      .then((reply) => {
        thread.current = reply?.threadId ?? thread.current;
        settle({ answer: paneAnswer(reply?.answer) });
      })
      .catch((error) => settle({ failure: errorText(error) }));
  }, [available, pending, meetingId, entries.length]);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [entries]);

  if (slotPanes.length) return <>{slotPanes.map((entry) => <div key={entry.id}>{entry.render({ meetingId })}</div>)}</>;
  if (available === false) return <p data-testid="ask-unavailable" className="p-3 text-sm text-muted-foreground">{t('layout.askUnavailable')}</p>;
  return (
    <div data-testid="ask-pane" className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-1 text-sm">
      {entries.length === 0 && <p className="text-muted-foreground">{t('layout.askExample')}</p>}
      {entries.map((entry, index) => (
        <div key={index} data-testid="ask-pane-entry" className="flex flex-col gap-1">
          <p dir="auto" className="self-end rounded-lg bg-navy-soft px-2 py-1 text-navy">
            {entry.question}
          </p>
          {entry.failure !== null ? (
            <p className="text-red-600">{entry.failure}</p>
          ) : entry.answer === null ? (
            <p className="text-muted-foreground">{t('layout.askThinking')}</p>
          ) : entry.answer.text && !foundNothing(entry.answer) ? (
            <AnswerText
              answer={entry.answer}
              onCite={(n) => document.getElementById(`pane-cite-${index}-${n}`)?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' })}
            />
          ) : (
            <p className="text-muted-foreground">{entry.answer.error
                ? failureText(entry.answer.error, t)
                : t(hasSearchableWords(entry.question) ? 'layout.askNoMatch' : 'askPage.noWords')}</p>
          )}
          {entry.answer && <PaneSources citations={entry.answer.citations} canPlay={canPlay} idPrefix={`pane-cite-${index}`} />}
        </div>
      ))}
      <div ref={end} />
    </div>
  );
}
