// The caption window's page: lines merged by their sequence ids, what a row shows by its status,
// the status line, and the font buttons.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { mergeCaptionLine } from './captionLogic';
import type { CaptionLine } from '../bridge/names';
import { AppEvent, Command, type AppEventName } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const calls = bridge.calls;
const settings: Record<string, unknown> = { enabled: true, target: 'auto', provider: 'summary', model: '', fontSize: 72, opacity: 0.5, showOriginal: false, autoShow: true, bounds: null, defaultsRev: 1 };
/** The page's back end, with `recent` as the lines said before the page opened. */
const answer = (recent: CaptionLine[]) =>
  (bridge.answers = {
    translator_get_settings: settings,
    translator_recent_lines: recent,
    translator_set_settings: null,
    [Command.plugin_window_start_dragging]: null,
    [Command.plugin_window_start_resize_dragging]: null,
  });
/** Sends a back-end event to the page. */
const send = (event: AppEventName, payload: unknown) => emitEvent(event, payload);

const { CaptionPage } = await import('./CaptionPage');
const { LanguageProvider } = await import('../i18n');

const line = (ids: number[], status: string, extra: Partial<CaptionLine> = {}): CaptionLine => ({
  ids, source: `source ${ids.join(',')}`, translation: null, status, target: 'zh-TW', speakerKey: null, audioStart: 0, ...extra,
});

afterEach(() => {
  cleanup();
  calls.length = 0;
  bridge.handlers.clear();
});

describe('merging caption lines', () => {
  it('replaces the first line sharing an id and drops the others', () => {
    const merged = mergeCaptionLine([line([1], 'pending'), line([2], 'pending'), line([3], 'pending')], line([1, 2], 'done'));
    expect(merged.map((l) => [l.ids, l.status])).toEqual([[[1, 2], 'done'], [[3], 'pending']]);
  });

  it('keeps the newest thirty lines', () => {
    let lines: CaptionLine[] = [];
    for (let id = 1; id <= 31; id++) lines = mergeCaptionLine(lines, line([id], 'original'));
    expect(lines).toHaveLength(30);
    expect(lines[0].ids).toEqual([2]);
  });
});

describe('the page', () => {
  async function open() {
    render(<LanguageProvider><CaptionPage /></LanguageProvider>);
    await act(async () => {});
  }

  it('starts from the recent lines and follows the events by status', async () => {
    answer([line([1], 'pending')]);
    await open();
    expect(screen.getByText('source 1')).toBeTruthy();
    await act(async () => {
      send(AppEvent.caption_update, line([1], 'streaming', { translation: '早' }));
      send(AppEvent.caption_update, line([2], 'skipped'));
      send(AppEvent.caption_update, line([3], 'done', { translation: '晚安' }));
      send(AppEvent.caption_status, { state: 'cooldown', message: 'timeout', model: null });
    });
    const rows = document.querySelectorAll('[data-caption-row]');
    expect([...rows].map((r) => r.getAttribute('data-status'))).toEqual(['streaming', 'skipped', 'done']);
    // A streaming line shows its source; a done line with the original switched off does not.
    expect(screen.getByText('source 1')).toBeTruthy();
    expect(screen.queryByText('source 3')).toBeNull();
    expect(screen.getByText('晚安')).toBeTruthy();
    expect(screen.getByTestId('caption-status').textContent).toContain('timeout');
    await act(async () => send(AppEvent.caption_reset, null));
    expect(document.querySelectorAll('[data-caption-row]')).toHaveLength(0);
  });

  it('names the model that translates, never by its id, and says when translation is paused', async () => {
    answer([]);
    bridge.answers.builtin_ai_list_models = [
      { name: 'ext:2378c28a7ddb', display_name: 'SmolLM2 360M Instruct', gguf_file: '/home/u/.lmstudio/models/SmolLM2-360M-Instruct-Q8_0.gguf' },
    ];
    await open();
    const status = () => screen.getByTestId('caption-status').textContent;
    const cases: [string, string][] = [
      ['ext:2378c28a7ddb', 'Live translation · SmolLM2 360M Instruct'],
      ['hymt2:1.8b', 'Live translation · Live translation model'],
      ['qwen3:8b', 'Live translation · qwen3:8b'],
    ];
    for (const [model, shown] of cases) {
      await act(async () => send(AppEvent.caption_status, { state: 'ok', message: null, model }));
      await waitFor(() => expect(status()).toBe(shown));
    }
    // Under the heaviest load the lines come as said, and the status says why.
    await act(async () => send(AppEvent.caption_status, { state: 'paused', message: null, model: null }));
    expect(status()).toBe('Live translation paused');
  });

  it('lets right-to-left and left-to-right lines each read in their own direction', async () => {
    answer([
      line([1], 'done', { source: 'Good morning, everyone.', translation: 'صباح الخير للجميع.', target: 'ar' }),
      line([2], 'original', { source: 'שלום לכולם.' }),
      line([3], 'streaming', { source: 'صباح الخير.', translation: 'Good morning', target: 'en' }),
    ]);
    settings.showOriginal = true;
    await open();
    settings.showOriginal = false;
    for (const text of ['صباح الخير للجميع.', 'שלום לכולם.', 'صباح الخير.', 'Good morning', 'Good morning, everyone.'])
      expect(screen.getByText(text).closest('[dir]')?.getAttribute('dir'), text).toBe('auto');
  });

  it('keeps the font size within its bounds when saving it', async () => {
    answer([]);
    await open();
    fireEvent.click(screen.getByText('A+'));
    await act(async () => {});
    const saved = calls.find((c) => c.command === Command.translator_set_settings);
    expect((saved?.args?.settings as { fontSize: number }).fontSize).toBe(72);
  });

  it('sets the font size in the settings as stored at the time, and writes nothing it could not read', async () => {
    answer([]);
    await open();
    // Another window switched the translation off meanwhile: the press keeps that.
    bridge.answers.translator_get_settings = { ...settings, enabled: false, fontSize: 40 };
    bridge.answers.translator_set_settings = (args: { settings: unknown }) => args.settings;
    fireEvent.click(screen.getByText('A+'));
    await act(async () => {});
    const saved = () => calls.filter((c) => c.command === Command.translator_set_settings).map((c) => c.args?.settings);
    expect(saved()).toEqual([{ ...settings, enabled: false, fontSize: 42 }]);

    bridge.answers.translator_get_settings = () => Promise.reject(new Error('not ready'));
    fireEvent.click(screen.getByText('A-'));
    await act(async () => {});
    expect(saved()).toHaveLength(1);
  });

  it('keeps a size pressed while the settings are still read', async () => {
    answer([line([1], 'original')]);
    const waiting: (() => void)[] = [];
    bridge.answers.translator_get_settings = () => new Promise((resolve) => waiting.push(() => resolve({ ...settings, fontSize: 40 })));
    bridge.answers.translator_set_settings = (args: { settings: unknown }) => args.settings;
    await open();
    fireEvent.click(screen.getByText('A+'));
    // The press reads the record itself; the page's first read answers last.
    await waitFor(() => expect(waiting).toHaveLength(2));
    await act(async () => waiting.splice(1).forEach((go) => go()));
    await waitFor(() => expect(calls.some((c) => c.command === Command.translator_set_settings)).toBe(true));
    await waitFor(() => expect(screen.getByText('source 1').style.fontSize).toBe('42px'));
    await act(async () => waiting.forEach((go) => go()));
    expect(calls.filter((c) => c.command === Command.translator_set_settings).map((c) => (c.args?.settings as { fontSize: number }).fontSize)).toEqual([42]);
    expect(screen.getByText('source 1').style.fontSize).toBe('42px');
  });

  it('moves the window from its body and resizes it from the corner grip, never both', async () => {
    answer([]);
    await open();
    const dragged = () => calls.filter((c) => c.command.startsWith('plugin:window|start_')).map((c) => [c.command, c.args]);
    fireEvent.mouseDown(screen.getByTestId('caption-grip'), { button: 0 });
    fireEvent.mouseDown(screen.getByTestId('caption-grip'), { button: 2 });
    await act(async () => {});
    expect(dragged()).toEqual([[Command.plugin_window_start_resize_dragging, { value: 'SouthEast' }]]);
  });
});
