// The live view's choice of the language captions are translated into: a choice made before the
// stored one is read stays, and it is written into the translator's record as stored then.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import { TRANSLATOR_DEFAULTS } from '../config/liveTranslation';
import { TargetLanguageChoice } from './LivePanels';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const STORED = { ...TRANSLATOR_DEFAULTS, enabled: true, target: 'ja', fontSize: 40 };
let stored: Record<string, unknown> = {};
const writes = () => bridge.calls.filter((c) => c.command === Command.translator_set_settings).map((c) => c.args?.settings);

beforeEach(() => {
  stored = { ...STORED };
  bridge.calls.length = 0;
  bridge.answers = {
    translator_get_settings: () => ({ ...stored }),
    translator_set_settings: (args?: Record<string, unknown>) => (stored = args?.settings as Record<string, unknown>),
  };
});
afterEach(cleanup);

it('keeps a language chosen while the stored one is still read, and writes only the language', async () => {
  let answerFirst: () => void = () => {};
  bridge.answers.translator_get_settings = () =>
    bridge.calls.filter((c) => c.command === Command.translator_get_settings).length === 1
      ? new Promise((resolve) => (answerFirst = () => resolve({ ...STORED })))
      : { ...stored };
  render(<TargetLanguageChoice />);
  const select = screen.getByRole('combobox') as HTMLSelectElement;
  fireEvent.change(select, { target: { value: 'ko' } });
  await waitFor(() => expect(writes()).toEqual([{ ...STORED, target: 'ko' }]));
  await act(async () => answerFirst());
  expect(select.value).toBe('ko');
});

it('shows the stored language and puts it back when the write fails', async () => {
  render(<TargetLanguageChoice />);
  const select = screen.getByRole('combobox') as HTMLSelectElement;
  await waitFor(() => expect(select.value).toBe('ja'));
  bridge.answers.translator_set_settings = () => Promise.reject(new Error('disk full'));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  fireEvent.change(select, { target: { value: 'ko' } });
  await waitFor(() => expect(writes()).toHaveLength(1));
  await waitFor(() => expect(select.value).toBe('ja'));
});
