// The library's date view left open overnight: "today" becomes the new day at midnight, any other
// day or week shown stays, and the arrow moves from the day shown.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { LanguageProvider } from '../i18n';
import { formatDateParts } from '../i18n/dates';
import type { MeetingRow } from '../meetings/rows';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { DayPicker, dayView, PeriodList, START_DATE_VIEW } = await import('./PeriodList');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

const row = (id: string, startedAt: Date): MeetingRow => ({ id, title: id, startedAt: startedAt.toISOString(), durationSec: null, project: null, share: 1 });

/** The date view with its day picker, as the library draws them. */
function Library({ rows }: { rows: MeetingRow[] }) {
  const [state, setState] = useState(START_DATE_VIEW);
  return (
    <>
      <DayPicker rows={rows} view={state} onPick={(day) => setState(dayView(day, new Date()))} />
      <PeriodList
        rows={rows}
        renderRow={(r) => (
          <p key={r.id} data-testid="row">
            {r.title}
          </p>
        )}
        state={state}
        onState={setState}
      />
    </>
  );
}

describe('the library by date', () => {
  it('shows the new day once midnight passes, and goes back from it', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date(2026, 2, 10, 23, 59, 30));
    localStorage.setItem('tovrinax.uiLanguage', 'ja');
    const rows = [row('Late review', new Date(2026, 2, 10, 23, 50)), row('Morning standup', new Date(2026, 2, 11, 9))];
    render(
      <LanguageProvider>
        <Library rows={rows} />
      </LanguageProvider>,
    );
    const day = (d: Date) => formatDateParts(d, 'ja', { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
    const heading = await screen.findByTestId('period-heading');
    expect(heading.textContent).toBe(day(new Date(2026, 2, 10)));
    await act(async () => {});
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(heading.textContent).toBe(day(new Date(2026, 2, 11)));
    expect(screen.getByText('Morning standup')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '前へ' }));
    expect(heading.textContent).toBe(day(new Date(2026, 2, 10)));
    expect(screen.getByText('Late review')).toBeTruthy();
  });

  // Left open in German (weeks from Monday) from Sunday 31 January 2027, 23:59:30, into Monday
  // 1 February: a view on today's day or week goes on to the new one, any other keeps what it
  // shows. The day picker opens on the month of what is shown.
  const earlier = () => fireEvent.click(screen.getByRole('button', { name: 'Früher' }));
  const week = () => fireEvent.click(screen.getByRole('button', { name: 'Woche' }));
  it.each<[string, () => void, boolean, string[], Date]>([
    ['today', () => {}, false, [], new Date(2027, 1, 1)],
    ['this week', week, false, [], new Date(2027, 1, 1)],
    ['a day three days back', () => (earlier(), earlier(), earlier()), true, ['Planning'], new Date(2027, 0, 1)],
    ['last week', () => (week(), earlier()), true, ['Review'], new Date(2027, 0, 1)],
    [
      'a day chosen in the day picker',
      () => {
        fireEvent.click(screen.getByTestId('day-picker'));
        fireEvent.click(within(screen.getByTestId('day-picker-calendar')).getByText('18'));
      },
      true,
      ['Review'],
      new Date(2027, 0, 1),
    ],
  ])('%s, left open past midnight', async (_name, choose, keeps, shownAfter, pickerMonth) => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date(2027, 0, 31, 23, 59, 30));
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    const rows = [row('Review', new Date(2027, 0, 18, 10)), row('Planning', new Date(2027, 0, 28, 10)), row('Late call', new Date(2027, 0, 31, 23))];
    render(
      <LanguageProvider>
        <Library rows={rows} />
      </LanguageProvider>,
    );
    const heading = await screen.findByTestId('period-heading');
    choose();
    const before = heading.textContent;
    await act(async () => {});
    await act(async () => vi.advanceTimersByTime(60_000));
    expect([heading.textContent === before, screen.queryAllByTestId('row').map((r) => r.textContent)]).toEqual([keeps, shownAfter]);
    fireEvent.click(screen.getByTestId('day-picker'));
    expect(screen.getByTestId('day-picker-calendar').textContent).toContain(formatDateParts(pickerMonth, 'de', { month: 'long', year: 'numeric' }));
  });

  // Weeks run from Monday in German; the one of 28 December 2026 ends in 2027.
  it.each([
    ['a week across New Year names both years', new Date(2026, 11, 30, 10), new Date(2026, 11, 28), new Date(2027, 0, 3), true],
    ['a week inside one year names it once', new Date(2027, 2, 10, 10), new Date(2027, 2, 8), new Date(2027, 2, 14), false],
  ])('%s', async (_name, now, first, last, bothYears) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    render(
      <LanguageProvider>
        <Library rows={[row('Wochenplanung', now)]} />
      </LanguageProvider>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Woche' }));
    const short = (d: Date, year: boolean) => formatDateParts(d, 'de', { month: 'short', day: 'numeric', ...(year ? { year: 'numeric' } : {}) });
    expect(screen.getByTestId('period-heading').textContent).toBe(`${short(first, bothYears)} – ${short(last, true)}`);
    expect(screen.getByText('Wochenplanung')).toBeTruthy();
  });
});
