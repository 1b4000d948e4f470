// The usage panels with the back end answered by a table: closed at first, the live panel read at
// once and every 10 s only while open, the meeting panel read once, and how rows, shares, memory,
// tokens and advice are written.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { gigabytes, sharePercent, tokenText } from './UsagePanels';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { LiveUsagePanel, MeetingUsagePanel, LIVE_USAGE_EVERY_MS } = await import('./UsagePanels');

const row = (task: string, over: Record<string, unknown> = {}) => ({ task, requests: 3, busyMs: 4_400, share: 0.25, promptTokens: 1200, completionTokens: 300, thinking: false, ...over });
const calls = (command: string) => bridge.calls.filter((c) => c.command === command);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  bridge.calls = [];
  bridge.handlers.clear();
  bridge.answers = {};
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('usage figures', () => {
  it.each([
    [0.256, { label: 26, bar: 26 }],
    [0.001, { label: 0, bar: 1 }],
    [1.2, { label: 120, bar: 100 }],
    [Number.NaN, { label: 0, bar: 1 }],
  ])('writes a share of %d as %j', (share, shown) => {
    expect(sharePercent(share)).toEqual(shown);
  });

  it('writes memory in GB with one decimal and no tokens as a dash', () => {
    expect([gigabytes(6144), gigabytes(12_000)]).toEqual(['6.0', '11.7']);
    expect([tokenText({ promptTokens: 0, completionTokens: 0 }), tokenText({ promptTokens: 5, completionTokens: 0 })]).toEqual(['–', '5 / 0']);
    // Counts of tokens as the language writes its numbers, as the sizes beside them are.
    expect(['ko', 'fr', 'de'].map((lang) => tokenText({ promptTokens: 15420, completionTokens: 1234 }, lang))).toEqual([
      '15,420 / 1,234',
      '15\u202f420 / 1\u202f234',
      '15.420 / 1.234',
    ]);
  });
});

describe('the live usage panel', () => {
  it('reads nothing while closed, then at once and every 10 s, and stops when closed again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge.answers.usage_live = {
      windowSec: 300,
      tasks: [row('liveSuggest', { share: 0.42, thinking: true }), row('somethingNew', { share: 0.0004 })],
      gpus: [{ index: 0, name: 'RTX 4060', usedMb: 6144, totalMb: 8188 }],
    };
    render(<LanguageProvider><LiveUsagePanel pending={3} /></LanguageProvider>);
    await act(() => vi.advanceTimersByTimeAsync(LIVE_USAGE_EVERY_MS * 2));
    expect(calls(Command.usage_live)).toEqual([]);

    fireEvent.click(screen.getByTestId('usage-live-toggle'));
    expect((await screen.findAllByTestId('usage-live-task')).map((r) => r.textContent)).toEqual(['Live suggestions ⚡42%', 'somethingNew0%']);
    expect(screen.getByText('Last 5 min, share of busy time by task')).toBeTruthy();
    expect(screen.getByTestId('usage-gpu').textContent).toBe('GPU 0: 6.0 / 8.0 GB');
    const pending = screen.getByTestId('usage-pending');
    expect([pending.textContent, pending.className.includes('amber')]).toEqual(['3 model requests waiting', true]);
    expect(calls(Command.usage_live)).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(LIVE_USAGE_EVERY_MS));
    expect(calls(Command.usage_live)).toHaveLength(2);

    fireEvent.click(screen.getByTestId('usage-live-toggle'));
    await act(() => vi.advanceTimersByTimeAsync(LIVE_USAGE_EVERY_MS * 3));
    expect(calls(Command.usage_live)).toHaveLength(2);
  });

  it('says so when nothing used the models, and a pending count up to 2 stays plain', async () => {
    bridge.answers.usage_live = { windowSec: 300, tasks: [], gpus: [] };
    render(<LanguageProvider><LiveUsagePanel pending={2} /></LanguageProvider>);
    fireEvent.click(screen.getByTestId('usage-live-toggle'));
    expect((await screen.findByTestId('usage-none')).textContent).toBe('Nothing used the models in this time.');
    expect(screen.getByTestId('usage-pending').className.includes('amber')).toBe(false);
  });
});

describe("a meeting's usage panel", () => {
  it('reads the meeting once when opened and lists its rows and advice', async () => {
    bridge.answers.usage_meeting = {
      meetingId: 'm1',
      title: 'Weekly',
      minutes: 30,
      rows: [row('transcription', { busyMs: 61_600, promptTokens: 0, completionTokens: 0 }), row('liveSuggest', { thinking: true })],
      peakVramMb: null,
      advice: ['suggestThinking'],
    };
    render(<LanguageProvider><MeetingUsagePanel meetingId="m1" /></LanguageProvider>);
    expect(calls(Command.usage_meeting)).toEqual([]);
    fireEvent.click(screen.getByTestId('usage-meeting-toggle'));
    const rows = await screen.findAllByTestId('usage-meeting-row');
    expect(calls(Command.usage_meeting)).toEqual([{ command: Command.usage_meeting, args: { meetingId: 'm1' } }]);
    expect(rows.map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent))).toEqual([
      ['Transcription', '3', '62', '–'],
      ['Live suggestions ⚡', '3', '4', '1,200 / 300'],
    ]);
    expect(screen.getByTestId('usage-advice').textContent).toBe("Thinking mode was on for live suggestions; switching it off makes them much quicker.");
  });

  it('says so for a meeting without usage', async () => {
    bridge.answers.usage_meeting = { meetingId: 'm1', title: '', minutes: 0, rows: [], peakVramMb: null, advice: [] };
    render(<LanguageProvider><MeetingUsagePanel meetingId="m1" /></LanguageProvider>);
    fireEvent.click(screen.getByTestId('usage-meeting-toggle'));
    expect((await screen.findByTestId('usage-none-meeting')).textContent).toBe('No usage was recorded for this meeting.');
  });
});
