// The ask page: questions across all meetings in a saved conversation, with date and meeting
// filters, answers with numbered citations, the sources as cards whose transcript passages play,
// and the earlier conversations.
import { History, Loader2, Pause, Play, Plus, RefreshCw, Send, Trash2, X } from 'lucide-react';
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { MarkedText } from '../components/MarkedText';
import { Button } from '../components/ui/button';
import { asSentence, useDateFormat, useLanguage, useT } from '../i18n';
import { navigate } from '../lib/router';
import { addressTime } from '../lib/routes';
import { errorText } from '../components/toast';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { useSidebar } from '../meetings/SidebarProvider';
import { askPlayableFile, playableAddress } from '../bridge/media';
import {
  DATE_PRESETS,
  askFilters,
  groupSources,
  hasSearchableWords,
  localDay,
  markedSnippet,
  parseCitationMarkers,
  passageKey,
  passageStart,
  passageTime,
  presetRange,
} from './askText';
import { AnswerText, foundNothing, isNothingFoundReply, sourceKindKey, sourceNumbered } from './AnswerText';
import { searchable, useMeetingStates, type MeetingStates } from './meetingStates';
import type { MeetingState } from '../lib/meetingStates';
import { DateField } from '../components/DateField';
import { MergedInto } from '../components/MergedInto';
import { failureText } from '../i18n/failure';
import { logFailure } from '../lib/failure';
import { useLocalDay } from '../lib/useLocalDay';
import { useNewestAnswer } from '../lib/useNewestAnswer';
import { Command, type AskMessage, type AskThread, type Citation, type SearchAnswer } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { foldedIncludes } from '../lib/searchFold';

interface Exchange {
  id: number;
  question: string;
  loading: boolean;
  answer: SearchAnswer | null;
  error: string | null;
}

const EXPERT_KEY = 'tovrinax.expertMode';
const STATUS_POLL_MS = 3000;
const readExpert = () => {
  try {
    return window.localStorage.getItem(EXPERT_KEY) === '1';
  } catch {
    return false;
  }
};

function parseCitations(text: string): Citation[] {
  try {
    const parsed: unknown = JSON.parse(text);
    // Citations kept from before the found words' places were known have none.
    if (!Array.isArray(parsed)) return [];
    return parsed.map((citation: Citation) => ({ ...citation, matchStart: citation.matchStart ?? null, matchEnd: citation.matchEnd ?? null, snippetMarks: citation.snippetMarks ?? [] }));
  } catch {
    return [];
  }
}

/** Exchanges rebuilt from stored rows: a question opens one, an answer closes the last. */
export function exchangesFromMessages(messages: AskMessage[]): Exchange[] {
  const out: Exchange[] = [];
  for (const message of messages) {
    if (message.role === 'user') {
      out.push({ id: out.length + 1, question: message.content, loading: false, answer: null, error: null });
    } else if (out.length > 0) {
      // The passages kept are the ones cited, or all those given to a reply that cited none: the
      // reply's markers tell its citations among them.
      const sources = parseCitations(message.citationsJson);
      const cited = new Set(
        parseCitationMarkers(message.content, sources.map((source) => source.index)).flatMap((piece) => (piece.kind === 'cite' ? piece.numbers : [])),
      );
      const citations = sources.filter((source) => cited.has(source.index));
      out[out.length - 1].answer = {
        text: message.content,
        // A stored fixed reply is read as that, so the page says it in the interface language.
        noMatch: citations.length === 0 && isNothingFoundReply(message.content),
        error: null,
        citations,
        sources,
        dateRange: null,
        dateRangeRelaxed: false,
        model: null,
      };
    }
  }
  return out;
}

interface PlayerView {
  playing: string | null;
  loading: string | null;
  /** Whether a meeting has a recording: true, false, or not known yet. */
  audible: (meetingId: string) => boolean | undefined;
  /** Whether a meeting's recording is being made into a copy the player plays. */
  preparing: (meetingId: string) => boolean;
  play: (citation: Citation) => void;
}

/**
 * The answer with its sources under the titles their meetings have now; the answer's text and
 * passages stay as they were given.
 */
function withTitlesNow(answer: SearchAnswer, stateOf: (id: string) => MeetingState): SearchAnswer {
  const now = (source: Citation): Citation => {
    const state = stateOf(source.meetingId);
    return state.kind === 'live' || state.kind === 'trash' || state.kind === 'merged' ? { ...source, meetingTitle: state.title } : source;
  };
  return { ...answer, citations: answer.citations.map(now), sources: answer.sources.map(now) };
}

interface SourceCardProps {
  group: Citation[];
  highlighted: boolean;
  player: PlayerView;
  state: MeetingState;
  onRestore: () => void;
}

function SourceCard({ group, highlighted, player, state, onRestore }: SourceCardProps) {
  const t = useT();
  const { dateTime } = useDateFormat();
  const first = group[0];
  const key = passageKey(first);
  const at = passageStart(first);
  const kindLabel = t(sourceKindKey(first.kind));
  const title = first.meetingTitle || t('ask.s4');
  // A meeting deleted for good is named, never opened, and its passages are no longer shown.
  const gone = state.kind === 'gone';
  const openMeeting = () => {
    let to = `/meeting-details?id=${encodeURIComponent(first.meetingId)}`;
    if (at !== null) to += `&t=${addressTime(at)}`;
    navigate(to);
  };
  return (
    <div data-testid="ask-source" className={`rounded-lg border p-3 text-xs ${highlighted ? 'border-navy bg-navy-soft/40' : 'bg-white'}`}>
      <div className="flex flex-wrap items-center gap-2">
        {group.map((source) => (
          <span key={source.index} id={`cite-${passageKey(source)}`} className="rounded bg-navy px-1.5 font-semibold text-white">
            {source.index}
          </span>
        ))}
        {state.kind === 'live' || state.kind === 'unknown' ? (
          <button type="button" data-testid="ask-source-title" dir="auto" title={t('ask.s3')} className="font-medium text-navy hover:underline" onClick={openMeeting}>
            {title}
          </button>
        ) : (
          <span data-testid="ask-source-title" dir="auto" className={`font-medium ${gone ? 'text-muted-foreground' : ''}`}>
            {title}
          </span>
        )}
        {state.kind === 'trash' && (
          <>
            <span data-testid="ask-source-state" className="rounded bg-amber-100 px-1 text-amber-800">
              {t('askPage.inTrash')}
            </span>
            <button type="button" data-testid="ask-source-restore" className="text-navy hover:underline" onClick={onRestore}>
              {t('trash.restore')}
            </button>
          </>
        )}
        {state.kind === 'merged' && (
          <span data-testid="ask-source-state" className="rounded bg-amber-100 px-1 text-amber-800">
            <MergedInto into={state.into} testId="ask-source-merged-into" />
          </span>
        )}
        {gone && (
          <span data-testid="ask-source-state" className="text-muted-foreground">
            {t('askPage.sourceGone')}
          </span>
        )}
        <span className="text-muted-foreground">{first.meetingDate ? dateTime(first.meetingDate) : ''}</span>
        {!gone && <span className="rounded bg-muted px-1">{kindLabel}</span>}
        {!gone && at !== null && <span className="tabular-nums">{passageTime(at)}</span>}
        {!gone && first.kind === 'transcript' && at !== null && player.audible(first.meetingId) === true && (
          <button
            type="button"
            data-testid="ask-play"
            title={player.playing === key ? t('ask.x5') : t('ask.x6')}
            className="ml-auto rounded p-1 hover:bg-accent"
            onClick={() => player.play(first)}
          >
            {player.loading === key ? (
              <Loader2 className="h-3.5 w-3.5 animate-spin" />
            ) : player.playing === key ? (
              <Pause className="h-3.5 w-3.5" />
            ) : (
              <Play className="h-3.5 w-3.5" />
            )}
          </button>
        )}
        {!gone && first.kind === 'transcript' && at !== null && player.preparing(first.meetingId) && (
          <span data-testid="ask-preparing" role="status" className="ml-auto flex items-center gap-1 text-muted-foreground">
            <Loader2 className="h-3.5 w-3.5 animate-spin" />
            {t('player.preparing')}
          </span>
        )}
      </div>
      {!gone && (
        <p data-testid="ask-source-snippet" dir="auto" className="mt-1 whitespace-pre-line text-muted-foreground">
          {group.map((source, i) => (
            <Fragment key={source.index}>
              {i > 0 && ' … '}
              <MarkedText pieces={markedSnippet(source)} />
            </Fragment>
          ))}
        </p>
      )}
    </div>
  );
}

function AnswerView({
  given,
  question,
  expert,
  player,
  states,
}: {
  given: SearchAnswer;
  question: string;
  expert: boolean;
  player: PlayerView;
  states: MeetingStates;
}) {
  const t = useT();
  const answer = useMemo(() => withTitlesNow(given, states.stateOf), [given, states.stateOf]);
  const { lang } = useLanguage();
  const { date } = useDateFormat();
  const [full, setFull] = useState(false);
  const [pressed, setPressed] = useState<number | null>(null);
  const [scrollTo, setScrollTo] = useState<string | null>(null);
  const cited = new Set(answer.citations.map((c) => c.index));
  const showCitations = answer.citations.length > 0 && !full;
  const shown = showCitations ? answer.citations : answer.sources;
  const heading = showCitations ? 'ask.s8' : answer.noMatch ? 'ask.s9' : 'ask.s10';
  const extra = answer.citations.length > 0 && answer.sources.some((s) => !cited.has(s.index));

  useEffect(() => {
    if (!scrollTo) return;
    document.getElementById(`cite-${scrollTo}`)?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    setScrollTo(null);
  }, [scrollTo]);

  const onCite = (n: number) => {
    const source = sourceNumbered(answer, n);
    if (!source) return;
    if (!cited.has(n)) setFull(true);
    setPressed(n);
    setScrollTo(passageKey(source));
  };

  return (
    <div className="flex flex-col gap-2">
      {answer.dateRange && (
        <p className="text-xs text-muted-foreground">
          {t(answer.dateRangeRelaxed ? 'ask.s5' : 'ask.s6', {
            v1: answer.dateRange.label,
            v2: date(localDay(answer.dateRange.fromDate)),
            v3: date(localDay(answer.dateRange.toDate)),
          })}
        </p>
      )}
      {answer.error && (
        <div data-testid="ask-answer-warning" className="rounded-md border border-amber-300 bg-amber-50 p-2 text-xs text-amber-800">
          {t('ask.x7')} {asSentence(failureText(answer.error), lang)} {answer.sources.length > 0 && t('ask.s7')}
        </div>
      )}
      {foundNothing(answer) ? (
        <p data-testid="ask-answer-text" className="text-sm text-muted-foreground">
          {t(hasSearchableWords(question) ? 'askPage.noMatch' : 'askPage.noWords')}
        </p>
      ) : (
        answer.text && <AnswerText answer={answer} onCite={onCite} />
      )}
      {expert && answer.model && <p className="text-[11px] text-muted-foreground">{t('ask.x8', { model: answer.model })}</p>}
      {shown.length > 0 && (
        <div className="flex flex-col gap-2">
          <p className="text-xs font-semibold text-muted-foreground">{t(heading)}</p>
          {groupSources(shown).map((group) => (
            <SourceCard
              key={passageKey(group[0])}
              group={group}
              highlighted={pressed !== null && group.some((s) => s.index === pressed)}
              player={player}
              state={states.stateOf(group[0].meetingId)}
              onRestore={() => void states.restore(group[0].meetingId)}
            />
          ))}
          {extra && (
            <button type="button" className="self-start text-xs text-navy hover:underline" onClick={() => setFull(!full)}>
              {full ? t('ask.s11') : t('ask.s12', { n: answer.sources.length })}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** One audio element for the cited passages; each meeting's audio file is asked for once. */
function usePassagePlayer(t: (key: string) => string) {
  const audio = useRef<HTMLAudioElement>(null);
  const files = useRef(new Map<string, string | null>());
  const [playing, setPlaying] = useState<string | null>(null);
  const [loading, setLoading] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [known, setKnown] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [making, setMaking] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => () => audio.current?.pause(), []);

  /** The meeting's recording, told as being prepared while its copy is made. */
  const fileOf = useCallback(async (meetingId: string) => {
    try {
      return await askPlayableFile(meetingId, () => setMaking((before) => new Set(before).add(meetingId)));
    } finally {
      setMaking((before) => {
        if (!before.has(meetingId)) return before;
        const after = new Set(before);
        after.delete(meetingId);
        return after;
      });
    }
  }, []);

  /**
   * Asks once per meeting whether it has a recording, so a passage without one gets no play
   * button; the meetings at once, so one whose copy takes minutes keeps no other waiting.
   */
  const learn = useCallback(
    async (meetingIds: readonly string[]) => {
      const unknown = [...new Set(meetingIds)].filter((id) => !files.current.has(id));
      for (const id of unknown) files.current.set(id, null);
      await Promise.all(
        unknown.map(async (id) => {
          const path = await fileOf(id).catch(logFailure(Command.get_meeting_audio_file, null));
          files.current.set(id, path || null);
          setKnown((before) => new Map(before).set(id, !!path));
        }),
      );
    },
    [fileOf],
  );
  const audible = useCallback((meetingId: string) => known.get(meetingId), [known]);
  const preparing = useCallback((meetingId: string) => making.has(meetingId), [making]);

  const play = useCallback(
    async (citation: Citation) => {
      const key = passageKey(citation);
      const element = audio.current;
      if (!element) return;
      if (playing === key) {
        element.pause();
        return;
      }
      setError(null);
      setLoading(key);
      try {
        let path = files.current.get(citation.meetingId);
        if (path === undefined) {
          path = await fileOf(citation.meetingId);
          files.current.set(citation.meetingId, path);
        }
        if (!path) {
          setError(t('ask.s1'));
          return;
        }
        const address = await playableAddress(path);
        if (element.getAttribute('src') !== address) {
          element.src = address;
          await new Promise<void>((resolve, reject) => {
            element.onloadedmetadata = () => resolve();
            element.onerror = () => reject(new Error('load'));
          });
          element.onerror = () => {
            setPlaying(null);
            setError(t('ask.s2'));
          };
        }
        element.currentTime = Math.max(0, (passageStart(citation) ?? 0) - 0.3);
        await element.play();
        setPlaying(key);
      } catch (failure) {
        if ((failure as { name?: string })?.name !== 'AbortError') setError(t('ask.x4'));
      } finally {
        setLoading(null);
      }
    },
    [playing, t, fileOf],
  );
  return { audio, playing, loading, error, setError, setPlaying, play, learn, audible, preparing };
}

export function AskPage() {
  const t = useT();
  const { meetings } = useSidebar();
  const states = useMeetingStates();
  const [input, setInput] = useState('');
  const [exchanges, setExchanges] = useState<Exchange[]>([]);
  const [thread, setThread] = useState<string | null>(null);
  const [dateFrom, setDateFrom] = useState('');
  const [dateTo, setDateTo] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  // The titles the chosen meetings had when they were chosen: a chip keeps naming a meeting that
  // has left the list since.
  const [chosenTitles, setChosenTitles] = useState<Record<string, string>>({});
  const [status, setStatus] = useState<{ indexedMeetings: number; pending: number } | null>(null);
  const [rebuilding, setRebuilding] = useState(false);
  const [history, setHistory] = useState<AskThread[] | null>(null);
  const [picker, setPicker] = useState(false);
  const [filter, setFilter] = useState('');
  const [thinking, setThinking] = useState(true);
  const [expert, setExpert] = useState(readExpert);
  const counter = useRef(0);
  // Which conversation is shown: a new one, one read back from the history, or the current one
  // deleted. An answer for a question of another conversation lands in none, and its thread does
  // not become the one the next question continues.
  const conversation = useRef(0);
  const end = useRef<HTMLDivElement>(null);
  const player = usePassagePlayer(t);

  // Reads overlap (a change heard while the last one is under way): an older count never
  // replaces a newer one.
  const beginStatusRead = useNewestAnswer();
  const readStatus = useCallback(() => {
    const mayShow = beginStatusRead();
    const take = (answer: { indexedMeetings: number; pending: number } | null) => {
      if (mayShow()) setStatus(answer);
    };
    invoke(Command.meeting_search_status).then(take, () => take(null));
  }, [beginStatusRead]);

  // The count is read again whenever the library changes (a recording saved, a meeting trashed,
  // restored, merged or its merge undone, here or in another window): the index follows it.
  useEffect(readStatus, [meetings, readStatus]);
  useEffect(() => {
    invoke(Command.llm_options_get).then(
      (options) => setThinking(options?.qaAllowThinking !== false),
      () => setThinking(true),
    );
  }, []);

  // While meetings wait for the index (the rebuild after an upgrade runs in the background), the
  // count of those still to update is read again now and then.
  const pending = status?.pending ?? 0;
  useEffect(() => {
    if (pending <= 0) return;
    const timer = setTimeout(readStatus, STATUS_POLL_MS);
    return () => clearTimeout(timer);
  }, [pending, status, readStatus]);

  useWindowEvent(WindowEvent.expertMode, () => setExpert(readExpert()));
  useEffect(() => {
    const onStorage = () => setExpert(readExpert());
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, [exchanges]);

  const learnAudio = player.learn;
  useEffect(() => {
    const ids = exchanges.flatMap((exchange) =>
      [...(exchange.answer?.sources ?? []), ...(exchange.answer?.citations ?? [])].filter((source) => source.kind === 'transcript' && source.startTime !== null).map((source) => source.meetingId),
    );
    void learnAudio(ids);
  }, [exchanges, learnAudio]);

  const busy = exchanges.some((e) => e.loading);
  // A chosen meeting now in the trash or deleted is not searched; when no chosen one is left, the
  // question is held until the filter is changed, rather than asked of every meeting.
  const searched = useMemo(() => chosen.filter((id) => searchable(states.stateOf(id))), [chosen, states.stateOf]);
  const filterEmptied = chosen.length > 0 && searched.length === 0;

  const send = useCallback(
    async (given?: string) => {
      const question = (given ?? input).trim();
      if (!question || exchanges.some((e) => e.loading) || filterEmptied) return;
      counter.current += 1;
      const id = counter.current;
      const askedIn = conversation.current;
      setExchanges((list) => [...list, { id, question, loading: true, answer: null, error: null }]);
      if (given === undefined) setInput('');
      const finish = (change: Partial<Exchange>) =>
        conversation.current === askedIn && setExchanges((list) => list.map((e) => (e.id === id ? { ...e, ...change, loading: false } : e)));
      try {
        const result = await invoke(Command.collab_ask, {
          question,
          threadId: thread,
          meetingId: null,
          filters: askFilters(dateFrom, dateTo, searched),
        });
        if (conversation.current === askedIn) setThread(result.threadId);
        finish({ answer: result.answer });
      } catch (error) {
        finish({ error: errorText(error) });
      }
      readStatus();
    },
    [input, exchanges, thread, dateFrom, dateTo, searched, filterEmptied, readStatus],
  );

  // "/ask?q=…": asked once, and the parameter leaves the history entry.
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    const q = new URLSearchParams(window.location.search).get('q');
    if (q && q.trim()) {
      window.history.replaceState(window.history.state, '', window.location.pathname);
      void send(q);
    }
  }, [send]);

  const newConversation = () => {
    conversation.current += 1;
    setExchanges([]);
    setThread(null);
    setHistory(null);
  };

  const openHistory = async () => {
    if (history) {
      setHistory(null);
      return;
    }
    setHistory(await invoke(Command.ask_threads_list, { meetingId: null }).catch(logFailure(Command.ask_threads_list, [])));
  };

  const loadThread = async (id: string) => {
    const messages = await invoke(Command.ask_thread_messages, { threadId: id }).catch(logFailure(Command.ask_thread_messages, []));
    const rebuilt = exchangesFromMessages(messages);
    conversation.current += 1;
    counter.current = rebuilt.length;
    setExchanges(rebuilt);
    setThread(id);
    setHistory(null);
  };

  const deleteThread = async (id: string) => {
    await invoke(Command.ask_thread_delete, { threadId: id }).catch(logFailure(Command.ask_thread_delete));
    if (id === thread) {
      conversation.current += 1;
      setExchanges([]);
      setThread(null);
    }
    setHistory((list) => list?.filter((entry) => entry.id !== id) ?? null);
  };

  const rebuild = async () => {
    setRebuilding(true);
    try {
      await invoke(Command.meeting_search_reindex);
    } catch (error) {
      console.error('meeting_search_reindex failed:', error);
    } finally {
      setRebuilding(false);
      readStatus();
    }
  };

  // The date chips are drawn for the local day, drawn again at midnight; a press reads the day it
  // is made on, so a page left open overnight fills in the new day's dates.
  useLocalDay();
  const today = new Date();
  const chipLabel = (id: string) => {
    const state = states.stateOf(id);
    const known = chosenTitles[id] || t('ask.s4');
    if (state.kind === 'live') return state.title || t('ask.s4');
    if (state.kind === 'trash') return t('askPage.chipTrash', { title: state.title || known });
    if (state.kind === 'merged') return t('askPage.chipMerged', { title: state.title || known });
    if (state.kind === 'gone') return t('askPage.chipGone', { title: known });
    return known;
  };
  // Why chosen meetings are left out: one in the trash or deleted can be restored or removed from
  // the filter; the lines of one merged into another are in that one now, which can be chosen.
  const leftOut = (() => {
    // A merged one whose meeting is chosen too is searched there: nothing to say of it.
    const left = chosen
      .map((id) => ({ id, state: states.stateOf(id) }))
      .filter(({ state }) => !searchable(state) && !(state.kind === 'merged' && state.into && searched.includes(state.into.id)));
    const merged = left.flatMap(({ id, state }) => (state.kind === 'merged' ? [{ title: state.title || chosenTitles[id] || t('ask.s4'), into: state.into }] : []));
    const lines: string[] = [];
    if (merged.length < left.length) lines.push(t(filterEmptied && merged.length === 0 ? 'askPage.filterNoneLeft' : 'askPage.filterSomeLeft'));
    for (const { title, into } of merged)
      lines.push(into ? t('askPage.filterMerged', { title, into: into.title || t('ask.s4') }) : t('askPage.filterMergedAway', { title }));
    if (filterEmptied && merged.length > 0) lines.push(t('askPage.filterNoneSearchable'));
    return lines;
  })();
  const unchoose = (id: string) => setChosen((list) => list.filter((other) => other !== id));
  const filtered = meetings.filter((m) => foldedIncludes(m.title, filter));
  const anyFilter = Boolean(dateFrom || dateTo || chosen.length > 0);

  return (
    <div data-testid="ask-page" className="mx-auto flex h-full max-w-4xl flex-col gap-3 px-6 py-6">
      <audio
        ref={player.audio}
        data-testid="ask-audio"
        preload="metadata"
        className="hidden"
        onPause={() => player.setPlaying(null)}
        onEnded={() => player.setPlaying(null)}
      />
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-2xl font-bold text-navy">{t('ask.s13')}</h1>
          <p className="text-sm text-muted-foreground">{t('ask.s14')}</p>
          {status && (
            <p data-testid="ask-status" className="text-xs text-muted-foreground">
              {t('ask.x9', { n: status.indexedMeetings })}
              {status.pending > 0 && ` ${t('ask.s15', { n: status.pending })}`}
            </p>
          )}
        </div>
        <div className="relative flex flex-wrap items-center gap-2">
          <Button variant="outline" size="sm" data-testid="ask-new" onClick={newConversation}>
            <Plus /> {t('collabLocal.ask.newThread')}
          </Button>
          <Button variant="outline" size="sm" data-testid="ask-history" onClick={() => void openHistory()}>
            <History /> {t('collabLocal.ask.history')}
          </Button>
          <Button variant="outline" size="sm" title={t('ask.s16')} disabled={rebuilding} onClick={() => void rebuild()}>
            <RefreshCw className={rebuilding ? 'animate-spin' : ''} /> {t('ask.s17')}
          </Button>
          {history && (
            <div data-testid="ask-history-list" className="absolute right-0 top-full z-20 mt-1 max-h-80 w-72 overflow-auto rounded-md border bg-white p-1 shadow-lg">
              {history.length === 0 && <p className="p-2 text-xs text-muted-foreground">{t('collabLocal.ask.historyEmpty')}</p>}
              {history.map((entry) => (
                <div key={entry.id} className="group flex items-center gap-1 rounded px-2 py-1 hover:bg-accent">
                  <button type="button" data-testid="ask-history-thread" dir="auto" className="min-w-0 flex-1 truncate text-start text-sm" onClick={() => void loadThread(entry.id)}>
                    {entry.title}
                  </button>
                  <button type="button" title={t('collabLocal.ask.deleteThread')} className="opacity-0 focus-visible:opacity-100 group-hover:opacity-100" onClick={() => void deleteThread(entry.id)}>
                    <Trash2 className="h-3.5 w-3.5" />
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
      </header>

      <div className="flex flex-wrap items-center gap-2 text-xs">
        {DATE_PRESETS.map((preset) => {
          const [from, to] = presetRange(preset, today);
          const on = dateFrom === from && dateTo === to;
          return (
            <button
              key={preset}
              type="button"
              aria-pressed={on}
              className={`rounded-full border px-2 py-0.5 ${on ? 'bg-navy text-white' : 'hover:bg-accent'}`}
              onClick={() => {
                const [fromNow, toNow] = presetRange(preset, new Date());
                const onNow = dateFrom === fromNow && dateTo === toNow;
                setDateFrom(onNow ? '' : fromNow);
                setDateTo(onNow ? '' : toNow);
              }}
            >
              {t(`v19.ask.${preset}`)}
            </button>
          );
        })}
        <span className="flex items-center gap-1">
          {t('ask.s18')}
          <DateField value={dateFrom} onChange={setDateFrom} label={t('ask.s18')} testId="ask-date-from" />
        </span>
        <span className="flex items-center gap-1">
          {t('ask.s19')}
          <DateField value={dateTo} onChange={setDateTo} label={t('ask.s19')} testId="ask-date-to" />
        </span>
        <div className="relative">
          <button type="button" className="rounded border px-2 py-0.5 hover:bg-accent" onClick={() => setPicker(!picker)}>
            {chosen.length > 0 ? t('ask.s20', { n: chosen.length }) : t('ask.s21')}
          </button>
          {picker && (
            <div className="absolute left-0 top-full z-20 mt-1 w-72 rounded-md border bg-white p-2 shadow-lg">
              <input value={filter} onChange={(e) => setFilter(e.target.value)} placeholder={t('ask.s22')} className="mb-2 w-full rounded border px-2 py-1" />
              <div className="max-h-56 overflow-auto">
                {filtered.length === 0 && <p className="text-muted-foreground">{t('ask.x10')}</p>}
                {filtered.map((meeting) => (
                  <label key={meeting.id} className="flex items-center gap-2 py-0.5">
                    <input
                      type="checkbox"
                      checked={chosen.includes(meeting.id)}
                      onChange={(e) => {
                        const checked = e.target.checked;
                        if (checked) setChosenTitles((titles) => ({ ...titles, [meeting.id]: meeting.title }));
                        setChosen((list) => (checked ? [...list, meeting.id] : list.filter((id) => id !== meeting.id)));
                      }}
                    />
                    <span className="truncate">{meeting.title || t('ask.s4')}</span>
                  </label>
                ))}
              </div>
              <Button size="sm" variant="outline" className="mt-2" onClick={() => setPicker(false)}>
                {t('ask.s23')}
              </Button>
            </div>
          )}
        </div>
        {chosen.map((id) => (
          <span key={id} data-testid="ask-chip" className={`flex items-center gap-1 rounded-full bg-muted px-2 py-0.5 ${searchable(states.stateOf(id)) ? '' : 'text-muted-foreground line-through'}`}>
            {chipLabel(id)}
            <button type="button" aria-label={t('ask.unchoose', { title: chipLabel(id) })} title={t('ask.unchoose', { title: chipLabel(id) })} onClick={() => unchoose(id)}>
              <X className="h-3 w-3" />
            </button>
          </span>
        ))}
        {anyFilter ? (
          <button
            type="button"
            className="text-navy hover:underline"
            onClick={() => {
              setDateFrom('');
              setDateTo('');
              setChosen([]);
            }}
          >
            {t('ask.s24')}
          </button>
        ) : (
          <span className="text-muted-foreground">{t('ask.s25')}</span>
        )}
        {leftOut.length > 0 && (
          <p data-testid="ask-filter-hint" className="basis-full text-amber-800">
            {leftOut.map((line, index) => (
              <span key={index} className="block">
                {line}
              </span>
            ))}
          </p>
        )}
      </div>

      <div data-testid="ask-conversation" className="flex min-h-0 flex-1 flex-col gap-4 overflow-auto">
        {exchanges.length === 0 && (
          <div className="flex flex-col items-start gap-2 py-6 text-sm text-muted-foreground">
            <p>{t('ask.s26')}</p>
            {['ask.x1', 'ask.x2', 'ask.x3'].map((key) => (
              <button key={key} type="button" className="rounded-full border px-3 py-1 text-navy hover:bg-accent" onClick={() => void send(t(key))}>
                {t(key)}
              </button>
            ))}
            <p className="text-xs">{t('ask.s27')}</p>
          </div>
        )}
        {exchanges.map((exchange) => (
          <div key={exchange.id} data-testid="ask-exchange" className="flex flex-col gap-2">
            <p data-testid="ask-question" dir="auto" className="self-end whitespace-pre-line rounded-lg bg-navy px-3 py-2 text-sm text-white">
              {exchange.question}
            </p>
            <div className="rounded-lg border bg-white p-3">
              {exchange.loading ? (
                <p className="flex items-center gap-2 text-sm text-muted-foreground">
                  <Loader2 className="h-4 w-4 animate-spin" /> {t(thinking ? 'ask.s28' : 'ask.s29')}
                </p>
              ) : exchange.error ? (
                <p data-testid="ask-error" className="text-sm text-red-600">
                  {exchange.error}
                </p>
              ) : exchange.answer ? (
                <AnswerView given={exchange.answer} question={exchange.question} expert={expert} player={player} states={states} />
              ) : null}
            </div>
          </div>
        ))}
        <div ref={end} />
      </div>

      {player.error && (
        <p data-testid="ask-player-error" className="flex items-center gap-2 text-xs text-red-600">
          {player.error}
          <button type="button" aria-label={t('x151.close')} title={t('x151.close')} onClick={() => player.setError(null)}>
            <X className="h-3 w-3" />
          </button>
        </p>
      )}
      <div className="flex items-end gap-2">
        <textarea
          data-testid="ask-input"
          value={input}
          rows={2}
          placeholder={t('ask.s30')}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
          className="min-h-[2.5rem] flex-1 resize-none rounded-md border px-3 py-2 text-sm"
        />
        <Button data-testid="ask-send" disabled={busy || !input.trim() || filterEmptied} onClick={() => void send()}>
          {busy ? <Loader2 className="animate-spin" /> : <Send />} {t('ask.s31')}
        </Button>
      </div>
    </div>
  );
}
