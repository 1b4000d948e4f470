import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { AppEvent } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { RecipeDialog } = await import('./RecipeDialog');

const recipe = { id: 'decisions', name: 'Decisions', description: '', scope: 'meeting', input: 'summary', prompt: 'List the decisions.', checklist: [], builtin: true };
const run = { id: 'run-1', recipeId: 'decisions', output: 'We ship on Friday.', createdAt: '2026-12-27T09:00:00Z' };

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = { recipes_list: [recipe], recipe_runs_list: [] };
});
afterEach(cleanup);

/** Opens the dialog on a meeting and presses its run button. */
async function startRun() {
  render(
    <LanguageProvider>
      <RecipeDialog target={{ kind: 'meeting', meetingId: 'm1' }} open onClose={() => {}} />
    </LanguageProvider>,
  );
  fireEvent.click(await screen.findByTestId('recipe-run'));
}

describe('the recipe dialog', () => {
  it('shows an answer that ended before its start had answered, instead of waiting for it for good', async () => {
    bridge.answers.recipe_run = () => {
      emitEvent(AppEvent.recipe_run_done, { runId: 'run-1', ok: true, cancelled: false, output: run.output, error: null, notice: null, run });
      return 'run-1';
    };
    await startRun();
    expect((await screen.findByTestId('recipe-output')).textContent).toContain('We ship on Friday.');
    expect(screen.queryByTestId('recipe-stop')).toBeNull();
  });

  it('shows the lines a run streamed before its start had answered while the model goes on', async () => {
    bridge.answers.recipe_run = () => {
      emitEvent(AppEvent.recipe_run_delta, { runId: 'run-0', text: 'Another run.' });
      emitEvent(AppEvent.recipe_run_delta, { runId: 'run-1', text: '| Task |' });
      return 'run-1';
    };
    await startRun();
    await screen.findByTestId('recipe-stop');
    expect((await screen.findByTestId('recipe-output')).textContent).toContain('| Task |');
    expect(screen.getByTestId('recipe-output').textContent).not.toContain('Another run.');
  });
});
