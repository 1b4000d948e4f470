// The sidebar's project suggestion notice with the back end answered by a table.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { ProjectSuggestionNotice } = await import('./ProjectSuggestion');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = {
    classify_project_suggestions: [
      { name: 'budget', meetingIds: ['a', 'b', 'c'], titles: ['One', 'Two', 'Three'], reason: 'tag' },
      { name: 'launch', meetingIds: ['d', 'e', 'f'], titles: ['Four', 'Five', 'Six'], reason: 'title' },
    ],
    classify_dismiss_project_suggestion: null,
    classify_create_project_from_suggestion: 'project-1',
  };
});
afterEach(cleanup);

it('offers the next suggestion at once after one is declined, and creates under a typed name', async () => {
  const created = vi.fn();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(
    <LanguageProvider>
      <ProjectSuggestionNotice refreshKey={1} onCreated={created} />
    </LanguageProvider>,
  );
  expect(await screen.findByText('These 3 meetings seem to be about the same thing. Create the project "budget" with them?')).toBeTruthy();
  fireEvent.click(screen.getByText('No'));
  expect(await screen.findByText(/Create the project "launch"/)).toBeTruthy();
  expect(calls(Command.classify_dismiss_project_suggestion).map((c) => c.args)).toEqual([{ meetingIds: ['a', 'b', 'c'] }]);
  expect(calls(Command.classify_project_suggestions)).toHaveLength(1);

  fireEvent.click(screen.getByText('Rename first'));
  const input = screen.getByLabelText('Rename first');
  fireEvent.change(input, { target: { value: '  Launch 2027 ' } });
  fireEvent.keyDown(input, { key: 'Enter' });
  await waitFor(() => expect(created).toHaveBeenCalled());
  expect(calls(Command.classify_create_project_from_suggestion).map((c) => c.args)).toEqual([{ name: 'Launch 2027', meetingIds: ['d', 'e', 'f'] }]);
  expect(screen.queryByTestId('project-suggestion')).toBeNull();
});
