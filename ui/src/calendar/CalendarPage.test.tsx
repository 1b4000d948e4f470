// The calendar page: the week's events by day in the interface language, and each event's action.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { addDays, eventDayKey, eventInDays, groupEventsByDay, localDayKey, readSpan, weekStartOf, type CalendarEventItem } from './calendar';
import { AppEvent, Command } from '../bridge/names';
import { formatDate } from '../i18n/dates';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const navigate = vi.fn();
vi.mock('../lib/router', async (original) => ({ ...(await original<object>()), navigate: (to: string) => navigate(to) }));

const { CalendarPage } = await import('./CalendarPage');
const { LanguageProvider } = await import('../i18n');
const { ImportDialogProvider } = await import('../importing/ImportDialogContext');

function item(start: Date, minutes: number, extra: Partial<CalendarEventItem> = {}): CalendarEventItem {
  return {
    calendarId: 'cal-1', calendarName: 'Team', color: '#3b82f6', uid: `u-${start.getTime()}`,
    start: start.toISOString(), end: new Date(start.getTime() + minutes * 60_000).toISOString(),
    allDay: false, recurring: false, title: 'Sync', attendees: [], location: null, busy: true,
    status: 'upcoming', meetingId: null, projectId: null, projectName: null, ...extra,
  };
}

const monday = weekStartOf(new Date());
const hoursAfter = (day: Date, hours: number) => new Date(day.getTime() + hours * 3_600_000);
// The midnight that starts the day's date in a zone `offset` hours east of UTC.
const midnightIn = (day: Date, offset: number) =>
  new Date(Date.UTC(day.getFullYear(), day.getMonth(), day.getDate()) - offset * 3_600_000);
const onImport = vi.fn();

function mount(lang: string) {
  localStorage.setItem('tovrinax.uiLanguage', lang);
  render(
    <LanguageProvider>
      <ImportDialogProvider onOpen={onImport}>
        <CalendarPage />
      </ImportDialogProvider>
    </LanguageProvider>,
  );
}

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.handlers.clear();
  navigate.mockClear();
  onImport.mockClear();
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('calendar page', () => {
  it('asks for the local week and shows its days in the interface language', async () => {
    const tuesday = addDays(monday, 1);
    tuesday.setHours(9, 5);
    const five = ['A', 'B', 'C', 'D', 'E'];
    bridge.answers = {
      calendar_list: [{ id: 'cal-1' }],
      calendar_events: [
        item(tuesday, 85, { title: '', recurring: true, attendees: five, projectName: 'Launch' }),
        item(addDays(monday, 3), 0, { allDay: true, title: 'Holiday', status: 'missed' }),
      ],
    };
    mount('de');
    const days = await screen.findAllByTestId('calendar-day');
    expect(bridge.calls.find((c) => c.command === Command.calendar_events)?.args).toEqual({
      from: monday.toISOString(),
      to: addDays(monday, 7).toISOString(),
    });
    expect(days).toHaveLength(2);
    const dayName = new Intl.DateTimeFormat('de', { month: 'numeric', day: 'numeric', weekday: 'short' }).format(tuesday);
    expect(within(days[0]).getByRole('heading').textContent).toBe(dayName);
    expect(within(days[0]).getByTestId('calendar-event-time').textContent).toBe('09:05–10:30');
    expect(within(days[0]).getByTestId('calendar-event-title').textContent).toBe('(ohne Titel)');
    expect(days[0].textContent).toContain('📁 Launch · A, B, C, D…');
    expect(within(days[0]).getByRole('button').textContent).toBe('Aufnehmen');
    expect(within(days[1]).getByTestId('calendar-event-time').textContent).toBe('Ganztägig');
    expect(within(days[1]).queryByRole('button')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Kalender');
  });

  it('opens a recorded meeting, imports for a missed event and reloads when the calendar changes', async () => {
    const at = addDays(monday, 2);
    bridge.answers = {
      calendar_list: [{ id: 'cal-1' }],
      calendar_events: [
        item(at, 30, { status: 'recorded', meetingId: 'm 1' }),
        item(addDays(at, 1), 30, { status: 'missed', uid: 'missed-1' }),
      ],
      calendar_set_pending_import: null,
    };
    mount('en');
    fireEvent.click(await screen.findByRole('button', { name: 'Recorded · open' }));
    expect(navigate).toHaveBeenCalledWith('/meeting-details?id=m%201');
    fireEvent.click(screen.getByRole('button', { name: 'Import recording' }));
    await waitFor(() => expect(onImport).toHaveBeenCalled());
    expect(bridge.calls.find((c) => c.command === Command.calendar_set_pending_import)?.args).toEqual({
      uid: 'missed-1',
      start: addDays(at, 1).toISOString(),
    });
    const before = bridge.calls.filter((c) => c.command === Command.calendar_events).length;
    emitEvent(AppEvent.calendar_updated, '');
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === Command.calendar_events).length).toBe(before + 1));
  });

  it("shows the week moved to, not the events of the week left that answer later", async () => {
    const thisWeek = item(addDays(monday, 1), 30, { title: 'Standup' });
    const nextWeek = item(addDays(monday, 8), 30, { title: 'Planning' });
    let answerFirst: () => void = () => {};
    bridge.answers = {
      calendar_list: [{ id: 'cal-1' }],
      calendar_events: (args?: Record<string, unknown>) =>
        args?.from === monday.toISOString() ? new Promise((resolve) => (answerFirst = () => resolve([thisWeek]))) : [nextWeek],
    };
    mount('en');
    await waitFor(() => expect(bridge.calls.some((c) => c.command === Command.calendar_events)).toBe(true));
    fireEvent.click(screen.getByRole('button', { name: 'Next week' }));
    expect(await screen.findByText('Planning')).toBeTruthy();
    await act(async () => answerFirst());
    expect(screen.queryByText('Standup')).toBeNull();
    expect(screen.getAllByTestId('calendar-event-title').map((e) => e.textContent)).toEqual(['Planning']);
  });

  it('left open across Sunday midnight, goes to the new week on "This week" and moves from the week shown', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      vi.setSystemTime(new Date(2026, 11, 20, 23, 58));
      const asked = () => bridge.calls.filter((c) => c.command === Command.calendar_events).map((c) => c.args?.from);
      bridge.answers = { calendar_list: [{ id: 'cal-1' }], calendar_events: [] };
      mount('fr');
      await waitFor(() => expect(asked()).toEqual([new Date(2026, 11, 14).toISOString()]));
      vi.setSystemTime(new Date(2026, 11, 21, 0, 2));
      fireEvent.click(screen.getByRole('button', { name: 'Semaine précédente' }));
      await waitFor(() => expect(asked().at(-1)).toBe(new Date(2026, 11, 7).toISOString()));
      fireEvent.click(screen.getByRole('button', { name: 'Cette semaine' }));
      await waitFor(() => expect(asked().at(-1)).toBe(new Date(2026, 11, 21).toISOString()));
      expect(screen.getByTestId('calendar-week').textContent).toBe(
        `${formatDate(new Date(2026, 11, 21), 'fr')} – ${formatDate(new Date(2026, 11, 27), 'fr')}`,
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows all-day events read in another zone on their own dates, and those of other weeks not at all', async () => {
    // Read in Auckland in summer (UTC+13), an all-day event starts at 11:00 UTC the day before.
    const wednesday = addDays(monday, 2);
    bridge.answers = {
      calendar_list: [{ id: 'cal-1' }],
      calendar_events: [
        item(midnightIn(wednesday, 13), 1440, { allDay: true, title: 'Día de Reyes', uid: 'reyes' }),
        item(midnightIn(addDays(monday, 7), 13), 1440, { allDay: true, title: 'Next Monday', uid: 'next' }),
      ],
    };
    mount('es');
    const days = await screen.findAllByTestId('calendar-day');
    expect(days.map((day) => [within(day).getByRole('heading').textContent, day.textContent?.includes('Día de Reyes')])).toEqual([
      [new Intl.DateTimeFormat('es-MX', { month: 'numeric', day: 'numeric', weekday: 'short' }).format(wednesday), true],
    ]);
  });

  it('says which days were read instead of "no events" for a week the calendars were not read for', async () => {
    // A subscription is read for 30 days either side of its last sync: four weeks on, part of the
    // week lies past that; five weeks on, all of it does.
    const synced = addDays(monday, 2);
    synced.setHours(13, 9);
    bridge.answers = {
      calendar_list: [{ id: 'cal-1', source: 'url', enabled: true, lastSyncedAt: synced.toISOString() }],
      calendar_events: (args?: Record<string, unknown>) =>
        args?.from === monday.toISOString() ? [item(addDays(monday, 1), 30, { title: 'Standup' })] : [],
    };
    mount('en');
    expect(await screen.findByText('Standup')).toBeTruthy();
    expect(screen.queryByTestId('calendar-outside-read')).toBeNull();
    const note = `Your calendars are only read from ${formatDate(new Date(synced.getTime() - 30 * 86_400_000), 'en')} to ${formatDate(
      new Date(synced.getTime() + 30 * 86_400_000), 'en')}: events of this week outside those days may be missing here.`;
    const weeks: [number, string | null, boolean][] = [[1, null, true], [4, note, false], [5, note, false], [-3, null, true], [-4, note, false]];
    for (const [offset, said, empty] of weeks) {
      fireEvent.click(screen.getByRole('button', { name: 'This week' }));
      for (let i = 0; i < Math.abs(offset); i++) fireEvent.click(screen.getByRole('button', { name: offset > 0 ? 'Next week' : 'Previous week' }));
      const from = addDays(monday, 7 * offset).toISOString();
      await waitFor(() => expect(bridge.calls.filter((c) => c.command === Command.calendar_events).at(-1)?.args?.from).toBe(from));
      await waitFor(() => expect(screen.queryByText('Standup')).toBeNull());
      expect([offset, screen.queryByTestId('calendar-outside-read')?.textContent ?? null]).toEqual([offset, said]);
      expect([offset, screen.queryByText('No events this week.') !== null]).toEqual([offset, empty]);
    }
  });

  it('sends the user to the settings when there is no calendar', async () => {
    bridge.answers = { calendar_list: [], calendar_events: [] };
    mount('zh-TW');
    fireEvent.click(await screen.findByRole('button', { name: '到設定加入行事曆' }));
    expect(navigate).toHaveBeenCalledWith('/settings?tab=calendar');
    expect(screen.queryByText('這一週沒有活動。')).toBeNull();
  });
});

describe('calendar helpers', () => {
  it('starts the week on Monday and groups events by their local start day', () => {
    const sunday = new Date(2026, 11, 20, 15);
    expect(weekStartOf(sunday)).toEqual(new Date(2026, 11, 14));
    expect(weekStartOf(new Date(2026, 11, 14, 0, 1))).toEqual(new Date(2026, 11, 14));
    expect(weekStartOf(sunday, -1)).toEqual(new Date(2026, 11, 7));
    const late = item(new Date(2026, 11, 15, 23, 30), 60, { uid: 'late' });
    const early = item(new Date(2026, 11, 15, 8), 60, { uid: 'early' });
    const same = item(new Date(2026, 11, 15, 8), 60, { uid: 'same' });
    expect(groupEventsByDay([late, early, same]).map((g) => [g.day, g.events.map((e) => e.uid)])).toEqual([
      ['2026-12-15', ['early', 'same', 'late']],
    ]);
  });

  it('reads the days every enabled calendar was last read for', () => {
    const at = new Date(2027, 0, 5, 13, 9);
    const day = 86_400_000;
    const url = { source: 'url', enabled: true, lastSyncedAt: at.toISOString() };
    const file = { source: 'file', enabled: true, lastSyncedAt: new Date(at.getTime() - 100 * day).toISOString() };
    const span = (from: number, to: number) => ({ from: new Date(at.getTime() + from * day), to: new Date(at.getTime() + to * day) });
    const cases: [string, object[], ReturnType<typeof span> | null][] = [
      ['a subscription', [url], span(-30, 30)],
      ['a file, read 100 days ago', [file], span(-466, 266)],
      ['both', [url, file], span(-30, 30)],
      ['a file and a disabled subscription', [file, { ...url, enabled: false }], span(-466, 266)],
      ['a subscription never read', [{ ...url, lastSyncedAt: null }], null],
      ['none', [], null],
    ];
    for (const [name, calendars, expected] of cases) expect(readSpan(calendars as never), name).toEqual(expected);
  });

  it('places an all-day event by its own dates, whatever zone its midnight was read in', () => {
    // [its first date, the UTC offset of the zone it was read in, its days, whether it belongs to
    // the week]: read from Honolulu (UTC−10) to Auckland in summer (UTC+13), the date is the same
    // here, wherever here is.
    const d = (n: number) => addDays(monday, n);
    const cases: [Date, number, number, boolean][] = [
      [d(2), 0, 1, true],
      [d(2), 1, 1, true],
      [d(2), 13, 1, true],
      [d(2), 11, 1, true],
      [d(2), -8, 1, true],
      [d(2), -10, 1, true],
      [d(0), 13, 1, true],
      [d(6), -10, 1, true],
      [d(7), 13, 1, false],
      [d(-1), -10, 1, false],
      [d(-2), -10, 3, true],
      [d(-3), 13, 3, false],
    ];
    for (const [first, offset, days, inWeek] of cases) {
      const event = item(midnightIn(first, offset), days * 1440, { allDay: true });
      const name = `${localDayKey(first)} read at UTC${offset >= 0 ? '+' : ''}${offset} for ${days} d`;
      expect(eventDayKey(event), name).toBe(localDayKey(first));
      expect(eventInDays(event, monday, addDays(monday, 7)), name).toBe(inWeek);
    }
    // A timed event stays under its start's day and in the week the back end listed it for.
    const late = item(hoursAfter(d(-1), 23), 120);
    expect([eventDayKey(late), eventInDays(late, monday, addDays(monday, 7))]).toEqual([localDayKey(d(-1)), true]);
  });
});
