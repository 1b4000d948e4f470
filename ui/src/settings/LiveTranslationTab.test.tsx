// The Live translation tab against a table of answers: the language list, the whole-record
// writes and their undoing, the switches that go through the caption window, the sliders that
// write only when let go, the test sentence and the translation model's state. The page speaks
// its default language, Traditional Chinese.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { unnamedFields } from '../lib/fieldNames.testkit';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { DICTIONARIES } from '../i18n';
import { LiveTranslationTab } from './LiveTranslationTab';
import { targetChoices, TARGET_LANGUAGES, withoutTrailingNote, TRANSLATOR_DEFAULTS } from '../config/liveTranslation';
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
const STORED = { ...TRANSLATOR_DEFAULTS, target: 'ja', fontSize: 30, opacity: 0.5, bounds: { x: 1, y: 2, width: 300, height: 100 } };
const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const switchOf = (id: string) => screen.getByTestId(id) as HTMLInputElement;
// The record as the back end holds it: a write replaces it whole.
let stored: Record<string, unknown> = {};

beforeEach(() => {
  stored = { ...STORED };
  bridge.answers = {
    translator_get_settings: () => ({ ...stored }),
    translator_set_settings: (args?: Record<string, unknown>) => (stored = args?.settings as Record<string, unknown>),
    caption_window_set: true,
    caption_panel_set: true,
    builtin_ai_list_models: [{ name: 'hymt2:1.8b', size_mb: 1200 }],
    builtin_ai_is_model_ready: false,
  };
  bridge.calls.length = 0;
  shown.length = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(cleanup);

describe('the target languages offered', () => {
  it.each([
    ['fr-CA', 'auto', false, ['fr', 'zh-TW', 'en', 'ja', 'ko', 'es', 'de', 'ru']],
    ['en-US', 'th', false, ['en', 'zh-TW', 'ja', 'ko', 'fr', 'es', 'de', 'ru', 'th']],
    ['zh-Hant-HK', 'auto', false, ['zh-TW', 'en', 'ja', 'ko', 'fr', 'es', 'de', 'ru']],
    ['zh-SG', 'auto', false, ['zh-CN', 'zh-TW', 'en', 'ja', 'ko', 'fr', 'es', 'de', 'ru']],
    ['iw-IL', 'auto', false, ['he', 'zh-TW', 'en', 'ja', 'ko', 'fr', 'es', 'de', 'ru']],
    ['fil', 'auto', false, ['tl', 'zh-TW', 'en', 'ja', 'ko', 'fr', 'es', 'de', 'ru']],
    ['nb-NO', 'auto', false, ['zh-TW', 'en', 'ja', 'ko', 'fr', 'es', 'de', 'ru']],
  ])('web view in %s with target %s', (browser, current, showAll, expected) => {
    const { codes, hidden } = targetChoices(browser, current, showAll);
    expect(codes).toEqual(expected);
    expect(hidden).toBe(TARGET_LANGUAGES.length - expected.length);
  });

  it('lists every language once when all are asked for, the browser language first', () => {
    const { codes, hidden } = targetChoices('ko-KR', 'th', true);
    expect(codes[0]).toBe('ko');
    expect(new Set(codes).size).toBe(TARGET_LANGUAGES.length);
    expect(hidden).toBe(0);
  });
});

describe('a test translation answer', () => {
  it.each([
    ['我們下週確認預算。\n（英文 → 繁體中文）  ', '我們下週確認預算。'],
    ['我們下週確認預算。（en → zh-TW）', '我們下週確認預算。'],
    ['預算（初稿）已確認', '預算（初稿）已確認'],
    ['預算已確認（附註）', '預算已確認（附註）'],
    ['A → B（x（y）→ z）', 'A → B（x（y）→ z）'],
  ])('%j becomes %j', (answer, cleaned) => {
    expect(withoutTrailingNote(answer)).toBe(cleaned);
  });
});

describe('the live translation tab', () => {
  it('keeps the switches disabled until the record is read, also when the read fails', async () => {
    let fail: (error: Error) => void = () => {};
    bridge.answers.translator_get_settings = () => new Promise((_, reject) => (fail = reject));
    render(<LiveTranslationTab />);
    expect(switchOf('lt-enabled').disabled).toBe(true);
    expect(switchOf('lt-auto-show').disabled).toBe(true);
    await act(async () => fail(new Error('no translator')));
    await waitFor(() => expect(switchOf('lt-enabled').disabled).toBe(false));
    expect(switchOf('lt-auto-show').checked).toBe(true);
    expect((screen.getByTestId('lt-target') as HTMLSelectElement).value).toBe('auto');
  });

  it('writes the whole record on a change and puts the old one back when the write fails', async () => {
    render(<LiveTranslationTab />);
    await waitFor(() => expect((screen.getByTestId('lt-target') as HTMLSelectElement).value).toBe('ja'));
    fireEvent.change(screen.getByTestId('lt-target'), { target: { value: 'ko' } });
    await waitFor(() => expect(calls(Command.translator_set_settings)).toHaveLength(1));
    expect(calls(Command.translator_set_settings)[0].args).toEqual({ settings: { ...STORED, target: 'ko' } });

    bridge.answers.translator_set_settings = () => Promise.reject(new Error('disk full'));
    fireEvent.click(switchOf('lt-show-original'));
    expect(switchOf('lt-show-original').checked).toBe(false);
    await waitFor(() => expect(switchOf('lt-show-original').checked).toBe(true));
    expect(shown).toEqual([['error', zh['ltUi.s2'], 'disk full']]);
    expect((screen.getByTestId('lt-target') as HTMLSelectElement).value).toBe('ko');
  });

  it('keeps a change made while the record is still read, and writes it into the stored record, not into the defaults', async () => {
    let answerFirst: () => void = () => {};
    bridge.answers.translator_get_settings = () =>
      calls(Command.translator_get_settings).length === 1 ? new Promise((resolve) => (answerFirst = () => resolve({ ...STORED }))) : { ...stored };
    render(<LiveTranslationTab />);
    fireEvent.change(screen.getByTestId('lt-target'), { target: { value: 'ko' } });
    await waitFor(() => expect(calls(Command.translator_set_settings)).toHaveLength(1));
    expect(calls(Command.translator_set_settings)[0].args).toEqual({ settings: { ...STORED, target: 'ko' } });
    await act(async () => answerFirst());
    expect((screen.getByTestId('lt-target') as HTMLSelectElement).value).toBe('ko');
  });

  it('shows the stored record once read when a change made before the read failed to be written', async () => {
    let answerFirst: () => void = () => {};
    bridge.answers.translator_get_settings = () =>
      calls(Command.translator_get_settings).length === 1 ? new Promise((resolve) => (answerFirst = () => resolve({ ...STORED }))) : { ...stored };
    bridge.answers.translator_set_settings = () => Promise.reject(new Error('disk full'));
    render(<LiveTranslationTab />);
    fireEvent.change(screen.getByTestId('lt-target'), { target: { value: 'ko' } });
    await waitFor(() => expect(shown).toEqual([['error', zh['ltUi.s2'], 'disk full']]));
    await act(async () => answerFirst());
    expect((screen.getByTestId('lt-target') as HTMLSelectElement).value).toBe('ja');
    expect((screen.getByTestId('lt-font-size') as HTMLInputElement).value).toBe('30');
  });

  it('writes a change into the record as stored now, keeping what another window stored after the tab read it', async () => {
    render(<LiveTranslationTab />);
    await waitFor(() => expect((screen.getByTestId('lt-target') as HTMLSelectElement).value).toBe('ja'));
    // The caption window was made larger and moved; no event reached this page.
    stored = { ...stored, fontSize: 40, bounds: { x: 500, y: 600, width: 300, height: 100 } };
    fireEvent.click(switchOf('lt-show-original'));
    await waitFor(() => expect(calls(Command.translator_set_settings)).toHaveLength(1));
    expect(calls(Command.translator_set_settings)[0].args).toEqual({
      settings: { ...STORED, fontSize: 40, bounds: { x: 500, y: 600, width: 300, height: 100 }, showOriginal: false },
    });
    expect(switchOf('lt-show-original').checked).toBe(false);
  });

  it('writes a slider only once it is let go, the opacity as a fraction', async () => {
    render(<LiveTranslationTab />);
    const opacity = await screen.findByTestId('lt-opacity');
    await waitFor(() => expect((opacity as HTMLInputElement).value).toBe('50'));
    fireEvent.change(opacity, { target: { value: '35' } });
    expect(opacity.parentElement?.textContent).toContain('35%');
    expect(calls(Command.translator_set_settings)).toHaveLength(0);
    fireEvent.mouseUp(opacity);
    await waitFor(() => expect(calls(Command.translator_set_settings)).toHaveLength(1));
    expect(calls(Command.translator_set_settings)[0].args).toEqual({ settings: { ...STORED, opacity: 0.35 } });

    const font = screen.getByTestId('lt-font-size');
    fireEvent.change(font, { target: { value: '44' } });
    fireEvent.keyUp(font);
    await waitFor(() => expect(calls(Command.translator_set_settings)).toHaveLength(2));
    expect(calls(Command.translator_set_settings)[1].args).toMatchObject({ settings: { fontSize: 44, opacity: 0.35 } });
  });

  it('turns captions on through the caption window, shows the state the back end reports, and says why opening failed', async () => {
    render(<LiveTranslationTab />);
    await waitFor(() => expect(switchOf('lt-enabled').disabled).toBe(false));
    fireEvent.click(switchOf('lt-enabled'));
    await waitFor(() => expect(calls(Command.caption_window_set)).toEqual([{ command: Command.caption_window_set, args: { visible: true } }]));
    expect(switchOf('lt-enabled').checked).toBe(false);
    act(() => emitEvent(AppEvent.translator_settings_changed, { ...STORED, enabled: true }));
    expect(switchOf('lt-enabled').checked).toBe(true);

    bridge.answers.caption_window_set = () => Promise.reject(new Error('no display'));
    fireEvent.click(switchOf('lt-enabled'));
    await waitFor(() => expect(shown).toHaveLength(1));
    expect(shown[0]).toEqual(['error', zh['ltUi.s3'], `${zh['ltUi.x6']}: no display`]);
    expect(calls(Command.translator_set_settings)).toHaveLength(0);
  });

  it('switches the caption panel through its own command and undoes the switch when it fails', async () => {
    bridge.answers.caption_panel_set = () => Promise.reject(new Error('gone'));
    render(<LiveTranslationTab />);
    await waitFor(() => expect(switchOf('lt-auto-show').disabled).toBe(false));
    fireEvent.click(switchOf('lt-auto-show'));
    await waitFor(() => expect(shown).toEqual([['error', zh['v19.caption.openFailed'], 'gone']]));
    expect(calls(Command.caption_panel_set)[0].args).toEqual({ visible: false });
    expect(switchOf('lt-auto-show').checked).toBe(true);
  });

  it('names every field, so a screen reader says what each one sets', async () => {
    render(<LiveTranslationTab />);
    await waitFor(() => expect((screen.getByTestId('lt-target') as HTMLSelectElement).value).toBe('ja'));
    expect(unnamedFields()).toEqual([]);
    expect(screen.getByRole('textbox', { name: zh['ltUi.s17'] })).toBe(screen.getByTestId('lt-test-text'));
  });

  it('translates the test sentence with the shown record, drops the trailing note and explains a same-language failure', async () => {
    bridge.answers.translator_test = '來週、予算を確認します。\n（英語 → 日本語）';
    render(<LiveTranslationTab />);
    await waitFor(() => expect((screen.getByTestId('lt-target') as HTMLSelectElement).value).toBe('ja'));
    const input = screen.getByTestId('lt-test-text') as HTMLInputElement;
    expect(input.value).toBe(zh['ltUi.s1']);
    fireEvent.click(screen.getByTestId('lt-test-run'));
    expect(await screen.findByTestId('lt-test-answer')).toHaveProperty('textContent', '來週、予算を確認します。');
    expect(calls(Command.translator_test)[0].args).toEqual({ text: zh['ltUi.s1'], settings: STORED });

    fireEvent.change(screen.getByTestId('lt-target'), { target: { value: 'zh-TW' } });
    await waitFor(() => expect(input.value).toBe('We will confirm the budget and schedule next week.'));
    bridge.answers.translator_test = () => Promise.reject(new Error('same_language'));
    fireEvent.click(screen.getByTestId('lt-test-run'));
    await waitFor(() => expect(shown).toEqual([['error', zh['v187.lt.sameLanguageTest'], undefined]]));

    fireEvent.change(input, { target: { value: '   ' } });
    expect((screen.getByTestId('lt-test-run') as HTMLButtonElement).disabled).toBe(true);
  });

  it('offers more languages, keeping a saved uncommon target listed before', async () => {
    stored = { ...STORED, target: 'th' };
    render(<LiveTranslationTab />);
    const select = screen.getByTestId('lt-target') as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe('th'));
    const more = screen.getByTestId('lt-more-languages');
    const before = select.options.length;
    expect(more.textContent).toContain(`(+${TARGET_LANGUAGES.length + 1 - before})`);
    fireEvent.click(more);
    expect(select.options).toHaveLength(TARGET_LANGUAGES.length + 1);
    expect(screen.queryByTestId('lt-more-languages')).toBeNull();
  });

  it('shows the translation model as needed with its download size, and as ready once it is', async () => {
    render(<LiveTranslationTab />);
    const model = await screen.findByTestId('lt-model');
    expect(model.dataset.state).toBe('needed');
    expect(model.textContent).toContain(zh['v187.lt.localNeeded']);
    expect(screen.getByTestId('lt-model-download').textContent).toMatch(/1\.2 GB|1,2 GB|1200 MB/);
    cleanup();
    bridge.answers.builtin_ai_is_model_ready = true;
    render(<LiveTranslationTab />);
    await waitFor(() => expect(screen.getByTestId('lt-model').dataset.state).toBe('ready'));
    expect(screen.queryByTestId('lt-model-download')).toBeNull();
  });
});
