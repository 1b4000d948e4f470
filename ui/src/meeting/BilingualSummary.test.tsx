// The summary translation bar and view against a table of answers: starting a run and following
// its progress events, the failed and stale states with their way out, and editing the
// translation. The page speaks its default language, Traditional Chinese.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { DICTIONARIES } from '../i18n';
import { BilingualSummaryBar, hasTranslation, TranslatedSummaryView, useBilingual } from './BilingualSummary';
import type { BilingualView, SummaryTranslation } from '../bridge/names';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const shown: [kind: string, title: unknown, description: unknown][] = [];
vi.mock('../components/toast', async (original) => ({
  ...(await original<typeof import('../components/toast')>()),
  toast: {
    success: (title: unknown) => shown.push(['success', title, undefined]),
    error: (title: unknown, options?: { description?: unknown }) => shown.push(['error', title, options?.description]),
  },
}));

const zh = DICTIONARIES['zh-TW'];
const calls = (command: string) => bridge.calls.filter((c) => c.command === command);

const NONE: BilingualView = { translation: null, stale: false, running: false, done: 0, total: 0, target: 'zh-TW', original: '# Budget\n- approved', originalNotes: null };
const row = (extra: Partial<SummaryTranslation> = {}): SummaryTranslation => ({
  language: 'zh-TW',
  content: '# 預算\n- 已核准',
  notesContent: '## 筆記\n- 下週確認',
  status: 'completed',
  error: null,
  sourceHash: '0123456789abcdef',
  edited: false,
  updatedAt: '2026-12-18T09:00:00Z',
  ...extra,
});

function Harness({ meetingId = 'm1' }: { meetingId?: string }) {
  const bilingual = useBilingual(meetingId, 'summary');
  const [selected, setSelected] = useState(false);
  const [sideBySide, setSideBySide] = useState(false);
  return (
    <>
      <BilingualSummaryBar bilingual={bilingual} selected={selected} onSelect={setSelected} sideBySide={sideBySide} onSideBySide={setSideBySide} />
      {selected && hasTranslation(bilingual.view) && <TranslatedSummaryView meetingId={meetingId} bilingual={bilingual} sideBySide={sideBySide} />}
    </>
  );
}

let view: BilingualView;
beforeEach(() => {
  view = { ...NONE };
  bridge.answers = { bilingual_get: () => view, bilingual_translate: null, bilingual_save: null };
  bridge.calls.length = 0;
  shown.length = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(cleanup);

describe('the summary translation bar', () => {
  // A summary already in the language a translation would use has no target: no empty bar stands
  // above it.
  it.each([
    ['without a summary or a translation', { target: null, original: null }],
    ['with a summary that has no language to be translated into', { target: null }],
  ])('stays away %s', async (_case, change) => {
    view = { ...NONE, ...change };
    render(<Harness />);
    await waitFor(() => expect(calls(Command.bilingual_get)).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByTestId('bilingual-bar')).toBeNull();
  });

  it("starts a run, shows its progress from this meeting's events only, and shows the translation once it completes", async () => {
    render(<Harness />);
    const make = await screen.findByTestId('bilingual-make');
    expect(make.textContent).toContain('繁體中文');
    fireEvent.click(make);
    expect(calls(Command.bilingual_translate)[0].args).toEqual({ meetingId: 'm1' });
    view = { ...NONE, running: true };
    expect((await screen.findByTestId('bilingual-running')).textContent).toBe(zh['bilingual.running']);

    act(() => emitEvent(AppEvent.summary_translation_updated, { meetingId: 'm1', status: 'running', done: 2, total: 5 }));
    expect(screen.getByTestId('bilingual-running').textContent).toContain('2/5');
    act(() => emitEvent(AppEvent.summary_translation_updated, { meetingId: 'other', status: 'running', done: 4, total: 4 }));
    expect(screen.getByTestId('bilingual-running').textContent).toContain('2/5');

    view = { ...NONE, translation: row() };
    const reads = calls(Command.bilingual_get).length;
    act(() => emitEvent(AppEvent.summary_translation_updated, { meetingId: 'm1', status: 'completed', done: 5, total: 5 }));
    await waitFor(() => expect(calls(Command.bilingual_get).length).toBe(reads + 1));
    fireEvent.click(await screen.findByTestId('bilingual-select'));
    const translation = screen.getByTestId('bilingual-translation').textContent;
    expect(translation).toContain('已核准');
    expect(translation).toContain('下週確認');
    expect(screen.queryByTestId('bilingual-original')).toBeNull();
    fireEvent.click(screen.getByTestId('bilingual-side-by-side'));
    expect(screen.getByTestId('bilingual-original').textContent).toContain('approved');
  });

  it('shows a refused start as an error and reads the state again', async () => {
    bridge.answers.bilingual_translate = () => Promise.reject(new Error('這場會議正在翻譯中'));
    render(<Harness />);
    fireEvent.click(await screen.findByTestId('bilingual-make'));
    await waitFor(() => expect(shown).toEqual([['error', zh['bilingual.failed'], '這場會議正在翻譯中']]));
    await waitFor(() => expect(calls(Command.bilingual_get)).toHaveLength(2));
    expect(screen.getByTestId('bilingual-make')).toBeTruthy();
  });

  it.each([
    ['a failed run, with its error and a retry, the kept content still selectable', row({ status: 'failed', error: '翻譯未完成：timeout' }), false, 'bilingual-retry'],
    ['a stale translation, with a new run offered', row(), true, 'bilingual-retranslate'],
  ])('shows %s', async (_, translation, stale, button) => {
    view = { ...NONE, translation, stale };
    render(<Harness />);
    const start = await screen.findByTestId(button);
    if (translation.error) expect(screen.getByTestId('bilingual-failed').textContent).toContain('timeout');
    expect(screen.getByTestId('bilingual-select')).toBeTruthy();
    fireEvent.click(start);
    expect(calls(Command.bilingual_translate)).toHaveLength(1);
    expect(screen.getByTestId('bilingual-running')).toBeTruthy();
  });

  it('says a failure kept in another language by its kind, in the language of the page and without its code', async () => {
    const german = DICTIONARIES.de['failure.refused'];
    view = { ...NONE, translation: row({ status: 'failed', error: `refused|${german}` }) };
    render(<Harness />);
    const failed = (await screen.findByTestId('bilingual-failed')).textContent ?? '';
    expect(failed).toContain(zh['failure.refused']);
    expect(failed).not.toContain('refused|');
    expect(failed).not.toContain(german);
  });
});

describe('editing the translation', () => {
  it('saves the text exactly as typed, untrimmed, and reads the edited translation back', async () => {
    view = { ...NONE, translation: row() };
    render(<Harness />);
    fireEvent.click(await screen.findByTestId('bilingual-select'));
    fireEvent.click(screen.getByTestId('bilingual-edit'));
    const editor = screen.getByTestId('bilingual-editor') as HTMLTextAreaElement;
    expect(editor.value).toBe('# 預算\n- 已核准');
    fireEvent.change(editor, { target: { value: '  # 預算（修）\n' } });
    view = { ...NONE, translation: row({ content: '  # 預算（修）\n', edited: true }) };
    fireEvent.click(screen.getByTestId('bilingual-save'));
    await waitFor(() => expect(shown).toEqual([['success', zh['bilingual.saved'], undefined]]));
    expect(calls(Command.bilingual_save)[0].args).toEqual({ meetingId: 'm1', content: '  # 預算（修）\n' });
    await waitFor(() => expect(screen.queryByTestId('bilingual-editor')).toBeNull());
    expect(screen.getByTestId('bilingual-bar').textContent).toContain(zh['bilingual.edited']);
    expect(screen.getByTestId('bilingual-translation').textContent).toContain('預算（修）');
  });

  it('keeps the editor open with the typed text when the save fails', async () => {
    bridge.answers.bilingual_save = () => Promise.reject(new Error('這場會議還沒有翻譯版'));
    view = { ...NONE, translation: row() };
    render(<Harness />);
    fireEvent.click(await screen.findByTestId('bilingual-select'));
    fireEvent.click(screen.getByTestId('bilingual-edit'));
    fireEvent.change(screen.getByTestId('bilingual-editor'), { target: { value: '# 改過' } });
    fireEvent.click(screen.getByTestId('bilingual-save'));
    await waitFor(() => expect(shown).toEqual([['error', zh['bilingual.failed'], '這場會議還沒有翻譯版']]));
    expect((screen.getByTestId('bilingual-editor') as HTMLTextAreaElement).value).toBe('# 改過');
  });
});
