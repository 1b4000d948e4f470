// The recording page's transcript: what it says before the first line and in its status strip,
// the newest line typed out and followed, and corrections of the running recording's lines.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text, useLanguage: () => ({ t: text, lang: 'en' }), translateActiveMessage: text }));
let model = 'large-v3';
let selectedLanguage = 'zh-TW';
vi.mock('../config/ConfigContext', () => ({ useConfig: () => ({ transcriptModelConfig: { provider: 'localWhisper', model, apiKey: null }, selectedLanguage }) }));
const toasts: string[] = [];
vi.mock('../components/toast', () => ({
  toast: Object.assign((title: string) => toasts.push(title), {
    success: (title: string) => toasts.push(title),
    error: (title: string) => toasts.push(title),
    message: (title: string) => toasts.push(title),
  }),
  errorText: (error: unknown) => String(error),
}));

const { LiveTranscriptView } = await import('./LiveView');
const { RecordingStateProvider } = await import('../recording/RecordingState');
const { transcriptionState, typeOutStep } = await import('../meeting/transcriptView');
type LiveLine = import('./liveData').LiveLine;

const line = (i: number, text = `line number ${i}`, extra: Partial<LiveLine> = {}): LiveLine => ({
  id: `l${i}`,
  text,
  timestamp: '',
  sequence_id: i,
  audio_start_time: i * 2,
  ...extra,
});

function view(lines: LiveLine[], options: { editable?: boolean; correct?: (id: string, text: string) => Promise<boolean> } = {}) {
  const correct = options.correct ?? vi.fn(async () => true);
  const draw = (list: LiveLine[]) => (
    <RecordingStateProvider>
      <LiveTranscriptView lines={list} editable={options.editable ?? true} correct={correct} focus={null} translationFor={() => undefined} />
    </RecordingStateProvider>
  );
  const result = render(draw(lines));
  return { correct, redraw: (list: LiveLine[]) => result.rerender(draw(list)) };
}

beforeEach(() => {
  bridge.answers = {
    get_recording_state: { is_recording: true, is_paused: false, is_active: true, recording_duration: 70, active_duration: 65.4 },
    glossary_remember_correction: { projectId: 'p1', projectName: 'My keywords' },
  };
  bridge.calls.length = 0;
  toasts.length = 0;
  model = 'large-v3';
  selectedLanguage = 'zh-TW';
  // The backlog is one value per window: every test starts from a fresh recording.
  emitEvent(AppEvent.recording_started, {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the transcription state', () => {
  it.each([
    [{ pending: 0, seconds: 30, lag: 30 }, false, 'waiting'],
    [{ pending: 2, seconds: 40, lag: 9.9 }, false, 'transcribing'],
    // A short chunk that has waited long is behind: the lag counts, not the audio waiting.
    [{ pending: 1, seconds: 2, lag: 10 }, false, 'behind'],
    [{ pending: 2, seconds: 40, lag: 40 }, true, 'paused'],
  ])('%j, paused %s: %s', (backlog, paused, state) => {
    expect(transcriptionState(backlog, paused)).toBe(state);
  });

  it('types a line out in about 0.8 seconds at any length', () => {
    for (const length of [6, 60, 500]) {
      let shown = 5;
      let ticks = 0;
      while (shown < length) {
        shown += typeOutStep(length);
        ticks += 1;
      }
      expect(ticks * 15).toBeLessThanOrEqual(800);
    }
  });
});

describe('before the first line', () => {
  it('tells what the recording is doing, and the strip tells the time and a lag', async () => {
    view([]);
    await act(async () => {});
    expect(screen.getByTestId('recording-strip-status').textContent).toBe('v187.rec.statusRecording • 01:05');
    expect(screen.getByTestId('live-empty-title').textContent).toBe('v187.rec.listening');

    act(() => emitEvent(AppEvent.transcription_backlog, { pending: 1, seconds: 30, lag_seconds: 2 }));
    expect(screen.getByTestId('live-empty-title').textContent).toBe('v187.rec.transcribing');
    expect(screen.queryByTestId('recording-strip-behind')).toBeNull();
    act(() => emitEvent(AppEvent.transcription_backlog, { pending: 3, seconds: 15, lag_seconds: 16.4 }));
    expect(screen.getByTestId('recording-strip-behind').textContent).toBe('v187.rec.behind {"n":16}');

    act(() => emitEvent(AppEvent.recording_paused, {}));
    expect(screen.getByTestId('recording-strip-status').textContent).toBe('v187.rec.statusPaused • 01:05');
    expect(screen.getByTestId('live-empty-title').textContent).toBe('v187.rec.pausedTitle');
    expect(screen.getByTestId('live-empty').textContent).toContain('v187.rec.pausedCatchingUp {"n":15}');

    act(() => emitEvent(AppEvent.recording_started, {}));
    expect(screen.getByTestId('live-empty-title').textContent).toBe('v187.rec.listening');
    expect(screen.queryByTestId('recording-strip-behind')).toBeNull();
  });

  it('counts the lag on while a chunk waits without news, and drops the notice once the text has caught up', async () => {
    vi.useFakeTimers();
    view([]);
    await act(async () => {});
    act(() => emitEvent(AppEvent.transcription_backlog, { pending: 1, seconds: 3, lag_seconds: 7.5 }));
    expect(screen.queryByTestId('recording-strip-behind')).toBeNull();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByTestId('recording-strip-behind').textContent).toBe('v187.rec.behind {"n":11}');
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.getByTestId('recording-strip-behind').textContent).toBe('v187.rec.behind {"n":21}');
    act(() => emitEvent(AppEvent.transcription_backlog, { pending: 0, seconds: 0, lag_seconds: 0 }));
    act(() => vi.advanceTimersByTime(30_000));
    expect(screen.queryByTestId('recording-strip-behind')).toBeNull();
    expect(screen.getByTestId('live-empty-title').textContent).toBe('v187.rec.listening');
  });

  it('notes a lagging computer only for the models that lag on one', async () => {
    for (const [name, shown] of [
      ['small', true],
      ['large-v3', false],
    ] as const) {
      model = name;
      view([]);
      await act(async () => {});
      act(() => emitEvent(AppEvent.load_guard, { level: 1 }));
      expect(!!screen.queryByTestId('recording-strip-slow')).toBe(shown);
      act(() => emitEvent(AppEvent.load_guard, { level: 0 }));
      expect(screen.queryByTestId('recording-strip-slow')).toBeNull();
      cleanup();
    }
  });
});

describe('new lines', () => {
  it('types the newest line out, then shows it whole with its controls', async () => {
    vi.useFakeTimers();
    const first = [line(1)];
    const { redraw } = view(first);
    await act(async () => {});
    // The line that was there when the view opened shows whole.
    expect(screen.queryByTestId('segment-typing')).toBeNull();
    expect(screen.getByTestId('live-listening')).toBeTruthy();

    redraw([...first, line(2, 'a rather long sentence that takes a while')]);
    expect(screen.getByTestId('segment-typing').textContent).toBe('a rat');
    expect(within(screen.getAllByTestId('live-line')[1]).queryByTestId('segment-edit')).toBeNull();
    // Two characters every 15 ms for this length.
    await act(async () => {
      vi.advanceTimersByTime(15);
    });
    expect(screen.getByTestId('segment-typing').textContent).toBe('a rathe');
    for (let tick = 0; tick < 20; tick += 1) {
      await act(async () => {
        vi.advanceTimersByTime(15);
      });
    }
    expect(screen.queryByTestId('segment-typing')).toBeNull();
    expect(screen.getAllByTestId('live-line')[1].textContent).toContain('a rather long sentence that takes a while');
    expect(within(screen.getAllByTestId('live-line')[1]).getByTestId('segment-edit')).toBeTruthy();
  });

  it('follows the newest line while the reader stays at the end, and not after they scrolled up', async () => {
    vi.useFakeTimers();
    let lines = Array.from({ length: 30 }, (_, i) => line(i));
    const { redraw } = view(lines);
    await act(async () => {});
    const box = screen.getByTestId('transcript-lines');
    let height = 30 * 60;
    Object.defineProperty(box, 'clientHeight', { configurable: true, value: 600 });
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => height });
    const scrollBy = async (top: number) => {
      box.scrollTop = top;
      fireEvent.scroll(box);
      await act(async () => {
        vi.advanceTimersByTime(200);
      });
    };
    const add = async () => {
      lines = [...lines, line(lines.length)];
      height += 60;
      redraw(lines);
      await act(async () => {
        vi.advanceTimersByTime(1000);
      });
    };

    await add();
    expect(box.scrollTop).toBe(height);

    // The reader goes up more than 100 pixels: new lines leave the view where it is.
    await scrollBy(height - 600 - 101);
    const kept = box.scrollTop;
    await add();
    expect(box.scrollTop).toBe(kept);

    // Back at the end, following goes on.
    await scrollBy(height - 600 - 100);
    await add();
    expect(box.scrollTop).toBe(height);
  });
});

describe('filler words', () => {
  // The language chosen to hear decides; an automatic choice goes by the language detected in the lines.
  it.each([
    ['pt', 'de um grote de um treis', 'de um grote de um treis'],
    ['de', 'Er kommt um 10 Uhr', 'Er kommt um 10 Uhr'],
    ['en', 'um, so uh we start', 'so we start'],
    ['auto-translate', 'um, so uh we start', 'so we start'],
  ])('with %j chosen the line %j shows as %j, nothing detected', async (chosen, said, shown) => {
    selectedLanguage = chosen;
    view([line(1, said)]);
    await act(async () => {});
    expect(screen.getByTestId('segment-text').textContent).toBe(shown);
    expect(bridge.calls.some((call) => call.command === Command.api_detect_transcript_summary_language)).toBe(false);
  });

  it('with the language detected shows the lines as said until they tell English, then leaves the fillers out', async () => {
    selectedLanguage = 'auto';
    bridge.answers.get_recording_state = { is_recording: false, is_paused: false, is_active: false, recording_duration: 0, active_duration: 0 };
    const asked: string[][] = [];
    bridge.answers.api_detect_transcript_summary_language = ({ transcriptTexts }: { transcriptTexts: string[] }) => {
      asked.push(transcriptTexts);
      return transcriptTexts.length > 1 ? { language: 'en', reason: 'detected' } : { language: null, reason: 'empty' };
    };
    const first = [line(1, 'um, ok')];
    const { redraw } = view(first);
    await act(async () => {});
    expect(screen.getByTestId('segment-text').textContent).toBe('um, ok');
    redraw([...first, line(2, 'uh so we start with the budget for next year')]);
    await waitFor(() => expect(screen.getAllByTestId('segment-text').map((element) => element.textContent)).toEqual(['ok', 'so we start with the budget for next year']));
    expect(asked).toEqual([['um, ok'], ['um, ok', 'uh so we start with the budget for next year']]);
    // Told once: later lines ask nothing more.
    redraw([...first, line(2, 'uh so we start with the budget for next year'), line(3, 'hmm right')]);
    await waitFor(() => expect(screen.getAllByTestId('segment-text')[2].textContent).toBe('right'));
    expect(asked).toHaveLength(2);
  });
});

describe('correcting a line of the running recording', () => {
  it('saves through the recording page, keeps a fixed term at once and reverts to the heard text; no delete', async () => {
    const { correct } = view([line(1, 'we met Jon today'), line(2, 'fixed', { original_text: 'fixd' })]);
    await act(async () => {});
    const [first, second] = screen.getAllByTestId('live-line');
    expect(within(first).queryByTestId('segment-revert')).toBeNull();
    expect(screen.queryByTestId('segment-delete')).toBeNull();
    expect(within(second).getByTestId('segment-edited').getAttribute('title')).toBe('transcriptView.x15 {"orig":"fixd"}');

    fireEvent.click(within(first).getByTestId('segment-edit'));
    fireEvent.change(within(first).getByTestId('segment-editor'), { target: { value: 'we met John today' } });
    await act(async () => {
      fireEvent.keyDown(within(first).getByTestId('segment-editor'), { key: 'Enter' });
    });
    expect(correct).toHaveBeenCalledWith('l1', 'we met John today');
    expect(bridge.calls.find((c) => c.command === Command.glossary_remember_correction)?.args).toEqual({
      from: 'Jon',
      to: 'John',
      defaultName: 'v19.keyword.listName',
      keywordsOnly: false,
    });

    await act(async () => {
      fireEvent.click(within(second).getByTestId('segment-revert'));
    });
    expect(correct).toHaveBeenLastCalledWith('l2', 'fixd');
  });

  it('keeps the box open with the save error when the line is gone, and offers no controls once the stop began', async () => {
    const correct = vi.fn(async () => false);
    view([line(1)], { correct });
    await act(async () => {});
    fireEvent.click(screen.getByTestId('segment-edit'));
    fireEvent.change(screen.getByTestId('segment-editor'), { target: { value: 'line number one' } });
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('segment-editor'), { key: 'Enter' });
    });
    expect(screen.getByTestId('segment-editor')).toBeTruthy();
    expect(toasts).toEqual(['editUi.x5 {"e":""}']);
    cleanup();

    view([line(1)], { editable: false });
    await act(async () => {});
    expect(screen.queryByTestId('segment-edit')).toBeNull();
  });
});
