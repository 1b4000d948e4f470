// What the transcript view knows beside the lines the page hands it: how far transcription lags
// behind the recording (one value per window, from "transcription-backlog"), the state that
// follows from it, the pace at which the newest live line is typed out and the slow-computer note.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { UNKNOWN_SPEAKER, speakerGroup, speakerLabel } from './logic';
import { AppEvent, Command } from '../bridge/names';

/**
 * The speech waiting for its text: `pending` chunks of `seconds` of audio, the oldest of which has
 * waited `lag` seconds (measured by the program, counted on here while it waits).
 */
export interface Backlog {
  pending: number;
  seconds: number;
  lag: number;
}

export type TranscriptionState = 'paused' | 'behind' | 'transcribing' | 'waiting';

/**
 * From this many seconds of lag the view says that text conversion is behind: beyond the few
 * seconds a live line takes even on a busy computer (whose recogniser hears the speech waiting
 * behind it together to catch up), so the notice means a view that is late.
 */
export const BEHIND_SECONDS = 10;

export function transcriptionState(backlog: Backlog, paused: boolean): TranscriptionState {
  if (paused) return 'paused';
  if (backlog.pending === 0) return 'waiting';
  return backlog.lag >= BEHIND_SECONDS ? 'behind' : 'transcribing';
}

const IDLE: Backlog = { pending: 0, seconds: 0, lag: 0 };
let backlog: Backlog = IDLE;
let listening = false;
const watchers = new Set<() => void>();
// While a chunk waits its lag grows without a word from the program: counted on every second.
let counting: ReturnType<typeof setInterval> | null = null;

function publish(next: Backlog) {
  backlog = next;
  if (counting !== null) clearInterval(counting);
  counting = null;
  if (next.pending > 0) {
    const received = Date.now();
    counting = setInterval(() => {
      backlog = { ...next, lag: next.lag + (Date.now() - received) / 1000 };
      for (const watcher of watchers) watcher();
    }, 1000);
  }
  for (const watcher of watchers) watcher();
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

/** The listeners live as long as the window: registered once, on first use. */
function listenOnce() {
  if (listening) return;
  listening = true;
  void listen(AppEvent.transcription_backlog, (payload) =>
    publish({ pending: count(payload?.pending), seconds: count(payload?.seconds), lag: count(payload?.lag_seconds) }),
  ).catch((error) => console.warn('Could not listen to the transcription backlog', error));
  void listen(AppEvent.recording_started, () => publish(IDLE)).catch((error) => console.warn('Could not listen to the recording start', error));
}

export function useTranscriptionBacklog(): Backlog {
  listenOnce();
  return useSyncExternalStore(
    (watcher) => {
      watchers.add(watcher);
      return () => watchers.delete(watcher);
    },
    () => backlog,
  );
}

/** How many characters a line being typed out shows first, and the time between two steps. */
export const TYPE_OUT_FIRST = 5;
export const TYPE_OUT_TICK_MS = 15;

/** The characters added per step, so that a whole line shows in about 0.8 seconds. */
export function typeOutStep(length: number): number {
  return Math.max(2, Math.ceil((length - TYPE_OUT_FIRST) / 53));
}

/**
 * The newest line typed out while `enabled`: a newest line with an id not seen before starts with
 * its first characters and grows every tick until it shows whole. The line that is newest when the
 * view opens is shown whole. Answers the id of the line being typed out and its shown text.
 */
export function useTypedOut(newest: { id: string; text: string } | null, enabled: boolean): { id: string; text: string } | null {
  const [typing, setTyping] = useState<{ id: string; shown: number } | null>(null);
  const [seen] = useState(() => ({ id: newest?.id ?? null }));
  const id = newest?.id ?? null;
  useEffect(() => {
    if (id === null || id === seen.id) return;
    seen.id = id;
    if (enabled) setTyping({ id, shown: TYPE_OUT_FIRST });
  }, [id, enabled, seen]);
  const chars = newest ? Array.from(newest.text) : [];
  const length = chars.length;
  const active = typing && newest && typing.id === newest.id && typing.shown < length ? typing : null;
  useEffect(() => {
    if (!active) return undefined;
    const timer = setTimeout(() => setTyping({ id: active.id, shown: active.shown + typeOutStep(length) }), TYPE_OUT_TICK_MS);
    return () => clearTimeout(timer);
  }, [active, length]);
  if (!active || !newest) return null;
  return { id: active.id, text: chars.slice(0, active.shown).join('') };
}

/** The speech models that can fall behind on a computer that is short of power. */
const SLOW_ON_WEAK_COMPUTERS = new Set(['large-v3-turbo-q5_0', 'small']);

export function showsSlowComputerNote(loadLevel: number, transcriptionModel: string): boolean {
  return loadLevel > 0 && SLOW_ON_WEAK_COMPUTERS.has(transcriptionModel);
}

/** The recorded time in the status strip: whole minutes and seconds, two digits each. */
export function statusClock(seconds: number | null): string {
  const whole = Math.max(0, Math.floor(seconds ?? 0));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
}

// ---- speakers ---------------------------------------------------------------------------------

/**
 * The lines that show their speaker's chip: none while the lines hold fewer than two speakers;
 * otherwise each line with a speaker other than the line's before it.
 */
export function linesWithSpeakerChip(lines: readonly { id: string; speakerKey: string | null }[]): Set<string> {
  const out = new Set<string>();
  if (new Set(lines.map((line) => line.speakerKey).filter(Boolean)).size < 2) return out;
  let before: string | null = null;
  for (const line of lines) {
    if (line.speakerKey && line.speakerKey !== before) out.add(line.id);
    before = line.speakerKey;
  }
  return out;
}

/**
 * Speakers that would all be called "Speaker" (keys of no known form) and have no name are told
 * apart by number, in the order of their keys; one such speaker keeps the plain label.
 */
export function numberUnnamedSpeakers(keys: Iterable<string>, isPlain: (key: string) => boolean, named: (key: string) => boolean): Map<string, number> {
  const plain = [...new Set(keys)].filter((key) => isPlain(key) && !named(key)).sort();
  return new Map(plain.length >= 2 ? plain.map((key, index) => [key, index + 1]) : []);
}

/** One colour of a speaker: the light chip with its dark text, and the full tone of its bars. */
export interface SpeakerColour {
  chip: string;
  bar: string;
}

const NO_SPEAKER: SpeakerColour = { chip: 'bg-muted text-muted-foreground', bar: 'bg-gray-400' };
const ME: SpeakerColour = { chip: 'bg-blue-100 text-blue-900', bar: 'bg-blue-500' };
const OTHERS: SpeakerColour = { chip: 'bg-emerald-100 text-emerald-900', bar: 'bg-emerald-500' };
/** The speakers of no known form, who count as one speaker in the statistics, share one colour. */
const UNKNOWN: SpeakerColour = { chip: 'bg-amber-100 text-amber-900', bar: 'bg-amber-500' };
const KEYED: readonly SpeakerColour[] = [
  { chip: 'bg-purple-100 text-purple-900', bar: 'bg-purple-500' },
  { chip: 'bg-rose-100 text-rose-900', bar: 'bg-rose-500' },
  { chip: 'bg-cyan-100 text-cyan-900', bar: 'bg-cyan-500' },
  { chip: 'bg-lime-100 text-lime-900', bar: 'bg-lime-500' },
  { chip: 'bg-orange-100 text-orange-900', bar: 'bg-orange-500' },
];

function fixedColour(key: string | null | undefined): SpeakerColour | string {
  if (!key) return NO_SPEAKER;
  if (key === 'mic') return ME;
  if (key === 'system') return OTHERS;
  const group = speakerGroup(key);
  return group === UNKNOWN_SPEAKER ? UNKNOWN : group;
}

/**
 * A speaker's colour wherever the speaker is drawn (the line's chip, the speaking-time row and
 * bar): me blue, the others' side emerald, no speaker grey, the voices of no known form amber,
 * any other by its key.
 */
export function speakerColour(key: string | null | undefined): SpeakerColour {
  const fixed = fixedColour(key);
  if (typeof fixed !== 'string') return fixed;
  let hash = 0;
  for (let i = 0; i < fixed.length; i += 1) hash = (Math.imul(31, hash) + fixed.charCodeAt(i)) >>> 0;
  return KEYED[hash % KEYED.length];
}

/**
 * The colours of one meeting's speakers: as `speakerColour`, except that the other keys of the
 * meeting take the colours in the order of their keys, so that two speakers share a colour only
 * when the meeting has more of them than colours.
 */
export function speakerPalette(keys: Iterable<string>): (key: string | null | undefined) => SpeakerColour {
  const named = [...new Set([...keys].map(fixedColour).filter((entry): entry is string => typeof entry === 'string'))].sort();
  const colours = new Map(named.map((key, index) => [key, KEYED[index % KEYED.length]]));
  return (key) => {
    const fixed = fixedColour(key);
    if (typeof fixed !== 'string') return fixed;
    return colours.get(fixed) ?? speakerColour(key);
  };
}

/** The chip's classes of a speaker's colour. */
export function speakerChipColour(key: string | null): string {
  return speakerColour(key).chip;
}

// ---- glossary corrections ---------------------------------------------------------------------

export interface LineCorrection {
  id: number;
  transcriptId: string;
  original: string;
  corrected: string;
  kind: string;
}

export type TextPiece = { text: string; correction?: LineCorrection };

/**
 * The line's text cut at its glossary corrections: each correction, in order, takes the first
 * place where its corrected text stands that no earlier one took.
 */
export function correctionPieces(text: string, corrections: readonly LineCorrection[]): TextPiece[] {
  const taken: { start: number; end: number; correction: LineCorrection }[] = [];
  for (const correction of corrections) {
    if (!correction.corrected) continue;
    for (let at = text.indexOf(correction.corrected); at >= 0; at = text.indexOf(correction.corrected, at + 1)) {
      const end = at + correction.corrected.length;
      if (taken.every((piece) => end <= piece.start || at >= piece.end)) {
        taken.push({ start: at, end, correction });
        break;
      }
    }
  }
  taken.sort((a, b) => a.start - b.start);
  const pieces: TextPiece[] = [];
  let from = 0;
  for (const piece of taken) {
    if (piece.start > from) pieces.push({ text: text.slice(from, piece.start) });
    pieces.push({ text: text.slice(piece.start, piece.end), correction: piece.correction });
    from = piece.end;
  }
  if (from < text.length) pieces.push({ text: text.slice(from) });
  return pieces;
}

/** My name from the recording settings (trimmed), which the microphone's speaker is called by. */
export function useMyName(): string | null {
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke(Command.get_recording_preferences)
      .then((preferences) => live && setName(preferences?.my_name?.trim() || null))
      .catch((error) => console.warn('Could not read my name for the speakers', error));
    return () => {
      live = false;
    };
  }, []);
  return name;
}

/**
 * Names the speakers of a transcript: the name given to a speaker, else its label (mine by my
 * name), with the speakers of no known form numbered when there are several of them.
 */
export function speakerNamer(
  keys: Iterable<string>,
  myName: string | null,
  givenName: (key: string) => string | undefined,
  t: (key: string, values?: Record<string, unknown>) => string,
): (key: string | null) => string {
  const numbers = numberUnnamedSpeakers(
    keys,
    (key) => {
      const label = speakerLabel(key, null);
      return 'key' in label && label.key === 'speakerLib.x4';
    },
    (key) => !!givenName(key),
  );
  return (key) => {
    if (!key) return '';
    const given = givenName(key);
    if (given) return given;
    const n = numbers.get(key);
    if (n !== undefined) return t('speakerLib.x1', { n });
    const label = speakerLabel(key, myName);
    return 'text' in label ? label.text : t(label.key, label.n !== undefined ? { n: label.n } : undefined);
  };
}
