import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
/** What the pane asked, in order. */
const asked = () => bridge.calls.filter((call) => call.command === Command.collab_ask).map((call) => call.args);
vi.mock('../i18n', () => ({ useT: () => (key: string) => key }));

const { AskPane } = await import('./AskPane');

const source = (index: number, kind: string, startTime: number | null, snippet: string, chunkId = index) => ({
  index,
  chunkId,
  meetingId: 'm1',
  meetingTitle: 'Weekly sync',
  meetingDate: '2026-12-01T09:00:00Z',
  kind,
  startTime,
  segmentId: null,
  snippet,
});

const answer = {
  text: 'We ship on **Friday** [1].\n\n- Two engineers join [2][3]',
  noMatch: false,
  error: null,
  citations: [source(1, 'summary', null, '## Decisions\n- Ship on Friday'), source(2, 'transcript', 75, 'we hire two', 9), source(3, 'transcript', 75, 'engineers in March', 9)],
  sources: [source(1, 'summary', null, 'x'), source(2, 'transcript', 75, 'y', 9), source(3, 'transcript', 75, 'z', 9)],
  dateRange: null,
  dateRangeRelaxed: false,
  model: 'm',
};

async function ask(canPlay: boolean, question = 'When do we ship?') {
  render(<AskPane meetingId="m1" pending={{ question, at: 1 }} canPlay={canPlay} />);
  await act(async () => {});
  await act(async () => {});
}

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers = { meeting_search_status: {}, collab_ask: { threadId: 't1', answer } };
});
afterEach(cleanup);

/** The seeks a click on the pane's time button asks for. */
function seeksOfTimeButton(): unknown[] {
  const seeks: unknown[] = [];
  const onSeek = (event: Event) => seeks.push((event as CustomEvent).detail);
  window.addEventListener(WindowEvent.seek, onSeek);
  fireEvent.click(screen.getByTestId('ask-pane-time'));
  window.removeEventListener(WindowEvent.seek, onSeek);
  return seeks;
}

describe('the meeting page question pane', () => {
  it('asks a question put while the last is still answered in the same conversation, after it', async () => {
    const waiting: (() => void)[] = [];
    bridge.answers.collab_ask = () => new Promise((resolve) => waiting.push(() => resolve({ threadId: 't1', answer })));
    const view = render(<AskPane meetingId="m1" pending={{ question: 'When do we ship?', at: 1 }} canPlay={false} />);
    await act(async () => {});
    view.rerender(<AskPane meetingId="m1" pending={{ question: 'And who joins?', at: 2 }} canPlay={false} />);
    await act(async () => {});
    expect(asked()).toHaveLength(1);
    await act(async () => waiting.shift()!());
    await act(async () => {});
    expect(asked().map((args) => [args?.question, args?.threadId])).toEqual([
      ['When do we ship?', null],
      ['And who joins?', 't1'],
    ]);
    await act(async () => waiting.shift()!());
    expect(screen.getAllByTestId('ask-answer-text')).toHaveLength(2);
  });

  it('shows the answer with markers instead of bracketed numbers and the cited sources beneath', async () => {
    await ask(true);
    expect(asked()).toEqual([{ question: 'When do we ship?', threadId: null, meetingId: 'm1', filters: { inferDates: false } }]);
    const text = screen.getByTestId('ask-answer-text');
    expect(text.textContent).not.toMatch(/\[\d\]|\*\*/);
    expect(text.querySelector('strong')?.textContent).toBe('Friday');
    expect(screen.getAllByTestId('ask-cite-marker').map((marker) => marker.textContent)).toEqual(['1', '2', '3']);
    expect(screen.getByText('layout.askSources')).toBeTruthy();
    // The two lines of one transcript passage are one source.
    const cards = screen.getAllByTestId('ask-pane-source').map((card) => card.textContent);
    expect(cards).toEqual(['1searchLib.x1Decisions\nShip on Friday', '23searchLib.x301:15we hire two … engineers in March']);
  });

  it('plays a cited passage from its time when the meeting has a recording, and shows only the time without one', async () => {
    await ask(true);
    const seeks = seeksOfTimeButton();
    expect(seeks).toEqual([{ time: 75 }]);
    cleanup();

    await ask(false);
    expect(screen.getByTestId('ask-pane-time').tagName).toBe('SPAN');
  });

  it('plays a passage of many lines from the line that said the words cited, as the ask page does', async () => {
    const passage = { ...source(1, 'transcript', 255.3, 'item 69 … the laptops arrive in April'), matchStart: 259, matchEnd: 262 };
    bridge.answers.collab_ask = { threadId: 't1', answer: { ...answer, text: 'In April [1].', citations: [passage], sources: [passage] } };
    await ask(true);
    const seeks = seeksOfTimeButton();
    expect([screen.getByTestId('ask-pane-time').textContent, seeks]).toEqual(['04:19', [{ time: 259 }]]);
  });

  it.each([
    ['an answer without text shows its error', { threadId: 't', answer: { text: '', error: 'The model is busy', citations: [] } }, 'The model is busy'],
    // The kind of failure the back end names before its sentence is for the pages, not for reading.
    [
      'an answer the model could not give says why',
      { threadId: 't', answer: { text: null, error: 'refused|This computer could not connect to the server: the connection was refused.', citations: [] } },
      'This computer could not connect to the server: the connection was refused.',
    ],
    ['an answer without text or error says nothing matched', { threadId: 't', answer: { text: null, citations: [] } }, 'layout.askNoMatch'],
    // With nothing found no model was asked: the fixed reply, Chinese for a question written in kanji, is said in the page's language.
    ['nothing found for a question in kanji', { threadId: 't', answer: { text: '找不到相關內容', noMatch: true, citations: [], sources: [] } }, 'layout.askNoMatch'],
    ['nothing found for a question in English', { threadId: 't', answer: { text: 'No relevant content found.', noMatch: true, citations: [], sources: [] } }, 'layout.askNoMatch'],
    // The fixed sentence the model is told to give when the passages it read do not answer it.
    ['the model gives the fixed sentence about what it read', { threadId: 't', answer: { ...answer, text: 'No relevant content found.', noMatch: true, citations: [] } }, 'layout.askNoMatch'],
    // The model's own words that nothing answers it, beside the passages it read, stay its own.
    ['the model finds nothing in what it read', { threadId: 't', answer: { ...answer, text: 'Nothing here says when.', noMatch: true, citations: [] } }, 'Nothing here says when.'],
    ['a failed call shows its text under the question', new Error('資料庫尚未就緒'), '資料庫尚未就緒'],
  ])('%s', async (_, answered, shown) => {
    bridge.answers.collab_ask = answered;
    await ask(true);
    expect(screen.getByTestId('ask-pane-entry').textContent).toBe(`When do we ship?${shown}`);
  });

  // The search reads words only: a question of emoji or symbols alone finds nothing however often
  // the meeting holds them, and the pane says so and where they are found, where it said that
  // nothing in the meeting answered.
  it.each([
    ['\u{1F389}', 'askPage.noWords'],
    ['\u{1F44D}\u{1F3FD} ?!', 'askPage.noWords'],
    ['€ → ★★★', 'askPage.noWords'],
    ['\u{1F389} party?', 'layout.askNoMatch'],
    ['預算 \u{1F389}', 'layout.askNoMatch'],
    ['Q3', 'layout.askNoMatch'],
  ])('nothing found for %s says %s', async (question, shown) => {
    bridge.answers.collab_ask = { threadId: 't', answer: { text: 'No relevant content found.', noMatch: true, citations: [], sources: [] } };
    await ask(true, question);
    expect(screen.getByTestId('ask-pane-entry').textContent).toBe(`${question}${shown}`);
  });
});
