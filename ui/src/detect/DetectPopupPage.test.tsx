// The meeting-detect popup page: its two forms, the action each button sends, and the automatic
// dismissal.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { DetectPopupPage } = await import('./DetectPopupPage');
const { LanguageProvider } = await import('../i18n');

function mount(query: string) {
  window.history.replaceState(null, '', `/detect-popup${query}`);
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(<LanguageProvider><DetectPopupPage /></LanguageProvider>);
}
const sent = () => bridge.calls.filter((c) => c.command === Command.detect_popup_action).map((c) => c.args);

beforeEach(() => {
  vi.useFakeTimers();
  bridge.calls.length = 0;
  bridge.answers = { detect_popup_action: null };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe('detect popup page', () => {
  it('offers to record the meeting and sends the chosen mode', async () => {
    mount('?kind=start&app=browser&name=%E7%80%8F%E8%A6%BD%E5%99%A8%20Meet');
    expect(screen.getByText('瀏覽器 Meet is using the microphone')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Do not ask for 瀏覽器 Meet again' })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'In person' })));
    expect(sent()).toEqual([{ action: 'start', mode: 'in_person', appKey: 'browser' }]);
    expect(screen.getByTestId('detect-popup-done').textContent).toBe('Recording...');
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(sent()[1]).toEqual({ action: 'skip', mode: null, appKey: null });
  });

  it('without a query shows the start form without the mute button and skips itself after a minute', async () => {
    mount('');
    expect(screen.queryByRole('button', { name: /Do not ask/ })).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(sent()).toEqual([{ action: 'skip', mode: null, appKey: null }]);
  });

  it('asks to stop the recording once the program has left', async () => {
    mount('?kind=stop&app=teams&name=Teams');
    expect(screen.getByText('Teams stopped using the microphone. Stop recording?')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Keep recording' })));
    expect(sent()).toEqual([{ action: 'skip', mode: null, appKey: 'teams' }]);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Stop recording' })));
    expect(sent()[1]).toEqual({ action: 'stop', mode: null, appKey: 'teams' });
    expect(screen.getByTestId('detect-popup-done').textContent).toBe('Stopping...');
  });
});
