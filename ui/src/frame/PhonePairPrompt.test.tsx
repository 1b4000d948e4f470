// The pairing question in the main window: shown for a waiting phone, counted down, answered once,
// dropped when the phone stops waiting; the summary options travel to the phone link.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text }));
const toasts: string[] = [];
vi.mock('../components/toast', () => ({
  toast: { error: (m: string, options?: { description?: string }) => toasts.push(options?.description ? `${m} (${options.description})` : m) },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));

const { PhonePairPrompt } = await import('./PhonePairPrompt');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const settle = () => act(async () => {});

beforeEach(() => {
  bridge.calls.length = 0;
  toasts.length = 0;
  localStorage.clear();
  bridge.answers = {
    phone_link_status: { pending: { id: 'r1', name: 'Pixel', seconds: 60 } },
    phone_link_set_summary_options: null,
    phone_link_answer: null,
  };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('phone pairing question', () => {
  it('shows a request that already waits, counts down and answers it once', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    localStorage.setItem('isAutoSummary', 'true');
    render(<PhonePairPrompt />);
    await settle();
    expect(calls(Command.phone_link_set_summary_options)).toEqual([{ autoSummary: true, summaryLanguage: null }]);
    expect(screen.getByText('v19.phone.askTitle {"name":"Pixel"}')).toBeTruthy();
    expect(screen.getByText('v19.phone.askSeconds {"seconds":60}')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2500));
    expect(screen.getByText('v19.phone.askSeconds {"seconds":58}')).toBeTruthy();
    fireEvent.click(screen.getByText('v19.phone.allow'));
    await settle();
    expect(calls(Command.phone_link_answer)).toEqual([{ requestId: 'r1', allow: true }]);
    expect(screen.queryByTestId('phone-pair-prompt')).toBeNull();
  });

  it('drops the question when the phone stops waiting, and reports an allow that came too late', async () => {
    bridge.answers.phone_link_status = { pending: null };
    render(<PhonePairPrompt />);
    await settle();
    await act(async () => emitEvent(AppEvent.phone_pair_request, { id: 'r2', name: 'Tab', seconds: 60 }));
    expect(screen.getByTestId('phone-pair-prompt')).toBeTruthy();
    await act(async () => emitEvent(AppEvent.phone_pair_closed, 'other'));
    expect(screen.getByTestId('phone-pair-prompt')).toBeTruthy();
    await act(async () => emitEvent(AppEvent.phone_pair_closed, 'r2'));
    expect(screen.queryByTestId('phone-pair-prompt')).toBeNull();
    expect(calls(Command.phone_link_answer)).toEqual([]);

    bridge.answers.phone_link_answer = () => {
      throw new Error('gone');
    };
    await act(async () => emitEvent(AppEvent.phone_pair_request, { id: 'r3', name: 'Tab', seconds: 60 }));
    fireEvent.click(screen.getByText('v19.phone.allow'));
    await settle();
    expect(toasts).toEqual(['v19.phone.askGone']);
    await act(async () => emitEvent(AppEvent.phone_pair_request, { id: 'r4', name: 'Tab', seconds: 60 }));
    fireEvent.click(screen.getByText('v19.phone.deny'));
    await settle();
    expect(calls(Command.phone_link_answer).at(-1)).toEqual({ requestId: 'r4', allow: false });
    expect(toasts).toEqual(['v19.phone.askGone']);

    // A failure of another kind keeps its own words under the same title.
    bridge.answers.phone_link_answer = () => {
      throw new Error('Die Verbindung zum Programm ist abgebrochen.');
    };
    await act(async () => emitEvent(AppEvent.phone_pair_request, { id: 'r5', name: 'Tab', seconds: 60 }));
    fireEvent.click(screen.getByText('v19.phone.allow'));
    await settle();
    expect(toasts.at(-1)).toBe('v19.phone.askGone (Die Verbindung zum Programm ist abgebrochen.)');
  });
});
