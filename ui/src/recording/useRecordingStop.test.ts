// The stop routine against a fake back end: what it waits for, what it saves where, and what it
// leaves behind when a step fails.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts: { kind: string; title: unknown; options?: Record<string, unknown> }[] = [];
vi.mock('../components/toast', () => ({
  toast: {
    success: (title: unknown, options?: Record<string, unknown>) => toasts.push({ kind: 'success', title, options }),
    error: (title: unknown, options?: Record<string, unknown>) => toasts.push({ kind: 'error', title, options }),
    warning: (title: unknown, options?: Record<string, unknown>) => toasts.push({ kind: 'warning', title, options }),
  },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
const navigations: string[] = [];
vi.mock('../lib/router', () => ({ navigate: (to: string) => navigations.push(to) }));

const { handleRecordingStopped, partFromStopPayload, runRecordingStop } = await import('./useRecordingStop');
const { parseExpectedSpeakers } = await import('./startRequest');
type Deps = Parameters<typeof runRecordingStop>[0];

const LINES = [
  { id: '1', text: 'good morning all', timestamp: 't1', sequence_id: 1, audio_start_time: 0 },
  { id: '2', text: 'first item', timestamp: 't2', sequence_id: 2, audio_start_time: 3 },
];

function harness(overrides: Partial<Deps> = {}) {
  const statuses: string[] = [];
  const log: string[] = [];
  let slept = 0;
  const deps: Deps = {
    setStatus: (status, message) => statuses.push(message ? `${status}: ${message}` : status),
    setIsRecording: (on) => log.push(`recording ${on}`),
    setIsRecordingDisabled: (disabled) => log.push(`disabled ${disabled}`),
    transcriptsRef: { current: [...LINES] },
    flushBuffer: () => log.push('flush'),
    meetingTitle: () => '',
    markMeetingAsSaved: async () => void log.push('marked saved'),
    clearTranscripts: () => log.push('cleared'),
    refetchMeetings: async () => void log.push('refetch'),
    setCurrentMeeting: (meeting) => log.push(`current ${meeting.id} ${meeting.title}`),
    setIsMeetingActive: (active) => log.push(`active ${active}`),
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    sleep: async (ms) => {
      slept += ms;
      log.push(`sleep ${ms}`);
    },
    ...overrides,
  };
  return { deps, statuses, log, slept: () => slept };
}

const commands = () => bridge.calls.map((c) => c.command);
const argsOf = (command: string) => bridge.calls.find((c) => c.command === command)?.args;

beforeEach(() => {
  bridge.calls = [];
  toasts.length = 0;
  navigations.length = 0;
  sessionStorage.clear();
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge.answers = {
    get_transcription_status: { is_processing: false, chunks_in_queue: 0, last_activity_ms: 0 },
    api_save_transcript: { meeting_id: 'meeting-new' },
    api_append_recording_part: { meeting_id: 'meeting-old' },
    api_get_meeting: { id: 'meeting-new', title: 'Stored title' },
    api_detect_transcript_summary_language: { language: 'en', reason: 'majority' },
    api_save_meeting_detected_summary_language: null,
    recording_lock_clear: null,
    // Commands of other subsystems that this program does not have yet: they fail as unknown.
  };
});
afterEach(() => vi.restoreAllMocks());

describe('stop routine', () => {
  it('saves a fresh recording: waits 4.5 s after an idle status, stores, follows up, opens the meeting', async () => {
    await handleRecordingStopped({ folder_path: '/rec/m1', meeting_name: 'Weekly sync', part_index: 1 });
    sessionStorage.setItem('indexeddb_current_meeting_id', 'meeting-1750');
    const h = harness();
    await runRecordingStop(h.deps);

    expect(h.statuses).toEqual([
      'stopping',
      'processing: Waiting for transcription...',
      'processing: Flushing transcript buffer...',
      'saving: Saving meeting to database...',
      'completed',
      'idle',
    ]);
    expect(h.log.slice(0, 6)).toEqual(['recording false', 'disabled true', 'sleep 4000', 'flush', 'sleep 500', 'marked saved']);
    expect(argsOf(Command.api_save_transcript)).toEqual({
      meetingTitle: 'Weekly sync',
      transcripts: LINES,
      folderPath: '/rec/m1',
      meetingMode: null,
      expectedSpeakersMin: null,
      expectedSpeakersMax: null,
    });
    expect(commands()).toEqual(
      expect.arrayContaining([Command.copilot_attach_meeting, Command.api_detect_transcript_summary_language, Command.diarization_auto_run, Command.recording_lock_clear]),
    );
    expect(argsOf(Command.api_detect_transcript_summary_language)).toEqual({ transcriptTexts: ['good morning all', 'first item'] });
    expect(argsOf(Command.api_append_recording_part)).toBeUndefined();
    for (const key of ['last_recording_part', 'last_recording_folder_path', 'last_recording_meeting_name', 'indexeddb_current_meeting_id']) {
      expect(sessionStorage.getItem(key), key).toBeNull();
    }
    expect(h.log).toContain('current meeting-new Stored title');
    expect(toasts).toEqual([
      expect.objectContaining({ kind: 'success', title: 'x151.recording_saved_successfully', options: expect.objectContaining({ description: 'rec.savedSegments {"count":2}', duration: 10_000 }) }),
    ]);
    // The meeting page opens 2 s after the notice, then the live list is emptied.
    expect(h.log.slice(h.log.indexOf('sleep 2000'))).toEqual(['sleep 2000', 'cleared', 'active false', 'disabled false']);
    expect(navigations).toEqual(['/meeting-details?id=meeting-new&source=recording']);
    expect(h.slept()).toBe(4000 + 500 + 2000);
  });

  it('appends a recording that continued a meeting, without summary language or speaker analysis', async () => {
    await handleRecordingStopped({
      folder_path: '/rec/m0',
      part_index: 2,
      offset_seconds: 612.5,
      resume_meeting_id: 'meeting-old',
      part_origin: '',
    });
    const parts: unknown[] = [];
    const onParts = (event: Event) => parts.push((event as CustomEvent).detail);
    window.addEventListener(WindowEvent.meetingPartsChanged, onParts);
    const h = harness();
    await runRecordingStop(h.deps);
    window.removeEventListener(WindowEvent.meetingPartsChanged, onParts);

    expect(argsOf(Command.api_append_recording_part)).toEqual({
      meetingId: 'meeting-old',
      transcripts: LINES,
      folderPath: '/rec/m0',
      partIndex: 2,
      offsetSeconds: 612.5,
      origin: 'resume',
      startedAt: null,
    });
    expect(commands()).not.toContain(Command.api_save_transcript);
    expect(commands()).not.toContain(Command.diarization_auto_run);
    expect(commands().some((c) => c.includes('summary_language'))).toBe(false);
    expect(parts).toEqual([{ meetingId: 'meeting-old' }]);
    expect(navigations).toEqual(['/meeting-details?id=meeting-old&source=recording']);
  });

  // What the notice says a stop added: a part whose speech came out as no line is no success, and
  // it is still stored (its audio and its part row), as a fresh meeting without lines is. A part
  // recorded without a transcript (record-only) was heard by no speech model: it is told as saved
  // without one, as a fresh meeting recorded so is.
  it.each([
    ['a part with lines', { resume_meeting_id: 'meeting-old', part_index: 3 }, LINES, 'success', 'x151.recording_saved_successfully', 'rec.savedSegments {"count":2}'],
    ['a part without a line', { resume_meeting_id: 'meeting-old', part_index: 3 }, [], 'warning', 'appendedPart.noLines', 'appendedPart.noLinesHint'],
    ['a part recorded without a transcript', { resume_meeting_id: 'meeting-old', part_index: 3, record_only: true }, [], 'success', 'x151.recording_saved_successfully', 'speechFiles.savedNoTranscript'],
    ['a part switched to record-only after some lines', { resume_meeting_id: 'meeting-old', part_index: 2, record_only: true }, LINES, 'success', 'x151.recording_saved_successfully', 'rec.savedSegments {"count":2}'],
    ['a fresh meeting without a line', { part_index: 1 }, [], 'success', 'x151.recording_saved_successfully', 'speechFiles.savedNoTranscript'],
  ])('tells what %s added', async (_case, part, lines, kind, title, description) => {
    await handleRecordingStopped({ folder_path: '/rec/m0', ...part });
    const h = harness({ transcriptsRef: { current: [...lines] } });
    await runRecordingStop(h.deps);
    expect(toasts).toEqual([expect.objectContaining({ kind, title, options: expect.objectContaining({ description, duration: 10_000 }) })]);
    const stored = argsOf(Command.api_append_recording_part) ?? argsOf(Command.api_save_transcript);
    expect(stored?.transcripts).toEqual(lines);
    expect(h.statuses.at(-1)).toBe('idle');
    expect(navigations).toHaveLength(1);
  });

  it.each([
    ['the stop payload names it', { meeting_name: 'From payload' }, 'Live title', 'From payload'],
    ['only the live title is set', {}, 'Live title', 'Live title'],
    ['nothing names it', {}, '', 'New Meeting'],
  ])('titles the meeting when %s', async (_case, payload, live, title) => {
    await handleRecordingStopped(payload);
    await runRecordingStop(harness({ meetingTitle: () => live }).deps);
    expect(argsOf(Command.api_save_transcript)?.meetingTitle).toBe(title);
  });

  it.each([
    [{ mode: 'online', expected: '3' }, 'online', null, null],
    [{ mode: 'in_person', expected: '2-4' }, 'in_person', 2, 4],
    [{ mode: 'in_person', expected: ' 5 到 7 ' }, 'in_person', 5, 7],
    [{ mode: 'in_person', expected: '2 4' }, 'in_person', 2, 4],
    [{ mode: 'in_person', expected: '0' }, 'in_person', null, null],
    [{ mode: 'in_person', expected: '21' }, 'in_person', null, null],
    [{ mode: 'in_person', expected: '5-3' }, 'in_person', null, null],
    [{ mode: 'upload', expected: '2' }, null, null, null],
  ])('sends the speaker settings of session %j', async (session, mode, min, max) => {
    localStorage.setItem('tovrinax.recordingSession', JSON.stringify(session));
    await runRecordingStop(harness().deps);
    expect(argsOf(Command.api_save_transcript)).toMatchObject({ meetingMode: mode, expectedSpeakersMin: min, expectedSpeakersMax: max });
  });

  it('with save false waits and flushes like a save but stores nothing', async () => {
    const h = harness();
    await runRecordingStop(h.deps, false);
    expect(commands()).toEqual([Command.get_transcription_status]);
    expect(h.statuses.at(-1)).toBe('idle');
    expect(h.log).toEqual(['recording false', 'disabled true', 'sleep 4000', 'flush', 'sleep 500', 'active false', 'disabled false']);
  });

  it('saves nothing when the status query fails, and still waits for late lines', async () => {
    bridge.answers.get_transcription_status = () => {
      throw new Error('gone');
    };
    const h = harness();
    await runRecordingStop(h.deps);
    expect(commands()).toEqual([Command.get_transcription_status]);
    expect(h.statuses.at(-1)).toBe('idle');
    expect(h.slept()).toBe(4500);
  });

  it('reports waiting chunks, and gives up after 60 s without the extra wait', async () => {
    let asked = 0;
    bridge.answers.get_transcription_status = () => ({ is_processing: true, chunks_in_queue: ++asked === 1 ? 3 : 0, last_activity_ms: 100 });
    const h = harness();
    await runRecordingStop(h.deps);
    expect(h.statuses).toContain('processing: Processing 3 remaining chunks...');
    expect(asked).toBe(120);
    expect(h.slept()).toBe(60_000 + 500);
    expect(commands()).not.toContain(Command.api_save_transcript);
    expect(h.statuses.at(-1)).toBe('idle');
  });

  it('counts a quiet queue as done after 8 s without activity', async () => {
    bridge.answers.get_transcription_status = { is_processing: true, chunks_in_queue: 0, last_activity_ms: 8001 };
    await runRecordingStop(harness().deps);
    expect(commands()).toContain(Command.api_save_transcript);
  });

  it.each([
    ['the save fails', () => Promise.reject(new Error('disk full')), 'disk full'],
    ['the answer has no meeting id', () => ({}), 'No meeting ID received from save operation'],
  ])('when %s: error status and notice, recovery copy and session keys kept', async (_case, answer, message) => {
    bridge.answers.api_save_transcript = answer;
    await handleRecordingStopped({ folder_path: '/rec/m1' });
    const h = harness();
    await runRecordingStop(h.deps);
    expect(h.statuses.at(-1)).toBe(`error: ${message}`);
    expect(toasts).toEqual([{ kind: 'error', title: 'x151.failed_to_save_meeting', options: { description: message } }]);
    expect(h.log).not.toContain('marked saved');
    expect(h.log).not.toContain('active false');
    expect(h.log.at(-1)).toBe('disabled false');
    expect(sessionStorage.getItem('last_recording_folder_path')).toBe('/rec/m1');
    expect(navigations).toEqual([]);
  });

  it('keeps the save when the summary language cannot be applied, with a warning instead of detection', async () => {
    localStorage.setItem('summaryLanguageDefault', 'fr');
    bridge.answers.api_save_meeting_summary_language = () => Promise.reject(new Error('no'));
    const h = harness();
    await runRecordingStop(h.deps);
    expect(toasts.map((t) => [t.kind, t.title])).toEqual([
      ['warning', 'x151.could_not_apply_default_summary_language'],
      ['success', 'x151.recording_saved_successfully'],
    ]);
    expect(commands()).not.toContain(Command.api_detect_transcript_summary_language);
    expect(h.statuses.at(-1)).toBe('idle');
  });

  it('runs once at a time: a second call during a run returns at once', async () => {
    const h = harness();
    const first = runRecordingStop(h.deps);
    await runRecordingStop(h.deps);
    await first;
    expect(bridge.calls.filter((c) => c.command === Command.api_save_transcript)).toHaveLength(1);
    // The guard is released afterwards.
    await runRecordingStop(h.deps, false);
    expect(h.statuses.filter((s) => s === 'stopping')).toHaveLength(2);
  });

  it('saves each stopped recording once: a second request after the save stores nothing', async () => {
    await handleRecordingStopped({ folder_path: '/rec/once', meeting_name: 'Once' });
    await runRecordingStop(harness().deps);
    const late = harness();
    await runRecordingStop(late.deps);
    expect(bridge.calls.filter((c) => c.command === Command.api_save_transcript)).toHaveLength(1);
    expect(late.statuses).toEqual([]);
    // The next stopped recording is saved again.
    await handleRecordingStopped({ folder_path: '/rec/next', meeting_name: 'Next' });
    await runRecordingStop(harness().deps);
    expect(bridge.calls.filter((c) => c.command === Command.api_save_transcript).map((c) => c.args?.folderPath)).toEqual(['/rec/once', '/rec/next']);
  });

  it('waits for the storage step of "recording-stopped" that is under way', async () => {
    const stopped = handleRecordingStopped({ folder_path: '/rec/late', meeting_name: 'Late name' });
    const run = runRecordingStop(harness().deps);
    await Promise.all([stopped, run]);
    expect(argsOf(Command.api_save_transcript)).toMatchObject({ meetingTitle: 'Late name', folderPath: '/rec/late' });
  });
});

describe('stop payload and speaker count', () => {
  it('reads the part of a stop payload, with defaults for what is missing or malformed', () => {
    expect(partFromStopPayload({ part_index: 3, offset_seconds: 12, resume_meeting_id: 'meeting-1', part_origin: 'resume', part_started_at: 'x' })).toEqual({
      partIndex: 3,
      offsetSeconds: 12,
      resumeMeetingId: 'meeting-1',
      origin: 'resume',
      startedAt: 'x',
      recordOnly: false,
    });
    expect(partFromStopPayload({ part_index: Number.NaN, offset_seconds: '4', resume_meeting_id: '' })).toEqual({
      partIndex: 1,
      offsetSeconds: 0,
      resumeMeetingId: null,
      origin: null,
      startedAt: null,
      recordOnly: false,
    });
  });

  it.each([
    ['3', { min: 3, max: 3 }],
    ['2-5', { min: 2, max: 5 }],
    ['2 ~ 5', { min: 2, max: 5 }],
    ['2～5', { min: 2, max: 5 }],
    ['2–5', { min: 2, max: 5 }],
    ['2至20', { min: 2, max: 20 }],
    ['2 4', { min: 2, max: 4 }],
    [' 1  20 ', { min: 1, max: 20 }],
    ['', null],
    ['0', null],
    ['21', null],
    ['5-2', null],
    ['100', null],
    ['2-', null],
    ['two', null],
  ])('reads the expected speakers %j', (text, expected) => {
    expect(parseExpectedSpeakers(text)).toEqual(expected);
  });
});

describe('window stop routine', () => {
  it('a page that installs its own routine over the frame puts the frame one back when it closes', async () => {
    const { installWindowStop } = await import('./useRecordingStop');
    const frame = async () => {};
    const page = async () => {};
    const removeFrame = installWindowStop(frame);
    const removePage = installWindowStop(page);
    expect(window.handleRecordingStop).toBe(page);
    removePage();
    expect(window.handleRecordingStop).toBe(frame);
    removePage();
    expect(window.handleRecordingStop).toBe(frame);
    removeFrame();
    expect(window.handleRecordingStop).toBeUndefined();
  });
});
