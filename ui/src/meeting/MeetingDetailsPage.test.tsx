import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { forgetSharedAnswers } from '../bridge/shared';
import { WindowEvent } from '../lib/windowEvents';
import { AppEvent, Command, type AppEventName } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
type Handler = (args: Record<string, unknown>) => unknown;
// The answers by command, kept as the fake bridge's answers: `bridge.answers = bridge.answers = handlers = {…}`.
let handlers: Record<string, Handler> = {};
/** Sends a back-end event to the page. */
const fire = (event: AppEventName, payload: unknown) => act(() => emitEvent(event, payload));
/** The arguments of the first call of `command`. */
const argsOf = (command: string) => bridge.calls.find((call) => call.command === command)?.args;
/** The arguments of every call of `command`. */
const callsOf = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);
const called = (command: string) => bridge.calls.some((call) => call.command === command);
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
/** The summary editor's blocks as lines: the field of the block being edited, the text of the others. */
const editorLines = () =>
  screen.getAllByTestId('summary-block').map((block) => (block.querySelector('textarea') as HTMLTextAreaElement | null)?.value ?? block.textContent ?? '');
/** Clicks the editor's block holding `wanted` and types `value` into it in place of its text. */
const editBlock = (wanted: string, value: string) => {
  const target = screen.getAllByTestId('summary-block-text').find((element) => element.textContent === wanted)!;
  fireEvent.click(target);
  fireEvent.change(screen.getByTestId('summary-block-input'), { target: { value, selectionStart: value.length } });
};
vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => text,
  useLanguage: () => ({ lang: 'en' }),
  translateActiveMessage: text,
  useDateFormat: () => ({ dateTime: () => '17 Dec 2026, 09:00' }),
}));
const toasts: [string, unknown][] = [];
vi.mock('../components/toast', () => ({
  toast: {
    success: (title: unknown) => toasts.push(['success', title]),
    error: (title: unknown, options?: { description?: unknown }) => toasts.push(['error', options?.description ?? title]),
    info: (title: unknown) => toasts.push(['info', title]),
    warning: (title: unknown) => toasts.push(['warning', title]),
    message: () => {},
    loading: (title: unknown) => toasts.push(['loading', title]) && 'loading-1',
    dismiss: (id?: unknown) => id !== undefined && toasts.push(['dismiss', id]),
  },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
let modelConfig = { provider: 'ollama', model: 'llama3', whisperModel: 'large-v3', ollamaEndpoint: null };
let isAutoSummary = false;
vi.mock('../config/ConfigContext', () => ({
  useConfig: () => ({ modelConfig, isModelConfigLoading: false, isAutoSummary, setModelConfig: (next: typeof modelConfig) => (modelConfig = next) }),
}));
const setCurrentMeeting = vi.fn();
// The library's list as the sidebar holds it: one array until the list is read again.
let listed: { id: string; title: string }[] = [];
vi.mock('../meetings/SidebarProvider', () => ({
  NEW_CALL: { id: 'intro-call', title: '+ New Call' },
  MEETINGS_CHANGED: WindowEvent.meetingsChanged,
  useSidebar: () => ({ setCurrentMeeting, refetchMeetings: async () => {}, renameMeetingLocally: () => {}, meetings: listed, meetingsLoaded: true }),
}));

const { MeetingDetailsPage } = await import('./MeetingDetailsPage');
const { clock } = await import('./logic');
const { RecordingStateProvider } = await import('../recording/RecordingState');
const { CloudProvider } = await import('../cloud/CloudProvider');
const { MEETING_COPILOT_OPEN_KEY } = await import('./CopilotSection');

const ROWS = [
  { id: 't1', text: 'Good morning', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2, speaker_key: 'mic' },
  { id: 't2', text: 'The budget is approved', timestamp: '00:05', audio_start_time: 5, audio_end_time: 7, speaker_key: 'system' },
  { id: 't3', text: 'Thanks', timestamp: '00:09', audio_start_time: 9, audio_end_time: 10, speaker_key: 'system:2' },
];

const NO_SPEAKER_SETTINGS = { meeting_mode: null, expected_speakers_min: null, expected_speakers_max: null };
/** The speakers answer as the back end writes it, for a meeting without speaker settings. */
const speakersAnswer = (speakers: object[]) => ({ speakers, ...NO_SPEAKER_SETTINGS, settings: NO_SPEAKER_SETTINGS });

function meeting(summary: unknown | Error = { status: 'idle', data: null, error: null, start: null }) {
  let stored = summary;
  bridge.answers = handlers = {
    api_get_summary: () => stored,
    api_get_meeting_metadata: ({ meetingId }) => ({ id: meetingId, title: 'Weekly sync', created_at: '2026-12-17T09:00:00+00:00', updated_at: '2026-12-17T09:00:00+00:00' }),
    api_get_meeting_transcripts: ({ limit }) => ({ transcripts: limit === 1 ? ROWS.slice(0, 1) : ROWS, total_count: 3, has_more: false }),
    api_get_meeting_speakers: () => speakersAnswer([{ speaker_key: 'mic', display_name: 'Ann' }]),
    get_meeting_audio_file: () => null,
    get_ollama_models: () => [{ name: 'llama3' }],
    bilingual_get: () => ({ translation: null, stale: false, running: false, done: 0, total: 0, target: null, original: null, originalNotes: null }),
    [Command.plugin_event_emit]: () => null,
  };
  return { setStored: (value: unknown) => (stored = value) };
}

async function open(query = '?id=m1') {
  window.history.replaceState(null, '', `/meeting-details${query}`);
  await act(async () => {
    render(<MeetingDetailsPage />);
  });
  await act(async () => {});
}

beforeEach(() => {
  bridge.calls.length = 0;
  forgetSharedAnswers();
  toasts.length = 0;
  localStorage.clear();
  setCurrentMeeting.mockClear();
  modelConfig = { provider: 'ollama', model: 'llama3', whisperModel: 'large-v3', ollamaEndpoint: null };
  isAutoSummary = false;
  listed = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A failed run is one state: that the summary could not be made, why with the next step, and the
// way to try again; never the invitation to make a first summary beside it.
const saysFailed = () => {
  const card = screen.getByTestId('summary-empty');
  expect(card.getAttribute('data-failed')).toBe('true');
  expect(within(card).getByTestId('summary-empty-title').textContent).toBe('v187.sum.failed');
  expect(card.textContent).not.toMatch(/EmptyStateSummary/);
  expect(screen.getByTestId('summary-empty-generate').textContent).toBe('summaryUi.retry');
  expect(screen.getByTestId('summary-generate').textContent).toBe('summaryUi.retry');
  expect(screen.queryByTestId('summary-status')).toBeNull();
};

describe('opening a meeting', () => {
  it('shows the transcript with speaker names and sets the current meeting', async () => {
    meeting();
    await open();
    expect(screen.getByTestId('meeting-title').textContent).toBe('Weekly sync');
    const lines = screen.getAllByTestId('transcript-segment');
    expect(lines).toHaveLength(3);
    expect(lines.map((line) => within(line).getByTestId('segment-speaker').textContent)).toEqual([
      'Ann',
      'speakerLib.x3',
      'speakerLib.x1 {"n":2}',
    ]);
    expect(within(lines[1]).getByTestId('segment-time').textContent).toBe('0:05');
    expect(setCurrentMeeting).toHaveBeenCalledWith({ id: 'm1', title: 'Weekly sync' });
    expect(argsOf(Command.api_get_meeting_transcripts)).toEqual({ meetingId: 'm1', limit: 100, offset: 0 });
    expect(screen.getByTestId('player-unavailable').textContent).toContain('player.x4');
  });

  // The meeting's language: the one kept with it, else detected from its lines (and not kept).
  it.each([
    ['kept as Portuguese', 'pt', null, 'Um, de um grote de um treis', 'Um, de um grote de um treis'],
    ['detected as German', null, 'de', 'Er kommt um 10 Uhr, oh je', 'Er kommt um 10 Uhr, oh je'],
    ['of no known language', null, null, 'um, so uh we start', 'um, so uh we start'],
    ['kept as English', 'en', null, 'um, so uh we start', 'so we start'],
    ['detected as English', null, 'en', 'Oh well, hmm... Humm stays', 'well, ... Humm stays'],
  ])('shows the lines of a meeting %s with the filler words only English has left out', async (_, kept, detected, said, shown) => {
    meeting();
    const rows = [{ ...ROWS[0], text: said }];
    handlers.api_get_meeting_transcripts = () => ({ transcripts: rows, total_count: 1, has_more: false });
    handlers.api_get_meeting_detected_summary_language = () => ({ language: kept, storage: 'metadata' });
    handlers.api_detect_transcript_summary_language = () => ({ language: detected, reason: detected ? 'detected' : 'low_confidence' });
    await open();
    await waitFor(() => expect(screen.getByTestId('segment-text').textContent).toBe(shown));
    expect(callsOf(Command.api_detect_transcript_summary_language)).toEqual(kept ? [] : [{ transcriptTexts: [said] }]);
    expect(called(Command.api_save_meeting_detected_summary_language)).toBe(false);
  });

  it('takes the title the calendar event found for the new meeting gave it, and only for this meeting', async () => {
    meeting();
    await open();
    handlers.api_get_meeting_metadata = ({ meetingId }) => ({ id: meetingId, title: 'Budget review', created_at: '2026-12-17T09:00:00+00:00' });
    // A sync names no meeting, and another meeting's event is not this one's.
    await fire(AppEvent.calendar_updated, '');
    await fire(AppEvent.calendar_updated, 'm2');
    await act(async () => {});
    expect(screen.getByTestId('meeting-title').textContent).toBe('Weekly sync');
    await fire(AppEvent.calendar_updated, 'm1');
    await act(async () => {});
    expect(screen.getByTestId('meeting-title').textContent).toBe('Budget review');
    expect(setCurrentMeeting).toHaveBeenLastCalledWith({ id: 'm1', title: 'Budget review' });
  });

  it('says how many of a long transcript\'s lines are loaded in the interface language', async () => {
    meeting();
    handlers.api_get_meeting_transcripts = () => ({ transcripts: ROWS, total_count: 250, has_more: true });
    await open();
    expect(screen.getByTestId('transcript-more').textContent).toBe('transcriptView.loaded {"shown":3,"count":250}');
  });

  it('finds a word of a long transcript in the lines not loaded yet, and says no line matches only of the whole transcript', async () => {
    meeting();
    // Three hours of a line every six seconds, given a page at a time as the back end gives them.
    const lines = Array.from({ length: 1800 }, (_, i) => ({
      id: `l${i}`,
      text: i === 1500 ? 'The needle is in the third hour' : `Line ${i} of the review`,
      timestamp: clock(i * 6),
      audio_start_time: i * 6,
      audio_end_time: i * 6 + 5,
      speaker_key: 'mic',
    }));
    handlers.api_get_meeting_transcripts = ({ limit, offset }) => {
      const from = Number(offset);
      const page = lines.slice(from, from + Number(limit));
      return { transcripts: page, total_count: lines.length, has_more: from + page.length < lines.length };
    };
    await open();
    expect(screen.getByTestId('transcript-more').textContent).toBe('transcriptView.loaded {"shown":100,"count":1800}');
    fireEvent.change(screen.getByTestId('transcript-search'), { target: { value: 'needle' } });
    expect(screen.getByRole('button', { name: 'v187.shell.clearSearch' })).toBeTruthy();
    expect(screen.queryByText('layout.searchNoResult')).toBeNull();
    const found = await screen.findByText('The needle is in the third hour', undefined, { timeout: 10_000 });
    expect(within(found.closest('[data-testid="transcript-segment"]')!).getByTestId('segment-time').textContent).toBe('2:30:00');
    await waitFor(() => expect(screen.queryByTestId('transcript-more')).toBeNull(), { timeout: 10_000 });
    expect(screen.getAllByTestId('transcript-segment')).toHaveLength(1);
    fireEvent.change(screen.getByTestId('transcript-search'), { target: { value: 'haystack' } });
    expect(screen.getByText('layout.searchNoResult')).toBeTruthy();
  });

  it('finds Korean whether the line or the word looked for writes its syllables whole or as letters', async () => {
    meeting();
    // Letters apart (NFD) as macOS file names and some pasted texts give them.
    const whole = '다음 주 회의를 진행합니다';
    const apart = '회의 일정 공유'.normalize('NFD');
    handlers.api_get_meeting_transcripts = () => ({
      transcripts: [
        { ...ROWS[0], text: whole },
        { ...ROWS[1], text: apart },
        { ...ROWS[2], text: '회식 장소' },
      ],
      total_count: 3,
      has_more: false,
    });
    await open();
    const shown = () => screen.queryAllByTestId('transcript-segment').map((line) => (line.textContent ?? '').normalize('NFC'));
    for (const [query, found] of [
      ['회의', [whole, '회의 일정 공유']],
      ['회의'.normalize('NFD'), [whole, '회의 일정 공유']],
      ['회의를 진행'.normalize('NFD'), [whole]],
      ['일정', ['회의 일정 공유']],
      ['회', [whole, '회의 일정 공유', '회식 장소']],
    ] as const) {
      fireEvent.change(screen.getByTestId('transcript-search'), { target: { value: query } });
      const lines = shown();
      expect(lines.length, query).toBe(found.length);
      found.forEach((text, i) => expect(lines[i], query).toContain(text));
    }
  });

  it('shows the live translations saved with the meeting under their rows, and hides them on request', async () => {
    meeting();
    const rowId = String(ROWS[1].id);
    handlers.translator_saved_translations = ({ meetingId }) =>
      meetingId === 'm1' ? [{ segmentId: rowId, translation: '早安', target: 'zh-TW' }] : [];
    await open();
    const lines = screen.getAllByTestId('transcript-segment');
    expect(lines.map((line) => within(line).queryByTestId('segment-translation')?.textContent ?? null)).toEqual([null, '→ 早安', null]);
    fireEvent.click(screen.getByTestId('show-translations'));
    expect(screen.queryByTestId('segment-translation')).toBeNull();
  });

  it('opens without a summary when the summary cannot be read, and says why when the meeting cannot', async () => {
    meeting(new Error('command `api_get_summary` not found'));
    await open();
    expect(screen.getByTestId('summary-empty')).toBeTruthy();
    expect(screen.getAllByTestId('transcript-segment')).toHaveLength(3);
    cleanup();
    handlers.api_get_meeting_metadata = () => new Error('Failed to retrieve meeting metadata: disk I/O error');
    await open('?id=m2');
    expect(screen.getByTestId('meeting-error').textContent).toBe('meetingPage.detailsFailed');
    cleanup();
    handlers.api_get_meeting_metadata = () => Object.assign(new Error('Cette réunion n’existe plus.'), { kind: 'meetingMissing' });
    await open('?id=m3');
    expect(screen.getByTestId('meeting-error').textContent).toBe('meetingPage.gone');
  });

  it('asks nothing for "intro-call"', async () => {
    meeting();
    await open('?id=intro-call');
    expect(screen.getByTestId('meeting-none').textContent).toBe('meetingPage.noneSelected');
    expect(bridge.calls).toEqual([]);
  });

  it('shows a stored failure with its reason and keeps the transcript', async () => {
    meeting({ status: 'failed', data: null, error: 'No model configured', start: 'run-1' });
    await open();
    expect(screen.getByTestId('summary-error').textContent).toBe('No model configured');
    saysFailed();
    expect(screen.getAllByTestId('transcript-segment')).toHaveLength(3);
    cleanup();
    meeting();
    await open();
    const card = screen.getByTestId('summary-empty');
    expect(card.getAttribute('data-failed')).toBe('false');
    expect(within(card).getByTestId('summary-empty-title').textContent).toBe('up.EmptyStateSummary.x2');
    expect(screen.getByTestId('summary-empty-generate').textContent).toBe('summaryUi.generate');
  });

  // A model that wrote its prompt back has no summary, or could not write one at all; the page says so
  // and offers another model.
  it.each([
    ['tooLong:900/512|The model reads at most 512 tokens.', 'The model reads at most 512 tokens.', 'summaryFailure.largerModel'],
    ['noSummary|The model did not write a summary.', 'The model did not write a summary.', 'summaryFailure.largerModelForSummary'],
    // A model that writes no answer a token after the other (T5): only another model helps.
    ['notChat|The model “flan-t5” cannot write a summary or an answer.', 'The model “flan-t5” cannot write a summary or an answer.', 'summaryFailure.otherModel'],
  ])('a stored failure %s offers another model', async (error, sentence, offer) => {
    meeting({ status: 'failed', data: null, error, start: 'run-1' });
    await open();
    expect(screen.getByTestId('summary-error').textContent).toBe(sentence + offer);
    fireEvent.click(screen.getByTestId('summary-error-larger-model'));
    expect(window.location.pathname + window.location.search).toBe('/settings?tab=summaryModel');
  });

  // A damaged file of the catalogue's model is downloaded again from here; one another program holds is not touched.
  it.each([
    ['qwen3-4b', true],
    ['ext:2644ac1d9a58', false],
  ])('a damaged file of the built-in model %s offers a new download: %s', async (model, offered) => {
    modelConfig = { provider: 'builtin-ai', model, whisperModel: 'large-v3', ollamaEndpoint: null };
    meeting({ status: 'failed', data: null, error: 'fileDamaged|The file is damaged.', start: 'run-1' });
    await open();
    expect(screen.queryByTestId('summary-error-download-again') !== null).toBe(offered);
  });

  it('shows an interrupted run with its own text and a summary with a reasoning tag as none', async () => {
    meeting({ status: 'error', data: null, error: 'interrupted' });
    await open();
    expect(screen.getByTestId('summary-error').textContent).toBe('v187.sum.interrupted');
    cleanup();
    meeting({ status: 'completed', data: { markdown: 'ok</think> more' } });
    await open();
    expect(screen.getByTestId('summary-empty')).toBeTruthy();
  });

  // After a quit during a regeneration the earlier summary is back: the page says the new one was
  // not made, beside it; a summary without that word says nothing.
  it.each([
    ['interrupted', 'summaryPanel.regenInterrupted'],
    [null, null],
  ])('a completed summary with the error %s shows the note %s', async (error, note) => {
    meeting({ status: 'completed', data: { markdown: '# Earlier\n\nKept.' }, error });
    await open();
    expect(screen.getByTestId('summary-result')).toBeTruthy();
    expect(screen.queryByTestId('summary-error')?.textContent ?? null).toBe(note);
  });
});

describe('transcribing a meeting again', () => {
  /** A meeting kept in its folder, whose recording is `audio` (null: none there) and whose lines are `rows`. */
  const kept = (audio: string | null, rows = ROWS) => {
    meeting();
    const metadata = handlers.api_get_meeting_metadata;
    handlers.api_get_meeting_metadata = (args) => ({ ...(metadata(args) as object), folder_path: '/meetings/m1' });
    handlers.api_get_meeting_transcripts = () => ({ transcripts: rows, total_count: rows.length, has_more: false });
    handlers.get_meeting_audio_file = () => audio;
    handlers.media_address = () => ({ path: '/media/abc', url: 'http://127.0.0.1:1/media/abc' });
  };

  it.each([
    ['with lines', ROWS],
    ['without a line', []],
  ])('is not offered %s while the recording is gone, and is once it is back', async (_name, rows) => {
    kept(null, rows);
    await open();
    const button = await screen.findByTestId('transcript-retranscribe');
    await waitFor(() => expect(button.getAttribute('aria-disabled')).toBe('true'));
    expect(button.getAttribute('title')).toBe('retranscribe.noRecording');
    expect(screen.queryByTestId('transcript-empty-card')).toBeNull();
    fireEvent.click(button);
    expect(screen.queryByTestId('retranscribe-dialog')).toBeNull();

    // The folder put back: the page opened again offers it.
    cleanup();
    kept('/meetings/m1/audio.mp4', rows);
    await open();
    const back = await screen.findByTestId('transcript-retranscribe');
    await screen.findByTestId('player');
    expect(back.getAttribute('aria-disabled')).toBeNull();
    expect(back.getAttribute('title')).toBeNull();
    fireEvent.click(back);
    expect(await screen.findByTestId('retranscribe-dialog')).toBeTruthy();
  });
});

describe('a worthless recording', () => {
  const banner = () => screen.queryByTestId('cleanup-banner');
  it.each([
    [40, true],
    [400, false],
  ])('a %s s recording is asked about with the resume button beside the question: %s', async (seconds, beside) => {
    meeting();
    handlers.cleanup_check = () => ({ reason: seconds < 60 ? 'short' : 'silent', seconds, speechSeconds: 4, chars: 12 });
    handlers.recording_resume_check = () => ({ ok: true, reason: null, durationSeconds: seconds });
    await open();
    expect(banner()).toBeTruthy();
    expect(within(banner()!).queryByTestId('resume-recording') !== null).toBe(beside);
    expect(screen.getAllByTestId('resume-recording')).toHaveLength(1);
  });

  it('is moved to the trash from the banner, and the page goes home', async () => {
    meeting();
    handlers.cleanup_check = () => ({ reason: 'short', seconds: 40, speechSeconds: 4, chars: 12 });
    handlers.recording_resume_check = () => ({ ok: true, reason: null, durationSeconds: 40 });
    handlers.api_delete_meeting = () => ({ status: 'success' });
    await open();
    await act(async () => fireEvent.click(within(banner()!).getByText('cleanup.delete')));
    expect(callsOf(Command.api_delete_meeting)).toEqual([{ meetingId: 'm1' }]);
    expect(toasts).toContainEqual(['success', 'trash.moved']);
    expect(setCurrentMeeting).toHaveBeenLastCalledWith({ id: 'intro-call', title: '+ New Call' });
    expect(window.location.pathname).toBe('/');
  });

  it('is kept: the banner goes and the resume button goes back to the header', async () => {
    meeting();
    handlers.cleanup_check = () => ({ reason: 'short', seconds: 40, speechSeconds: 4, chars: 12 });
    handlers.recording_resume_check = () => ({ ok: true, reason: null, durationSeconds: 40 });
    handlers.cleanup_keep = () => null;
    await open();
    await act(async () => fireEvent.click(within(banner()!).getByText('cleanup.keep')));
    expect(callsOf(Command.cleanup_keep)).toEqual([{ meetingId: 'm1' }]);
    expect(banner()).toBeNull();
    expect(screen.getAllByTestId('resume-recording')).toHaveLength(1);
  });

  it('that cannot be kept keeps its question and says why', async () => {
    meeting();
    handlers.cleanup_check = () => ({ reason: 'short', seconds: 40, speechSeconds: 4, chars: 12 });
    handlers.recording_resume_check = () => ({ ok: true, reason: null, durationSeconds: 40 });
    handlers.cleanup_keep = () => Promise.reject(new Error('The meeting data could not be read or written: database is locked'));
    await open();
    await act(async () => fireEvent.click(within(banner()!).getByText('cleanup.keep')));
    expect(toasts).toContainEqual(['error', 'The meeting data could not be read or written: database is locked']);
    expect(banner()).toBeTruthy();
  });
});

describe('a meeting in the trash', () => {
  // Opened from an old link, a search or an answer's source: the page says where it is, offers it
  // back, and neither asks the cleanup question nor summarises it by itself.
  const trashed = () => {
    let deleted: string | null = '2026-12-18T09:00:00+00:00';
    const metadata = handlers.api_get_meeting_metadata;
    handlers.api_get_meeting_metadata = (args) => ({ ...(metadata(args) as object), ...(deleted ? { deleted_at: deleted } : {}) });
    return () => (deleted = null);
  };

  it('says so and offers it back; once restored the notice goes', async () => {
    meeting();
    const restored = trashed();
    handlers.cleanup_check = () => ({ reason: 'short', seconds: 40, speechSeconds: 4, chars: 12 });
    handlers.recording_resume_check = () => ({ ok: true, reason: null, durationSeconds: 40 });
    handlers.trash_restore = () => {
      restored();
      return null;
    };
    await open();
    const notice = screen.getByTestId('meeting-in-trash');
    expect(notice.textContent).toContain('meetingPage.inTrash');
    expect(screen.queryByTestId('cleanup-banner')).toBeNull();
    await act(async () => fireEvent.click(within(notice).getByText('trash.restore')));
    await act(async () => {});
    expect(callsOf(Command.trash_restore)).toEqual([{ meetingId: 'm1' }]);
    expect(toasts).toContainEqual(['success', 'trash.restored']);
    expect(screen.queryByTestId('meeting-in-trash')).toBeNull();
  });

  it('is not summarised by itself when opened from a recording', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    meeting();
    trashed();
    isAutoSummary = true;
    handlers.api_get_model_config = () => ({ provider: 'ollama', model: 'llama3' });
    handlers.api_process_transcript = () => ({ process_id: 'auto-3' });
    await open('?id=m1&source=recording');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500 + 3000);
    });
    expect(screen.getByTestId('meeting-in-trash')).toBeTruthy();
    expect(called(Command.api_process_transcript)).toBe(false);
  });

  it('follows a move to the trash, a restore and a purge made in another window or program', async () => {
    meeting();
    let deleted: string | null = null;
    let gone = false;
    const metadata = handlers.api_get_meeting_metadata;
    handlers.api_get_meeting_metadata = (args) =>
      gone ? Object.assign(new Error('gone'), { kind: 'meetingMissing' }) : { ...(metadata(args) as object), ...(deleted ? { deleted_at: deleted } : {}) };
    await open();
    const moved = async (ids: string[]) => {
      await fire(AppEvent.meetings_changed, ids);
      await act(async () => {});
    };
    deleted = '2026-12-18T09:00:00+00:00';
    await moved(['m2']);
    expect(screen.queryByTestId('meeting-in-trash')).toBeNull();
    await moved(['m2', 'm1']);
    expect(screen.getByTestId('meeting-in-trash')).toBeTruthy();
    expect(screen.getAllByTestId('transcript-segment')).toHaveLength(3);
    deleted = null;
    await moved(['m1']);
    expect(screen.queryByTestId('meeting-in-trash')).toBeNull();
    // Written anew from a package, under the package's title and with the package's lines.
    handlers.api_get_meeting_metadata = (args) =>
      gone ? Object.assign(new Error('gone'), { kind: 'meetingMissing' }) : { ...(metadata(args) as object), title: 'Weekly sync (imported)' };
    handlers.api_get_meeting_transcripts = () => ({ transcripts: [{ ...ROWS[0], id: 'p1', text: 'Hello from the package' }], total_count: 1, has_more: false });
    await fire(AppEvent.meetings_imported, ['m1']);
    await act(async () => {});
    expect(setCurrentMeeting).toHaveBeenLastCalledWith({ id: 'm1', title: 'Weekly sync (imported)' });
    expect(screen.getAllByTestId('transcript-segment').map((line) => line.textContent)).toEqual([expect.stringContaining('Hello from the package')]);
    gone = true;
    await moved(['m1']);
    expect(screen.getByTestId('meeting-error').textContent).toBe('meetingPage.gone');
  });

  it('names the meeting it was merged into, which opens, and offers no restore that would fail', async () => {
    meeting();
    trashed();
    listed = [{ id: 'm0', title: 'Quarterly plan' }];
    handlers.trash_list = () => [{ id: 'm1', title: 'Weekly sync', createdAt: 'c', deletedAt: 'd', purgeAt: 'p', shareLevel: 1, shareIssue: null, keepsOnlineCopy: false, mergedInto: 'm0' }];
    await open();
    const notice = screen.getByTestId('meeting-in-trash');
    expect(notice.textContent).toContain('askPage.mergedInto Quarterly plan');
    expect(notice.textContent).toContain('merge.undoNote');
    expect(within(notice).queryByText('trash.restore')).toBeNull();
    await act(async () => fireEvent.click(screen.getByTestId('meeting-merged-into')));
    expect(window.location.search).toBe('?id=m0');
    expect(called(Command.trash_restore)).toBe(false);
  });

  it('keeps the notice and says why when it cannot come back', async () => {
    meeting();
    trashed();
    handlers.trash_restore = () => Promise.reject(new Error('This meeting was merged into another'));
    await open();
    await act(async () => fireEvent.click(within(screen.getByTestId('meeting-in-trash')).getByText('trash.restore')));
    expect(toasts).toContainEqual(['error', 'This meeting was merged into another']);
    expect(screen.getByTestId('meeting-in-trash')).toBeTruthy();
  });
});

describe('a meeting another was merged into while its page is open', () => {
  it('shows the lines, speakers and own notes the merge joined, and a notes edit saves them with its line', async () => {
    meeting();
    localStorage.setItem(MEETING_COPILOT_OPEN_KEY, '1');
    type Line = { text: string; time_sec: number | null };
    let myNotes: Line[] = [{ text: 'agenda', time_sec: null }];
    const noNotes = { keyPoints: [], decisions: [], numbers: [], todos: [] };
    handlers.copilot_get_meeting = () => ({ meetingId: 'm1', notes: noNotes, suggestions: [], qa: [], myNotes });
    handlers.copilot_meeting_set_notes = ({ lines }) => {
      myNotes = lines as Line[];
      return null;
    };
    await open();
    expect(screen.getByDisplayValue('agenda')).toBeTruthy();

    // The later meeting m2 is merged into m1, from this page's dialog or another window: its line,
    // its speaker and its note lines are m1's now.
    const joined = { id: 't4', text: 'Another week', timestamp: '00:20', audio_start_time: 20, audio_end_time: 22, speaker_key: 'system:3' };
    handlers.api_get_meeting_transcripts = ({ limit }) => ({ transcripts: limit === 1 ? ROWS.slice(0, 1) : [...ROWS, joined], total_count: 4, has_more: false });
    handlers.api_get_meeting_speakers = () => speakersAnswer([{ speaker_key: 'mic', display_name: 'Ann' }, { speaker_key: 'system:3', display_name: 'Bea' }]);
    myNotes = [...myNotes, { text: '— Planning —', time_sec: null }, { text: 'ask Bea', time_sec: 25 }];
    const merged = myNotes;
    await fire(AppEvent.meetings_changed, ['m1', 'm2']);
    await act(async () => {});
    const lines = screen.getAllByTestId('transcript-segment');
    expect(lines.map((line) => within(line).getByTestId('segment-speaker').textContent)).toEqual(['Ann', 'speakerLib.x3', 'speakerLib.x1 {"n":2}', 'Bea']);
    expect(lines[3].textContent).toContain('Another week');
    expect(screen.getByDisplayValue('ask Bea')).toBeTruthy();

    vi.useFakeTimers();
    const input = screen.getByTestId('meeting-copilot-mine-new');
    fireEvent.change(input, { target: { value: 'budget' } });
    fireEvent.submit(input.closest('form')!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(callsOf(Command.copilot_meeting_set_notes)).toEqual([{ meetingId: 'm1', lines: [...merged, { text: 'budget', time_sec: null }] }]);
  });
});

describe('the lines of a saved meeting', () => {
  it('names the speakers anew when a person is renamed in another window', async () => {
    meeting();
    await open();
    const speakerNames = () => screen.getAllByTestId('segment-speaker').map((name) => name.textContent);
    expect(speakerNames()[0]).toBe('Ann');
    handlers.api_get_meeting_speakers = () => speakersAnswer([{ speaker_key: 'mic', display_name: 'Anna' }]);
    await fire(AppEvent.people_changed, { moved: [] });
    await act(async () => {});
    expect(speakerNames()[0]).toBe('Anna');
  });

  it('underlines the glossary fixes in force and takes one back on a click', async () => {
    meeting();
    handlers.glossary_meeting_status = () => ({
      projectId: null,
      corrections: [{ id: 5, transcriptId: 't2', original: 'budge', corrected: 'budget', kind: 'term' }],
    });
    handlers.glossary_revert_correction = () => true;
    await open();
    const fix = screen.getByTestId('segment-correction');
    expect(fix.textContent).toBe('budget');
    expect(fix.closest('[data-testid="transcript-segment"]')?.getAttribute('data-segment-id')).toBe('t2');
    await act(async () => {
      fireEvent.click(fix);
    });
    expect(argsOf(Command.glossary_revert_correction)).toEqual({ correctionId: 5 });
    expect(toasts).toContainEqual(['success', 'glossaryUi.x13 {"w":"budge"}']);
  });

  it.each([
    ['without a summary offers none to make again', { status: 'idle', data: null, error: null, start: null }, false],
    ['with a summary offers to make it again', { status: 'completed', data: { markdown: '# Decisions\n- Budget approved' }, start: 'run-1' }, true],
  ])('a glossary pass after a move into a project, on a meeting %s', async (_name, summary, offered) => {
    meeting(summary);
    const status = { projectId: 'p1', projectName: 'Launch', termCount: 1, stale: false, corrections: [],
      state: { projectId: 'p1', fingerprint: 'f', replaceCount: 1, llmStatus: 'done', llmCount: 0, error: null, updatedAt: '2026-12-17T09:05:00Z' } };
    handlers.glossary_meeting_status = () => status;
    await open();
    await screen.findByTestId('glossary-bar');
    await fire(AppEvent.glossary_applied, { meetingId: 'm1', afterAssign: true });
    await act(async () => {});
    expect(screen.queryByTestId('glossary-bar-regenerate') !== null).toBe(offered);
  });

  it('confirms a suggested person with the suggested voice, and rejects one', async () => {
    meeting();
    handlers.api_get_meeting_speakers = () =>
      speakersAnswer([
        { speaker_key: 'mic', display_name: 'Ann', match_state: 'auto' },
        { speaker_key: 'system', match_state: 'suggested', suggested_name: 'Bob', suggested_voiceprint_id: 'vp-bob' },
      ]);
    handlers.speaker_rename_learn = () => ({ kind: 'learned', personName: 'Bob', samples: 2 });
    handlers.speaker_reject_suggestion = () => null;
    await open();
    const lines = screen.getAllByTestId('transcript-segment');
    expect(within(lines[0]).getByTestId('segment-speaker-auto')).toBeTruthy();
    expect(within(lines[1]).getByTestId('segment-speaker').textContent).toBe('Bob？');
    await act(async () => {
      fireEvent.click(within(lines[1]).getByTestId('segment-speaker-confirm'));
    });
    expect(argsOf(Command.speaker_rename_learn)).toEqual({
      meetingId: 'm1',
      speakerKey: 'system',
      displayName: 'Bob',
      voiceprintId: 'vp-bob',
      force: false,
    });
    await act(async () => {
      fireEvent.click(within(screen.getAllByTestId('transcript-segment')[1]).getByTestId('segment-speaker-reject'));
    });
    expect(argsOf(Command.speaker_reject_suggestion)).toEqual({ meetingId: 'm1', speakerKey: 'system' });
  });

  it.each([
    ['6', 'The budget is approved'],
    // A line that starts late in its second, as the pages that lead to a line write its start.
    ['9.7', 'Thanks'],
  ])('brings the line at the time of the address (t=%s) into view, also without a recording', async (t, line) => {
    meeting();
    ROWS[2].audio_start_time = 9.7;
    onTestFinished(() => {
      ROWS[2].audio_start_time = 9;
    });
    await open(`?id=m1&t=${t}`);
    expect([...document.querySelectorAll('[data-focused]')].map((row) => row.textContent)).toEqual([expect.stringContaining(line)]);
  });
});

describe('speakers and playing on the meeting page', () => {
  const hue = (classes: string | null) => /bg-([a-z]+)-\d+/.exec(classes ?? '')?.[1] ?? classes;

  it('offers no play button without a recording, and one on every line with it', async () => {
    meeting();
    await open();
    expect(screen.getAllByTestId('transcript-segment')).toHaveLength(3);
    expect(screen.queryByTestId('segment-play')).toBeNull();
    cleanup();
    meeting();
    handlers.get_meeting_audio_file = () => '/m/audio.wav';
    handlers.media_address = () => ({ path: '/media/abc', url: 'http://127.0.0.1:1/media/abc' });
    await open();
    expect(screen.getAllByTestId('segment-play')).toHaveLength(3);
  });

  it('draws each speaker in one colour on its line and in its speaking-time row and bar', async () => {
    meeting();
    localStorage.setItem('tovrinax.meetingDetails.layout', 'split');
    await open();
    const chips = new Map(screen.getAllByTestId('segment-speaker').map((chip) => [chip.textContent, hue(chip.className)]));
    const rows = screen.getAllByTestId('stats-speaker');
    expect(rows).toHaveLength(3);
    for (const row of rows) {
      const name = within(row).getByTestId('stats-speaker-name');
      expect(hue(name.className)).toBe(chips.get(name.textContent));
      expect(hue(within(row).getByTestId('stats-speaker-bar').className)).toBe(chips.get(name.textContent));
    }
    expect(new Set(chips.values()).size).toBe(3);
  });

  it('an in-person meeting: its one unknown voice keeps its colour and its filter finds its lines', async () => {
    meeting();
    const rows = [
      { id: 'p1', text: 'Welcome', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2, speaker_key: 'mic:unknown' },
      { id: 'p2', text: 'Agenda', timestamp: '00:03', audio_start_time: 3, audio_end_time: 5, speaker_key: 'mic' },
      { id: 'p3', text: 'Questions', timestamp: '00:06', audio_start_time: 6, audio_end_time: 8, speaker_key: 'mic:unknown' },
    ];
    handlers.api_get_meeting_transcripts = ({ limit }) => ({ transcripts: limit === 1 ? rows.slice(0, 1) : rows, total_count: 3, has_more: false });
    handlers.api_get_meeting_speakers = () => speakersAnswer([]);
    handlers.talk_stats_meeting = () => ({
      lengthSeconds: 8,
      speechSeconds: 6,
      legacy: false,
      needsAnalysis: true,
      speakers: [
        { speakerKey: 'mic:unknown', talkSeconds: 4, share: 0.67, segments: 2 },
        { speakerKey: 'mic', talkSeconds: 2, share: 0.33, segments: 1 },
      ],
    });
    localStorage.setItem('tovrinax.meetingDetails.layout', 'split');
    await open();
    const voice = screen.getAllByTestId('stats-speaker')[0];
    expect(within(voice).getByTestId('stats-speaker-name').textContent).toBe('speakerLib.x4');
    const chip = screen.getAllByTestId('segment-speaker')[0];
    expect(chip.textContent).toBe('speakerLib.x4');
    expect(hue(within(voice).getByTestId('stats-speaker-bar').className)).toBe(hue(chip.className));
    fireEvent.click(voice);
    expect(screen.getAllByTestId('transcript-segment').map((line) => line.getAttribute('data-segment-id'))).toEqual(['p1', 'p3']);
  });

  it('reads the speakers again when a retranscription replaced the lines, so a forgotten name is not shown', async () => {
    meeting();
    await open();
    const names = () => screen.getAllByTestId('segment-speaker').map((chip) => chip.textContent);
    expect(names()[0]).toBe('Ann');
    // The back end forgot the names with the old lines.
    handlers.api_get_meeting_speakers = () => speakersAnswer([]);
    const reads = callsOf(Command.api_get_meeting_speakers).length;
    fire(AppEvent.retranscription_progress, { meeting_id: 'm1', stage: 'transcribing', message: '', progress_percentage: 50 });
    expect(screen.getByTestId('retranscription-strip')).toBeTruthy();
    fire(AppEvent.retranscription_complete, { meeting_id: 'm1', segments_count: 3 });
    await act(async () => {});
    expect(callsOf(Command.api_get_meeting_speakers).length).toBeGreaterThan(reads);
    expect(names()).not.toContain('Ann');
  });
});

describe('line editing while a recording runs', () => {
  it.each([
    ['continues this meeting', false, 'm1'],
    ['is a new meeting', true, null],
    ['continues another meeting', true, 'm2'],
  ])('a recording that %s: editing and the trash offered %s', async (_name, editable, continued) => {
    meeting();
    handlers.get_recording_state = () => ({ is_recording: true, is_paused: false, is_active: true, recording_duration: 3, active_duration: 3 });
    handlers.recording_resume_active = () => continued;
    handlers.transcript_edits_list = () => [];
    handlers.transcript_trash_list = () => [{ id: 1, transcriptId: 't9', meetingId: 'm1', meetingTitle: null, text: 'gone', audioStartTime: 1, deletedAt: '2026-12-17T09:00:00Z' }];
    window.history.replaceState(null, '', '/meeting-details?id=m1');
    await act(async () => {
      render(
        <RecordingStateProvider>
          <MeetingDetailsPage />
        </RecordingStateProvider>,
      );
    });
    await act(async () => {});
    const edit = within(screen.getAllByTestId('transcript-segment')[0]).getByTestId('segment-edit') as HTMLButtonElement;
    expect(edit.disabled).toBe(!editable);
    expect(!!screen.queryByTestId('trash-bar')).toBe(editable);
    expect(screen.queryAllByTestId('segment-delete').length > 0).toBe(editable);
    expect(called(Command.transcript_edits_list)).toBe(editable);
    if (!editable) expect(edit.title).toBe('resume.reason.recording');
  });
});

describe('extension slots', () => {
  it('draws a registered tab and a control on every transcript line, and drops them when unregistered', async () => {
    const { registerSlot } = await import('../lib/slots');
    meeting();
    const offTab = registerSlot('rightTab', { id: 'notes', label: () => 'Notes', render: ({ meetingId }) => <p data-testid="slot-tab">{meetingId}</p> });
    const offLine = registerSlot('segmentActions', {
      id: 'mark',
      render: ({ segment }) => <button data-testid="slot-line">{segment?.startSeconds}</button>,
    });
    await open();
    expect(screen.getAllByTestId('slot-line').map((b) => b.textContent)).toEqual(['0', '5', '9']);
    fireEvent.click(screen.getByTestId('right-tab-slot:notes'));
    expect(screen.getByTestId('slot-tab').textContent).toBe('m1');
    act(() => {
      offTab();
      offLine();
    });
    expect(screen.queryByTestId('slot-line')).toBeNull();
    expect(screen.queryByTestId('right-tab-slot:notes')).toBeNull();
  });
});

describe('column arrangement', () => {
  it('follows the stored choice', async () => {
    meeting();
    localStorage.setItem('tovrinax.meetingDetails.layout', 'tabs');
    await open();
    expect(screen.getByTestId('meeting-details').getAttribute('data-layout')).toBe('tabs');
    fireEvent.click(screen.getByTestId('layout-to-columns'));
    expect(localStorage.getItem('tovrinax.meetingDetails.layout')).toBe('split');
    // jsdom measures 0 px, which a stored "split" shows as three columns.
    expect(screen.getByTestId('meeting-details').getAttribute('data-layout')).toBe('three-column');
  });
});

describe('asking about the meeting', () => {
  it('asks once from the question bar and keeps the conversation while another tab is shown', async () => {
    meeting();
    handlers.meeting_search_status = () => ({});
    handlers.collab_ask = () => ({ threadId: 't1', answer: { text: 'On Friday', citations: [] } });
    await open();
    fireEvent.change(screen.getByPlaceholderText('v20.meeting.ask'), { target: { value: '  When do we ship? ' } });
    await act(async () => {
      fireEvent.submit(screen.getByTestId('question-bar'));
    });
    await act(async () => {});
    expect(screen.getByTestId('right-tab-ask').getAttribute('aria-selected')).toBe('true');
    const conversation = () => screen.getAllByTestId('ask-pane-entry').map((entry) => entry.textContent);
    expect(conversation()).toEqual(['When do we ship?On Friday']);
    fireEvent.click(screen.getByTestId('right-tab-transcript'));
    await act(async () => {
      fireEvent.click(screen.getByTestId('right-tab-ask'));
    });
    expect(conversation()).toEqual(['When do we ship?On Friday']);
    expect(callsOf(Command.collab_ask)).toEqual([{ question: 'When do we ship?', threadId: null, meetingId: 'm1', filters: { inferDates: false } }]);
  });
});

/** Opens the summary options from `button` and starts the run they offer. */
async function startSummary(button: string) {
  fireEvent.click(screen.getByTestId(button));
  await act(async () => {
    fireEvent.click(screen.getByTestId('summary-options-start'));
  });
  await act(async () => {});
}

describe('summary generation', () => {
  it('starts a run with the transcript text, polls it to completion and shows the summary', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const store = meeting();
    handlers.api_process_transcript = () => ({ process_id: 'run-7' });
    await open();
    await startSummary('summary-empty-generate');
    const started = argsOf(Command.api_process_transcript);
    expect(started).toMatchObject({
      model: 'ollama',
      modelName: 'llama3',
      meetingId: 'm1',
      chunkSize: 40000,
      overlap: 1000,
      templateId: 'standard_meeting',
      templateChosen: true,
      forceChunked: false,
      // Asked for by the user: a locked keyring may ask to be unlocked.
      unlock: true,
    });
    expect(started?.text).toBe('[00:00] Ann：Good morning\n[00:05] speakerLib.x3：The budget is approved\n[00:09] speakerLib.x1 {"n":2}：Thanks');
    expect(screen.getByTestId('summary-running')).toBeTruthy();
    // A record of another run is ignored; this run's completion is shown.
    store.setStored({ status: 'completed', data: { markdown: 'other' }, start: 'run-old' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.getByTestId('summary-running')).toBeTruthy();
    store.setStored({ status: 'completed', data: { markdown: '# Decisions\n- Budget approved' }, start: 'run-7' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.queryByTestId('summary-running')).toBeNull();
    expect(screen.getByTestId('summary-view').textContent).toContain('Budget approved');
    expect(toasts).toContainEqual(['success', 'up.useSummaryGeneration.x9']);
  });

  // A long summary takes minutes: the line under it says what the run is doing, part by part, as the
  // polled status reports it, and claims no stage once the run ended.
  it('says the stage a run reports, part by part, and no stage once it ended', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const store = meeting();
    handlers.api_process_transcript = () => ({ process_id: 'run-8' });
    await open();
    await startSummary('summary-empty-generate');
    const line = () => screen.queryByTestId('summary-status')?.textContent ?? null;
    const progress = (stage: string, piece = 0, pieces = 0, again = false) => ({ stage, piece, pieces, again });
    const steps: [unknown, string][] = [
      [null, 'v186.summaryStatus.processing'],
      // The model is busy with other work, or is being loaded: said as it is, no work claimed.
      [progress('waiting'), 'summaryStage.waiting'],
      [progress('loading'), 'summaryStage.loading'],
      // A part's model call waits or loads: the line keeps the part it waits for.
      [progress('waiting', 2, 5), 'summaryStage.waitingPart {"n":2,"total":5}'],
      [progress('loading', 4, 5, true), 'summaryStage.loadingPart {"n":4,"total":5}'],
      [progress('waiting', 1, 1), 'summaryStage.waiting'],
      // A transcript cut into one piece only is summarised whole.
      [progress('sections', 1, 1), 'v186.summaryStatus.summarizing'],
      [progress('sections', 1, 3), 'summaryStage.sections {"n":1,"total":3}'],
      [progress('sections', 3, 3), 'summaryStage.sections {"n":3,"total":3}'],
      // The model's context turned the parts back: the run starts again in smaller ones and says so.
      [progress('sections', 1, 6, true), 'summaryStage.sectionsAgain {"n":1,"total":6}'],
      [progress('sections', 1, 1, true), 'summaryStage.sectionsAgain {"n":1,"total":1}'],
      [progress('combining'), 'summaryStage.combining'],
      [progress('report'), 'summaryStage.report'],
      [progress('translating'), 'summaryStage.translating'],
      // A stage this page has no words for says what the status says, never a key.
      [progress('later-stage'), 'v186.summaryStatus.processing'],
    ];
    for (const [reported, shown] of steps) {
      store.setStored({ status: 'pending', data: null, error: null, start: 'run-8', progress: reported });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(5000);
      });
      expect(line()).toBe(shown);
    }
    store.setStored({ status: 'completed', data: { markdown: '# Decisions\n- Budget approved' }, start: 'run-8', progress: null });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(line()).toBe('v186.summaryStatus.completed');
  });

  it('opened on a run under way, shows the stage it reached at once', async () => {
    meeting({ status: 'pending', data: null, error: null, start: 'run-9', progress: { stage: 'sections', piece: 2, pieces: 7 } });
    await open();
    expect(screen.getByTestId('summary-running')).toBeTruthy();
    expect(screen.getByTestId('summary-status').textContent).toBe('summaryStage.sections {"n":2,"total":7}');
  });

  // The program stops answering while a run goes on (a browser tab outlives it), or one read of the
  // run's status is refused: the page keeps following the run and shows its summary once it ends.
  it.each([
    ['the program does not answer for a while', new Error('command `api_get_summary`: the back end is unreachable (Failed to fetch)'), 4],
    ['a read of the status is refused twice', new Error('busy_library|The library is busy'), 2],
  ])('a run goes on when %s', async (_name, failure, times) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const store = meeting();
    handlers.api_process_transcript = () => ({ process_id: 'run-9' });
    await open();
    await startSummary('summary-empty-generate');
    store.setStored(failure);
    for (let i = 0; i < times; i++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(5000);
      });
    }
    expect(screen.getByTestId('summary-running')).toBeTruthy();
    expect(toasts.filter(([kind]) => kind === 'error')).toEqual([]);
    store.setStored({ status: 'completed', data: { markdown: '# Decisions\n- Budget approved' }, start: 'run-9' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.queryByTestId('summary-running')).toBeNull();
    expect(screen.getByTestId('summary-view').textContent).toContain('Budget approved');
  });

  it('ends following a run whose status is refused three times in a row, saying why', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const store = meeting();
    handlers.api_process_transcript = () => ({ process_id: 'run-10' });
    await open();
    await startSummary('summary-empty-generate');
    store.setStored(new Error('busy_library|The library is busy'));
    for (let i = 0; i < 3; i++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(5000);
      });
    }
    expect(screen.queryByTestId('summary-running')).toBeNull();
    expect(toasts.some(([kind]) => kind === 'error')).toBe(true);
  });

  it.each([
    ['no usable graphics card', { usable: false }, true],
    ['a graphics card in use', { usable: true }, false],
  ])('with the built-in model and %s (%j): the slow-processor notice only on the processor, and its measured pace kept', async (_name, gpu, notice) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const store = meeting();
    modelConfig = { provider: 'builtin-ai', model: 'qwen3-4b', whisperModel: 'large-v3', ollamaEndpoint: null };
    handlers.builtin_ai_is_model_ready = () => true;
    handlers.gpu_state_get = () => gpu;
    handlers.api_process_transcript = () => ({ process_id: 'run-cpu' });
    await open();
    await startSummary('summary-empty-generate');
    // The transcript is short: the least the estimate counts is 500 tokens, about 2 minutes.
    expect(screen.queryByTestId('summary-cpu-slow')?.textContent ?? null).toBe(notice ? 'v189.sum.cpuSlow {"n":2}v189.sum.cpuMeanwhilev20.cpu.aiPc' : null);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    store.setStored({ status: 'completed', data: { markdown: '# Decisions\n- Budget approved' }, start: 'run-cpu' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.queryByTestId('summary-cpu-slow')).toBeNull();
    expect(localStorage.getItem('cpuSummarySecondsPerToken:qwen3-4b') !== null).toBe(notice);
  });

  it('says a summary came from the live notes and makes it again from the transcript once confirmed', async () => {
    meeting({ status: 'completed', data: { markdown: '# Notes\n- from the live notes' }, start: 'run-1' });
    handlers.copilot_get_meeting = () => ({ meetingId: 'm1', notes: { keyPoints: ['Budget'], decisions: [], numbers: [], todos: [] }, suggestions: [], qa: [], myNotes: [] });
    handlers.copilot_summary_input = () => ({ text: '', notesAppendix: '' });
    handlers.api_process_transcript = () => ({ process_id: 'run-2' });
    await open();
    expect(screen.getByTestId('summary-from-live-notes').textContent).toContain('summaryPanel.fromLiveNotes');
    fireEvent.click(screen.getByTestId('summary-from-scratch'));
    expect(screen.getByTestId('summary-from-scratch-confirm').textContent).toContain('summaryPanel.fromScratchConfirm');
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-from-scratch-yes'));
    });
    await act(async () => {});
    expect(argsOf(Command.copilot_summary_input)).toEqual({ meetingId: 'm1', fromScratch: true });
    expect(called(Command.api_process_transcript)).toBe(true);
    expect(screen.queryByTestId('summary-from-live-notes')).toBeNull();
  });

  it('shows no live-notes line for a meeting without live notes', async () => {
    meeting({ status: 'completed', data: { markdown: 'Summary' }, start: 'run-1' });
    handlers.copilot_get_meeting = () => ({ meetingId: 'm1', notes: { keyPoints: [], decisions: [], numbers: [], todos: [] }, suggestions: [], qa: [], myNotes: [] });
    await open();
    expect(screen.queryByTestId('summary-from-live-notes')).toBeNull();
  });

  it('starts a first summary from the template the meeting type asks for, and says which template a menu choice makes', async () => {
    meeting();
    handlers.api_list_templates = () => [
      { id: 'standard_meeting', name: 'Standard meeting' },
      { id: 'interview', name: 'Interview' },
    ];
    handlers.classify_meeting_template = () => 'interview';
    handlers.api_process_transcript = () => ({ process_id: 'run-t' });
    await open();
    fireEvent.click(screen.getByTestId('summary-empty-generate'));
    await act(async () => {});
    expect((screen.getAllByRole('radio') as HTMLInputElement[]).map((radio) => radio.checked)).toEqual([false, true]);
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-options-start'));
    });
    expect(argsOf(Command.api_process_transcript)).toMatchObject({ templateId: 'interview', templateChosen: true });

    fireEvent.click(screen.getByTestId('summary-templates'));
    fireEvent.click(screen.getByTestId('summary-template-standard_meeting'));
    expect(toasts).toContainEqual(['success', 'up.useTemplates.x1']);
    expect(localStorage.getItem('qv.summaryTemplate.m1')).toBe('standard_meeting');
  });

  it('keeps the template chosen in the options while the meeting type is still read', async () => {
    meeting();
    handlers.api_list_templates = () => [
      { id: 'standard_meeting', name: 'Standard meeting' },
      { id: 'interview', name: 'Interview' },
    ];
    let answerType: () => void = () => {};
    handlers.classify_meeting_template = () => new Promise((resolve) => (answerType = () => resolve('interview')));
    handlers.api_process_transcript = () => ({ process_id: 'run-t' });
    await open();
    fireEvent.click(screen.getByTestId('summary-empty-generate'));
    await act(async () => {});
    const radios = () => screen.getAllByRole('radio') as HTMLInputElement[];
    fireEvent.click(radios()[0]);
    fireEvent.change(screen.getByTestId('summary-options-extra'), { target: { value: 'Short, please.' } });
    await act(async () => answerType());
    expect(radios().map((radio) => radio.checked)).toEqual([true, false]);
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-options-start'));
    });
    expect(argsOf(Command.api_process_transcript)).toMatchObject({ templateId: 'standard_meeting' });
  });

  it.each([
    ['a first pass over the project glossary says so while it runs', { projectId: 'p1', termCount: 4, state: null }, true],
    ['a pass already stored runs quietly', { projectId: 'p1', termCount: 4, state: { fixes: 2 } }, false],
    ['a pass over a glossary changed since the last one says so while it runs', { projectId: 'p1', termCount: 4, state: { fixes: 2 }, stale: true }, true],
    ['a project without terms runs quietly', { projectId: 'p1', termCount: 0, state: null }, false],
  ])('glossary before a summary: %s', async (_name, status, shown) => {
    meeting();
    handlers.glossary_meeting_status = () => status;
    handlers.glossary_prepare_meeting = () => null;
    handlers.api_process_transcript = () => ({ process_id: 'run-g' });
    await open();
    toasts.length = 0;
    await startSummary('summary-empty-generate');
    expect(toasts.filter(([kind]) => kind === 'loading' || kind === 'dismiss')).toEqual(shown ? [['loading', 'summaryGen.x1'], ['dismiss', 'loading-1']] : []);
    expect(called(Command.glossary_prepare_meeting)).toBe(true);
  });

  it('warns when LM Studio holds another model than the chosen one', async () => {
    meeting();
    modelConfig = { provider: 'lmstudio', model: 'qwen3-8b', whisperModel: 'large-v3', ollamaEndpoint: null };
    handlers.lmstudio_list_models = () => ({ status: 'ok', endpoint: 'http://127.0.0.1:1234', models: [{ id: 'gemma-3-12b', loaded: true, sizeBytes: 8_100_000_000 }, { id: 'qwen3-8b', loaded: false }] });
    handlers.api_process_transcript = () => ({ process_id: 'run-l' });
    await open();
    await startSummary('summary-empty-generate');
    expect(toasts).toContainEqual(['warning', 'lms.confirm {"loaded":"gemma-3-12b","size":"8.1","chosen":"qwen3-8b"}']);
    expect(called(Command.api_process_transcript)).toBe(true);
  });

  it('turns a failed run into the error state with its message', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const store = meeting();
    handlers.api_process_transcript = () => ({ process_id: 'run-8' });
    await open();
    fireEvent.click(screen.getByTestId('summary-empty-generate'));
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-options-start'));
    });
    store.setStored({ status: 'failed', error: 'provider unreachable', start: 'run-8' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.getByTestId('summary-error').textContent).toBe('provider unreachable');
    saysFailed();
  });

  // A new summary that was not made leaves the earlier one in place with why: the line under it
  // says nothing of a completed summary beside that failure, whether the page saw the run fail or
  // opened after a quit cut it short.
  it.each([
    ['a regeneration that fails', true],
    ['a page opened after a quit cut a regeneration short', false],
  ])('claims no completed summary after %s', async (_case, followed) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const earlier = { markdown: '# Earlier\n\nKept.' };
    const store = meeting({ status: 'completed', data: earlier, error: followed ? null : 'interrupted', start: 'run-1' });
    handlers.api_process_transcript = () => ({ process_id: 'run-2' });
    await open();
    if (followed) {
      fireEvent.click(screen.getByTestId('summary-generate'));
      await act(async () => {
        fireEvent.click(screen.getByTestId('summary-options-start'));
      });
      store.setStored({ status: 'pending', data: earlier, error: null, start: 'run-2', progress: { stage: 'report', piece: 0, pieces: 0 } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(5000);
      });
      expect(screen.getByTestId('summary-status').textContent).toBe('summaryStage.report');
      store.setStored({ status: 'failed', data: earlier, error: 'provider unreachable', start: 'run-2', progress: null });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(5000);
      });
    }
    expect(screen.getByTestId('summary-view').textContent).toContain('Kept.');
    expect(screen.getByTestId('summary-error').textContent).toBe(followed ? 'provider unreachable' : 'summaryPanel.regenInterrupted');
    expect(screen.queryByTestId('summary-status')).toBeNull();
  });

  // A browser tab outlives the program, which is started again and refuses the tab's old key: the
  // run ended with the program before, so its stage line goes, and the panel says what the started
  // program keeps of it (the earlier summary given back, or none), as a page opened afresh does.
  it.each([
    ['a first summary', null, 'v187.sum.interrupted'],
    ['a regeneration', { markdown: '# Earlier\n\nKept.' }, 'summaryPanel.regenInterrupted'],
  ])('ends %s that a program restart cut short, with no stage left', async (_case, earlier, said) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const store = meeting(earlier ? { status: 'completed', data: earlier, error: null, start: 'run-1' } : undefined);
    handlers.api_process_transcript = () => ({ process_id: 'run-2' });
    await open();
    if (earlier) {
      fireEvent.click(screen.getByTestId('summary-generate'));
      await act(async () => {
        fireEvent.click(screen.getByTestId('summary-options-start'));
      });
    } else await startSummary('summary-empty-generate');
    store.setStored({ status: 'pending', data: earlier, error: null, start: 'run-2', progress: { stage: 'sections', piece: 2, pieces: 5, again: false } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.getByTestId('summary-status').textContent).toBe('summaryStage.sections {"n":2,"total":5}');
    store.setStored(new Error('command `api_get_summary` failed with HTTP status 401'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.queryByTestId('summary-running')).toBeNull();
    expect(screen.queryByTestId('summary-status')?.textContent ?? '').not.toMatch(/summaryStage/);
    expect(screen.getByTestId('summary-error').textContent).toBe(said);
    if (earlier) expect(screen.getByTestId('summary-view').textContent).toContain('Kept.');
  });

  it('stops a run: the back end cancels it and the earlier summary stays', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    meeting({ status: 'completed', data: { markdown: 'First summary' }, start: 'run-1' });
    handlers.api_process_transcript = () => ({ process_id: 'run-2' });
    handlers.api_cancel_summary = () => ({ cancelled: true });
    await open();
    await startSummary('summary-generate');
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-stop'));
    });
    await act(async () => {});
    expect(argsOf(Command.api_cancel_summary)).toEqual({ meetingId: 'm1', processId: 'run-2' });
    expect(screen.getByTestId('summary-view').textContent).toBe('First summary');
    expect(screen.queryByTestId('summary-stop')).toBeNull();
  });

  it('refuses an empty model list before starting', async () => {
    meeting();
    handlers.get_ollama_models = () => [];
    handlers.api_process_transcript = () => ({ process_id: 'never' });
    await open();
    await startSummary('summary-empty-generate');
    expect(called(Command.api_process_transcript)).toBe(false);
    expect(screen.getByTestId('summary-error').textContent).toBe('v187.sum.noOllama');
  });
});

describe('section deep link', () => {
  it('highlights the heading the address names', async () => {
    meeting({ status: 'completed', data: { markdown: '# Overview\n- a\n## **Next steps**\n- b' } });
    await open('?id=m1&section=Next%20steps');
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 250));
    });
    const hit = document.querySelector('[data-section-hit="true"]');
    expect(hit?.textContent).toBe('Next steps');
  });
});

describe('context line', () => {
  it('warns about a summary made in parts for lack of context and regenerates in parts on request', async () => {
    meeting({
      status: 'completed',
      data: { markdown: 'Summary', context_info: { mode: 'chunked', tokens: 15420, chunks: 3, context: 4096, reason: 'unknown' } },
    });
    handlers.api_process_transcript = () => ({ process_id: 'run-c' });
    await open();
    const line = screen.getByTestId('context-line');
    expect(line.getAttribute('data-level')).toBe('warn');
    expect(line.textContent).toContain('ctx.chunked {"tokens":"15.4K","n":3,"ctx":"4.1K","needed":"?","kv":""}');
    await startSummary('context-regen');
    expect(argsOf(Command.api_process_transcript)).toMatchObject({ forceChunked: true });
  });

  it('stays hidden at level "ok" outside expert mode', async () => {
    meeting({ status: 'completed', data: { markdown: 'Summary', context_info: { mode: 'single', tokens: 900 } } });
    await open();
    expect(screen.queryByTestId('context-line')).toBeNull();
  });
});

describe('editing the summary', () => {
  it('marks the summary dirty only after a keystroke and saves blocks with their Markdown', async () => {
    meeting({ status: 'completed', data: { markdown: '# Notes\n- one' } });
    handlers.api_save_meeting_summary = () => null;
    await open();
    expect(screen.getByTestId('summary-save').getAttribute('data-dirty')).toBe('false');
    await new Promise((resolve) => setTimeout(resolve, 120));
    // Enter at the end of a bullet starts the next bullet.
    fireEvent.click(screen.getAllByTestId('summary-block-text')[1]);
    const field = screen.getByTestId('summary-block-input') as HTMLTextAreaElement;
    field.setSelectionRange(3, 3);
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.change(screen.getByTestId('summary-block-input'), { target: { value: 'two' } });
    expect(editorLines()).toEqual(['Notes', 'one', 'two']);
    expect(screen.getByTestId('summary-save').getAttribute('data-dirty')).toBe('true');
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-save'));
    });
    const saved = argsOf(Command.api_save_meeting_summary) as { summary: { markdown: string; summary_json: unknown[] } };
    expect(saved.summary.markdown).toBe('# Notes\n- one\n- two');
    expect(saved.summary.summary_json).toHaveLength(3);
    expect(toasts).toContainEqual(['success', 'up.useMeetingData.x1']);
    expect(screen.getByTestId('summary-save').getAttribute('data-dirty')).toBe('false');
  });
});

describe('a summary stored anew by another writer', () => {
  /**
   * A meeting whose summary reads `markdown`; a save stores what it is given the way the back end
   * does, so the stored form differs from the saved one (its source added).
   */
  function stored(markdown: string) {
    const store = meeting({ status: 'completed', data: { markdown } });
    const saves: string[] = [];
    handlers.api_save_meeting_summary = ({ summary }) => {
      const { markdown: text } = summary as { markdown: string };
      saves.push(text);
      store.setStored({ status: 'completed', data: { source: 'device', ...(summary as object) } });
      return null;
    };
    // The editor counts keystrokes only a moment after it opened the summary.
    vi.useFakeTimers({ toFake: ['Date'] });
    return { ...store, saves, written: (text: string) => store.setStored({ status: 'completed', data: { markdown: text } }) };
  }
  const editorOpened = () => vi.setSystemTime(Date.now() + 1000);
  const save = () =>
    act(async () => {
      fireEvent.click(screen.getByTestId('summary-save'));
    });
  const imported = async (ids: string[]) => {
    fire(AppEvent.meetings_imported, ids);
    await act(async () => {});
  };

  it('shows the summary a package import wrote into the open meeting, and an edit of it is saved', async () => {
    const meeting = stored('From before');
    await open();
    meeting.written('From the package');
    await imported(['other']);
    expect(screen.getByTestId('summary-view').textContent).toBe('From before');
    await imported(['other', 'm1']);
    expect(screen.getByTestId('summary-view').textContent).toBe('From the package');

    editorOpened();
    editBlock('From the package', 'From the package, corrected');
    await save();
    // Saved twice in a row: the summary this page stored is not taken for another writer's.
    editorOpened();
    fireEvent.change(screen.getByTestId('summary-block-input'), { target: { value: 'Corrected again' } });
    await save();
    expect(meeting.saves).toEqual(['From the package, corrected', 'Corrected again']);
    expect(toasts.map(([, title]) => title).filter((title) => String(title).startsWith('summaryEdit.'))).toEqual([]);
  });

  it('keeps an edit begun before a package import, tells the user, and saves it over the import only then', async () => {
    const meeting = stored('From before');
    await open();
    editorOpened();
    editBlock('From before', 'My edit');
    meeting.written('From the package');
    await imported(['m1']);
    expect(editorLines()).toEqual(['My edit']);
    expect(screen.getByTestId('summary-save').getAttribute('data-dirty')).toBe('true');
    expect(toasts).toContainEqual(['warning', 'summaryEdit.newerStored']);

    await save();
    expect(meeting.saves).toEqual(['My edit']);
  });

  it('shows the summary another window saved at once, and this page\'s own save is not taken for one', async () => {
    const meeting = stored('From before');
    await open();
    meeting.written('From another window');
    fire(AppEvent.meetings_changed, ['m1']);
    await act(async () => {});
    expect(screen.getByTestId('summary-view').textContent).toBe('From another window');

    // The back end tells every window of a save before it answers the one that saved.
    const store = handlers.api_save_meeting_summary;
    handlers.api_save_meeting_summary = (args) => {
      const answer = store(args);
      emitEvent(AppEvent.meetings_changed, ['m1']);
      return answer;
    };
    editorOpened();
    editBlock('From another window', 'My edit');
    await save();
    await act(async () => {});
    expect(meeting.saves).toEqual(['My edit']);
    expect(toasts.map(([, title]) => title).filter((title) => String(title).startsWith('summaryEdit.'))).toEqual([]);
    expect(editorLines()).toEqual(['My edit']);
    expect(screen.getByTestId('summary-save').getAttribute('data-dirty')).toBe('false');
  });

  it('marks only the summary the user edited: one an import stored over the edit is replaced without asking', async () => {
    const meeting = stored('From before');
    handlers.api_process_transcript = () => ({ process_id: 'run-2' });
    await open();
    editorOpened();
    editBlock('From before', 'My edit');
    await save();
    const regenerate = async () => {
      fireEvent.click(screen.getByTestId('summary-generate'));
      await act(async () => {
        fireEvent.click(screen.getByTestId('summary-options-start'));
      });
    };
    // The edit stored: a new summary asks first.
    await regenerate();
    expect(screen.getByTestId('summary-replace-edited')).toBeTruthy();
    fireEvent.click(within(screen.getByTestId('summary-replace-edited')).getByText('common.cancel'));
    await act(async () => {});
    expect(called(Command.api_process_transcript)).toBe(false);

    meeting.written('From the package');
    await imported(['m1']);
    expect(screen.getByTestId('summary-view').textContent).toBe('From the package');
    await regenerate();
    await act(async () => {});
    expect(screen.queryByTestId('summary-replace-edited')).toBeNull();
    expect(called(Command.api_process_transcript)).toBe(true);
  });

  it('follows a run it started through a summary another window stored meanwhile, and shows what the run made', async () => {
    const meeting = stored('From before');
    let answerStart: (reply: { process_id: string }) => void = () => {};
    handlers.api_process_transcript = () => new Promise((resolve) => (answerStart = resolve));
    handlers.api_cancel_summary = () => ({ cancelled: true });
    vi.useRealTimers();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await open();
    await startSummary('summary-generate');
    expect(called(Command.api_process_transcript)).toBe(true);
    // Another window saves while the run is being started.
    meeting.written('From another window');
    fire(AppEvent.meetings_changed, ['m1']);
    await act(async () => {});
    meeting.setStored({ status: 'pending', data: { markdown: 'From another window' }, start: 'run-9' });
    await act(async () => answerStart({ process_id: 'run-9' }));
    expect(called(Command.api_cancel_summary)).toBe(false);
    expect(screen.getByTestId('summary-running')).toBeTruthy();

    meeting.setStored({ status: 'completed', data: { markdown: 'Made by the run' }, start: 'run-9' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.queryByTestId('summary-running')).toBeNull();
    expect(screen.getByTestId('summary-view').textContent).toBe('Made by the run');
  });

  it.each([
    { edited: true, shown: 'My edit', notice: ['warning', 'summaryEdit.newerStored'] },
    { edited: false, shown: 'From another window', notice: ['info', 'summaryEdit.newerShown'] },
  ])('never saves over a summary stored unannounced since the page read its own (edited: $edited)', async ({ edited, shown, notice }) => {
    const meeting = stored('From before');
    await open();
    editorOpened();
    if (edited) editBlock('From before', 'My edit');
    // Another window saved its edit; no event says so.
    meeting.written('From another window');
    await save();
    expect(meeting.saves).toEqual([]);
    expect(toasts).toContainEqual(notice);
    expect(editorLines()).toEqual([shown]);
    if (!edited) return;
    // Told now: saving again is the user's choice.
    await save();
    expect(meeting.saves).toEqual(['My edit']);
  });
});

describe('the translated summary', () => {
  it('stands in for the summary while chosen, keeps an unsaved edit under it, and is read again after a save', async () => {
    meeting({ status: 'completed', data: { markdown: '# Notes\n- one' } });
    handlers.api_save_meeting_summary = () => null;
    handlers.bilingual_get = () => ({
      translation: { language: 'zh-TW', content: '# 筆記\n- 一', notesContent: null, status: 'completed', error: null, sourceHash: 'h', edited: false, updatedAt: '' },
      stale: false, running: false, done: 0, total: 0, target: 'zh-TW', original: '# Notes\n- one', originalNotes: null,
    });
    await open();
    await new Promise((resolve) => setTimeout(resolve, 120));
    editBlock('one', 'one and two');

    fireEvent.click(screen.getByTestId('bilingual-select'));
    expect(screen.getByTestId('bilingual-translation').textContent).toContain('筆記');
    expect(screen.getByTestId('summary-editor-frame').closest('.hidden')).not.toBeNull();
    fireEvent.click(screen.getByTestId('bilingual-select'));
    expect(screen.queryByTestId('bilingual-view')).toBeNull();
    expect(editorLines()).toEqual(['Notes', 'one and two']);
    expect(screen.getByTestId('summary-save').getAttribute('data-dirty')).toBe('true');

    const reads = callsOf(Command.bilingual_get).length;
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-save'));
    });
    expect(callsOf(Command.bilingual_get).length).toBeGreaterThan(reads);
  });
});

describe('companions without their subsystems', () => {
  it('copies action items only when there are some, and shows a missing command as its error', async () => {
    const { copyActionItems } = await import('./SummaryPanel');
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    bridge.answers = handlers = { export_todos_text: () => '  \n' };
    await copyActionItems('m1', text);
    expect(writeText).not.toHaveBeenCalled();
    expect(toasts).toContainEqual(['info', 'export.noTodos']);
    bridge.answers = handlers = { export_todos_text: () => '- Send the budget\n- Book the room\n' };
    await copyActionItems('m1', text);
    expect(writeText).toHaveBeenCalledWith('- Send the budget\n- Book the room\n');
    expect(toasts).toContainEqual(['success', 'export.todosCopied {"count":2}']);
    bridge.answers = handlers = {};
    await copyActionItems('m1', text);
    expect(toasts).toContainEqual(['error', 'command `export_todos_text` not found']);
  });
});

describe('renaming a speaker', () => {
  const people = [{ id: 'vp-1', name: 'Ann Lee' }];

  it('gives the hint for a known person, a new name or nothing yet', async () => {
    const { renameHint } = await import('./RenameSpeakerDialog');
    expect(renameHint(' ann lee ', people)).toBe('speaker.rename.known');
    expect(renameHint('Bo', people)).toBe('speaker.rename.new');
    expect(renameHint('  ', people)).toBe('speaker.rename.pick');
  });

  // The back end takes these for the person enrolled, so the hint must not promise a new one.
  it('knows the person by a name written another way that looks the same', async () => {
    const { renameHint, renameChoices } = await import('./RenameSpeakerDialog');
    const enrolled = [{ id: 'vp-1', name: '\u00c9mile' }, { id: 'vp-2', name: 'Alice' }];
    const cases: [string, string][] = [
      ['E\u0301mile', 'speaker.rename.known'], // accents decomposed, as pasted from a Mac
      ['\uff21\uff4c\uff49\uff43\uff45', 'speaker.rename.known'], // full-width, as an input method types
      ['\u200fAlice\u200f', 'speaker.rename.known'],
      ['Emile', 'speaker.rename.new'],
      ['\u200b', 'speaker.rename.pick'],
    ];
    for (const [typed, hint] of cases) expect([typed, renameHint(typed, enrolled)]).toEqual([typed, hint]);
    expect(renameChoices(['e\u0301mile', 'Bo'], enrolled).filter((c) => c.attendee).map((c) => c.name)).toEqual(['Bo']);
  });

  it('passes the person typed in another case and confirms once when the voice differs', async () => {
    const { renameSpeaker } = await import('./RenameSpeakerDialog');
    const answers = [{ kind: 'needsConfirm', personName: 'Ann Lee', similarity: 0.4123 }, { kind: 'learned', personName: 'Ann Lee', samples: 3 }];
    bridge.answers = handlers = { speaker_rename_learn: () => answers.shift(), [Command.plugin_dialog_message]: () => 'Ok' };
    await renameSpeaker('m1', 'system', 'ANN LEE', people, text);
    const learned = callsOf(Command.speaker_rename_learn);
    expect(learned).toEqual([
      { meetingId: 'm1', speakerKey: 'system', displayName: 'ANN LEE', voiceprintId: 'vp-1', force: false },
      { meetingId: 'm1', speakerKey: 'system', displayName: 'ANN LEE', voiceprintId: 'vp-1', force: true },
    ]);
    expect(String(argsOf(Command.plugin_dialog_message)?.message)).toContain('"sim":"0.41"');
    expect(toasts).toContainEqual(['success', 'speakerUi.x1 {"name":"Ann Lee","n":3}']);
  });

  it('offers the calendar event\'s attendees who are not enrolled people, then the enrolled people', async () => {
    const { RenameSpeakerDialog } = await import('./RenameSpeakerDialog');
    bridge.answers = handlers = {
      voiceprint_list: () => people,
      calendar_meeting_link: ({ meetingId }) =>
        meetingId === 'm1' ? { link: { title: 'Budget review', attendees: ['ann lee', ' Bo Chen ', 'Bo Chen', ''] }, dismissed: false, candidates: [] } : null,
    };
    render(<RenameSpeakerDialog meetingId="m1" speakerKey="system:2" label="Speaker 2" current="" onClose={() => {}} onRenamed={() => {}} />);
    await act(async () => {});
    const options = [...screen.getByTestId('rename-speaker-choices').querySelectorAll('option')];
    expect(options.map((option) => [option.value, option.textContent])).toEqual([
      ['Bo Chen', 'speaker.rename.attendee'],
      ['Ann Lee', ''],
    ]);
  });

  it.each([
    ['en', '0.41'],
    ['de', '0,41'],
    ['fr', '0,41'],
  ] as const)('asks in %s with the similarity written %s', async (language, written) => {
    const { renameSpeaker } = await import('./RenameSpeakerDialog');
    const { getActiveLanguage, setActiveLanguage } = await import('../i18n');
    const before = getActiveLanguage();
    setActiveLanguage(language);
    try {
      bridge.answers = handlers = { speaker_rename_learn: () => ({ kind: 'needsConfirm', personName: 'Ann Lee', similarity: 0.4123 }), [Command.plugin_dialog_message]: () => 'Cancel' };
      await renameSpeaker('m1', 'system', 'Ann Lee', people, text);
      expect(String(argsOf(Command.plugin_dialog_message)?.message)).toContain(`"sim":"${written}"`);
    } finally {
      setActiveLanguage(before);
    }
  });

  it('stops when the confirmation is declined', async () => {
    const { renameSpeaker } = await import('./RenameSpeakerDialog');
    bridge.answers = handlers = { speaker_rename_learn: () => ({ kind: 'needsConfirm', personName: 'Ann Lee', similarity: 0.3 }), [Command.plugin_dialog_message]: () => 'Cancel' };
    await renameSpeaker('m1', 'system', 'Ann Lee', people, text);
    expect(callsOf(Command.speaker_rename_learn)).toHaveLength(1);
  });
});

describe('automatic summary after a recording', () => {
  it.each([
    [['gemma3:1b', 'llama3'], true],
    [['llama3'], false],
  ])('with no stored model and Ollama offering %j: configured and started %s', async (models, starts) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    meeting();
    isAutoSummary = true;
    modelConfig = { provider: 'ollama', model: '', whisperModel: 'large-v3', ollamaEndpoint: null };
    handlers.api_get_model_config = () => ({ provider: 'builtin-ai', model: '' });
    handlers.get_ollama_models = () => models.map((name) => ({ name }));
    handlers.api_save_model_config = () => null;
    handlers.api_process_transcript = () => ({ process_id: 'auto-1' });
    await open('?id=m1&source=recording');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    const saved = argsOf(Command.api_save_model_config);
    expect(saved ?? null).toEqual(
      starts ? { provider: 'ollama', model: 'gemma3:1b', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null } : null,
    );
    const started = argsOf(Command.api_process_transcript);
    expect(started?.modelName ?? null).toBe(starts ? 'gemma3:1b' : null);
    // Started by itself: a keyring whose prompt the user dismissed is not asked again.
    if (starts) expect(started?.unlock).toBe(false);
  });

  it('waits while speaker analysis of the meeting runs, then starts', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    meeting();
    isAutoSummary = true;
    let busy = 2;
    handlers.llm_swap_diarization_busy = () => busy-- > 0;
    handlers.api_get_model_config = () => ({ provider: 'ollama', model: 'llama3' });
    handlers.api_process_transcript = () => ({ process_id: 'auto-2' });
    await open('?id=m1&source=recording');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500 + 3000);
    });
    expect(callsOf(Command.llm_swap_diarization_busy)).toHaveLength(2);
    expect(called(Command.api_process_transcript)).toBe(false);
    // Meanwhile the summary is shown on its way, with no offer to generate one.
    expect(screen.getByTestId('summary-panel').dataset.status).toBe('processing');
    expect(screen.queryByTestId('summary-empty-generate')).toBeNull();
    expect(screen.getByTestId('summary-stop')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(callsOf(Command.llm_swap_diarization_busy)).toHaveLength(3);
    expect(argsOf(Command.api_process_transcript)).toMatchObject({ meetingId: 'm1', modelName: 'llama3' });
  });

  it('is stopped while it waits for the speakers: none starts, and the page offers one again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    meeting();
    isAutoSummary = true;
    handlers.llm_swap_diarization_busy = () => true;
    handlers.api_get_model_config = () => ({ provider: 'ollama', model: 'llama3' });
    handlers.api_process_transcript = () => ({ process_id: 'auto-4' });
    await open('?id=m1&source=recording');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    await act(async () => fireEvent.click(screen.getByTestId('summary-stop')));
    handlers.llm_swap_diarization_busy = () => false;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6000);
    });
    expect(called(Command.api_process_transcript)).toBe(false);
    expect(screen.getByTestId('summary-panel').dataset.status).toBe('idle');
    expect(screen.getByTestId('summary-empty-generate')).toBeTruthy();
  });

  it('does nothing without the recording source', async () => {
    meeting();
    isAutoSummary = true;
    handlers.api_get_model_config = () => ({ provider: 'ollama', model: 'llama3' });
    await open('?id=m1');
    expect(called(Command.api_get_model_config) || called(Command.api_process_transcript)).toBe(false);
  });
});

describe('speaker-analysis bar', () => {
  it('saves a changed count before running and refuses one it cannot read', async () => {
    meeting();
    handlers.api_get_meeting_metadata = ({ meetingId }) => ({ id: meetingId, title: 'T', created_at: '2026-12-17T09:00:00+00:00', updated_at: '', folder_path: '/m' });
    handlers.get_meeting_audio_file = () => '/m/audio.wav';
    handlers.media_address = () => ({ path: '/media/abc', url: 'http://127.0.0.1:1/media/abc' });
    handlers.api_set_meeting_speaker_settings = () => null;
    handlers.diarization_run = () => null;
    localStorage.setItem('tovrinax.meetingDetails.layout', 'tabs');
    await open();
    fireEvent.click(screen.getByTestId('tab-stats'));
    fireEvent.change(screen.getByTestId('speaker-count'), { target: { value: '21' } });
    await act(async () => {
      fireEvent.click(screen.getByTestId('speaker-run'));
    });
    expect(toasts).toContainEqual(['error', 'speakerBar.s1']);
    expect(called(Command.diarization_run)).toBe(false);
    fireEvent.change(screen.getByTestId('speaker-count'), { target: { value: '6 到 8' } });
    await act(async () => {
      fireEvent.click(screen.getByTestId('speaker-run'));
    });
    expect(argsOf(Command.api_set_meeting_speaker_settings)).toEqual({
      meetingId: 'm1',
      meetingMode: 'online',
      expectedSpeakersMin: 6,
      expectedSpeakersMax: 8,
    });
    expect(argsOf(Command.diarization_run)).toEqual({ meetingId: 'm1' });
  });

  it.each([
    ['another meeting is being analysed', [], 'Another meeting’s speaker analysis is running; try again shortly', [['error', 'Another meeting’s speaker analysis is running; try again shortly']]],
    ['the analysis failed once it had begun', [
      [AppEvent.diarization_progress, { meetingId: 'm1', stage: 'audio', fraction: 0 }],
      [AppEvent.diarization_failed, { meetingId: 'm1', code: 'error', message: 'helper crashed' }],
    ], 'helper crashed', [['error', 'diar.x9 {"msg":"helper crashed"}']]],
    ['an analysis of another meeting reports while this one is refused', [
      [AppEvent.diarization_progress, { meetingId: 'm2', stage: 'audio', fraction: 0.5 }],
    ], 'busy elsewhere', [['error', 'busy elsewhere']]],
  ] as [string, [AppEventName, unknown][], string, [string, unknown][]][])('says a refused run once, in the back end’s words: %s', async (_name, events, refusal, shown) => {
    meeting();
    handlers.api_get_meeting_metadata = ({ meetingId }) => ({ id: meetingId, title: 'T', created_at: '2026-12-17T09:00:00+00:00', updated_at: '', folder_path: '/m' });
    handlers.get_meeting_audio_file = () => '/m/audio.wav';
    handlers.media_address = () => ({ path: '/media/abc', url: 'http://127.0.0.1:1/media/abc' });
    handlers.diarization_run = () => {
      for (const [event, payload] of events) emitEvent(event, payload);
      return new Error(refusal);
    };
    localStorage.setItem('tovrinax.meetingDetails.layout', 'tabs');
    await open();
    fireEvent.click(screen.getByTestId('tab-stats'));
    toasts.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByTestId('speaker-run'));
    });
    expect(toasts.filter(([kind]) => kind === 'error')).toEqual(shown);
  });
});

describe('online summary', () => {
  /** The meeting of `meeting()` with the online account signed in and the switch as given. */
  function online(level: number, { switchOn = true } = {}) {
    const store = meeting();
    Object.assign(handlers, {
      meeting_share_get: () => ({ level, emails: [], syncedAt: null, onServer: level > 1, pending: false, issue: null, link: null, linkExpires: null }),
      net_mode_get: () => ({ online: switchOn }),
      cloud_status: () => ({ account: { email: 'ana@example.com' }, consented: true, consent_version: 'v1' }),
      cloud_summary_meetings: () => [],
      summary_sync_meeting: () => 'none',
      api_summary_other_source: () => null,
      api_list_templates: () => [{ id: 'standard_meeting', name: 'Standard' }],
    });
    return store;
  }

  async function openWithAccount() {
    window.history.replaceState(null, '', '/meeting-details?id=m1');
    // The network switch is one store for the window: each test puts it where it needs it.
    const switched = () => fire(AppEvent.net_mode_changed, (handlers.net_mode_get({}) as { online: boolean }));
    switched();
    await act(async () => {
      render(
        <CloudProvider>
          <MeetingDetailsPage />
        </CloudProvider>,
      );
    });
    await act(async () => {});
    switched();
  }

  const ask = async () => {
    fireEvent.click(screen.getByTestId('online-summary-button'));
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-options-start'));
    });
  };

  it('sends the speakers by their names, shows the run, then frames the summary made online', async () => {
    const store = online(2);
    let answer: (value: unknown) => void = () => {};
    handlers.cloud_summarize = () => new Promise((resolve) => (answer = resolve));
    await openWithAccount();
    expect(callsOf(Command.summary_sync_meeting)).toEqual([{ meetingId: 'm1' }]);
    expect(screen.getByTestId('online-summary-button').textContent).toBe('v1810.sum.cloudButton');
    await ask();
    expect(argsOf(Command.cloud_summarize)).toEqual({
      meetingId: 'm1',
      speakerNames: { mic: 'Ann', system: 'speakerLib.x3', 'system:2': 'speakerLib.x1 {"n":2}' },
      summaryLanguage: null,
      templateId: 'standard_meeting',
      customPrompt: '',
    });
    expect(screen.getByTestId('online-summary-card').dataset.kind).toBe('sending');
    expect((screen.getByTestId('summary-empty-generate') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('online-summary-button') as HTMLButtonElement).disabled).toBe(true);

    store.setStored({ status: 'completed', data: { markdown: '# Decisions\n- Ship on Friday', source: 'cloud' }, start: 'cloud-1' });
    await act(async () => answer(null));
    await act(async () => {});
    expect(screen.queryByTestId('online-summary-card')).toBeNull();
    expect(screen.getByTestId('summary-result').dataset.source).toBe('cloud');
    expect(screen.getByTestId('summary-result').textContent).toContain('v1810.sum.cloudResult');
    expect(screen.getByTestId('summary-view').textContent).toContain('Ship on Friday');
    const done = screen.getByTestId('online-summary-button') as HTMLButtonElement;
    expect([done.textContent, done.disabled]).toEqual(['v1810.sum.cloudDone', true]);
  });

  it('shows a failure on its own page with its advice, and summarising here starts a local run', async () => {
    online(2);
    handlers.cloud_summarize = () => new Error(JSON.stringify({ code: 'cloud.toolong', upgradeUrl: null, retryAfter: null }));
    handlers.api_process_transcript = () => ({ process_id: 'run-9' });
    await openWithAccount();
    await ask();
    await act(async () => {});
    const card = screen.getByTestId('online-summary-card');
    expect([card.dataset.kind, card.textContent]).toEqual(['problem', 'v1810.err.toolongv1810.err.useLocal']);
    // The page shows it; no notice on top.
    expect(toasts.filter(([kind]) => kind === 'error')).toEqual([]);
    await act(async () => {
      fireEvent.click(screen.getByTestId('online-summary-action'));
    });
    await act(async () => {});
    expect(argsOf(Command.api_process_transcript)).toMatchObject({ meetingId: 'm1', model: 'ollama' });
    expect(screen.queryByTestId('online-summary-card')).toBeNull();
  });

  it('says a meeting kept on this computer is never sent, and never compares its summary online', async () => {
    online(1);
    await openWithAccount();
    expect(screen.getByTestId('online-summary-local-only').textContent).toBe('v1811.cloud.localOnly');
    expect(screen.queryByTestId('online-summary-button')).toBeNull();
    expect(called(Command.summary_sync_meeting)).toBe(false);
  });

  it("offers the online summary once the summary made here has failed, and not while offline", async () => {
    online(3, { switchOn: false });
    localStorage.setItem('summaryAttempts:m1', '1');
    await openWithAccount();
    const button = screen.getByTestId('online-summary-button') as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(['v1811.cloud.switchFirst', true]);
    expect(screen.getByTestId('online-summary-card').textContent).toBe('v1810.sum.secondFail');
    expect(called(Command.summary_sync_meeting)).toBe(false);
  });

  it('takes over a summary pulled from the online copy, unless the user is editing the shown one', async () => {
    const store = online(2);
    store.setStored({ status: 'completed', data: { markdown: 'Mine', source: 'device' }, start: 'run-1' });
    handlers.summary_sync_meeting = () => {
      store.setStored({ status: 'completed', data: { markdown: 'Pulled from online', source: 'device' }, start: 'run-2' });
      return 'pulled';
    };
    await openWithAccount();
    await act(async () => {});
    expect(screen.getByTestId('summary-view').textContent).toBe('Pulled from online');
    expect(toasts).toContainEqual(['success', 'v19.sum.synced']);

    await new Promise((resolve) => setTimeout(resolve, 120));
    editBlock('Pulled from online', 'My edit');
    store.setStored({ status: 'completed', data: { markdown: 'Pulled again', source: 'device' }, start: 'run-3' });
    fire(AppEvent.summary_synced, { meetingId: 'm1' });
    await act(async () => {});
    expect(editorLines()).toEqual(['My edit']);
    expect(toasts).toContainEqual(['warning', 'summaryEdit.newerStored']);
  });

  it('switches between the summary made here and the one made online', async () => {
    const store = online(2);
    store.setStored({ status: 'completed', data: { markdown: 'Online one', source: 'cloud' }, start: 'run-1' });
    handlers.api_summary_other_source = () => 'device';
    handlers.api_swap_meeting_summary = () => {
      store.setStored({ status: 'completed', data: { markdown: 'Local one', source: 'device' }, start: 'run-1' });
      return true;
    };
    await openWithAccount();
    expect(screen.getByTestId('summary-source-cloud').getAttribute('aria-selected')).toBe('true');
    await act(async () => {
      fireEvent.click(screen.getByTestId('summary-source-device'));
    });
    await act(async () => {});
    expect(argsOf(Command.api_swap_meeting_summary)).toEqual({ meetingId: 'm1' });
    expect(screen.getByTestId('summary-view').textContent).toBe('Local one');
    expect(screen.getByTestId('summary-result').dataset.source).toBe('device');
  });
});

describe('a meeting with its recording and no line', () => {
  /** The meeting's recording, which the player finds in its folder. */
  const recorded = () => {
    handlers.get_meeting_audio_file = () => '/m/audio.mp4';
    handlers.media_address = () => ({ path: '/media/abc', url: 'http://127.0.0.1:1/media/abc' });
  };
  it.each([
    ['never transcribed', false, ['v19.record.emptyTitle', 'v19.record.emptyHint', 'v19.record.here']],
    ['transcribed with nothing heard', true, ['emptyTranscript.heardNothingTitle', 'emptyTranscript.heardNothingHint', 'emptyTranscript.again']],
  ] as const)('says what is true of it and offers to transcribe it: %s', async (_name, transcribed, [title, hint, button]) => {
    meeting();
    handlers.api_get_meeting_metadata = ({ meetingId }) => ({
      id: meetingId, title: 'Quiet', created_at: '2026-12-17T09:00:00+00:00', updated_at: '', folder_path: '/m', recording_transcribed: transcribed,
    });
    handlers.api_get_meeting_transcripts = () => ({ transcripts: [], total_count: 0, has_more: false });
    handlers.whisper_get_available_models = () => [];
    handlers.asr_catalog_status = () => [];
    recorded();
    await open();
    const card = screen.getByTestId('transcript-empty-card');
    const texts = [...card.querySelectorAll('p')].map((p) => p.textContent);
    expect(texts).toEqual([title, hint]);
    expect(within(card).getByTestId('transcript-empty-here').textContent).toBe(button);
    expect(within(card).getByTestId('transcript-empty-online').textContent).toBe('v19.record.online');
    await act(async () => {
      fireEvent.click(within(card).getByTestId('transcript-empty-here'));
    });
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('says nothing was heard once its first transcription on the page has ended without a line', async () => {
    meeting();
    let transcribed = false;
    handlers.api_get_meeting_metadata = ({ meetingId }) => ({
      id: meetingId, title: 'Quiet', created_at: '2026-12-17T09:00:00+00:00', updated_at: '', folder_path: '/m', recording_transcribed: transcribed,
    });
    handlers.api_get_meeting_transcripts = () => ({ transcripts: [], total_count: 0, has_more: false });
    recorded();
    await open();
    expect(screen.getByTestId('transcript-empty-card').dataset.heardNothing).toBeUndefined();
    fire(AppEvent.retranscription_progress, { meeting_id: 'm1', stage: 'transcribing', message: '', progress_percentage: 50 });
    transcribed = true;
    fire(AppEvent.retranscription_complete, { meeting_id: 'm1', segments_count: 0 });
    await waitFor(() => expect(screen.getByTestId('transcript-empty-card').dataset.heardNothing).toBe('true'));
    expect(screen.getByTestId('transcript-empty-here').textContent).toBe('emptyTranscript.again');
  });
});
