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
