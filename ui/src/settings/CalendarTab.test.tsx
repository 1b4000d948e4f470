// The Calendar tab: calendars listed with their state, a link tested before it is added, the
// options and the filing rules saved whole.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { unnamedFields } from '../lib/fieldNames.testkit';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts = vi.hoisted(() => ({ info: vi.fn(), success: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock('../components/toast', async (original) => ({ ...(await original<typeof import('../components/toast')>()), toast: toasts }));
const { CalendarTab } = await import('./CalendarTab');
const { LanguageProvider } = await import('../i18n');

const team = {
  id: 'cal-1', name: 'Team', source: 'url', urlMasked: 'https://calendar.example.com/ical/…', color: '#3b82f6',
  enabled: true, remind: true, lastSyncedAt: null, lastError: '找不到行事曆（連結可能已失效）', eventCount: 12,
};
const holidays = { ...team, id: 'cal-2', name: 'Holidays', source: 'file', urlMasked: null, lastError: null, eventCount: 3 };

function mount() {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(<LanguageProvider><CalendarTab /></LanguageProvider>);
}

const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers = {
    calendar_list: [team, holidays],
    calendar_get_settings: { syncMinutes: 15, remind: true, remindLeadMinutes: 1 },
    calendar_rules_list: [{ id: 'rule-1', pattern: 'sync', projectId: 'p1' }, { id: 'rule-2', pattern: 'launch', projectId: 'p2' }],
    project_list: [{ id: 'p1', name: 'One' }, { id: 'p2', name: 'Two' }],
    calendar_update: null,
    calendar_set_settings: null,
    calendar_rules_save: null,
  };
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('calendar tab', () => {
  it('offline, Sync now says why nothing is fetched instead of syncing', async () => {
    bridge.answers.net_mode_get = { online: false };
    mount();
    // The button is disabled until the calendars are listed; a click before that does nothing.
    await screen.findAllByTestId('calendar-row');
    fireEvent.click(screen.getByTestId('calendar-sync-now'));
    await waitFor(() => expect(toasts.warning).toHaveBeenCalledWith('Calendars are not synced while the program is Offline.', expect.anything()));
    expect(calls(Command.calendar_sync_now)).toEqual([]);
  });

  it('lists the calendars and sends one change per row control', async () => {
    mount();
    const rows = await screen.findAllByTestId('calendar-row');
    expect(within(rows[0]).getByTestId('calendar-row-info').textContent).toBe(
      'https://calendar.example.com/ical/… · 12 events · Last read — · Error: 找不到行事曆（連結可能已失效）Replace link',
    );
    expect(within(rows[1]).getByTestId('calendar-row-info').textContent).toBe('Imported file · 3 events');
    fireEvent.click(within(rows[0]).getByRole('checkbox', { name: 'Remind' }));
    await waitFor(() => expect(calls(Command.calendar_update)).toEqual([{ id: 'cal-1', update: { remind: false } }]));

    fireEvent.click(within(rows[0]).getByRole('button', { name: 'Replace link' }));
    const save = within(rows[0]).getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    const input = within(rows[0]).getByPlaceholderText('Paste the iCal (.ics) link');
    for (const [text, enabled] of [['ftp://x.example/a.ics', false], ['https://x.example/a b', false], ['webcal://x.example/a.ics', true]] as const) {
      fireEvent.change(input, { target: { value: text } });
      expect(save.disabled).toBe(!enabled);
    }
  });

  it('walks through the Google steps, tests the link and adds it', async () => {
    bridge.answers.calendar_test_url = { events: 4, nextTitle: null, nextStart: null, nextAllDay: false, hasAttendees: true };
    bridge.answers.calendar_add_url = { ...team, id: 'cal-3', lastError: null, eventCount: 4 };
    bridge.answers.open_external_url = null;
    mount();
    fireEvent.click(await screen.findByTestId('calendar-guide-google'));
    fireEvent.click(screen.getByTestId('calendar-guide-open'));
    expect(calls(Command.open_external_url)).toEqual([{ url: 'https://calendar.google.com/calendar/r/settings' }]);
    expect(screen.getByRole('img', { name: /framed in red/ }).textContent).toContain('Secret address in iCal format');

    const link = 'https://calendar.google.com/calendar/ical/team%40example.com/private-abc/basic.ics';
    fireEvent.change(screen.getByTestId('calendar-add-url'), { target: { value: link } });
    fireEvent.click(screen.getByTestId('calendar-test'));
    expect((await screen.findByTestId('calendar-test-result')).textContent).toBe('✅ Link works: 4 events. · attendees are listed in this calendar');
    // Editing the link drops the earlier result.
    fireEvent.change(screen.getByTestId('calendar-add-url'), { target: { value: `${link} ` } });
    expect(screen.queryByTestId('calendar-test-result')).toBeNull();
    fireEvent.change(screen.getByTestId('calendar-add-url'), { target: { value: link } });
    fireEvent.click(screen.getByTestId('calendar-test'));
    await screen.findByTestId('calendar-test-result');
    fireEvent.change(screen.getByPlaceholderText('Calendar name'), { target: { value: 'Work' } });
    fireEvent.click(screen.getByTestId('calendar-add-button'));
    await waitFor(() => expect(calls(Command.calendar_add_url)).toEqual([{ name: 'Work', url: link, color: '#3b82f6' }]));
    // Added: back at the three choices, the list read again.
    await screen.findByTestId('calendar-guide-outlook');
    expect(calls(Command.calendar_list).length).toBe(2);
  });

  it('checks a pasted link while it is typed and refuses to test the hopeless ones', async () => {
    mount();
    fireEvent.click(await screen.findByTestId('calendar-guide-outlook'));
    const input = screen.getByTestId('calendar-add-url');
    const testButton = screen.getByTestId('calendar-test') as HTMLButtonElement;
    const cases: [string, string | null, boolean][] = [
      ['https://calendar.google.com/calendar/ical/x/private-1/basic.ics', '✅ Google secret address: this is the right one.', true],
      ['https://calendar.google.com/calendar/ical/x/public/basic.ics', '⚠️ This is the public address', true],
      ['https://calendar.google.com/calendar/u/0/r', '❌ This is the Google Calendar page', false],
      ['https://outlook.office365.com/owa/calendar/a/b/calendar.ics', '✅ Outlook ICS link', true],
      ['https://outlook.live.com/owa/calendar/a/b/calendar.html', '❌ This is the HTML link', false],
      ['https://outlook.office.com/owa/calendar/a/b/', '⚠️ This is not the ICS link', true],
      ['webcal://feeds.example.org/team', '✅ Looks like a calendar link.', true],
      ['https://feeds.example.org/team', null, true],
      ['not a link', '❌ This is not a link.', false],
      ['   ', null, false],
    ];
    for (const [text, shown, testable] of cases) {
      fireEvent.change(input, { target: { value: text } });
      const check = screen.queryByTestId('calendar-link-check');
      if (shown === null) expect(check, text).toBeNull();
      else expect(check?.textContent, text).toContain(shown);
      expect(testButton.disabled, text).toBe(!testable);
    }
    bridge.answers.calendar_test_url = () => {
      throw new Error('找不到行事曆（連結可能已失效）');
    };
    fireEvent.change(input, { target: { value: 'https://feeds.example.org/team.ics' } });
    fireEvent.click(testButton);
    expect((await screen.findByTestId('calendar-test-failed')).textContent).toBe('❌ Test failed: 找不到行事曆（連結可能已失效）');
    // Back clears what was typed.
    fireEvent.click(screen.getByTestId('calendar-guide-back'));
    fireEvent.click(screen.getByTestId('calendar-guide-outlook'));
    expect((screen.getByTestId('calendar-add-url') as HTMLInputElement).value).toBe('');
    expect(screen.queryByTestId('calendar-test-failed')).toBeNull();
  });

  it('imports a file from the third choice and stays put when the chooser is cancelled', async () => {
    bridge.answers.calendar_import_file = null;
    mount();
    fireEvent.click(await screen.findByTestId('calendar-guide-file'));
    await waitFor(() => expect(calls(Command.calendar_import_file)).toHaveLength(1));
    expect(calls(Command.calendar_list)).toHaveLength(1);
    bridge.answers.calendar_import_file = { ...holidays, eventCount: 3, lastError: null };
    fireEvent.click(screen.getByTestId('calendar-guide-file'));
    await waitFor(() => expect(calls(Command.calendar_list)).toHaveLength(2));
  });

  it('saves the options and the rules whole', async () => {
    mount();
    fireEvent.change(await screen.findByTestId('calendar-sync-minutes'), { target: { value: '60' } });
    await waitFor(() => expect(calls(Command.calendar_set_settings)).toEqual([{ settings: { syncMinutes: 60, remind: true, remindLeadMinutes: 1 } }]));
    const rules = await screen.findAllByTestId('calendar-rule');
    fireEvent.click(within(rules[1]).getByRole('button', { name: 'Up' }));
    expect(calls(Command.calendar_rules_save)).toEqual([
      { rules: [{ pattern: 'launch', projectId: 'p2' }, { pattern: 'sync', projectId: 'p1' }] },
    ]);
  });

  it('names every field, so a screen reader says what each one sets', async () => {
    mount();
    await screen.findAllByTestId('calendar-rule');
    expect(unnamedFields()).toEqual([]);
    // The reminder's lead time, beside its checkbox.
    fireEvent.change(screen.getByRole('combobox', { name: 'Remind me before meetings' }), { target: { value: '3' } });
    await waitFor(() => expect(calls(Command.calendar_set_settings)).toEqual([{ settings: { syncMinutes: 15, remind: true, remindLeadMinutes: 3 } }]));
  });

  it('offers the rules for editing only once they are read, so an added rule never replaces the stored ones', async () => {
    let answerRules: () => void = () => {};
    bridge.answers.calendar_rules_list = () => Promise.reject(new Error('database busy'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    mount();
    const unread = await screen.findByTestId('calendar-rules-unread');
    await waitFor(() => expect(unread.textContent).toContain('The filing rules could not be read'));
    expect(screen.queryByRole('button', { name: 'Add rule' })).toBeNull();

    bridge.answers.calendar_rules_list = () => new Promise((resolve) => (answerRules = () => resolve([{ id: 'rule-1', pattern: 'sync', projectId: 'p1' }])));
    fireEvent.click(screen.getByRole('button', { name: 'Read again' }));
    await waitFor(() => expect(unread.textContent).toBe('Loading…'));
    expect(screen.queryByRole('button', { name: 'Add rule' })).toBeNull();
    await act(async () => answerRules());
    fireEvent.click(await screen.findByRole('button', { name: 'Add rule' }));
    const rows = screen.getAllByTestId('calendar-rule');
    expect(rows).toHaveLength(2);
    fireEvent.change(within(rows[1]).getByRole('combobox'), { target: { value: 'p2' } });
    expect(calls(Command.calendar_rules_save)).toEqual([{ rules: [{ pattern: 'sync', projectId: 'p1' }] }]);
    fireEvent.blur(within(screen.getAllByTestId('calendar-rule')[1]).getByRole('textbox'), { target: { value: 'launch' } });
    expect(calls(Command.calendar_rules_save).at(-1)).toEqual({ rules: [{ pattern: 'sync', projectId: 'p1' }, { pattern: 'launch', projectId: 'p2' }] });
  });
});
