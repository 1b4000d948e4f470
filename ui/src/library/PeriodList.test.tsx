// The library's date view left open overnight: "today" becomes the new day at midnight, and the
// arrow moves from the day shown.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { LanguageProvider } from '../i18n';
import { formatDateParts } from '../i18n/dates';
import type { MeetingRow } from '../meetings/rows';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { PeriodList, START_DATE_VIEW } = await import('./PeriodList');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

const row = (id: string, startedAt: Date): MeetingRow => ({ id, title: id, startedAt: startedAt.toISOString(), durationSec: null, project: null, share: 1 });

function Library({ rows }: { rows: MeetingRow[] }) {
  const [state, setState] = useState(START_DATE_VIEW);
  return <PeriodList rows={rows} renderRow={(r) => <p key={r.id}>{r.title}</p>} state={state} onState={setState} />;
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
