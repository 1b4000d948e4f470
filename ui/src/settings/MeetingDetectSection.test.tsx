// Meeting detection on the settings page: the stored record merged over the defaults, one program
// switch per known app, muted keys the list does not know, the ignore list written on leaving the
// box, a refused save undone, and the start-at-login question asked once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { MeetingDetectSection } = await import('./MeetingDetectSection');
const { LanguageProvider } = await import('../i18n');

function mount() {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(<LanguageProvider><MeetingDetectSection /></LanguageProvider>);
}

const saved = () => bridge.calls.filter((c) => c.command === Command.set_meeting_detect_settings).map((c) => c.args?.settings);
const box = (id: string) => screen.getByTestId(id) as HTMLInputElement;

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers = {
    // An older file: no any_app yet, and a muted key of a program the list no longer has.
    get_meeting_detect_settings: { enabled: true, disabled_apps: ['zoom', 'oldchat'], ignore_list: ['obs'], stop_suggestion: false, popup: true },
    list_meeting_detect_apps: [{ key: 'teams', name: 'Microsoft Teams' }, { key: 'zoom', name: 'Zoom' }],
    set_meeting_detect_settings: (args?: Record<string, unknown>) => {
      bridge.answers.get_meeting_detect_settings = args?.settings;
      return null;
    },
    autostart_get: false,
    autostart_set: null,
  };
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('meeting detection settings', () => {
  it('shows the record merged over the defaults and sends it whole on each change', async () => {
    mount();
    await waitFor(() => expect(box('detect-enabled').disabled).toBe(false));
    expect(box('detect-any-app').checked).toBe(true);
    expect(box('detect-app-teams').checked).toBe(true);
    expect(box('detect-app-zoom').checked).toBe(false);
    expect(screen.getByTestId('detect-muted').textContent).toBe('Muted programs:oldchat ✕ restore');

    fireEvent.click(box('detect-app-zoom'));
    fireEvent.click(screen.getByRole('button', { name: 'oldchat ✕ restore' }));
    fireEvent.change(screen.getByTestId('detect-ignore-list'), { target: { value: ' obs \n\n  Discord Helper \n' } });
    fireEvent.blur(screen.getByTestId('detect-ignore-list'));
    fireEvent.click(box('detect-stop-suggestion'));
    const base = { enabled: true, ignore_list: ['obs'], stop_suggestion: false, popup: true, any_app: true };
    await waitFor(() => expect(saved()).toHaveLength(4));
    expect(saved()).toEqual([
      { ...base, disabled_apps: ['oldchat'] },
      { ...base, disabled_apps: [] },
      { ...base, disabled_apps: [], ignore_list: ['obs', 'Discord Helper'] },
      { ...base, disabled_apps: [], ignore_list: ['obs', 'Discord Helper'], stop_suggestion: true },
    ]);
    // Leaving the box without a real change writes nothing.
    fireEvent.change(screen.getByTestId('detect-ignore-list'), { target: { value: 'obs\nDiscord Helper\n' } });
    fireEvent.blur(screen.getByTestId('detect-ignore-list'));
    expect(saved()).toHaveLength(4);

    fireEvent.click(box('detect-enabled'));
    expect(screen.queryByTestId('detect-app-teams')).toBeNull();
    expect(screen.getByTestId('detect-popup')).toBeTruthy();
  });

  it('keeps a program muted from the suggestion window after the page read the settings, and writes nothing over a record it cannot read', async () => {
    mount();
    await waitFor(() => expect(box('detect-popup').disabled).toBe(false));
    // "Don't suggest Teams" in the suggestion window; the page heard nothing of it.
    bridge.answers.get_meeting_detect_settings = { enabled: true, disabled_apps: ['zoom', 'oldchat', 'teams'], ignore_list: ['obs'], stop_suggestion: false, popup: true };
    fireEvent.click(box('detect-popup'));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toEqual({ enabled: true, disabled_apps: ['zoom', 'oldchat', 'teams'], ignore_list: ['obs'], stop_suggestion: false, popup: false, any_app: true });
    await waitFor(() => expect(box('detect-app-teams').checked).toBe(false));

    cleanup();
    bridge.calls.length = 0;
    bridge.answers.get_meeting_detect_settings = () => Promise.reject(new Error('busy'));
    mount();
    await waitFor(() => expect(box('detect-popup').disabled).toBe(false));
    fireEvent.click(box('detect-stop-suggestion'));
    await waitFor(() => expect(box('detect-stop-suggestion').checked).toBe(false));
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === Command.get_meeting_detect_settings)).toHaveLength(2));
    expect(saved()).toEqual([]);
  });

  it('shows the ignore list as stored after a save, so leaving the box never drops an entry added elsewhere', async () => {
    mount();
    await waitFor(() => expect(box('detect-popup').disabled).toBe(false));
    const ignore = screen.getByTestId('detect-ignore-list') as HTMLTextAreaElement;
    // "Never suggest this program" in the suggestion window meanwhile.
    bridge.answers.get_meeting_detect_settings = { enabled: true, disabled_apps: ['zoom', 'oldchat'], ignore_list: ['obs', 'Slack Huddle'], stop_suggestion: false, popup: true };
    fireEvent.click(box('detect-popup'));
    await waitFor(() => expect(ignore.value).toBe('obs\nSlack Huddle'));
    fireEvent.blur(ignore);
    expect(saved()).toHaveLength(1);

    // Typed while a save is under way: the box keeps what is typed, and leaving it writes that.
    let answer: (value: null) => void = () => {};
    const store = bridge.answers.set_meeting_detect_settings as (args?: Record<string, unknown>) => null;
    bridge.answers.set_meeting_detect_settings = (args?: Record<string, unknown>) => {
      store(args);
      return new Promise((resolve) => (answer = resolve));
    };
    fireEvent.click(box('detect-stop-suggestion'));
    await waitFor(() => expect(saved()).toHaveLength(2));
    fireEvent.change(ignore, { target: { value: 'obs\nSlack Huddle\nOBS Studio' } });
    await act(async () => answer(null));
    expect(ignore.value).toBe('obs\nSlack Huddle\nOBS Studio');
    bridge.answers.set_meeting_detect_settings = store;
    fireEvent.blur(ignore);
    await waitFor(() => expect(saved()).toHaveLength(3));
    expect(saved()[2]).toMatchObject({ ignore_list: ['obs', 'Slack Huddle', 'OBS Studio'], stop_suggestion: true, popup: false });
  });

  it('puts the previous settings back when the save is refused', async () => {
    bridge.answers.set_meeting_detect_settings = () => {
      throw new Error('disk full');
    };
    mount();
    await waitFor(() => expect(box('detect-popup').disabled).toBe(false));
    fireEvent.click(box('detect-popup'));
    expect(box('detect-popup').checked).toBe(false);
    await waitFor(() => expect(box('detect-popup').checked).toBe(true));
  });

  it('asks about starting at login once, and the answer turns it on', async () => {
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Yes, start at login' }));
    expect(localStorage.getItem('tovrinax.autostartAsked')).toBe('1');
    expect(bridge.calls.filter((c) => c.command === Command.autostart_set).map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(box('settings-autostart').checked).toBe(true);
    cleanup();
    mount();
    await screen.findByTestId('settings-autostart');
    expect(screen.queryByTestId('autostart-ask')).toBeNull();
  });
});
