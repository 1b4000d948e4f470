// The Live assistant tab against a table of answers: the whole record written on every change and
// put back when the write fails, the sections held while the assistant is off, and an online
// provider chosen only after the user confirmed it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { COPILOT_DEFAULTS } from '../copilot/settings';
import { LiveCopilotTab } from './LiveCopilotTab';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const shown: string[] = [];
vi.mock('../components/toast', async (original) => ({
  ...(await original<typeof import('../components/toast')>()),
  toast: { success: () => {}, error: (title: string) => shown.push(title) },
}));

const written = () => bridge.calls.filter((c) => c.command === Command.copilot_set_settings).map((c) => (c.args as { settings: unknown }).settings);
const input = (id: string) => screen.getByTestId(id) as HTMLInputElement;

beforeEach(() => {
  bridge.answers = {
    copilot_get_settings: { ...COPILOT_DEFAULTS, enabled: true, notesIntervalSec: 600 },
    copilot_set_settings: (args?: Record<string, unknown>) => (bridge.answers.copilot_get_settings = args?.settings),
  };
  bridge.calls.length = 0;
  shown.length = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(cleanup);

describe('the live assistant tab', () => {
  it('writes the whole record on each change and puts it back when the write fails', async () => {
    render(<LiveCopilotTab expert={false} />);
    await waitFor(() => expect(input('copilot-notes-interval').value).toBe('600'));
    fireEvent.click(input('copilot-risk'));
    await waitFor(() => expect(written()).toEqual([{ ...COPILOT_DEFAULTS, enabled: true, notesIntervalSec: 600, risk: true }]));

    bridge.answers.copilot_set_settings = () => {
      throw new Error('disk full');
    };
    fireEvent.click(input('copilot-enabled'));
    await waitFor(() => expect(shown).toHaveLength(1));
    expect(input('copilot-enabled').checked).toBe(true);
    expect(input('copilot-risk').checked).toBe(true);
  });

  it('writes a change made after a failed read into the stored record, and nothing while it still cannot be read', async () => {
    const STORED = { ...COPILOT_DEFAULTS, enabled: true, notesIntervalSec: 600, provider: 'ollama', qaIncludePast: false };
    bridge.answers.copilot_get_settings = () => Promise.reject(new Error('busy'));
    render(<LiveCopilotTab expert={false} />);
    await waitFor(() => expect(input('copilot-enabled').checked).toBe(false));
    fireEvent.click(input('copilot-enabled'));
    await waitFor(() => expect(shown).toHaveLength(1));
    expect(written()).toEqual([]);
    expect(input('copilot-enabled').checked).toBe(false);

    bridge.answers.copilot_get_settings = { ...STORED };
    fireEvent.click(input('copilot-enabled'));
    await waitFor(() => expect(written()).toEqual([{ ...STORED, enabled: true }]));
    await waitFor(() => expect(input('copilot-notes-interval').value).toBe('600'));
  });

  it('holds the other switches while the assistant is off, and says how to change them', async () => {
    bridge.answers.copilot_get_settings = { ...COPILOT_DEFAULTS };
    render(<LiveCopilotTab expert />);
    await waitFor(() => expect(input('copilot-followUp').disabled).toBe(true));
    expect(input('copilot-enabled').disabled).toBe(false);
    expect(screen.getByTestId('copilot-off-hint').textContent).toBe('要變更這些設定，請先在上方開啟即時助理。');
    fireEvent.click(input('copilot-enabled'));
    await waitFor(() => expect(screen.queryByTestId('copilot-off-hint')).toBeNull());
  });

  it('uses an online provider only once the user confirmed, and then without past meetings', async () => {
    bridge.answers.copilot_get_settings = { ...COPILOT_DEFAULTS, enabled: true, lookup: true };
    render(<LiveCopilotTab expert />);
    const source = await screen.findByTestId('copilot-source');
    fireEvent.change(source, { target: { value: 'groq' } });
    const confirm = await screen.findByTestId('copilot-online-confirm');
    expect(written()).toEqual([]);
    const use = screen.getByTestId('copilot-use-online') as HTMLButtonElement;
    expect(use.disabled).toBe(true);
    fireEvent.click(confirm.querySelector('input[type="checkbox"]')!);
    fireEvent.click(use);
    await waitFor(() => expect(written()).toHaveLength(1));
    expect(written()[0]).toMatchObject({ provider: 'groq', onlineAck: true, lookup: false });

    fireEvent.change(source, { target: { value: 'ollama' } });
    await waitFor(() => expect(written()).toHaveLength(2));
    fireEvent.change(source, { target: { value: 'openai' } });
    await waitFor(() => expect(written()).toHaveLength(3));  // acknowledged once: no second question
    expect(screen.queryByTestId('copilot-online-confirm')).toBeNull();
  });

  it("opens the chosen provider's terms and key pages in the browser", async () => {
    bridge.answers.copilot_get_settings = { ...COPILOT_DEFAULTS, enabled: true };
    bridge.answers.open_external_url = null;
    render(<LiveCopilotTab expert />);
    fireEvent.change(await screen.findByTestId('copilot-source'), { target: { value: 'openrouter' } });
    fireEvent.click(await screen.findByTestId('copilot-terms'));
    fireEvent.click(screen.getByTestId('copilot-use-online'));  // still off until the box is ticked
    expect(screen.queryByTestId('copilot-get-key')).toBeNull();
    fireEvent.click(screen.getByTestId('copilot-online-confirm').querySelector('input[type="checkbox"]')!);
    fireEvent.click(screen.getByTestId('copilot-use-online'));
    fireEvent.click(await screen.findByTestId('copilot-get-key'));
    const opened = () => bridge.calls.filter((c) => c.command === Command.open_external_url).map((c) => new URL(String(c.args?.url)).host);
    await waitFor(() => expect(opened()).toEqual(['openrouter.ai', 'openrouter.ai']));
  });
});
