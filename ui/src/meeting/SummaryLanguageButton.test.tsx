// The meeting's summary language button: a language chosen while the stored one is still read is
// the one shown and saved.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import { DICTIONARIES } from '../i18n';
import { summaryLanguageLabel } from '../config/languages';
import { SummaryLanguageButton } from './SummaryLanguageButton';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const zh = DICTIONARIES['zh-TW'];
const english = summaryLanguageLabel('en', 'zh-TW');

beforeEach(() => {
  bridge.calls.length = 0;
  localStorage.clear();
  bridge.answers = {
    api_save_meeting_summary_language: (args?: Record<string, unknown>) => ({ language: args?.summaryLanguage, storage: 'metadata' }),
  };
});
afterEach(cleanup);

it('keeps a language chosen while the stored one is still read', async () => {
  let answerRead: () => void = () => {};
  bridge.answers.api_get_meeting_summary_language = () => new Promise((resolve) => (answerRead = () => resolve({ language: 'ja', storage: 'metadata' })));
  render(<SummaryLanguageButton meetingId="m1" />);
  fireEvent.click(screen.getByRole('button', { name: zh['up.SummaryPanel.x7'] }));
  fireEvent.click(screen.getByRole('menuitem', { name: english }));
  await waitFor(() =>
    expect(bridge.calls.filter((c) => c.command === Command.api_save_meeting_summary_language).map((c) => c.args)).toEqual([{ meetingId: 'm1', summaryLanguage: 'en' }]),
  );
  await act(async () => answerRead());
  expect(screen.getByTestId('summary-language').textContent).toBe(english);
});

it('names no language and ticks none until the stored one is read', async () => {
  let answerRead: () => void = () => {};
  bridge.answers.api_get_meeting_summary_language = () => new Promise((resolve) => (answerRead = () => resolve({ language: 'ja', storage: 'metadata' })));
  render(<SummaryLanguageButton meetingId="m1" />);
  const button = screen.getByTestId('summary-language');
  expect(button.textContent).toBe(zh['v187.shell.loading']);
  expect(button.getAttribute('title')).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: zh['up.SummaryPanel.x7'] }));
  expect(screen.getAllByRole('menuitem').filter((item) => item.textContent?.startsWith('✓'))).toEqual([]);
  fireEvent.keyDown(document, { key: 'Escape' });

  await act(async () => answerRead());
  const japanese = summaryLanguageLabel('ja', 'zh-TW');
  expect(button.textContent).toBe(japanese);
  expect(button.getAttribute('title')).toBe(zh['summaryUi.langTitle'].replace('{lang}', japanese));
});

it('reads the stored language again when a choice made before it was known cannot be saved', async () => {
  let answerRead: () => void = () => {};
  let reads = 0;
  bridge.answers.api_get_meeting_summary_language = () => {
    reads += 1;
    if (reads > 1) return { language: 'de', storage: 'metadata' };
    return new Promise((resolve) => (answerRead = () => resolve({ language: 'ja', storage: 'metadata' })));
  };
  bridge.answers.api_save_meeting_summary_language = new Error('disk full');
  render(<SummaryLanguageButton meetingId="m1" />);
  fireEvent.click(screen.getByRole('button', { name: zh['up.SummaryPanel.x7'] }));
  fireEvent.click(screen.getByRole('menuitem', { name: english }));
  // Not "automatic", which nobody stored: what is stored is read again and shown.
  await waitFor(() => expect(screen.getByTestId('summary-language').textContent).toBe(summaryLanguageLabel('de', 'zh-TW')));
  await act(async () => answerRead());
  expect(screen.getByTestId('summary-language').textContent).toBe(summaryLanguageLabel('de', 'zh-TW'));
});
