// The recording bar: its clock and meter arithmetic, and the page as the user presses it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { formatRecordingClock, nextShownLevel, totalSeconds } from './recbarLogic';
import { Command, type RecbarState } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const calls = bridge.calls;
// What the back end answers; an Error fails the command.
let state: RecbarState | Error = { recording: true, paused: false, seconds: 65, offsetSeconds: 1800, level: 0.25 };
let actionResult: unknown = null;
let markerResult: unknown = null;
const answerFromState = () =>
  (bridge.answers = {
    recbar_state: () => state,
    recbar_action: () => actionResult,
    recording_add_marker: () => markerResult,
    [Command.plugin_window_start_dragging]: null,
  });

const { RecbarPage } = await import('./RecbarPage');
const { LanguageProvider } = await import('../i18n');

describe('the clock and the meter', () => {
  it.each([
    [0, '0:00'],
    [5, '0:05'],
    [59.9, '0:59'],
    [754, '12:34'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [-3, '0:00'],
    [Number.NaN, '0:00'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatRecordingClock(seconds)).toBe(text);
  });

  it('adds the earlier parts of the meeting and reads missing values as 0', () => {
    const base = { recording: true, paused: false, level: 0 };
    expect(formatRecordingClock(totalSeconds({ ...base, seconds: 65, offsetSeconds: 1800 }))).toBe('31:05');
    expect(totalSeconds({ ...base, seconds: null, offsetSeconds: null })).toBe(0);
    expect(totalSeconds(null)).toBe(0);
  });

  it('jumps up to a louder level and falls by a fifth per answer', () => {
    let shown = nextShownLevel(0, 0.25);
    expect(shown).toBe(1);
    const falling = [];
    for (let i = 0; i < 3; i++) falling.push(Math.round(100 * (shown = nextShownLevel(shown, 0))));
    expect(falling).toEqual([80, 64, 51]);
    expect(nextShownLevel(0.5, 0.04)).toBeCloseTo(0.44);  // target 0.44 is above 0.8 × 0.5
    expect(nextShownLevel(0.3, null)).toBeCloseTo(0.24);
  });
});

describe('the bar page', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    calls.length = 0;
    answerFromState();
    state = { recording: true, paused: false, seconds: 65, offsetSeconds: 1800, level: 0.25 };
    actionResult = null;
    markerResult = null;
    localStorage.setItem('tovrinax.uiLanguage', 'en');
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const flush = () => act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  const advance = (ms: number) => act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  const sent = () => calls.filter((c) => c.command === Command.recbar_action).map((c) => c.args?.action);
  const count = (command: string) => calls.filter((c) => c.command === command).length;

  async function mount() {
    render(
      <LanguageProvider>
        <RecbarPage />
      </LanguageProvider>,
    );
    await flush();
  }

  it('asks four times a second, shows the time and the meter, and keeps the last state on a failure', async () => {
    await mount();
    expect(screen.getByTestId('recbar-time').textContent).toBe('31:05');
    expect(screen.getByTestId('recbar-meter-fill').style.width).toBe('100%');
    expect(screen.getByRole('toolbar', { name: 'Floating recording bar' })).toBeTruthy();
    state = new Error('gone');
    await advance(1000);
    expect(count(Command.recbar_state)).toBe(5);
    expect(screen.getByTestId('recbar-time').textContent).toBe('31:05');
    state = { recording: true, paused: false, seconds: 66, offsetSeconds: 1800, level: 0 };
    await advance(250);
    expect(screen.getByTestId('recbar-time').textContent).toBe('31:06');
    expect(screen.getByTestId('recbar-meter-fill').style.width).toBe('80%');
  });

  it('shows a pause with the amber dot, an empty meter and the resume button', async () => {
    state = { recording: true, paused: true, seconds: 10, offsetSeconds: 0, level: 0.5 };
    await mount();
    expect(screen.getByTestId('recbar-dot').getAttribute('aria-label')).toBe('Paused');
    expect(screen.getByTestId('recbar-dot').style.background).toBe('rgb(251, 191, 36)');
    expect(screen.getByTestId('recbar-meter-fill').style.width).toBe('0%');
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    await flush();
    expect(sent()).toEqual(['resume']);
  });

  it('with no recording only the show button can be pressed', async () => {
    state = { recording: false, paused: false, seconds: 0, offsetSeconds: 0, level: 0 };
    await mount();
    const disabled = ['recbar-mark', 'recbar-pause', 'recbar-stop', 'recbar-show'].map(
      (id) => (screen.getByTestId(id) as HTMLButtonElement).disabled,
    );
    expect(disabled).toEqual([true, true, true, false]);
  });

  it('keeps the stop confirmation until it is answered or the pointer leaves the bar', async () => {
    await mount();
    const stop = screen.getByTestId('recbar-stop');
    fireEvent.click(stop);
    expect(stop.getAttribute('aria-label')).toBe('Confirm stop?');
    expect(stop.textContent).toBe('Confirm stop?');
    // However long the user takes, the confirmation is still where it was asked, never Pause.
    await advance(60_000);
    expect(stop.getAttribute('aria-label')).toBe('Confirm stop?');
    expect(sent()).toEqual([]);

    // Leaving the bar lets it go; the next click only asks again.
    fireEvent.mouseLeave(screen.getByTestId('recbar-row'));
    expect(stop.getAttribute('aria-label')).toBe('Stop recording');
    fireEvent.click(stop);
    expect(sent()).toEqual([]);
    fireEvent.mouseEnter(screen.getByTestId('recbar-pause'));  // moving inside the bar keeps it
    await advance(10_000);
    fireEvent.click(stop);
    await flush();
    expect(sent()).toEqual(['stop']);
    expect(stop.getAttribute('aria-label')).toBe('Stop recording');
  });

  it('ignores a second action until 400 ms after the first has ended, even when it failed', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    actionResult = new Error('no recording');
    await mount();
    fireEvent.click(screen.getByTestId('recbar-show'));
    fireEvent.click(screen.getByTestId('recbar-show'));
    await advance(390);
    fireEvent.click(screen.getByTestId('recbar-show'));
    expect(sent()).toEqual(['show']);
    expect(errors).toHaveBeenCalledWith('recbar action failed', expect.any(Error));
    await advance(20);
    fireEvent.click(screen.getByTestId('recbar-show'));
    expect(sent()).toEqual(['show', 'show']);
  });

  it('marks the moment with the star text and turns amber for 1.5 s, but not when the mark failed', async () => {
    await mount();
    fireEvent.click(screen.getByTestId('recbar-mark'));
    await flush();
    expect(calls.find((c) => c.command === Command.recording_add_marker)?.args).toEqual({ text: '★ Marked as important' });
    expect(screen.getByTestId('recbar-mark').getAttribute('title')).toBe('Marked');
    await advance(1500);
    expect(screen.getByTestId('recbar-mark').getAttribute('title')).toMatch(/^Mark this moment/);

    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    markerResult = new Error('no recording');
    fireEvent.click(screen.getByTestId('recbar-mark'));
    await flush();
    expect(errors).toHaveBeenCalledWith('marker failed', expect.any(Error));
    expect(screen.getByTestId('recbar-mark').getAttribute('title')).toMatch(/^Mark this moment/);
  });

  it('drags the window from the time or the meter, never from a button', async () => {
    await mount();
    const drags = () => count(Command.plugin_window_start_dragging);
    fireEvent.mouseDown(screen.getByTestId('recbar-pause').firstElementChild!, { button: 0 });
    fireEvent.mouseDown(screen.getByTestId('recbar-time'), { button: 2 });
    expect(drags()).toBe(0);
    fireEvent.mouseDown(screen.getByTestId('recbar-time'), { button: 0 });
    fireEvent.mouseDown(screen.getByTestId('recbar-meter-fill'), { button: 0 });
    expect(drags()).toBe(2);
  });

  it('drops answers after it is gone and stops asking', async () => {
    await mount();
    cleanup();
    const before = count(Command.recbar_state);
    await advance(1000);
    expect(count(Command.recbar_state)).toBe(before);
  });
});

describe('the bar before its script runs', () => {
  it('shows a fresh recording in Traditional Chinese with only the show button enabled', async () => {
    const { recbarStaticMarkup } = await import('./staticBar');
    document.body.innerHTML = recbarStaticMarkup();
    const toolbar = screen.getByRole('toolbar', { name: '浮動錄音列' });
    expect(toolbar.textContent).toBe('0:00');
    expect(screen.getByRole('img', { name: '錄音中' }).className).toContain('animate-pulse');
    expect((screen.getByRole('meter').firstElementChild as HTMLElement).style.width).toBe('0%');
    const buttons = screen.getAllByRole('button').map((b) => [b.getAttribute('aria-label'), (b as HTMLButtonElement).disabled]);
    expect(buttons).toEqual([
      ['標記這一刻，摘要會優先整理（Ctrl+Shift+M）', true],
      ['暫停', true],
      ['停止錄音', true],
      ['回到主視窗', false],
    ]);
    document.body.innerHTML = '';
  });
});
