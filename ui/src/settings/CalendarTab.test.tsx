// The Calendar tab: calendars listed with their state, a link tested before it is added, the
// options and the filing rules saved whole.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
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
  it('lists the calendars and sends one change per row control', async () => {
    mount();
    const rows = await screen.findAllByTestId('calendar-row');
    expect(within(rows[0]).getByTestId('calendar-row-info').textContent).toBe(
      'https://calendar.example.com/ical/… · 12 events · Last read — · Error: 找不到行事曆（連結可能已失效）Replace link',
    );
    expect(within(rows[1]).getByTestId('calendar-row-info').textContent).toBe('Imported file · 3 events');
    fireEvent.click(within(rows[0]).getByRole('checkbox', { name: 'Remind' }));
    await waitFor(() => expect(calls('calendar_update')).toEqual([{ id: 'cal-1', update: { remind: false } }]));

    fireEvent.click(within(rows[0]).getByRole('button', { name: 'Replace link' }));
    const save = within(rows[0]).getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    const input = within(rows[0]).getByPlaceholderText('Paste the iCal (.ics) link');
    for (const [text, enabled] of [['ftp://x.example/a.ics', false], ['https://x.example/a b', false], ['webcal://x.example/a.ics', true]] as const) {
      fireEvent.change(input, { target: { value: text } });
      expect(save.disabled).toBe(!enabled);
    }
  });

  it('tests a link before adding it', async () => {
    bridge.answers.calendar_test_url = { events: 4, nextTitle: null, nextStart: null, nextAllDay: false, hasAttendees: true };
    bridge.answers.calendar_add_url = { ...team, id: 'cal-3', lastError: null, eventCount: 4 };
    mount();
    fireEvent.change(await screen.findByTestId('calendar-add-url'), { target: { value: 'https://calendar.example.com/a.ics' } });
    fireEvent.click(screen.getByTestId('calendar-test'));
    expect((await screen.findByTestId('calendar-test-result')).textContent).toBe('✅ Link works: 4 events. · with attendees');
    fireEvent.change(screen.getByPlaceholderText('Calendar name'), { target: { value: 'Work' } });
    fireEvent.click(screen.getByTestId('calendar-add-button'));
    await waitFor(() =>
      expect(calls('calendar_add_url')).toEqual([{ name: 'Work', url: 'https://calendar.example.com/a.ics', color: '#3b82f6' }]),
    );
  });

  it('saves the options and the rules whole', async () => {
    mount();
    fireEvent.change(await screen.findByTestId('calendar-sync-minutes'), { target: { value: '60' } });
    expect(calls('calendar_set_settings')).toEqual([{ settings: { syncMinutes: 60, remind: true, remindLeadMinutes: 1 } }]);
    const rules = await screen.findAllByTestId('calendar-rule');
    fireEvent.click(within(rules[1]).getByRole('button', { name: 'Up' }));
    expect(calls('calendar_rules_save')).toEqual([
      { rules: [{ pattern: 'launch', projectId: 'p2' }, { pattern: 'sync', projectId: 'p1' }] },
    ]);
  });
});
