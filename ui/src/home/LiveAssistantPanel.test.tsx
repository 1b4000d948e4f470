// The live assistant's panel beside the recording against a table of answers: the online badge
// and the strip that switches back to this computer, and the session's project, which decides
// whether questions may draw on past meetings.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
const language = vi.hoisted(() => ({ lang: 'en' }));
vi.mock('../i18n', () => ({ useT: () => text, useLanguage: () => ({ t: text, lang: language.lang }), translateActiveMessage: text }));
vi.mock('../components/toast', () => ({
  toast: { success: () => {}, error: () => {} },
  errorText: (error: unknown) => String(error),
}));

const { LiveAssistantPanel } = await import('./LivePanels');
const { COPILOT_DEFAULTS } = await import('../copilot/settings');
const { RecordingStateProvider } = await import('../recording/RecordingState');

const notes = { keyPoints: [], decisions: [], numbers: [], todos: [], coveredUntil: 0, revision: 0, updatedAt: null };
interface Status {
  state: string;
  message: string | null;
  running: string[];
  pending: number;
  recording: boolean;
}
const idle: Status = { state: 'idle', message: null, running: [], pending: 0, recording: true };
const snapshot = (projectId: string | null, status: Status = idle) => ({
  data: { version: 1, sessionId: 's', startedAt: null, meetingId: null, projectId, notes, suggestions: [], qa: [], myNotes: [] },
  recording: true,
  status,
  lastTime: 10,
  sessionOn: true,
});

/** A state whose one question failed with `error`. */
const failed = (error: string) => {
  const state = snapshot(null);
  state.data.qa = [{ id: 'q1-1', question: 'Price?', answer: null, error, status: 'error', includePast: false, t: 5, sources: [], createdAt: '' }] as never;
  return state;
};

beforeEach(() => {
  bridge.answers = {
    get_recording_state: { is_recording: true, is_paused: false, is_active: true, recording_duration: 70, active_duration: 65 },
    copilot_get_settings: { ...COPILOT_DEFAULTS, enabled: true, qaIncludePast: true },
    copilot_get_state: snapshot(null),
    copilot_set_settings: (args?: Record<string, unknown>) => args?.settings,
    copilot_set_project: null,
    copilot_ask: {},
    project_list: [{ id: 'p1', name: 'Alpha' }],
  };
  bridge.calls.length = 0;
  localStorage.clear();
  language.lang = 'en';
});
afterEach(cleanup);

const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const panel = () =>
  render(
    <RecordingStateProvider>
      <LiveAssistantPanel />
    </RecordingStateProvider>,
  );

describe('the live assistant panel', () => {
  it("says a failed question's reason as a sentence and reads it again in a new interface language", async () => {
    bridge.answers.copilot_get_state = failed('noNetwork|This computer has no connection.');
    const view = panel();
    fireEvent.click(await screen.findByTestId('copilot-tab-questions'));
    const card = await screen.findByTestId('copilot-questions');
    await waitFor(() => expect(card.textContent).toContain('copilot.x13 {"e":"This computer has no connection."}'));
    expect(card.textContent).not.toContain('noNetwork|');

    bridge.answers.copilot_get_state = failed('모델이 답하지 않았습니다');
    language.lang = 'ko';
    view.rerender(
      <RecordingStateProvider>
        <LiveAssistantPanel />
      </RecordingStateProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('copilot-questions').textContent).toContain('모델이 답하지 않았습니다'));
    expect(calls(Command.copilot_get_state)).toHaveLength(2);
  });

  it('keeps the reasons of the language switched to last when the answer for the one before comes later', async () => {
    bridge.answers.copilot_get_state = failed('The model did not answer');
    const draw = () => (
      <RecordingStateProvider>
        <LiveAssistantPanel />
      </RecordingStateProvider>
    );
    const view = panel();
    fireEvent.click(await screen.findByTestId('copilot-tab-questions'));
    await waitFor(() => expect(screen.getByTestId('copilot-questions').textContent).toContain('The model did not answer'));

    let answerKorean: () => void = () => {};
    bridge.answers.copilot_get_state = () => new Promise((resolve) => (answerKorean = () => resolve(failed('모델이 답하지 않았습니다'))));
    language.lang = 'ko';
    view.rerender(draw());
    await waitFor(() => expect(calls(Command.copilot_get_state)).toHaveLength(2));
    bridge.answers.copilot_get_state = failed('Das Modell hat nicht geantwortet');
    language.lang = 'de';
    view.rerender(draw());
    await waitFor(() => expect(screen.getByTestId('copilot-questions').textContent).toContain('Das Modell hat nicht geantwortet'));
    await act(async () => answerKorean());
    expect(screen.getByTestId('copilot-questions').textContent).toContain('Das Modell hat nicht geantwortet');
  });

  it('names the online service in use and, when it stopped answering, offers this computer instead', async () => {
    bridge.answers.copilot_get_settings = { ...COPILOT_DEFAULTS, enabled: true, provider: 'groq' };
    bridge.answers.copilot_get_state = snapshot(null, { state: 'onlinePaused', message: 'quota', running: [], pending: 0, recording: true });
    panel();
    expect((await screen.findByTestId('copilot-online-badge')).textContent).toContain('lcOnline.badge {"name":"Groq"}');
    const strip = await screen.findByTestId('copilot-online-paused');
    fireEvent.click(strip.querySelector('button')!);
    await waitFor(() => expect(calls(Command.copilot_set_settings)).toHaveLength(1));
    expect(calls(Command.copilot_set_settings)[0]).toEqual({ settings: { ...COPILOT_DEFAULTS, enabled: true, provider: 'summary' } });
    await waitFor(() => expect(screen.queryByTestId('copilot-online-badge')).toBeNull());

    act(() => emitEvent(AppEvent.copilot_status, { state: 'idle', message: null, running: [], pending: 0, recording: true }));
    expect(screen.queryByTestId('copilot-online-paused')).toBeNull();
  });

  it('sets the project of the session and asks about past meetings only with one', async () => {
    panel();
    fireEvent.click(await screen.findByTestId('copilot-tab-questions'));
    expect(screen.queryByTestId('copilot-include-past')).toBeNull();
    const ask = (question: string) => {
      fireEvent.change(screen.getByTestId('copilot-question'), { target: { value: question } });
      fireEvent.keyDown(screen.getByTestId('copilot-question'), { key: 'Enter' });
    };
    ask('price?');

    fireEvent.click(screen.getByTestId('copilot-tab-suggestions'));
    expect(screen.getByText('copilot.pastNeedsProject')).toBeTruthy();
    await screen.findByRole('option', { name: 'Alpha' });
    fireEvent.change(screen.getByTestId('copilot-project'), { target: { value: 'p1' } });
    act(() => emitEvent(AppEvent.copilot_update, snapshot('p1')));
    expect(screen.queryByText('copilot.pastNeedsProject')).toBeNull();
    expect((screen.getByTestId('copilot-project') as HTMLSelectElement).value).toBe('p1');

    fireEvent.click(screen.getByTestId('copilot-tab-questions'));
    const past = screen.getByTestId('copilot-include-past') as HTMLInputElement;
    expect(past.checked).toBe(true);  // the setting's choice
    ask('last time?');
    fireEvent.click(past);
    ask('and now?');

    fireEvent.click(screen.getByTestId('copilot-tab-suggestions'));
    fireEvent.change(screen.getByTestId('copilot-project'), { target: { value: '' } });
    await waitFor(() => expect(calls(Command.copilot_ask)).toHaveLength(3));
    expect(calls(Command.copilot_ask).map((a) => a?.includePast)).toEqual([false, true, false]);
    expect(calls(Command.copilot_set_project)).toEqual([{ projectId: 'p1' }, { projectId: null }]);
  });

  it.each([
    // [the chosen project is ..., the project lists read one after another, what the select shows]
    ['deleted since', [[{ id: 'p1', name: 'Alpha' }]], 'copilotPanel.projectDeleted'],
    ['made in another window after the list was read', [[{ id: 'p1', name: 'Alpha' }], [{ id: 'p1', name: 'Alpha' }, { id: 'p-x', name: 'Beta' }]], 'Beta'],
    ['in a list that could not be read', [new Error('database is locked')], 'copilotPanel.projectUnknown'],
  ])('names the chosen project, never by its id, when it is %s', async (_, lists, shown) => {
    const left: unknown[] = [...lists];
    bridge.answers.project_list = () => (left.length > 1 ? left.shift() : left[0]);
    bridge.answers.copilot_get_state = snapshot('p-x');
    panel();
    fireEvent.click(await screen.findByTestId('copilot-tab-suggestions'));
    const select = screen.getByTestId('copilot-project') as HTMLSelectElement;
    await waitFor(() => expect(select.selectedOptions[0]?.textContent).toBe(shown));
    expect(select.value).toBe('p-x');
    expect([...select.options].map((option) => option.textContent)).not.toContain('p-x');
  });
});
