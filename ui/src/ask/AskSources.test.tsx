// The sources under an answer on the ask page: a transcript passage gets a play button only when
// its meeting has a recording; the meeting's date reads as on every other page.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
// One list for every render, as the provider keeps it: the page reads the trash again when it changes.
vi.mock('../meetings/SidebarProvider', () => {
  const sidebar = { meetings: [], meetingsLoaded: false };
  return { useSidebar: () => sidebar };
});
const { AskPage } = await import('./AskPage');

const source = (index: number, meetingId: string, kind = 'transcript', startTime: number | null = 12) => ({
  index,
  chunkId: index,
  meetingId,
  meetingTitle: `Meeting ${meetingId}`,
  meetingDate: '2026-12-17T09:00:00Z',
  kind,
  startTime,
  segmentId: null,
  snippet: `passage ${index}`,
});

beforeEach(() => {
  bridge.calls = [];
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  const sources = [source(1, 'recorded'), source(2, 'typed'), source(3, 'recorded', 'summary', null), source(4, 'typed', 'transcript', 40)];
  bridge.answers = {
    meeting_search_status: { indexedMeetings: 2, pending: 0 },
    llm_options_get: {},
    trash_list: [],
    collab_ask: {
      threadId: 'th1',
      answer: { text: 'The budget [1] and the date [2] [4].', noMatch: false, error: null, citations: sources, sources, dateRange: null, dateRangeRelaxed: false, model: null },
    },
    get_meeting_audio_file: ({ meetingId }: { meetingId: string }) => (meetingId === 'recorded' ? '/meetings/recorded/audio.wav' : null),
  };
});
afterEach(cleanup);

/** The ask page opened on a question, its answer drawn. */
async function openAsk(question: string) {
  window.history.replaceState(null, '', `/ask?q=${encodeURIComponent(question)}`);
  await act(async () => {
    render(
      <LanguageProvider>
        <AskPage />
      </LanguageProvider>,
    );
  });
  await act(async () => {});
}

describe('the sources of an answer', () => {
  it('offer playing only the passages of a meeting that has a recording, asking once per meeting', async () => {
    await openAsk('budget');
    const cards = screen.getAllByTestId('ask-source');
    const playable = cards.filter((card) => within(card).queryByTestId('ask-play')).map((card) => within(card).getByText(/passage/).textContent);
    expect(playable).toEqual(['passage 1']);
    const asked = bridge.calls.filter((call) => call.command === Command.get_meeting_audio_file).map((call) => call.args?.meetingId);
    expect(asked.sort()).toEqual(['recorded', 'typed']);
    expect(cards[0].textContent).toMatch(/Dec 17, 2026, \d{1,2}:00\s[AP]M/);
  });

  // A recording the player cannot play as it is becomes a copy first, minutes for a long one: its
  // passages say so meanwhile, in the meeting page's words, and get their button once it is made;
  // a meeting without a copy to make is not kept waiting behind it.
  it('say that a recording is being prepared while its copy is made, then offer playing it', async () => {
    let made: (path: string) => void = () => {};
    bridge.answers.get_meeting_audio_file = ({ meetingId }: { meetingId: string }) =>
      meetingId === 'recorded' ? new Promise<string>((resolve) => (made = resolve)) : '/meetings/typed/audio.wav';
    await openAsk('budget');
    const card = (passage: string) => screen.getAllByTestId('ask-source').find((one) => within(one).queryByText(passage))!;
    await waitFor(() => expect(within(card('passage 2')).queryByTestId('ask-play')).not.toBeNull());
    expect(within(card('passage 1')).queryByTestId('ask-play')).toBeNull();
    act(() => emitEvent(AppEvent.meeting_audio_preparing, { meetingId: 'elsewhere' }));
    expect(screen.queryByTestId('ask-preparing')).toBeNull();
    act(() => emitEvent(AppEvent.meeting_audio_preparing, { meetingId: 'recorded' }));
    // The passage with a time says it; the summary of the same meeting has nothing to play.
    expect(screen.getAllByTestId('ask-preparing').map((shown) => [shown.closest('[data-testid="ask-source"]'), shown.textContent])).toEqual([
      [card('passage 1'), 'Preparing the recording for playing…'],
    ]);
    expect(within(card('passage 1')).getByRole('status')).toBe(within(card('passage 1')).getByTestId('ask-preparing'));
    await act(async () => made('/meetings/recorded/.audio.wma.playable.m4a'));
    expect(screen.queryByTestId('ask-preparing')).toBeNull();
    expect(within(card('passage 1')).queryByTestId('ask-play')).not.toBeNull();
  });
});

describe('an answer with nothing found', () => {
  // Nothing found to answer from (no passages), or the model's fixed sentence about the passages it
  // read, which stay listed.
  it.each([
    ['ja', '找不到相關內容', 0, '会議の記録には該当する内容がありません。'],
    ['en', 'No relevant content found.', 0, 'Nothing in your meetings answers that.'],
    ['fr', 'No relevant content found.', 2, 'Rien dans vos réunions ne répond à cela.'],
    ['fr', ' no relevant content found\n', 1, 'Rien dans vos réunions ne répond à cela.'],
    ['zh-CN', '找不到相关内容。', 1, '会议记录里找不到相关内容。'],
  ])('is said in the interface language (%s), whatever the fixed reply %j beside %i passages', async (language, reply, passages, shown) => {
    localStorage.setItem('tovrinax.uiLanguage', language);
    const sources = [source(1, 'typed'), source(2, 'recorded')].slice(0, passages);
    bridge.answers.collab_ask = {
      threadId: 'th1',
      answer: { text: reply, noMatch: true, error: null, citations: [], sources, dateRange: null, dateRangeRelaxed: false, model: null },
    };
    await openAsk('何を決めた？');
    expect(screen.getByTestId('ask-answer-text').textContent).toBe(shown);
    expect(screen.queryAllByTestId('ask-source')).toHaveLength(passages);
  });
});

describe('a question of emoji or symbols alone', () => {
  // The search reads words only; the page says so, and where such characters are found.
  it.each([
    ['en', '\u{1F389}', 'Questions are looked up by their words and numbers'],
    ['zh-TW', '★ → ?!', '提問是依其中的文字和數字搜尋'],
    ['en', '\u{1F389} launch', 'Nothing in your meetings answers that.'],
  ])('is told in %s for %s what the search reads', async (language, question, shown) => {
    localStorage.setItem('tovrinax.uiLanguage', language);
    bridge.answers.collab_ask = {
      threadId: 'th1',
      answer: { text: 'No relevant content found.', noMatch: true, error: null, citations: [], sources: [], dateRange: null, dateRangeRelaxed: false, model: null },
    };
    await openAsk(question);
    expect(screen.getByTestId('ask-answer-text').textContent).toMatch(new RegExp(`^${shown.replace(/[.?]/g, '\\$&')}`));
  });
});

describe('an answer the model could not give', () => {
  it('says why as a sentence of its own before the sources found', async () => {
    const sources = [source(1, 'typed')];
    bridge.answers.collab_ask = {
      threadId: 'th1',
      answer: { text: null, noMatch: false, error: 'Ask Pip only uses an AI that runs on this computer; an online service is connected now', citations: [], sources, dateRange: null, dateRangeRelaxed: false, model: null },
    };
    await openAsk('budget');
    expect(screen.getByTestId('ask-answer-warning').textContent).toMatch(/an online service is connected now\. The sources found are still listed below\.$/);
  });
});

describe('an answer read back from its thread', () => {
  it('gives citations kept from before the found words were placed no places and no marks', async () => {
    const { exchangesFromMessages } = await import('./AskPage');
    const message = (role: string, content: string, citationsJson = '[]') => ({ id: role, threadId: 't', role, content, citedMeetingIds: '', citationsJson, createdAt: '' });
    const [kept] = exchangesFromMessages([message('user', 'When?'), message('assistant', 'Friday [1].', JSON.stringify([source(1, 'recorded')]))]);
    expect(kept.answer?.citations[0]).toMatchObject({ startTime: 12, matchStart: null, matchEnd: null, snippetMarks: [] });
    const [unreadable] = exchangesFromMessages([message('user', 'When?'), message('assistant', 'Friday.', 'not json')]);
    expect(unreadable.answer?.citations).toEqual([]);
  });

  // A reply that numbers none of its passages is kept with the passages it was given: read back,
  // they are its sources, as when it came, and it has no citations.
  it.each([
    ['cites none of them', 'The ferry leaves at nine.', [1, 2], [], [1, 2], false],
    ['is the reply of nothing found', 'No relevant content found.', [1, 2], [], [1, 2], true],
    ['cites the ones kept', 'At nine [2].', [2], [2], [2], false],
    ['cites some of them', 'At nine [2].', [1, 2, 3], [2], [1, 2, 3], false],
  ])('reads the passages of an answer that %s', async (_, reply, kept, cited, listed, noMatch) => {
    const { exchangesFromMessages } = await import('./AskPage');
    const message = (role: string, content: string, citationsJson = '[]') => ({ id: role, threadId: 't', role, content, citedMeetingIds: '', citationsJson, createdAt: '' });
    const stored = JSON.stringify(kept.map((n) => source(n, 'recorded')));
    const [read] = exchangesFromMessages([message('user', 'When?'), message('assistant', reply, stored)]);
    expect(read.answer?.citations.map((c) => c.index)).toEqual(cited);
    expect(read.answer?.sources.map((c) => c.index)).toEqual(listed);
    expect(read.answer?.noMatch).toBe(noMatch);
  });

  it('knows the fixed reply of nothing found, so the page says it in the interface language again', async () => {
    const { exchangesFromMessages } = await import('./AskPage');
    const message = (role: string, content: string) => ({ id: role, threadId: 't', role, content, citedMeetingIds: '', citationsJson: '[]', createdAt: '' });
    const read = (reply: string) => exchangesFromMessages([message('user', '何を決めた？'), message('assistant', reply)])[0].answer?.noMatch;
    expect([read('找不到相關內容'), read('No relevant content found.'), read('We ship on Friday.')]).toEqual([true, true, false]);
  });

  // The back end writes its reply of nothing found in the interface language of the moment: a
  // conversation kept in any of them is read back as one, so that the page says it in the language
  // it shows now, as it did when the answer came.
  const catalogues = import.meta.glob('../../../app/text/catalogue/*.json', { eager: true, import: 'default' }) as Record<
    string,
    Record<string, string>
  >;
  it.each(Object.entries(catalogues).map(([file, texts]) => [file.replace(/^.*\//, ''), texts['ask.noMatch']]))(
    'knows the reply of nothing found written in %s (%s)',
    async (_, reply) => {
      const { exchangesFromMessages } = await import('./AskPage');
      const message = (role: string, content: string) => ({ id: role, threadId: 't', role, content, citedMeetingIds: '', citationsJson: '[]', createdAt: '' });
      expect(reply).toBeTruthy();
      expect(exchangesFromMessages([message('user', 'Giraffes?'), message('assistant', reply)])[0].answer?.noMatch).toBe(true);
    },
  );

  it('says a kept reply of nothing found in the interface language of now, not in the one it was written in', async () => {
    localStorage.setItem('tovrinax.uiLanguage', 'en');
    bridge.answers.ask_threads_list = [{ id: 'th1', scope: 'global', title: 'キリン', createdAt: '2026-12-17T09:00:00Z' }];
    bridge.answers.ask_thread_messages = [
      { id: 'q', threadId: 'th1', role: 'user', content: 'キリンの話は出ましたか', citedMeetingIds: '', citationsJson: '[]', createdAt: '' },
      { id: 'a', threadId: 'th1', role: 'assistant', content: catalogues['../../../app/text/catalogue/ja.json']['ask.noMatch'], citedMeetingIds: '', citationsJson: '[]', createdAt: '' },
    ];
    window.history.replaceState(null, '', '/ask');
    await act(async () => {
      render(
        <LanguageProvider>
          <AskPage />
        </LanguageProvider>,
      );
    });
    fireEvent.click(screen.getByTestId('ask-history'));
    fireEvent.click(await screen.findByTestId('ask-history-thread'));
    await waitFor(() => expect(screen.getByTestId('ask-answer-text').textContent).toBe('Nothing in your meetings answers that.'));
  });
});
