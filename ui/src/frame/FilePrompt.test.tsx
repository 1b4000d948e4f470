// The page's side of a file dialog without windows: acknowledged at once, then the typed path or
// the cancel goes back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { FilePrompt } = await import('./FilePrompt');
const { LanguageProvider } = await import('../i18n');

const answers = () => bridge.calls.filter((c) => c.command === Command.file_prompt_answer).map((c) => c.args);

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.handlers.clear();
  bridge.answers = { file_prompt_answer: null };
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(<LanguageProvider><FilePrompt /></LanguageProvider>);
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

const ask = (id: number, multiple = false) =>
  act(async () => {
    emitEvent(AppEvent.mirola_file_prompt, { id, title: '', folder: false, save: false, suggestedName: '', multiple, filters: [{ name: 'iCalendar', extensions: ['ics'] }] });
    await Promise.resolve();
  });

describe('file prompt', () => {
  it('acknowledges the request and sends the typed path', async () => {
    await ask(7);
    expect(answers()).toEqual([{ id: 7, seen: true }]);
    expect(screen.getByText('iCalendar (.ics)')).toBeTruthy();
    fireEvent.change(screen.getByTestId('file-prompt-path'), { target: { value: ' /home/me/team.ics ' } });
    await act(async () => fireEvent.click(screen.getByTestId('file-prompt-ok')));
    expect(answers()[1]).toEqual({ id: 7, path: '/home/me/team.ics' });
    expect(screen.queryByTestId('file-prompt')).toBeNull();
  });

  it('sends every typed line as a path when several files are asked for', async () => {
    await ask(9, true);
    fireEvent.change(screen.getByTestId('file-prompt-path'), { target: { value: ' /a/one.ics \n\n/b/two.ics\n' } });
    await act(async () => fireEvent.click(screen.getByTestId('file-prompt-ok')));
    expect(answers()[1]).toEqual({ id: 9, paths: ['/a/one.ics', '/b/two.ics'] });
  });

  it('answers a cancel with no path', async () => {
    await ask(8);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    expect(answers()[1]).toEqual({ id: 8, path: null });
  });
});
