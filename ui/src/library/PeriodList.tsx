// The library by date: one day, week, month or year at a time, moved back and forth, and a month
// calendar that jumps to a day with meetings.
import { CalendarDays, ChevronDown, ChevronLeft, ChevronRight } from 'lucide-react';
import { MonthCalendar } from '../components/MonthCalendar';
import { useMemo, useRef, useState } from 'react';
import { Button } from '../components/ui/button';
import { useDateFormat, useT } from '../i18n';
import { useDismiss } from '../lib/useDismiss';
import { useLocalDay } from '../lib/useLocalDay';
import { cn } from '../lib/utils';
import type { MeetingRow } from '../meetings/rows';
import { dayOffset, groupBy, itemsInRange, monthOffset, periodOffset, periodRange, timeOf, weekDays, type Period, type Range } from './periods';

export interface DateViewState {
  period: Period;
  /** Whole periods from the one holding the day `countedFrom`; 0 is the period holding today. */
  offset: number;
  /** Local midnight (ms) of the day the offset was counted on. */
  countedFrom: number;
  openDay: number | null;
}
export const START_DATE_VIEW: DateViewState = { period: 'day', offset: 0, countedFrom: 0, openDay: null };

const midnightOf = (now: Date) => new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();

/**
 * The view counted from the day of `now`. A view of the period holding today goes on with the new
 * today after midnight; any other keeps the range it shows (a day picked last night is still that
 * day in the morning).
 */
export function countedFromToday(view: DateViewState, now: Date, weekStart: number): DateViewState {
  const today = midnightOf(now);
  if (view.countedFrom === today) return view;
  if (view.offset === 0) return { ...view, countedFrom: today };
  const shown = periodRange(view.period, view.offset, new Date(view.countedFrom), weekStart);
  return { ...view, offset: periodOffset(view.period, shown.start, now, weekStart), countedFrom: today };
}

/** The range a view shows on the day of `now`. */
export function viewRange(view: DateViewState, now: Date, weekStart: number): Range {
  const counted = countedFromToday(view, now, weekStart);
  return periodRange(counted.period, counted.offset, now, weekStart);
}

/** The view of one day, as picked on the day of `now`. */
export function dayView(day: Date, now: Date): DateViewState {
  return { period: 'day', offset: dayOffset(day, now), countedFrom: midnightOf(now), openDay: null };
}

/**
 * A month calendar in which only days with meetings can be chosen. It opens on the month of the
 * range the library shows (today's month when that range holds today).
 */
export function DayPicker({ rows, view, onPick }: { rows: MeetingRow[]; view: DateViewState; onPick: (day: Date) => void }) {
  const t = useT();
  const { weekStart } = useDateFormat();
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(() => new Date());
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useDismiss({ open, close: () => setOpen(false), inside: [box], trigger: button });
  const withMeetings = useMemo(() => {
    const days = new Set<number>();
    for (const row of rows) {
      const time = timeOf(row);
      if (Number.isNaN(time)) continue;
      const d = new Date(time);
      days.add(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime());
    }
    return days;
  }, [rows]);
  return (
    <div ref={box} className="relative shrink-0">
      <Button
        ref={button}
        variant="outline"
        size="icon"
        data-testid="day-picker"
        title={t('v187.shell.jumpToDay')}
        aria-label={t('v187.shell.jumpToDay')}
        aria-expanded={open}
        onClick={() => {
          if (!open) {
            const now = new Date();
            const range = viewRange(view, now, weekStart);
            setShown(now >= range.start && now < range.end ? now : range.start);
          }
          setOpen(!open);
        }}
      >
        <CalendarDays />
      </Button>
      {open && (
        <div className="absolute right-0 top-10 z-20 w-64 rounded-lg border bg-white p-2 shadow-lg" data-testid="day-picker-calendar">
          <MonthCalendar
            month={shown}
            onMonth={setShown}
            enabled={(day) => withMeetings.has(day.getTime())}
            onPick={(day) => (onPick(day), setOpen(false))}
          />
        </div>
      )}
    </div>
  );
}

export function PeriodList({
  rows,
  renderRow,
  state,
  onState,
}: {
  rows: MeetingRow[];
  renderRow: (row: MeetingRow, withDate: boolean) => JSX.Element;
  state: DateViewState;
  onState: (update: (state: DateViewState) => DateViewState) => void;
}) {
  const t = useT();
  const { parts, weekStart } = useDateFormat();
  // Drawn again when the day changes: a library left open overnight shows the new today, or keeps
  // the day, week, month or year it shows when that is another; its arrows move from what is shown.
  useLocalDay();
  const now = new Date();
  const { period, offset, openDay } = countedFromToday(state, now, weekStart);
  // Every change is counted from today, so the arrows move from the range shown.
  const change = (update: (view: DateViewState, at: Date) => Partial<DateViewState>) =>
    onState((s) => {
      const at = new Date();
      const view = countedFromToday(s, at, weekStart);
      return { ...view, ...update(view, at) };
    });
  const setOpenDay = (next: number | null) => change(() => ({ openDay: next }));
  const range = periodRange(period, offset, now, weekStart);
  const inRange = itemsInRange(rows, range);
  const fmt = parts;
  // The week's last day by the calendar: a week with a clock change is an hour longer or shorter.
  const lastDay = new Date(range.end.getFullYear(), range.end.getMonth(), range.end.getDate() - 1);
  const heading =
    period === 'day'
      ? fmt(range.start, { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' })
      : period === 'week'
        ? // A week across New Year names the year on both of its ends.
          `${fmt(range.start, { month: 'short', day: 'numeric', ...(range.start.getFullYear() === lastDay.getFullYear() ? {} : { year: 'numeric' }) })} – ${fmt(lastDay, { month: 'short', day: 'numeric', year: 'numeric' })}`
        : period === 'month'
          ? fmt(range.start, { month: 'long', year: 'numeric' })
          : String(range.start.getFullYear());
  const move = (by: number) => change((view) => ({ offset: view.offset + by, openDay: null }));

  return (
    <div className="space-y-3">
      <div className="flex items-center gap-2">
        <div className="flex rounded-lg bg-gray-100 p-0.5 text-sm">
          {(['day', 'week', 'month', 'year'] as const).map((p) => (
            <button
              key={p}
              type="button"
              onClick={() => change(() => ({ period: p, offset: 0, openDay: null }))}
              className={cn('rounded-md px-3 py-1', period === p ? 'bg-white font-semibold text-navy shadow-sm' : 'text-muted-foreground')}
            >
              {t(`v20.period.${p}`)}
            </button>
          ))}
        </div>
        <div className="ml-auto flex items-center gap-1">
          <Button variant="ghost" size="icon" title={t('v20.period.earlier')} aria-label={t('v20.period.earlier')} onClick={() => move(-1)}>
            <ChevronLeft />
          </Button>
          <Button variant="ghost" size="icon" title={t('v20.period.later')} aria-label={t('v20.period.later')} onClick={() => move(1)}>
            <ChevronRight />
          </Button>
        </div>
      </div>
      <div className="flex items-baseline justify-between">
        <h3 data-testid="period-heading" className="font-semibold text-foreground">
          {heading}
        </h3>
        {period !== 'day' && <span className="text-xs text-muted-foreground">{t('v20.period.total', { count: inRange.length })}</span>}
      </div>
      {period === 'week' ? (
        weekDays(rows, range).map((day) => (
          <section key={day.start.getTime()}>
            <h4 className="mb-1 flex justify-between text-xs font-semibold text-muted-foreground">
              <span>{fmt(day.start, { weekday: 'short', month: 'short', day: 'numeric' })}</span>
              <span>{day.items.length ? t('v20.period.count', { count: day.items.length }) : t('v20.period.noneDay')}</span>
            </h4>
            <div className="space-y-1">{day.items.map((r) => renderRow(r, false))}</div>
          </section>
        ))
      ) : inRange.length === 0 ? (
        <p className="py-8 text-center text-sm text-muted-foreground">{t('v20.period.empty')}</p>
      ) : period === 'day' ? (
        <div className="space-y-1">{inRange.map((r) => renderRow(r, false))}</div>
      ) : period === 'month' ? (
        groupBy(inRange, 'day').map((day) => {
          const open = openDay === day.start.getTime();
          return (
            <section key={day.start.getTime()} data-testid="day-group">
              <button
                type="button"
                onClick={() => setOpenDay(open ? null : day.start.getTime())}
                className="flex w-full items-center justify-between rounded-md px-2 py-1.5 text-sm hover:bg-gray-50"
              >
                <span className="flex items-center gap-1 font-medium">
                  <ChevronDown className={cn('h-4 w-4 transition-transform', !open && '-rotate-90')} />
                  {fmt(day.start, { weekday: 'short', month: 'short', day: 'numeric' })}
                </span>
                <span className="text-xs text-muted-foreground">{t('v20.period.count', { count: day.items.length })}</span>
              </button>
              {open && <div className="space-y-1 pl-2">{day.items.map((r) => renderRow(r, false))}</div>}
            </section>
          );
        })
      ) : (
        groupBy(inRange, 'month').map((month) => (
          <button
            key={month.start.getTime()}
            type="button"
            onClick={() => change((_view, at) => ({ period: 'month', offset: monthOffset(month.start.getFullYear(), month.start.getMonth(), at), openDay: null }))}
            className="flex w-full items-center justify-between rounded-md px-2 py-1.5 text-sm hover:bg-gray-50"
          >
            <span className="font-medium">{fmt(month.start, { month: 'long' })}</span>
            <span className="text-xs text-muted-foreground">{t('v20.period.count', { count: month.items.length })}</span>
          </button>
        ))
      )}
    </div>
  );
}

