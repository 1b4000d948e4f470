// The live assistant's data of a saved meeting, above the summary: folded, a line that says what
// there is; unfolded, the notes, the suggestions (dismissed ones stay, with a way back), the
// questions with their answers, and the user's own note lines, which stay editable here and are
// saved a second after the last keystroke.
import { ChevronDown, ChevronRight, Sparkles } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { NoteLinesEditor, useDelayedSave, type NoteLine } from '../copilot/NoteLines';
import { NotesView, QuestionsView, SuggestionsView, notesAreEmpty, type CopilotData } from '../copilot/views';
import { joinList, useLanguage, useT } from '../i18n';
import { cn } from '../lib/utils';
import { readLocal, writeLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { useMeetingWritten } from './useMeetingWritten';
import { Command } from '../bridge/names';

export const MEETING_COPILOT_OPEN_KEY = 'tovrinax.meetingCopilot.open';
const SAVE_DELAY_MS = 1000;
const RESUMMARIZE_DELAY_MS = 300;

type Tab = 'notes' | 'suggestions' | 'questions' | 'mine';

const hasOwnNotes = (lines: NoteLine[]) => lines.some((line) => line.text.trim() !== '');

/** What the folded header lists, as message keys with their values; empty when there is nothing. */
export function foldedSummary(data: CopilotData | null, lines: NoteLine[]): [string, Record<string, unknown>?][] {
  const parts: [string, Record<string, unknown>?][] = [];
  if (data && !notesAreEmpty(data.notes)) parts.push(['copilotSection.s2']);
  const open = (data?.suggestions ?? []).filter((s) => !s.dismissed).length;
  if (open > 0) parts.push(['copilotSection.s3', { n: open }]);
  const questions = data?.qa.length ?? 0;
  if (questions > 0) parts.push(['copilotSection.s4', { n: questions }]);
  if (hasOwnNotes(lines)) parts.push(['copilotSection.s5']);
  return parts;
}

/** The first of notes, suggestions and questions that holds something, else the own notes. */
export function firstTab(data: CopilotData | null): Tab {
  if (data && !notesAreEmpty(data.notes)) return 'notes';
  if ((data?.suggestions.length ?? 0) > 0) return 'suggestions';
  if ((data?.qa.length ?? 0) > 0) return 'questions';
  return 'mine';
}

const lineKey = (line: NoteLine) => JSON.stringify([line.text, line.time_sec]);
/** One text for a list of note lines, to tell two lists apart. */
const linesKey = (lines: readonly NoteLine[]) => JSON.stringify(lines.map(lineKey));

/**
 * The user's lines not saved yet (`mine`) over a stored list another writer changed since it was
 * read as `base`: the user's lines stay as they are, and those the other writer added follow them
 * (a merge appends the other meeting's), so neither loses a line. A line the user changed or
 * removed stays so; one the other writer removed stays on the user's side.
 */
export function keepBoth(base: readonly NoteLine[], mine: readonly NoteLine[], theirs: readonly NoteLine[]): NoteLine[] {
  const counts = (lines: readonly NoteLine[]) =>
    lines.reduce((count, line) => count.set(lineKey(line), (count.get(lineKey(line)) ?? 0) + 1), new Map<string, number>());
  const inBase = counts(base);
  const inMine = counts(mine);
  // As many of a line as either side held already are none of theirs.
  const held = new Map([...inBase.keys(), ...inMine.keys()].map((key): [string, number] => [key, Math.max(inBase.get(key) ?? 0, inMine.get(key) ?? 0)]));
  const added = theirs.filter((line) => {
    const left = held.get(lineKey(line)) ?? 0;
    held.set(lineKey(line), left - 1);
    return left <= 0;
  });
  return [...mine, ...added];
}

export function MeetingCopilotSection({
  meetingId,
  playerPosition,
  onResummarize,
  onLiveNotes,
}: {
  meetingId: string;
  /** The player's position while it plays, else null. */
  playerPosition: () => number | null;
  /** Opens the summary's options for a new run. */
  onResummarize: () => void;
  /** Whether the live assistant kept notes of the meeting, once read. */
  onLiveNotes?: (has: boolean) => void;
}) {
  const t = useT();
  const { lang } = useLanguage();
  // Ended with an answer: the own notes are saved whole, so after a failed read the section stays
  // away instead of offering an empty list whose first line would replace the stored ones.
  const [loaded, setLoaded] = useState(false);
  const [data, setData] = useState<CopilotData | null>(null);
  const [lines, setLines] = useState<NoteLine[]>([]);
  const [open, setOpen] = useState(() => readLocal(MEETING_COPILOT_OPEN_KEY) === '1');
  const [tab, setTab] = useState<Tab | null>(null);
  const [edited, setEdited] = useState(false);
  const tRef = useRef(t);
  tRef.current = t;
  const current = useRef(meetingId);
  current.current = meetingId;
  // The own notes are saved whole, and another writer (a merge joining the other meeting's lines, a
  // package) may store a list meanwhile: the list the store held at this section's last read or
  // save tells whether it did, and the lines on the page, the user's edits with them, what to keep.
  const stored = useRef<NoteLine[] | null>(null);
  const shown = useRef<NoteLine[]>([]);
  // Raised whenever a read puts another writer's lines on the page: a save of the lines shown
  // before is dropped, the page's lines holding them or the user's edits over them.
  const version = useRef(0);
  // Reads and saves go one after another, so a read never meets a list half saved.
  const turn = useRef<Promise<void> | null>(null);
  const inTurn = (task: () => Promise<void>) => {
    const run = turn.current ? turn.current.then(task) : task();
    const tracked = run.finally(() => {
      if (turn.current === tracked) turn.current = null;
    });
    turn.current = tracked;
    return tracked;
  };
  const saving = useDelayedSave(
    (save: { meetingId: string; lines: NoteLine[]; version: number }) =>
      inTurn(async () => {
        if (save.version !== version.current) return;
        await invoke(Command.copilot_meeting_set_notes, { meetingId: save.meetingId, lines: save.lines }).then(
          () => {
            if (save.meetingId === current.current) stored.current = save.lines;
          },
          (error) => {
            toast.error(tRef.current('copilotSection.s1'), { description: errorText(error) });
          },
        );
      }),
    SAVE_DELAY_MS,
  );
  const flush = saving.flush;
  const show = (next: NoteLine[]) => {
    shown.current = next;
    setLines(next);
  };

  /** Reads the stored data; an edit not saved yet is kept, with the lines another writer added. */
  const read = async (id: string) => {
    let answer: CopilotData | null;
    try {
      answer = (await invoke(Command.copilot_get_meeting, { meetingId: id })) ?? null;
    } catch (error) {
      console.warn('Could not read the live assistant data', error);
      return;
    }
    if (id !== current.current) return;
    setData(answer);
    onLiveNotes?.(!!answer && !notesAreEmpty(answer.notes));
    setLoaded(true);
    const theirs = answer?.myNotes ?? [];
    const base = stored.current;
    stored.current = theirs;
    if (base !== null && linesKey(theirs) === linesKey(base)) return;
    version.current += 1;
    if (base === null || linesKey(shown.current) === linesKey(base)) {
      show(theirs);
      return;
    }
    const both = keepBoth(base, shown.current, theirs);
    show(both);
    saving.schedule({ meetingId: id, lines: both, version: version.current });
    void flush();
  };
  const readRef = useRef(read);
  readRef.current = read;

  useEffect(() => {
    setLoaded(false);
    setData(null);
    stored.current = null;
    shown.current = [];
    setLines([]);
    setTab(null);
    setEdited(false);
    void inTurn(() => readRef.current(meetingId));
    return () => {
      void flush();
    };
    // `inTurn` only chains onto the refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meetingId, flush]);

  // Merged with another meeting, written anew from a package, from this window or another: the
  // stored data is read again, after a save under way. A save still waiting for its second is not
  // hurried: written now, it would replace the lines another writer just stored.
  useMeetingWritten(meetingId, () => void inTurn(() => read(meetingId)));

  const change = (next: NoteLine[]) => {
    shown.current = next;
    setLines(next);
    setEdited(true);
    saving.schedule({ meetingId, lines: next, version: version.current });
  };

  const act = (id: string, action: string) =>
    invoke(Command.copilot_meeting_suggestion_action, { meetingId, id, action })
      .then((answer) => answer && setData(answer))
      .catch((error) => toast.error(errorText(error)));

  if (!loaded) return null;

  const toggle = () => {
    setOpen(!open);
    writeLocal(MEETING_COPILOT_OPEN_KEY, open ? '0' : '1');
  };
  const summary = foldedSummary(data, lines);
  const shownTab = tab ?? firstTab(data);
  const suggestions = data?.suggestions ?? [];
  const openSuggestions = suggestions.filter((s) => !s.dismissed).length;
  const tabs: [Tab, string][] = [
    ['notes', t('copilotSection.s8')],
    ['suggestions', `${t('copilotSection.s9')} (${openSuggestions})`],
    ['questions', `${t('copilotSection.s10')} (${data?.qa.length ?? 0})`],
    ['mine', t('copilotSection.s5')],
  ];

  return (
    <section data-testid="meeting-copilot" className="mb-3 rounded-xl border bg-white">
      <button type="button" data-testid="meeting-copilot-toggle" onClick={toggle} className="flex w-full items-center gap-2 px-4 py-2 text-left text-sm">
        {open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
        <span className="font-semibold">{t('copilotSection.s6')}</span>
        {!open && (
          <span data-testid="meeting-copilot-summary" className="truncate text-xs text-muted-foreground">
            {summary.length > 0 ? joinList(summary.map(([key, values]) => t(key, values)), lang) : t('copilotSection.s7')}
          </span>
        )}
      </button>
      {open && (
        <div className="border-t px-4 pb-4 text-sm">
          <div className="mb-3 flex gap-1 text-xs">
            {tabs.map(([name, label]) => (
              <button
                key={name}
                type="button"
                data-testid={`meeting-copilot-tab-${name}`}
                onClick={() => setTab(name)}
                className={cn('px-2 py-2', shownTab === name && 'border-b-2 border-navy font-semibold')}
              >
                {label}
              </button>
            ))}
          </div>
          {shownTab === 'notes' ? (
            <NotesView notes={data?.notes} empty={t('copilot.x14')} />
          ) : shownTab === 'suggestions' ? (
            <SuggestionsView suggestions={suggestions} keepDismissed onAction={(id, action) => void act(id, action)} empty={t('copilotSection.s11')} />
          ) : shownTab === 'questions' ? (
            <QuestionsView entries={data?.qa ?? []} empty={t('copilot.x15')} />
          ) : (
            <div className="space-y-2">
              <NoteLinesEditor
                testId="meeting-copilot-mine"
                lines={lines}
                onChange={change}
                stamp={playerPosition}
                hint={t('copilotSection.s13')}
                placeholder={t('copilotSection.s12')}
                editableTimes
              />
              {edited && (
                <Button
                  size="sm"
                  variant="outline"
                  data-testid="meeting-copilot-resummarize"
                  onClick={() => void flush().then(() => setTimeout(onResummarize, RESUMMARIZE_DELAY_MS))}
                >
                  <Sparkles className="h-3.5 w-3.5" />
                  {t('copilotSection.s14')}
                </Button>
              )}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
