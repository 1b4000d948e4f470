// What the transcript view knows beside the lines the page hands it: how far transcription lags
// behind the recording (one value per window, from "transcription-backlog"), the state that
// follows from it, the pace at which the newest live line is typed out and the slow-computer note.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { speakerLabel } from './logic';

export interface Backlog {
  pending: number;
  seconds: number;
}

export type TranscriptionState = 'paused' | 'behind' | 'transcribing' | 'waiting';

/** From this many seconds of backlog the view says that text conversion is behind. */
export const BEHIND_SECONDS = 15;

export function transcriptionState(backlog: Backlog, paused: boolean): TranscriptionState {
  if (paused) return 'paused';
  if (backlog.pending === 0) return 'waiting';
  return backlog.seconds >= BEHIND_SECONDS ? 'behind' : 'transcribing';
}

const IDLE: Backlog = { pending: 0, seconds: 0 };
let backlog: Backlog = IDLE;
let listening = false;
const watchers = new Set<() => void>();

function publish(next: Backlog) {
  backlog = next;
  for (const watcher of watchers) watcher();
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

/** The listeners live as long as the window: registered once, on first use. */
function listenOnce() {
  if (listening) return;
  listening = true;
  void listen<{ pending?: number; seconds?: number }>('transcription-backlog', (payload) =>
    publish({ pending: count(payload?.pending), seconds: count(payload?.seconds) }),
  ).catch((error) => console.warn('Could not listen to the transcription backlog', error));
  void listen('recording-started', () => publish(IDLE)).catch((error) => console.warn('Could not listen to the recording start', error));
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

const CHIP_COLOURS = ['bg-amber-100 text-amber-900', 'bg-purple-100 text-purple-900', 'bg-rose-100 text-rose-900', 'bg-cyan-100 text-cyan-900', 'bg-lime-100 text-lime-900', 'bg-orange-100 text-orange-900'];

/** A speaker's chip colour: me blue, the others' side emerald, no speaker grey, any other by its key. */
export function speakerChipColour(key: string | null): string {
  if (!key) return 'bg-muted text-muted-foreground';
  if (key === 'mic') return 'bg-blue-100 text-blue-900';
  if (key === 'system') return 'bg-emerald-100 text-emerald-900';
  let hash = 0;
  for (let i = 0; i < key.length; i += 1) hash = (Math.imul(31, hash) + key.charCodeAt(i)) >>> 0;
  return CHIP_COLOURS[hash % CHIP_COLOURS.length];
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
    invoke<{ my_name?: string | null }>('get_recording_preferences')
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
