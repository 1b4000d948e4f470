// The meeting's classification bar and the summary menu's title item with the back end answered
// by a table: what each classification shows, the answers it sends, the re-read after each one,
// and the title item's two ways (suggest for a title the user set, make again otherwise).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts = vi.hoisted(() => ({ info: vi.fn(), success: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock('../components/toast', async (original) => ({ ...(await original<typeof import('../components/toast')>()), toast: toasts }));
const { ClassificationBar } = await import('./ClassificationBar');
const { MoreMenu } = await import('./SummaryPanel');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const classification = (over: Record<string, unknown> = {}) => ({
  projectSource: null,
  projectReason: null,
  suggestedProjectId: null,
  suggestedProjectName: null,
  suggestedReason: null,
  meetingType: null,
  typeSource: null,
  types: [
    { id: 'standup', name: 'Stand-up', templateId: null },
    { id: 'hiring', name: 'Hiring interview', templateId: 'interview' },
  ],
  tags: [],
  ...over,
});

beforeEach(() => {
  for (const f of Object.values(toasts)) f.mockReset();
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  bridge.calls = [];
  bridge.handlers.clear();
  bridge.answers = {
    classify_reject: null,
    classify_answer_suggestion: null,
    classify_set_type: null,
    tag_add: null,
    tag_remove: null,
  };
});
afterEach(cleanup);

const bar = () => render(<LanguageProvider><ClassificationBar meetingId="m1" /></LanguageProvider>);

describe('the classification bar', () => {
  it.each([
    ['a failed read', () => Promise.reject(new Error('資料庫尚未就緒'))],
    ['no classification', null],
  ])('stays hidden after %s', async (_, answer) => {
    bridge.answers.classify_get = answer;
    bar();
    await waitFor(() => expect(calls(Command.classify_get)).toHaveLength(1));
    expect(screen.queryByTestId('classification-bar')).toBeNull();
  });

  it.each([
    ['auto', true],
    ['llm', true],
    ['rule', true],
    ['manual', false],
    [null, false],
  ])('a project decided by %s offers "not this one": %s', async (source, offered) => {
    bridge.answers.classify_get = classification({ projectSource: source, projectReason: 'talks about the launch date' });
    bar();
    await screen.findByTestId('classification-bar');
    expect(!!screen.queryByTestId('classify-not-this')).toBe(offered);
    if (offered) {
      expect(screen.getByText('Filed into this project automatically').getAttribute('title')).toBe('talks about the launch date');
      fireEvent.click(screen.getByTestId('classify-not-this'));
      await waitFor(() => expect(calls(Command.classify_reject)).toEqual([{ command: Command.classify_reject, args: { meetingId: 'm1' } }]));
      await waitFor(() => expect(calls(Command.classify_get)).toHaveLength(2));
    }
  });

  it('answers a suggested project either way and reads the bar again', async () => {
    bridge.answers.classify_get = classification({ suggestedProjectId: 'p2', suggestedProjectName: 'Hiring 2027', suggestedReason: 'a candidate is interviewed' });
    bar();
    expect(await screen.findByText('Might belong to "Hiring 2027"')).toBeTruthy();
    fireEvent.click(screen.getByTestId('classify-put-in'));
    await waitFor(() => expect(calls(Command.classify_answer_suggestion).at(-1)?.args).toEqual({ meetingId: 'm1', accept: true }));
    fireEvent.click(screen.getByTestId('classify-no'));
    await waitFor(() => expect(calls(Command.classify_answer_suggestion).at(-1)?.args).toEqual({ meetingId: 'm1', accept: false }));
    await waitFor(() => expect(calls(Command.classify_get)).toHaveLength(3));
  });

  it('lists the types with "not set" first only while none is set, marks a recognised one and tells to regenerate after a change', async () => {
    bridge.answers.classify_get = classification();
    bar();
    const select = (await screen.findByTestId('classify-type')) as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(['Not set', 'Stand-up', 'Hiring interview']);
    cleanup();

    bridge.answers.classify_get = classification({ meetingType: 'standup', typeSource: 'auto' });
    bar();
    const recognised = (await screen.findByTestId('classify-type')) as HTMLSelectElement;
    expect([...recognised.options].map((o) => o.value)).toEqual(['standup', 'hiring']);
    expect(screen.getByTestId('classify-type-auto')).toBeTruthy();
    fireEvent.change(recognised, { target: { value: 'hiring' } });
    await waitFor(() => expect(calls(Command.classify_set_type)).toEqual([{ command: Command.classify_set_type, args: { meetingId: 'm1', typeId: 'hiring' } }]));
    await waitFor(() => expect(toasts.info).toHaveBeenCalledWith('Meeting type changed. Regenerate the summary to use its template.'));
  });

  it('shows no mark on a type chosen by hand', async () => {
    bridge.answers.classify_get = classification({ meetingType: 'hiring', typeSource: 'manual' });
    bar();
    await screen.findByTestId('classify-type');
    expect(screen.queryByTestId('classify-type-auto')).toBeNull();
  });

  it('adds a trimmed tag on Enter, ignores a blank one, closes on Escape and removes a tag', async () => {
    bridge.answers.classify_get = classification({ tags: [{ name: 'budget', source: 'auto' }, { name: 'q3', source: 'manual' }] });
    bar();
    const chips = await screen.findAllByTestId('classify-tag');
    expect(chips.map((c) => [c.textContent, c.getAttribute('data-source'), c.getAttribute('title')])).toEqual([
      ['#budget', 'auto', 'Added automatically'],
      ['#q3', 'manual', null],
    ]);

    fireEvent.click(screen.getByTestId('classify-add-tag'));
    const box = screen.getByTestId('classify-tag-input');
    fireEvent.change(box, { target: { value: '   ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(calls(Command.tag_add)).toEqual([]);
    fireEvent.change(box, { target: { value: '  hiring  ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(calls(Command.tag_add)).toEqual([{ command: Command.tag_add, args: { meetingId: 'm1', name: 'hiring' } }]));
    expect((screen.getByTestId('classify-tag-input') as HTMLInputElement).value).toBe('');
    fireEvent.keyDown(screen.getByTestId('classify-tag-input'), { key: 'Escape' });
    expect(screen.queryByTestId('classify-tag-input')).toBeNull();

    fireEvent.click(screen.getAllByTestId('classify-tag-remove')[1]);
    await waitFor(() => expect(calls(Command.tag_remove)).toEqual([{ command: Command.tag_remove, args: { meetingId: 'm1', name: 'q3' } }]));
  });

  it('shows a refused answer as its text and reads again on "classify-updated"', async () => {
    bridge.answers.classify_get = classification({ projectSource: 'llm' });
    bridge.answers.classify_reject = () => Promise.reject(new Error('分類資料讀寫失敗：disk I/O error'));
    bar();
    fireEvent.click(await screen.findByTestId('classify-not-this'));
    await waitFor(() => expect(toasts.error).toHaveBeenCalledWith('分類資料讀寫失敗：disk I/O error'));
    await waitFor(() => expect(calls(Command.classify_get)).toHaveLength(2));

    bridge.answers.classify_get = classification({ tags: [{ name: 'later', source: 'manual' }] });
    emitEvent(AppEvent.classify_updated, 'm1');
    expect(await screen.findByText('#later')).toBeTruthy();
    expect(screen.queryByTestId('classify-not-this')).toBeNull();
  });
});

describe("the summary menu's title item", () => {
  const menu = () => render(<LanguageProvider><MoreMenu meetingId="m1" hasSummary /></LanguageProvider>);
  const openItem = async () => {
    fireEvent.click(await screen.findByTestId('summary-more'));
    return screen.findByTestId('summary-more-title');
  };

  it.each(['manual', 'calendar'])('only suggests for a %s title, and the notice applies it', async (source) => {
    bridge.answers.auto_title_state = { source };
    bridge.answers.auto_title_suggest = '2026-12-27 Hiring round';
    bridge.answers.auto_title_apply = null;
    menu();
    const item = await openItem();
    expect(item.textContent).toBe('Suggest a title');
    fireEvent.click(item);
    await waitFor(() => expect(toasts.info).toHaveBeenCalled());
    const [text, options] = toasts.info.mock.calls[0];
    expect(text).toBe('Suggested title: 2026-12-27 Hiring round');
    expect(options.duration).toBe(15_000);
    expect(options.action.label).toBe('Use it');
    expect(calls(Command.auto_title_regenerate)).toEqual([]);
    options.action.onClick();
    await waitFor(() => expect(calls(Command.auto_title_apply)).toEqual([{ command: Command.auto_title_apply, args: { meetingId: 'm1', title: '2026-12-27 Hiring round' } }]));
  });

  it('says so when no title can be suggested', async () => {
    bridge.answers.auto_title_state = { source: 'manual' };
    bridge.answers.auto_title_suggest = null;
    menu();
    fireEvent.click(await openItem());
    await waitFor(() => expect(toasts.info).toHaveBeenCalledWith("No title could be made from this meeting's summary."));
  });

  it.each(['default', 'auto'])('makes a %s title again at once and shows the refusal of a meeting without summary', async (source) => {
    bridge.answers.auto_title_state = { source };
    bridge.answers.auto_title_regenerate = '2026-12-27 Launch review';
    menu();
    const item = await openItem();
    expect(item.textContent).toBe('New title from the summary');
    fireEvent.click(item);
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('Title changed to "2026-12-27 Launch review"'));
    expect(calls(Command.auto_title_suggest)).toEqual([]);

    bridge.answers.auto_title_regenerate = () => Promise.reject(new Error('This meeting has no summary yet, so no title can be made'));
    fireEvent.click(await openItem());
    await waitFor(() => expect(toasts.error).toHaveBeenCalledWith('This meeting has no summary yet, so no title can be made'));
  });

  it('offers no title item before the title state is known, and follows the stored source of each new title', async () => {
    bridge.answers.auto_title_state = () => Promise.reject(new Error('meeting not found'));
    menu();
    fireEvent.click(await screen.findByTestId('summary-more'));
    await waitFor(() => expect(calls(Command.auto_title_state)).toHaveLength(1));
    expect(screen.queryByTestId('summary-more-title')).toBeNull();
    cleanup();

    bridge.answers.auto_title_state = { source: 'manual' };
    menu();
    expect((await openItem()).textContent).toBe('Suggest a title');
    const asked = calls(Command.auto_title_state).length;
    emitEvent(AppEvent.meeting_title_updated, { meetingId: 'other', title: 'x' });
    expect(screen.getByTestId('summary-more-title').textContent).toBe('Suggest a title');
    expect(calls(Command.auto_title_state)).toHaveLength(asked);
    // Typed again, in this window or another: still the user's title, only a suggestion is offered.
    emitEvent(AppEvent.meeting_title_updated, { meetingId: 'm1', title: 'Typed anew' });
    await waitFor(() => expect(calls(Command.auto_title_state)).toHaveLength(asked + 1));
    expect(screen.getByTestId('summary-more-title').textContent).toBe('Suggest a title');
    // An automatic title replaced it: it is made again at once from now on.
    bridge.answers.auto_title_state = { source: 'auto' };
    emitEvent(AppEvent.meeting_title_updated, { meetingId: 'm1', title: '2026-12-27 Launch review' });
    await waitFor(() => expect(screen.getByTestId('summary-more-title').textContent).toBe('New title from the summary'));
  });
});
